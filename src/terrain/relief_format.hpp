// The program's relief formats: the world grid MDEM1 (one gzip stream, 4320 × 2160 i16
// samples at 1/12°) and the relief tiles DEM1 (a 44-byte georeferenced header, then a gzip
// stream of i16 samples). Readers check every header field and inflate into a buffer of the
// exact announced size; nothing here touches the disk.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skarvel::terrain {

inline constexpr std::uint32_t kWorldWidth = 4320;
inline constexpr std::uint32_t kWorldHeight = 2160;
inline constexpr std::size_t kDem1HeaderSize = 44;

/// The world grid: sample (r, c) lies at latitude 90 - r/12, longitude c/12 east.
struct WorldRelief {
  std::uint32_t width = 0, height = 0;
  std::vector<std::int16_t> samples;  // row-major, row 0 (north) first
};

/// One relief tile: sample (row, col) at longitude west + col × lon_step, latitude
/// north - row × lat_step. -32768 means no elevation known (kept raw). Immutable once built.
struct DemTile {
  std::vector<std::int16_t> samples;
  double west = 0, north = 0, lon_step = 0, lat_step = 0;
  std::uint32_t width = 0, height = 0;
};

/// Decodes the gzip MDEM1 stream. Answers the grid or the French error text:
/// "décompression du relief mondial: {}", "format du relief mondial invalide",
/// "dimensions du relief mondial invalides" or "dimensions du relief mondial invalides:
/// {w}x{h}, {n} octets". Never throws (std::bad_alloc aside).
[[nodiscard]] std::variant<WorldRelief, std::string> decode_world_relief(std::string_view compressed);

/// Decodes a DEM1 file. Nothing when it is shorter than the header, lacks "DEM1", has a
/// non-finite georeference, a step that is not finite and positive, a zero width or height,
/// samples that are not one gzip stream of exactly 2 × width × height bytes, or announces
/// more samples than its compressed data could hold. Never throws (std::bad_alloc aside).
[[nodiscard]] std::optional<DemTile> decode_dem_tile(std::string_view file) noexcept;

/// "Copernicus_DSM_COG_30_N45_00_E006_00_DEM.dem" for the cell (45, 6).
[[nodiscard]] std::string dem_tile_file_name(std::int32_t lat, std::int32_t lon);

/// floor(v) as a 32-bit integer, saturated at the limits; NaN gives 0.
[[nodiscard]] std::int32_t floor_to_i32(double v) noexcept;

}  // namespace skarvel::terrain
