// Writers of the program's relief formats: the world grid (MDEM1, gzip stream) and relief
// tiles (DEM1). Used by the build-time converter, the test fixtures, the fuzz seeds and the
// benchmarks; the program itself only reads these formats.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace skarvel::relief_tools {

/// gzip of `raw` (zlib level `level`, 0 to 9). Throws std::runtime_error.
[[nodiscard]] std::string gzip_bytes(std::string_view raw, int level = 9);

/// The gunzipped MDEM1 stream: "MDEM1", width, height (u32 LE), then the i16 LE samples.
[[nodiscard]] std::string mdem1_raw(std::uint32_t width, std::uint32_t height, std::span<const std::int16_t> samples);

struct Dem1Header {
  double west = 0, north = 0, lon_step = 0, lat_step = 0;
  std::uint32_t width = 0, height = 0;
};
/// The 44-byte DEM1 header.
[[nodiscard]] std::string dem1_header(const Dem1Header& h);
/// A whole DEM1 file: header then the gzip stream of the i16 LE samples.
[[nodiscard]] std::string dem1_file(const Dem1Header& h, std::span<const std::int16_t> samples, int level = 6);

/// The relief tile file name of the cell whose south-west corner is (lat, lon).
[[nodiscard]] std::string dem1_file_name(int lat, int lon);

}  // namespace skarvel::relief_tools
