// libFuzzer target: the MDEM1 and DEM1 readers over arbitrary bytes. The first input byte
// picks the reader; a decoded DEM1 tile must hold exactly width × height samples and valid
// steps, and a decoded world grid must be 4320 × 2160. AddressSanitizer reports any read
// outside the input. Built and run by tests/fuzz/run_relief_fuzz.sh.
#include "terrain/relief_format.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tr = skarvel::terrain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto world = tr::decode_world_relief(rest);
    if (auto* w = std::get_if<tr::WorldRelief>(&world)) {
      if (w->width != 4320 || w->height != 2160 || w->samples.size() != 4320u * 2160u) std::abort();
    }
  } else {
    auto tile = tr::decode_dem_tile(rest);
    if (tile) {
      if (tile->samples.size() != std::size_t(tile->width) * tile->height || tile->samples.empty()) std::abort();
      if (!(tile->lon_step > 0) || !(tile->lat_step > 0) || !std::isfinite(tile->west) || !std::isfinite(tile->north))
        std::abort();
    }
  }
  return 0;
}
