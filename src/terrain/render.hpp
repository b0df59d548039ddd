// Rendering of one Web Mercator tile (z, x, y) into a Terrarium PNG (elevation in red and
// green) and a hypsometric PNG (colour by elevation), 256 × 256, in one pass: relief tiles
// of the installed countries where loaded, the world grid elsewhere.
#pragma once
#include "oaci_data/extents.hpp"
#include "terrain/dem_cache.hpp"
#include "terrain/relief_format.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace skarvel::terrain {

inline constexpr int kTileSize = 256;
inline constexpr std::size_t kPixelBytes = kTileSize * kTileSize * 3;

/// The two PNG files of one tile.
struct ReliefTilePair {
  std::string terrarium;
  std::string hypsometric;
};

/// An installed country as the relief sees it (from oaci-data.json): its code and the names
/// of its precomputed archives (empty when it has none of that kind).
struct InstalledRelief {
  std::string code;
  std::string terrarium;
  std::string hypsometric;
};

/// What a render reads. The defaults are the process-wide sources; tests replace them.
struct RenderSources {
  /// The installed countries (never fails: an empty list on any problem).
  std::function<std::vector<InstalledRelief>()> installed = [] { return std::vector<InstalledRelief>{}; };
  /// A country's extent, or nothing when it has none.
  std::function<std::optional<oaci_data::Extent>(const std::string&)> extent = default_extent;
  DemTileCache* dem = &dem_tile_cache();
  /// The world grid or its decoding error; asked once per render, on the first pixel that needs it.
  std::function<const std::variant<WorldRelief, std::string>&()> world;

  static std::optional<oaci_data::Extent> default_extent(const std::string& code);
};

struct TileBounds {
  double west = 0, east = 0, north = 0, south = 0;
};
[[nodiscard]] TileBounds tile_bounds(std::uint32_t z, std::uint32_t x, std::uint32_t y) noexcept;

using LoadedCells = std::unordered_map<CellKey, std::shared_ptr<const DemTile>, CellKeyHash>;

/// The cells whose tiles a render of (z, x, y) loads: every cell met by the bounding
/// rectangle of an installed country's extent, clipped to the tile.
[[nodiscard]] std::vector<CellKey> select_cells(const RenderSources& src, const TileBounds& tile);

/// The elevation of the loaded grid point nearest to (lat, lon) in the cell of the point or
/// its western, southern or south-western neighbour; -32768 reads as 0. Nothing when no
/// loaded tile holds it.
[[nodiscard]] std::optional<double> dem_sample_at(const LoadedCells& cells, double lat, double lon) noexcept;

/// Bilinear elevation of the world grid (wraps east-west, rows clamped at the poles); 0 for
/// a non-finite point.
[[nodiscard]] double world_elevation(const WorldRelief& world, double lat, double lon) noexcept;

using Rgb = std::array<std::uint8_t, 3>;
[[nodiscard]] Rgb terrarium_rgb(double h) noexcept;
[[nodiscard]] Rgb hypsometric_rgb(double h) noexcept;

/// PNG, RGB 8 bits, fast compression, adaptive filtering. Throws std::runtime_error
/// "encodage {name}: {cause}".
[[nodiscard]] std::string encode_png_rgb(const std::uint8_t* pixels, const char* name);

/// The two images of tile (z, x, y) from the world grid alone, bilinear at each pixel centre
/// (the tools' low zooms). Throws only when the PNG encoder fails.
[[nodiscard]] ReliefTilePair render_world_relief_pair(const WorldRelief& world, std::uint32_t z, std::uint32_t x,
                                                      std::uint32_t y);

/// The pixels of both images of tile (z, x, y), 6 <= z <= 12, into two buffers of
/// kPixelBytes, every pixel written (the render without its encoding).
void render_relief_pixels(const RenderSources& src, std::uint32_t z, std::uint32_t x, std::uint32_t y,
                          std::uint8_t* terrarium, std::uint8_t* hypsometric);

/// The two images of tile (z, x, y), 6 <= z <= 12. Throws only when the PNG encoder fails.
[[nodiscard]] ReliefTilePair render_relief_pair(const RenderSources& src, std::uint32_t z, std::uint32_t x,
                                                std::uint32_t y);

}  // namespace skarvel::terrain
