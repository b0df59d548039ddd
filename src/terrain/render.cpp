#include "terrain/render.hpp"

#include "terrain/world_relief.hpp"

#include <spng.h>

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
constexpr Stop kRamp[] = {{0, 255, 255, 251},    {152, 255, 255, 251}, {305, 239, 226, 164},
                          {610, 238, 213, 149},  {914, 231, 197, 131}, {1524, 217, 172, 112},
                          {2134, 200, 147, 95},  {3048, 178, 122, 81}, {3962, 156, 101, 68}};

double lat_of_row(double row_fraction, double n) noexcept {
  return std::atan(std::sinh(kPi * (1 - 2 * row_fraction / n))) * kDegPerRad;
}

std::uint8_t channel(double v) noexcept {
  const double r = std::round(v);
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
  return dem_sample_at(cells, lat, lon);
}

// The bilinear elevation from the loaded tiles, or nothing when a grid point is missing.
std::optional<double> dem_elevation(const LoadedCells& cells, double lat, double lon) noexcept {
  const CellKey key{floor_to_i32(lat), floor_to_i32(lon)};
  auto it = cells.find(key);
  if (it == cells.end()) return std::nullopt;
  const DemTile& t = *it->second;
  const double fx = (lon - t.west) / t.lon_step, fy = (t.north - lat) / t.lat_step;
  const double c0 = std::floor(fx), r0 = std::floor(fy), tx = fx - c0, ty = fy - r0;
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

}  // namespace

std::optional<oaci_data::Extent> RenderSources::default_extent(const std::string& code) {
  try {
    return oaci_data::country_extent(code);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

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
  std::set<std::pair<std::int32_t, std::int32_t>> cells;
  for (const auto& country : src.installed()) {
    auto extent = src.extent(country.code);
    if (!extent) continue;
    auto rect = oaci_data::extent_bounds(*extent);
    if (!rect) continue;
    const double lo_lon = std::max(tile.west, rect->min_lon), hi_lon = std::min(tile.east, rect->max_lon);
    const double lo_lat = std::max(tile.south, rect->min_lat), hi_lat = std::min(tile.north, rect->max_lat);
    if (!(lo_lon < hi_lon) || !(lo_lat < hi_lat)) continue;
    const std::int32_t lat0 = floor_to_i32(lo_lat), lat1 = floor_to_i32(hi_lat - 1e-9);
    const std::int32_t lon0 = floor_to_i32(lo_lon), lon1 = floor_to_i32(hi_lon - 1e-9);
    for (std::int64_t lat = lat0; lat <= lat1; ++lat)
      for (std::int64_t lon = lon0; lon <= lon1; ++lon)
        cells.emplace(static_cast<std::int32_t>(lat), static_cast<std::int32_t>(lon));
  }
  std::vector<CellKey> out;
  out.reserve(cells.size());
  for (auto [lat, lon] : cells) out.push_back(CellKey{lat, lon});
  return out;
}

std::optional<double> dem_sample_at(const LoadedCells& cells, double lat, double lon) noexcept {
  const std::int32_t a = floor_to_i32(lat), b = floor_to_i32(lon);
  const std::int32_t am = a == INT32_MIN ? a : a - 1, bm = b == INT32_MIN ? b : b - 1;
  const CellKey tries[] = {{a, b}, {a, bm}, {am, b}, {am, bm}};
  for (const auto& key : tries) {
    auto it = cells.find(key);
    if (it == cells.end()) continue;
    const DemTile& t = *it->second;
    const double col = std::round((lon - t.west) / t.lon_step), row = std::round((t.north - lat) / t.lat_step);
    if (!(col >= 0 && row >= 0 && col < t.width && row < t.height)) continue;
    const std::int16_t s = t.samples[static_cast<std::size_t>(row) * t.width + static_cast<std::size_t>(col)];
    return s == -32768 ? 0.0 : static_cast<double>(s);
  }
  return std::nullopt;
}

double world_elevation(const WorldRelief& w, double lat, double lon) noexcept {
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

Rgb terrarium_rgb(double h) noexcept {
  const double r = std::round(h + 32768);
  const std::uint32_t v = !(r >= 0) ? 0 : r >= 65535 ? 65535 : static_cast<std::uint32_t>(r);
  return {static_cast<std::uint8_t>(v / 256), static_cast<std::uint8_t>(v % 256), 0};
}

Rgb hypsometric_rgb(double h) noexcept {
  const double hp = h < 0 ? 0 : h;
  std::size_t upper = 1;
  while (upper < std::size(kRamp) && !(kRamp[upper].h >= hp)) ++upper;
  if (upper == std::size(kRamp)) return {kRamp[8].r, kRamp[8].g, kRamp[8].b};
  const Stop& lo = kRamp[upper - 1];
  const Stop& hi = kRamp[upper];
  const double t = hi.h > lo.h ? (hp - lo.h) / (hi.h - lo.h) : 0;
  return {channel(lo.r + (hi.r - lo.r) * t), channel(lo.g + (hi.g - lo.g) * t), channel(lo.b + (hi.b - lo.b) * t)};
}

std::string encode_png_rgb(const std::uint8_t* pixels, const char* name) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) throw std::runtime_error(std::string("encodage ") + name + ": mémoire insuffisante");
  struct Free {
    spng_ctx* c;
    ~Free() { spng_ctx_free(c); }
  } free_ctx{ctx};
  auto check = [&](int rc) {
    if (rc) throw std::runtime_error(std::string("encodage ") + name + ": " + spng_strerror(rc));
  };
  check(spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1));
  check(spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1));
  check(spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL));
  spng_ihdr ihdr{};
  ihdr.width = kTileSize;
  ihdr.height = kTileSize;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  check(spng_set_ihdr(ctx, &ihdr));
  check(spng_encode_image(ctx, pixels, kPixelBytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  check(err);
  if (!buf) throw std::runtime_error(std::string("encodage ") + name + ": tampon absent");
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

ReliefTilePair render_world_relief_pair(const WorldRelief& world, std::uint32_t z, std::uint32_t x, std::uint32_t y) {
  std::vector<std::uint8_t> t(kPixelBytes), h(kPixelBytes);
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

ReliefTilePair render_relief_pair(const RenderSources& src, std::uint32_t z, std::uint32_t x, std::uint32_t y) {
  const TileBounds bounds = tile_bounds(z, x, y);
  LoadedCells cells;
  for (const auto& cell : select_cells(src, bounds))
    if (auto tile = src.dem->load(cell)) cells.emplace(cell, std::move(tile));

  std::vector<std::uint8_t> terrarium(kPixelBytes, 0), hypso(kPixelBytes, 0);
  const double n = std::ldexp(1.0, static_cast<int>(z));
  const WorldRelief* world = nullptr;
  bool world_asked = false;
  for (int r = 0; r < kTileSize; ++r) {
    const double lat = lat_of_row((r + 0.5) / kTileSize + y, n);
    for (int c = 0; c < kTileSize; ++c) {
      const double lon = ((c + 0.5) / kTileSize + x) / n * 360 - 180;
      std::optional<double> h;
      if (!cells.empty()) h = dem_elevation(cells, lat, lon);
      if (!h) {
        if (!world_asked) {
          world_asked = true;
          const auto& w = src.world ? src.world() : world_relief();
          world = std::get_if<WorldRelief>(&w);
        }
        h = world ? world_elevation(*world, lat, lon) : 0.0;
      }
      const std::size_t at = (static_cast<std::size_t>(r) * kTileSize + c) * 3;
      const Rgb t = terrarium_rgb(*h), p = hypsometric_rgb(*h);
      std::copy(t.begin(), t.end(), terrarium.begin() + at);
      std::copy(p.begin(), p.end(), hypso.begin() + at);
    }
  }
  ReliefTilePair pair;
  pair.terrarium = encode_png_rgb(terrarium.data(), "Terrarium");
  pair.hypsometric = encode_png_rgb(hypso.data(), "hypsométrique");
  return pair;
}

}  // namespace skarvel::terrain
