#include "tools/weather_build/png.hpp"

#include "png/png.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace skarvel::weather_build {
namespace {

std::string encode_uncached(const std::uint8_t* rgba, int width, int height) {
  // Each row filtered with "Sub" (difference to the pixel on the left): flat areas pack well.
  // Fast settings: the tiles are mostly flat; run-length matching finds nearly all of it. An
  // image with nothing drawn (every byte zero) takes the fastest level.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  const bool blank = std::all_of(rgba, rgba + bytes, [](std::uint8_t b) { return b == 0; });
  return png::encode(rgba, width, height,
                     {.channels = 4, .filter = png::Filter::sub, .level = blank ? 1 : 4, .strategy = png::Strategy::rle});
}

}  // namespace

std::string encode_png_rgba(const std::uint8_t* rgba, int width, int height) {
  // A tile of one colour (nothing to draw, or a field flat over the tile) is the same file
  // wherever it is: compressed once per colour and size.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::uint32_t first = 0;
  if (pixels > 0) std::memcpy(&first, rgba, 4);
  bool uniform = pixels > 0;
  for (std::size_t i = 1; i < pixels && uniform; ++i) uniform = std::memcmp(rgba + i * 4, &first, 4) == 0;
  if (!uniform) return encode_uncached(rgba, width, height);
  thread_local std::map<std::tuple<std::uint32_t, int, int>, std::string> flat;
  const auto key = std::make_tuple(first, width, height);
  if (auto it = flat.find(key); it != flat.end()) return it->second;
  return flat.emplace(key, encode_uncached(rgba, width, height)).first->second;
}

}  // namespace skarvel::weather_build
