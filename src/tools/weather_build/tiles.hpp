// Tiles of the weather archives: Web Mercator addressing, the tiles over a region, and one
// PMTiles archive with its metadata.
#pragma once
#include "oaci_data/pmtiles_writer.hpp"
#include "tools/weather_build/grib.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace skarvel::weather_build::tiles {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kMaxMercatorLat = 85.05112878;

/// West longitude of tile column x (fractional) at zoom z.
[[nodiscard]] double tile_lon(double x, int z);
/// North latitude of tile row y (fractional) at zoom z.
[[nodiscard]] double tile_lat(double y, int z);
/// Web Mercator y (0 north .. 1 south) of a latitude, clamped to the projection's limit.
[[nodiscard]] double merc_y(double lat);
/// The longitude brought into [-180, 180).
[[nodiscard]] double norm_lon(double lon);

struct TileAddress {
  int z;
  std::uint32_t x, y;
};

/// The tiles of zoom z that cover the region.
[[nodiscard]] std::vector<TileAddress> tiles_covering(const Region& b, int z);
/// Whether the point lies in the region (edges included).
[[nodiscard]] bool inside(const Region& b, double lat, double lon);
/// One PMTiles archive of the tiles (PNG stored as they are, vector tiles gzipped).
[[nodiscard]] std::string archive(std::vector<oaci_data::pmtiles::WriterTile> tiles, oaci_data::pmtiles::TileType type,
                                  const Region& b, const std::string& meta);
/// The archive's metadata: its name, the attribution and its vector layers.
[[nodiscard]] std::string metadata(const std::string& name, const std::vector<std::string>& layers);

}  // namespace skarvel::weather_build::tiles
