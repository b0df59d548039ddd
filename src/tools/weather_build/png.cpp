#include "tools/weather_build/png.hpp"

#include <zlib.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

namespace skarvel::weather_build {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// One compressor per thread and level, reset between images (its set-up and tables cost more
// than a small image's compression).
struct Deflater {
  z_stream zs{};
  bool ready = false;
  explicit Deflater(int level) {
    ready = deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

std::string encode_uncached(const std::uint8_t* rgba, int width, int height) {
  // Each row filtered with "Sub" (difference to the pixel on the left): flat areas pack well.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t raw_size = static_cast<std::size_t>(height) * (1 + stride);
  thread_local std::vector<std::uint8_t> raw;
  if (raw.size() < raw_size) raw.resize(raw_size);  // every byte is written below
  bool blank = true;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = raw.data() + static_cast<std::size_t>(y) * (1 + stride);
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * stride;
    out[0] = 1;
    for (std::size_t i = 0; i < 4; ++i) out[1 + i] = row[i];
    for (std::size_t i = 4; i < stride; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
    for (std::size_t i = 0; i < stride && blank; ++i) blank = out[1 + i] == 0;
  }
  // Fast settings: the tiles are mostly flat; run-length matching finds nearly all of it.
  thread_local Deflater fastest(1), fast(4);
  Deflater& d = blank ? fastest : fast;
  if (!d.ready || deflateReset(&d.zs) != Z_OK) throw std::runtime_error("compression PNG impossible");
  z_stream& zs = d.zs;
  const uLong bound = deflateBound(&zs, static_cast<uLong>(raw_size));
  thread_local std::vector<Bytef> buf;
  if (buf.size() < bound) buf.resize(bound);
  zs.next_in = raw.data();
  zs.avail_in = static_cast<uInt>(raw_size);
  zs.next_out = buf.data();
  zs.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error("compression PNG impossible");
  const std::size_t packed_size = zs.total_out;
  std::string png = "\x89PNG\r\n\x1a\n";
  png.reserve(8 + 25 + 12 + packed_size + 12);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", std::string_view(reinterpret_cast<const char*>(buf.data()), packed_size));
  chunk(png, "IEND", "");
  return png;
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
