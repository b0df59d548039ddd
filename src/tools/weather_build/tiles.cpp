/*
 * Converts between degrees and Web Mercator tile coordinates, lists the tiles over a region, and
 * wraps finished tiles into a PMTiles archive. Rows grow southwards, so a region's north edge
 * gives its lowest row. The text made by metadata is what archive takes as its last argument.
 */
#include "tools/weather_build/tiles.hpp"

#include "core/json.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace skarvel::weather_build::tiles {

namespace bj = boost::json;
namespace pm = oaci_data::pmtiles;

double tile_lon(double x, int z) { return x / std::ldexp(1.0, z) * 360 - 180; }
double tile_lat(double y, int z) { return std::atan(std::sinh(kPi * (1 - 2 * y / std::ldexp(1.0, z)))) * 180 / kPi; }
double merc_y(double lat) {
  const double l = std::clamp(lat, -kMaxMercatorLat, kMaxMercatorLat) * kPi / 180;
  return (1 - std::asinh(std::tan(l)) / kPi) / 2;
}
// fmod keeps the sign of its argument, so a negative remainder is shifted by a full turn: -190
// gives -10, then 350, then 170. A longitude of 180 becomes -180.
double norm_lon(double lon) {
  double l = std::fmod(lon + 180, 360);
  if (l < 0) l += 360;
  return l - 180;
}

std::vector<TileAddress> tiles_covering(const Region& b, int z) {
  const double n = std::ldexp(1.0, z);
  const int x0 = static_cast<int>(std::floor((b.west + 180) / 360 * n));
  // The margin keeps an edge lying exactly on a tile boundary from taking in the next tile: at
  // zoom 1, an east edge of 0° gives 1 - 1e-9, so column 0 is the last.
  const int x1 = static_cast<int>(std::floor((b.east + 180) / 360 * n - 1e-9));
  const int y0 = static_cast<int>(std::floor(merc_y(b.north) * n));
  const int y1 = static_cast<int>(std::floor(merc_y(b.south) * n - 1e-9));
  std::vector<TileAddress> out;
  const int last = static_cast<int>(n) - 1;
  for (int y = std::max(0, y0); y <= std::min(last, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(last, x1); ++x) out.push_back({z, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
  return out;
}

bool inside(const Region& b, double lat, double lon) {
  return lat >= b.south && lat <= b.north && lon >= b.west && lon <= b.east;
}

std::string archive(std::vector<pm::WriterTile> tiles, pm::TileType type, const Region& b, const std::string& meta) {
  pm::WriterOptions o;
  o.tile_type = type;
  // PNG data is already deflated, so gzip would gain next to nothing; every other type, the JSON
  // profiles included, is gzipped.
  o.tile_compression = type == pm::TileType::png ? oaci_data::pmtiles::Compression::none : oaci_data::pmtiles::Compression::gzip;
  o.metadata = meta;
  o.bounds = {b.west, b.south, b.east, b.north};
  return pm::write_archive(std::move(tiles), o);
}

std::string metadata(const std::string& name, const std::vector<std::string>& layers) {
  bj::object m;
  m["name"] = name;
  m["attribution"] = "Prévision numérique du modèle source (voir le manifest)";
  bj::array vl;
  for (const auto& l : layers) vl.push_back(bj::object{{"id", l}});
  if (!layers.empty()) m["vector_layers"] = std::move(vl);
  return json::write(m);
}

}  // namespace skarvel::weather_build::tiles
