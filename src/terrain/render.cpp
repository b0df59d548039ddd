/*
 * Turns elevations into the pixels of one Web Mercator tile and encodes them as PNG. A render
 * computes the tile's bounds, selects the one-degree cells met by the installed countries, loads
 * their tiles, then walks the 256 × 256 pixel centres. A pixel is interpolated from the loaded
 * tiles; when one of its grid points is missing it falls back to the world grid, which is asked
 * for at most once per render. GridView and the per-axis world terms are shortcuts that must give
 * the same values as dem_elevation and world_elevation. One elevation then feeds both colourings.
 */
#include "terrain/render.hpp"

#include "png/png.hpp"
#include "terrain/world_relief.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace skarvel::terrain {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 57.29577951308232;

struct Stop {
  double h;
  std::uint8_t r, g, b;
};
// Heights must stay in ascending order, since hypsometric_rgb stops at the first one that reaches
// the elevation. It also names the last stop by its index, 8, so a change in the number of stops
// must be made there too.
constexpr Stop kRamp[] = {{0, 255, 255, 251},    {152, 255, 255, 251}, {305, 239, 226, 164},
                          {610, 238, 213, 149},  {914, 231, 197, 131}, {1524, 217, 172, 112},
                          {2134, 200, 147, 95},  {3048, 178, 122, 81}, {3962, 156, 101, 68}};

// Inverse Web Mercator: row_fraction counts tile rows from the north among n rows. Row 0 gives
// about 85.0511°, row n / 2 gives 0 and row n gives about -85.0511°.
double lat_of_row(double row_fraction, double n) noexcept {
  return std::atan(std::sinh(kPi * (1 - 2 * row_fraction / n))) * kDegPerRad;
}

// std::round (halves away from zero) without the library call, for every double: the
// fractional part v - trunc(v) is exact, and beyond 2^52 every double is whole.
inline double round_half_away(double v) noexcept {
  // The negated test also returns NaN and the infinities here, before the cast to int64, which is
  // undefined for them.
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return std::fabs(v - t) >= 0.5 ? t + (v < 0 ? -1.0 : 1.0) : t;
}

std::uint8_t channel(double v) noexcept {
  const double r = round_half_away(v);
  // Written as a negation so that NaN gives 0 instead of reaching the cast.
  if (!(r >= 0)) return 0;
  if (r >= 255) return 255;
  return static_cast<std::uint8_t>(r);
}

// dem_sample_at for a grid point of `t`, the tile of cell `key`: when the point's own cell is
// `key` and `t` holds it, that is the answer dem_sample_at gives (its first try), without the
// hash lookups.
std::optional<double> sample_near(const LoadedCells& cells, CellKey key, const DemTile& t, double lat,
                                  double lon) noexcept {
  if (floor_to_i32(lat) == key.lat && floor_to_i32(lon) == key.lon) {
    const double col = std::round((lon - t.west) / t.lon_step), row = std::round((t.north - lat) / t.lat_step);
    if (col >= 0 && row >= 0 && col < t.width && row < t.height) {
      const std::int16_t s = t.samples[static_cast<std::size_t>(row) * t.width + static_cast<std::size_t>(col)];
      return s == -32768 ? 0.0 : static_cast<double>(s);
    }
  }
  // Reached for a point just outside the tile: with west 6, step 0.25 and width 4, column 4 is
  // longitude 7.0, which belongs to cell 7.
  return dem_sample_at(cells, lat, lon);
}

// The bilinear elevation from the loaded tiles, or nothing when a grid point is missing.
std::optional<double> dem_elevation(const LoadedCells& cells, double lat, double lon) noexcept {
  // The tile of the point's own cell sets the grid and the weights; without that tile there is no
  // answer, even if a neighbour is loaded.
  const CellKey key{floor_to_i32(lat), floor_to_i32(lon)};
  auto it = cells.find(key);
  if (it == cells.end()) return std::nullopt;
  const DemTile& t = *it->second;
  const double fx = (lon - t.west) / t.lon_step, fy = (t.north - lat) / t.lat_step;
  const double c0 = std::floor(fx), r0 = std::floor(fy), tx = fx - c0, ty = fy - r0;
  // A corner is looked up by its coordinates, not its index, because it may lie in another tile,
  // which finds the index with its own origin and step.
  auto at = [&](double row, double col) {
    return sample_near(cells, key, t, t.north - t.lat_step * row, t.lon_step * col + t.west);
  };
  auto h00 = at(r0, c0);
  if (!h00) return std::nullopt;
  auto h01 = at(r0, c0 + 1);
  if (!h01) return std::nullopt;
  auto h10 = at(r0 + 1, c0);
  if (!h10) return std::nullopt;
  auto h11 = at(r0 + 1, c0 + 1);
  if (!h11) return std::nullopt;
  return (*h00 * (1 - tx) + *h01 * tx) * (1 - ty) + (*h10 * (1 - tx) + *h11 * tx) * ty;
}

// A loaded tile with, per column and per row of its grid, whether sample_near answers that
// grid point from the tile itself (the point's own cell is the tile's and rounding finds the
// same index): where all four points of a pixel are, the samples are read directly.
struct GridView {
  CellKey key;
  const DemTile* tile = nullptr;
  std::vector<std::uint8_t> col_own, row_own;
};

// Replays the coordinate round trip of sample_near once per column and per row. The flags are
// needed because lon_step × c + west can round to just below a whole degree, which puts the point
// in the next cell and would give another answer than a direct read.
GridView grid_view(CellKey key, const DemTile& t) {
  GridView v{key, &t, std::vector<std::uint8_t>(t.width), std::vector<std::uint8_t>(t.height)};
  for (std::uint32_t c = 0; c < t.width; ++c) {
    const double lon = t.lon_step * c + t.west;
    v.col_own[c] = floor_to_i32(lon) == key.lon && std::round((lon - t.west) / t.lon_step) == c;
  }
  for (std::uint32_t r = 0; r < t.height; ++r) {
    const double lat = t.north - t.lat_step * r;
    v.row_own[r] = floor_to_i32(lat) == key.lat && std::round((t.north - lat) / t.lat_step) == r;
  }
  return v;
}

inline double sample_value(std::int16_t s) noexcept { return s == -32768 ? 0.0 : static_cast<double>(s); }

// dem_elevation for a pixel of the view's cell.
std::optional<double> view_elevation(const LoadedCells& cells, const GridView& v, double lat, double lon) noexcept {
  const DemTile& t = *v.tile;
  const double fx = (lon - t.west) / t.lon_step, fy = (t.north - lat) / t.lat_step;
  const double c0 = std::floor(fx), r0 = std::floor(fy);
  // The + 1 tests keep the right and lower neighbours inside the sample array; a pixel on the last
  // column or row goes through dem_elevation, which can reach the next tile.
  if (c0 >= 0 && r0 >= 0 && c0 + 1 < t.width && r0 + 1 < t.height) {
    const auto c = static_cast<std::size_t>(c0), r = static_cast<std::size_t>(r0);
    if (v.col_own[c] && v.col_own[c + 1] && v.row_own[r] && v.row_own[r + 1]) {
      const double tx = fx - c0, ty = fy - r0;
      const std::int16_t* p = t.samples.data() + r * t.width + c;
      // With samples 100, 200 above 300, 400 and tx = 0.25, ty = 0.5, the upper row gives 125, the
      // lower row 325 and the result is 225.
      const double h00 = sample_value(p[0]), h01 = sample_value(p[1]), h10 = sample_value(p[t.width]),
                   h11 = sample_value(p[t.width + 1]);
      return (h00 * (1 - tx) + h01 * tx) * (1 - ty) + (h10 * (1 - tx) + h11 * tx) * ty;
    }
  }
  return dem_elevation(cells, lat, lon);
}

// world_elevation split by axis: its column terms depend on the longitude only and its row
// terms on the latitude only, so a tile computes them once per column and once per row.
struct WorldColumn {
  bool finite = false;
  std::size_t x0 = 0, x1 = 0;
  double tx = 0;
};
// Needs a width above zero, which the caller checks. Longitude -0.05 becomes 359.95, so wx is
// 4319.4: x0 is 4319, x1 wraps to 0 and tx is 0.4.
WorldColumn world_column(const WorldRelief& w, double lon) noexcept {
  WorldColumn c;
  c.finite = std::isfinite(lon);
  if (!c.finite) return c;
  double m = std::fmod(lon, 360.0);
  if (m < 0) m += 360;
  const double wx = m * 12;
  const double fwx = std::floor(wx);
  // A tiny negative longitude plus 360 can round to exactly 360, giving column 4320; the modulo
  // brings it back to 0.
  c.x0 = static_cast<std::size_t>(fwx) % w.width;
  c.x1 = c.x0 + 1 == w.width ? 0 : c.x0 + 1;
  c.tx = wx - fwx;
  return c;
}
struct WorldRow {
  bool finite = false;
  std::size_t y0 = 0, y1 = 0;
  double ty = 0;
};
WorldRow world_row(const WorldRelief& w, double lat) noexcept {
  WorldRow r;
  r.finite = std::isfinite(lat);
  if (!r.finite) return r;
  // Latitude -90 would give row 2160 of a 2160-row grid; the clamp makes it 2159, and y1 then
  // equals y0, so the last row is blended with itself. The height must not be zero, or height - 1
  // would wrap around.
  const double wy = std::clamp((90 - lat) * 12, 0.0, static_cast<double>(w.height - 1));
  r.y0 = static_cast<std::size_t>(std::floor(wy));
  r.y1 = std::min<std::size_t>(r.y0 + 1, w.height - 1);
  r.ty = wy - static_cast<double>(r.y0);
  return r;
}
// Keeps the order of operations of world_elevation, so both give the same number for the same
// point.
double world_at(const WorldRelief& w, const WorldRow& r, const WorldColumn& c) noexcept {
  if (!r.finite || !c.finite) return 0;
  auto s = [&](std::size_t row, std::size_t col) { return static_cast<double>(w.samples[row * w.width + col]); };
  return (s(r.y0, c.x0) * (1 - c.tx) + s(r.y0, c.x1) * c.tx) * (1 - r.ty) +
         (s(r.y1, c.x0) * (1 - c.tx) + s(r.y1, c.x1) * c.tx) * r.ty;
}

}  // namespace

// A country whose extent cannot be read counts as having none, so select_cells skips it and the
// render goes on.
std::optional<oaci_data::Extent> RenderSources::default_extent(const std::string& code) {
  try {
    return oaci_data::country_extent(code);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// For z = 6, x = 33, y = 22, n is 64: west is 5.625, east 11.25, north about 48.92 and south about
// 45.09. South is the north edge of the next row, so neighbouring tiles share their edges.
TileBounds tile_bounds(std::uint32_t z, std::uint32_t x, std::uint32_t y) noexcept {
  const double n = std::ldexp(1.0, static_cast<int>(z));
  TileBounds b;
  b.west = x / n * 360 - 180;
  b.east = (x + 1.0) / n * 360 - 180;
  b.north = lat_of_row(y, n);
  b.south = lat_of_row(y + 1.0, n);
  return b;
}

std::vector<CellKey> select_cells(const RenderSources& src, const TileBounds& tile) {
  // The set drops cells shared by several countries and orders the result by latitude, then
  // longitude.
  std::set<std::pair<std::int32_t, std::int32_t>> cells;
  for (const auto& country : src.installed()) {
    auto extent = src.extent(country.code);
    if (!extent) continue;
    auto rect = oaci_data::extent_bounds(*extent);
    if (!rect) continue;
    const double lo_lon = std::max(tile.west, rect->min_lon), hi_lon = std::min(tile.east, rect->max_lon);
    const double lo_lat = std::max(tile.south, rect->min_lat), hi_lat = std::min(tile.north, rect->max_lat);
    if (!(lo_lon < hi_lon) || !(lo_lat < hi_lat)) continue;
    // The upper edge is exclusive: a limit of exactly 11 becomes 10.999999999 and stops at cell
    // 10, so a cell that is only touched is not loaded.
    const std::int32_t lat0 = floor_to_i32(lo_lat), lat1 = floor_to_i32(hi_lat - 1e-9);
    const std::int32_t lon0 = floor_to_i32(lo_lon), lon1 = floor_to_i32(hi_lon - 1e-9);
    // The counters are 64-bit because a 32-bit one would overflow when the last cell is the
    // largest int32.
    for (std::int64_t lat = lat0; lat <= lat1; ++lat)
      for (std::int64_t lon = lon0; lon <= lon1; ++lon)
        cells.emplace(static_cast<std::int32_t>(lat), static_cast<std::int32_t>(lon));
  }
  std::vector<CellKey> out;
  out.reserve(cells.size());
  for (auto [lat, lon] : cells) out.push_back(CellKey{lat, lon});
  return out;
}

// Tries the point's own cell, then west, south and south-west, since a tile can hold points on its
// far edge: one with west 6, step 0.25 and width 5 has longitude 7.0 in column 4, though that
// point floors to cell 7.
std::optional<double> dem_sample_at(const LoadedCells& cells, double lat, double lon) noexcept {
  const std::int32_t a = floor_to_i32(lat), b = floor_to_i32(lon);
  // Subtracting 1 from INT32_MIN would be signed overflow, so the limit stays as it is.
  const std::int32_t am = a == INT32_MIN ? a : a - 1, bm = b == INT32_MIN ? b : b - 1;
  const CellKey tries[] = {{a, b}, {a, bm}, {am, b}, {am, bm}};
  for (const auto& key : tries) {
    auto it = cells.find(key);
    if (it == cells.end()) continue;
    const DemTile& t = *it->second;
    const double col = std::round((lon - t.west) / t.lon_step), row = std::round((t.north - lat) / t.lat_step);
    // A loaded tile that does not cover the point is passed over, not taken as the end of the
    // search. The negated form rejects NaN as well.
    if (!(col >= 0 && row >= 0 && col < t.width && row < t.height)) continue;
    const std::int16_t s = t.samples[static_cast<std::size_t>(row) * t.width + static_cast<std::size_t>(col)];
    // An unknown sample ends the search with 0, so such a point neither tries the next cell nor
    // falls back to the world grid.
    return s == -32768 ? 0.0 : static_cast<double>(s);
  }
  return std::nullopt;
}

double world_elevation(const WorldRelief& w, double lat, double lon) noexcept {
  // The size tests must come before the modulo by width and before height - 1.
  if (!std::isfinite(lat) || !std::isfinite(lon) || w.width == 0 || w.height == 0) return 0;
  double m = std::fmod(lon, 360.0);
  if (m < 0) m += 360;
  const double wx = m * 12;
  const double fwx = std::floor(wx);
  const std::size_t x0 = static_cast<std::size_t>(fwx) % w.width;
  const std::size_t x1 = x0 + 1 == w.width ? 0 : x0 + 1;
  const double tx = wx - fwx;
  const double wy = std::clamp((90 - lat) * 12, 0.0, static_cast<double>(w.height - 1));
  const std::size_t y0 = static_cast<std::size_t>(std::floor(wy));
  const std::size_t y1 = std::min<std::size_t>(y0 + 1, w.height - 1);
  const double ty = wy - static_cast<double>(y0);
  auto s = [&](std::size_t r, std::size_t c) { return static_cast<double>(w.samples[r * w.width + c]); };
  return (s(y0, x0) * (1 - tx) + s(y0, x1) * tx) * (1 - ty) + (s(y1, x0) * (1 - tx) + s(y1, x1) * tx) * ty;
}

// Shifts the elevation by 32768 and splits it into two bytes: 1000.4 gives 33768, stored as red
// 131 and green 232. Blue stays 0, as no fraction is kept. Values outside 0 to 65535 are clamped
// and NaN becomes 0.
Rgb terrarium_rgb(double h) noexcept {
  const double r = round_half_away(h + 32768);
  const std::uint32_t v = !(r >= 0) ? 0 : r >= 65535 ? 65535 : static_cast<std::uint32_t>(r);
  return {static_cast<std::uint8_t>(v / 256), static_cast<std::uint8_t>(v % 256), 0};
}

// Blends the two stops around the elevation: 1219 lies halfway between 914 and 1524, which gives
// (224, 185, 122) after rounding. Negative elevations take the colour of 0.
Rgb hypsometric_rgb(double h) noexcept {
  const double hp = h < 0 ? 0 : h;
  std::size_t upper = 1;
  while (upper < std::size(kRamp) && !(kRamp[upper].h >= hp)) ++upper;
  // Reached above the last stop, 3962, and also for NaN, for which no comparison in the loop
  // holds.
  if (upper == std::size(kRamp)) return {kRamp[8].r, kRamp[8].g, kRamp[8].b};
  const Stop& lo = kRamp[upper - 1];
  const Stop& hi = kRamp[upper];
  const double t = hi.h > lo.h ? (hp - lo.h) / (hi.h - lo.h) : 0;
  return {channel(lo.r + (hi.r - lo.r) * t), channel(lo.g + (hi.g - lo.g) * t), channel(lo.b + (hi.b - lo.b) * t)};
}

// The buffer must hold kPixelBytes bytes. An encoder failure is rethrown with the image's name, so
// the error text tells which of the two failed.
std::string encode_png_rgb(const std::uint8_t* pixels, const char* name) {
  // The per-row filter of least sum of absolute differences, zlib's fastest level, image data
  // in IDAT chunks of 8 KiB.
  try {
    return png::encode(pixels, kTileSize, kTileSize,
                       {.channels = 3, .filter = png::Filter::adaptive, .level = 1, .strategy = png::Strategy::filtered,
                        .idat_size = 8192});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("encodage ") + name + ": " + e.what());
  }
}

ReliefTilePair render_world_relief_pair(const WorldRelief& world, std::uint32_t z, std::uint32_t x, std::uint32_t y) {
  std::vector<std::uint8_t> t(kPixelBytes), h(kPixelBytes);
  // The width of the whole world in pixels at this zoom: 256 at zoom 0, 512 at zoom 1. The 0.5
  // added below moves each sample to the pixel's centre.
  const double n = std::ldexp(1.0, static_cast<int>(z)) * kTileSize;
  for (int py = 0; py < kTileSize; ++py) {
    const double my = (y * kTileSize + py + 0.5) / n;
    const double lat = std::atan(std::sinh(M_PI * (1 - 2 * my))) * 180 / M_PI;
    for (int px = 0; px < kTileSize; ++px) {
      const double lon = (x * kTileSize + px + 0.5) / n * 360 - 180;
      const double e = world_elevation(world, lat, lon);
      const Rgb a = terrarium_rgb(e), b = hypsometric_rgb(e);
      std::copy(a.begin(), a.end(), t.begin() + (py * kTileSize + px) * 3);
      std::copy(b.begin(), b.end(), h.begin() + (py * kTileSize + px) * 3);
    }
  }
  ReliefTilePair pair;
  pair.terrarium = encode_png_rgb(t.data(), "terrarium");
  pair.hypsometric = encode_png_rgb(h.data(), "hypsometric");
  return pair;
}

void render_relief_pixels(const RenderSources& src, std::uint32_t z, std::uint32_t x, std::uint32_t y,
                          std::uint8_t* terrarium, std::uint8_t* hypso) {
  const TileBounds bounds = tile_bounds(z, x, y);
  LoadedCells cells;
  // A cell whose tile cannot be loaded is left out, and its pixels take the world grid. The shared
  // pointers in the map keep the tiles alive for the whole render, even if the cache drops them
  // meanwhile.
  for (const auto& cell : select_cells(src, bounds))
    if (auto tile = src.dem->load(cell)) cells.emplace(cell, std::move(tile));
  // The views point into tiles owned by `cells`, and `view` below points into this vector, so
  // neither container may change once the pixel loop starts.
  std::vector<GridView> views;
  views.reserve(cells.size());
  for (const auto& [key, tile] : cells) views.push_back(grid_view(key, *tile));

  const double n = std::ldexp(1.0, static_cast<int>(z));
  double lons[kTileSize];
  std::int32_t lon_cells[kTileSize];
  for (int c = 0; c < kTileSize; ++c) {
    lons[c] = ((c + 0.5) / kTileSize + x) / n * 360 - 180;
    lon_cells[c] = floor_to_i32(lons[c]);
  }
  const WorldRelief* world = nullptr;
  bool world_asked = false;
  std::vector<WorldColumn> world_columns;  // filled on the first pixel that needs the world grid
  const GridView* view = nullptr;
  for (int r = 0; r < kTileSize; ++r) {
    const double lat = lat_of_row((r + 0.5) / kTileSize + y, n);
    const std::int32_t lat_cell = floor_to_i32(lat);
    std::optional<WorldRow> world_row_terms;
    for (int c = 0; c < kTileSize; ++c) {
      const double lon = lons[c];
      std::optional<double> h;
      if (!views.empty()) {
        const CellKey key{lat_cell, lon_cells[c]};
        // The last view is kept from pixel to pixel and searched again only when the cell changes.
        if (!view || !(view->key == key)) {
          view = nullptr;
          for (const auto& v : views)
            if (v.key == key) view = &v;
        }
        if (view) h = view_elevation(cells, *view, lat, lon);
      }
      if (!h) {
        if (!world_asked) {
          // Set before the call so that a grid that failed to decode is not asked for again at
          // every pixel; `world` then stays null and the elevation is 0.
          world_asked = true;
          const auto& w = src.world ? src.world() : world_relief();
          world = std::get_if<WorldRelief>(&w);
        }
        if (!world) {
          h = 0.0;
        } else if (world->width == 0 || world->height == 0) {
          // An empty grid must not reach world_column, which takes a modulo by the width;
          // world_elevation answers 0 for it.
          h = world_elevation(*world, lat, lon);
        } else {
          if (world_columns.empty())
            for (int k = 0; k < kTileSize; ++k) world_columns.push_back(world_column(*world, lons[k]));
          // Computed at most once per row, and not at all for rows that the loaded tiles cover in
          // full.
          if (!world_row_terms) world_row_terms = world_row(*world, lat);
          h = world_at(*world, *world_row_terms, world_columns[c]);
        }
      }
      // Three bytes per pixel, rows from the north: row 2, column 5 starts at (512 + 5) × 3 =
      // 1551.
      const std::size_t at = (static_cast<std::size_t>(r) * kTileSize + c) * 3;
      const Rgb t = terrarium_rgb(*h), p = hypsometric_rgb(*h);
      terrarium[at] = t[0], terrarium[at + 1] = t[1], terrarium[at + 2] = t[2];
      hypso[at] = p[0], hypso[at + 1] = p[1], hypso[at + 2] = p[2];
    }
  }
}

// Both images are encoded before the pair is returned, so a failure in either one throws and no
// half-filled pair gets out.
ReliefTilePair render_relief_pair(const RenderSources& src, std::uint32_t z, std::uint32_t x, std::uint32_t y) {
  std::vector<std::uint8_t> terrarium(kPixelBytes), hypso(kPixelBytes);
  render_relief_pixels(src, z, x, y, terrarium.data(), hypso.data());
  ReliefTilePair pair;
  pair.terrarium = encode_png_rgb(terrarium.data(), "Terrarium");
  pair.hypsometric = encode_png_rgb(hypso.data(), "hypsométrique");
  return pair;
}

}  // namespace skarvel::terrain
