#include "relief_fixtures.hpp"
#include "terrain/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>

namespace skarvel::terrain::testing {
namespace {

namespace stdfs = std::filesystem;
using Rgb3 = std::array<std::uint8_t, 3>;

// ---- Pixel formulas ------------------------------------------------------------------------

TEST(ReliefPixels, ReferenceElevations) {
  struct Case {
    double h;
    Rgb3 terrarium, hypsometric;
  } cases[] = {
      {0, {128, 0, 0}, {255, 255, 251}},
      {-10, {127, 246, 0}, {255, 255, 251}},
      {228.5, {128, 229, 0}, {247, 241, 208}},  // halfway between stops 2 and 3; 32996.5 rounds up
      {152, {128, 152, 0}, {255, 255, 251}},
      {305, {129, 49, 0}, {239, 226, 164}},
      {3962, {143, 122, 0}, {156, 101, 68}},
      {5000, {147, 136, 0}, {156, 101, 68}},
      {-0.5, {128, 0, 0}, {255, 255, 251}},     // 32767.5 rounds away from zero
      {-40000, {0, 0, 0}, {255, 255, 251}},     // saturated below -32768 m
      {40000, {255, 255, 0}, {156, 101, 68}},   // and above 32767 m
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terrarium_rgb(c.h), c.terrarium) << c.h;
    EXPECT_EQ(hypsometric_rgb(c.h), c.hypsometric) << c.h;
  }
}

TEST(ReliefPixels, TileGeometry) {
  const auto b = tile_bounds(0, 0, 0);
  EXPECT_DOUBLE_EQ(b.west, -180);
  EXPECT_DOUBLE_EQ(b.east, 180);
  EXPECT_NEAR(b.north, 85.0511287798, 1e-9);
  EXPECT_NEAR(b.south, -85.0511287798, 1e-9);
  const auto t = tile_bounds(8, 132, 91);
  EXPECT_DOUBLE_EQ(t.west, 5.625);
  EXPECT_DOUBLE_EQ(t.east, 7.03125);
  EXPECT_NEAR(t.north, 46.0732306254, 1e-9);
  EXPECT_NEAR(t.south, 45.0890355648, 1e-9);
}

TEST(ReliefPixels, WorldGridWrapsAndClamps) {
  WorldRelief w = flat_world(0);
  auto set = [&](std::size_t row, std::size_t col, std::int16_t v) { w.samples[row * 4320 + col] = v; };
  set(540, 4319, 100);  // latitude 45
  set(540, 0, 200);
  // lon -0.01: wx = 359.99 × 12 = 4319.88, between column 4319 and column 0.
  EXPECT_NEAR(world_elevation(w, 45, -0.01), 100 * 0.12 + 200 * 0.88, 1e-6);
  EXPECT_NEAR(world_elevation(w, 45, 359.99), world_elevation(w, 45, -0.01), 1e-9);
  set(0, 10, 1000);
  EXPECT_DOUBLE_EQ(world_elevation(w, 95, 10.0 / 12), 1000);  // beyond the pole: row 0
  set(2159, 10, -500);
  EXPECT_DOUBLE_EQ(world_elevation(w, -90, 10.0 / 12), -500);  // clamped to the last row
  EXPECT_EQ(world_elevation(w, std::nan(""), 0), 0);
  EXPECT_EQ(world_elevation(w, 0, INFINITY), 0);
}

// ---- Grid lookups --------------------------------------------------------------------------

std::shared_ptr<const DemTile> tile_of(const std::string& file) {
  auto t = decode_dem_tile(file);
  return t ? std::make_shared<const DemTile>(std::move(*t)) : nullptr;
}

TEST(ReliefPixels, DemSampleAtFindsTheTileHoldingTheGridPoint) {
  LoadedCells cells;
  // Cell (45, 6): 11 × 11 samples at 0.1°, elevation 10 × column + 1000 × row.
  cells[{45, 6}] = tile_of(plane_tile(45, 6, 10, 11, 11, {0, 10, 1000}));
  // Cell (45, 7): every sample unknown.
  relief_tools::Dem1Header h{7, 46, 0.1, 0.1, 11, 11};
  cells[{45, 7}] = tile_of(relief_tools::dem1_file(h, std::vector<std::int16_t>(121, -32768)));
  struct Case {
    double lat, lon;
    std::optional<double> h;
  } cases[] = {
      {46.0, 6.0, 0},          // north-west corner (row 0, column 0) via the southern neighbour
      {45.5, 6.3, 5030},       // row 5, column 3
      {45.0, 6.0, 10000},      // row 10 on the cell's southern line
      {45.54, 6.26, 5030},     // rounded to the nearest grid point
      {45.5, 7.0, 0},          // column 0 of (45, 7): unknown reads as 0
      {45.5, 8.2, std::nullopt},  // no loaded cell
      {44.5, 6.5, std::nullopt},  // south of every grid
  };
  for (const auto& c : cases) {
    auto got = dem_sample_at(cells, c.lat, c.lon);
    EXPECT_EQ(got.has_value(), c.h.has_value()) << c.lat << "," << c.lon;
    if (got && c.h) EXPECT_DOUBLE_EQ(*got, *c.h) << c.lat << "," << c.lon;
  }
}

// ---- Whole renders -------------------------------------------------------------------------

class ReliefRender : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stdfs::temp_directory_path() / ("relief-render-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    stdfs::create_directories(root / "terrain");
    dem = std::make_unique<DemTileCache>([this] { return std::optional<stdfs::path>(root); });
    src.dem = dem.get();
    src.world = [this]() -> const std::variant<WorldRelief, std::string>& { return world; };
    src.installed = [this] { return installed; };
    src.extent = [this](const std::string& code) -> std::optional<oaci_data::Extent> {
      auto it = extents.find(code);
      if (it == extents.end()) return std::nullopt;
      return it->second;
    };
  }
  void TearDown() override { stdfs::remove_all(root); }
  void write_cell(int lat, int lon, const std::string& bytes) {
    std::ofstream(root / "terrain" / dem_tile_file_name(lat, lon), std::ios::binary) << bytes;
  }
  static oaci_data::Extent rect(double w, double s, double e, double n) {
    oaci_data::Polygon p;
    p.exterior = {{w, s}, {e, s}, {e, n}, {w, n}, {w, s}};
    return {p};
  }

  stdfs::path root;
  std::unique_ptr<DemTileCache> dem;
  std::variant<WorldRelief, std::string> world = flat_world(1000);
  std::vector<InstalledRelief> installed;
  std::map<std::string, oaci_data::Extent> extents;
  RenderSources src;
};

double pixel_lat(std::uint32_t z, std::uint32_t y, int r) {
  const double n = std::ldexp(1.0, int(z));
  return std::atan(std::sinh(M_PI * (1 - 2 * ((r + 0.5) / 256 + y) / n))) * 180 / M_PI;
}
double pixel_lon(std::uint32_t z, std::uint32_t x, int c) {
  return ((c + 0.5) / 256 + x) / std::ldexp(1.0, int(z)) * 360 - 180;
}

TEST_F(ReliefRender, NoCountryMeansTheWorldGridEverywhere) {
  auto pair = render_relief_pair(src, 6, 32, 21);
  const auto t = decode_png_rgb(pair.terrarium), h = decode_png_rgb(pair.hypsometric);
  for (int r = 0; r < 256; r += 15)
    for (int c = 0; c < 256; c += 15) {
      EXPECT_EQ(pixel(t, r, c), (Rgb3{131, 232, 0}));  // 1000 m + 32768 = 33768
      EXPECT_EQ(pixel(h, r, c), hypsometric_rgb(1000));
    }
  world = std::string("format du relief mondial invalide");
  const auto zero = decode_png_rgb(render_relief_pair(src, 6, 32, 21).terrarium);
  EXPECT_EQ(pixel(zero, 100, 100), (Rgb3{128, 0, 0}));
}

// Away from any relief tile, each pixel reads the world grid between its samples: with samples
// 5 × row + 5 × column, the bilinear reading is 5 × wy + 5 × wx at the pixel's centre.
TEST_F(ReliefRender, WorldPixelsReadTheGridBetweenSamples) {
  WorldRelief w = flat_world(0);
  for (std::size_t r = 0; r < w.height; ++r)
    for (std::size_t c = 0; c < w.width; ++c) w.samples[r * w.width + c] = static_cast<std::int16_t>(5 * r + 5 * c);
  world = std::move(w);
  const std::uint32_t z = 7, x = 70, y = 45;  // 16.9..19.7 E, 45.1..47.0 N
  const auto t = decode_png_rgb(render_relief_pair(src, z, x, y).terrarium);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const double e = 5 * (90 - pixel_lat(z, y, r)) * 12 + 5 * pixel_lon(z, x, c) * 12;
      const long v = std::lround(e + 32768);
      ASSERT_EQ(pixel(t, r, c), (Rgb3{std::uint8_t(v / 256), std::uint8_t(v % 256), 0})) << r << "," << c;
    }
}

// A tile of z 8 over the cell (45, 6) whose samples follow a plane: every interpolated pixel
// equals the plane at the pixel's centre, computed here from the formulas alone.
TEST_F(ReliefRender, PixelsFollowTheReliefTileAndFallBackToTheWorld) {
  installed = {{"FR", "", ""}, {"ZZ", "", ""}};  // ZZ has no extent
  extents["FR"] = rect(5.0, 44.0, 8.0, 47.0);
  // 100 columns at 0.01° (6.00 to 6.99: column 100 is missing), 101 rows (46.00 to 45.00).
  const Plane plane{500, 3, -2};
  write_cell(45, 6, plane_tile(45, 6, 100, 100, 101, plane));
  write_cell(45, 5, "DEM1 truncated");  // present but unusable: like a missing cell

  const std::uint32_t z = 8, x = 132, y = 91;
  auto pair = render_relief_pair(src, z, x, y);
  const auto t = decode_png_rgb(pair.terrarium), h = decode_png_rgb(pair.hypsometric);
  int from_tile = 0, from_world = 0;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const double lat = pixel_lat(z, y, r), lon = pixel_lon(z, x, c);
      const double fx = (lon - 6) * 100, fy = (46 - lat) * 100;
      const bool in_tile = lat >= 45 && lat < 46 && lon >= 6 && lon < 7 && std::floor(fx) + 1 <= 99;
      const double expect = in_tile ? plane.base + plane.per_col * fx + plane.per_row * fy : 1000.0;
      const long v = std::lround(expect + 32768);
      const Rgb3 want_t{std::uint8_t(v / 256), std::uint8_t(v % 256), 0};
      ASSERT_EQ(pixel(t, r, c), want_t) << r << "," << c << " lat " << lat << " lon " << lon;
      ASSERT_EQ(pixel(h, r, c), hypsometric_rgb(expect)) << r << "," << c;
      (in_tile ? from_tile : from_world)++;
    }
  EXPECT_GT(from_tile, 20000);
  EXPECT_GT(from_world, 20000);
}

// Grids whose edge points lie on whole degrees (101 × 101 at 0.01°): a pixel of cell (45, 6)
// next to the 7th meridian takes its eastern points from cell (45, 7), one next to the 46th
// parallel its northern points from cell (46, 6); an unknown sample reads 0 m. The expected
// value follows the lookup order (own cell, west, south, south-west) in grid indices.
TEST_F(ReliefRender, PixelsNearWholeDegreesReadTheNeighbourTiles) {
  installed = {{"FR", "", ""}};
  extents["FR"] = rect(5.0, 44.0, 8.0, 47.0);
  struct Cell {
    int lat, lon;
    Plane plane;
  } const loaded[] = {{45, 6, {300, 2, 3}}, {45, 7, {900, -1, 1}}, {46, 6, {1500, 1, -2}}};
  auto value = [&](const Cell& k, int row, int col) -> double {
    if (k.lat == 45 && k.lon == 7 && row == 10 && col == 2) return 0;  // the unknown sample
    return k.plane.base + k.plane.per_col * col + k.plane.per_row * row;
  };
  for (const auto& k : loaded) {
    relief_tools::Dem1Header h{double(k.lon), double(k.lat + 1), 0.01, 0.01, 101, 101};
    std::vector<std::int16_t> samples(101 * 101);
    for (int r = 0; r < 101; ++r)
      for (int c = 0; c < 101; ++c) samples[r * 101 + c] = static_cast<std::int16_t>(value(k, r, c));
    if (k.lat == 45 && k.lon == 7) samples[10 * 101 + 2] = -32768;
    write_cell(k.lat, k.lon, relief_tools::dem1_file(h, samples));
  }
  // The grid point (row, col) of cell (lat, lon), in whole hundredths of a degree.
  auto point = [&](int lat, int lon, int row, int col) -> std::optional<double> {
    const int plat = (lat + 1) * 100 - row, plon = lon * 100 + col;  // hundredths
    const int a = plat / 100, b = plon / 100;
    for (auto [clat, clon] : {std::pair{a, b}, std::pair{a, b - 1}, std::pair{a - 1, b}, std::pair{a - 1, b - 1}})
      for (const auto& k : loaded)
        if (k.lat == clat && k.lon == clon) {
          const int r = (k.lat + 1) * 100 - plat, c = plon - k.lon * 100;
          if (r >= 0 && r <= 100 && c >= 0 && c <= 100) return value(k, r, c);
        }
    return std::nullopt;
  };
  const std::uint32_t z = 10, x = 531, y = 364;  // 6.68..7.03 E, 45.80..46.04 N
  auto pair = render_relief_pair(src, z, x, y);
  const auto t = decode_png_rgb(pair.terrarium);
  int across = 0, from_world = 0;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const double lat = pixel_lat(z, y, r), lon = pixel_lon(z, x, c);
      const int klat = int(std::floor(lat)), klon = int(std::floor(lon));
      const double fx = (lon - klon) * 100, fy = (klat + 1 - lat) * 100;
      const int c0 = int(std::floor(fx)), r0 = int(std::floor(fy));
      std::optional<double> h00, h01, h10, h11;
      if (std::any_of(std::begin(loaded), std::end(loaded), [&](const Cell& k) { return k.lat == klat && k.lon == klon; })) {
        h00 = point(klat, klon, r0, c0), h01 = point(klat, klon, r0, c0 + 1);
        h10 = point(klat, klon, r0 + 1, c0), h11 = point(klat, klon, r0 + 1, c0 + 1);
      }
      double expect = 1000;  // the world grid
      if (h00 && h01 && h10 && h11) {
        const double tx = fx - c0, ty = fy - r0;
        expect = (*h00 * (1 - tx) + *h01 * tx) * (1 - ty) + (*h10 * (1 - tx) + *h11 * tx) * ty;
        across += c0 == 100 - 1 || r0 == 0;
      } else {
        ++from_world;
      }
      const long v = std::lround(expect + 32768);
      ASSERT_EQ(pixel(t, r, c), (Rgb3{std::uint8_t(v / 256), std::uint8_t(v % 256), 0}))
          << r << "," << c << " lat " << lat << " lon " << lon;
    }
  EXPECT_GT(across, 1000);
  EXPECT_GT(from_world, 1000);  // cell (46, 7) is not loaded
}

TEST_F(ReliefRender, CellSelectionStopsAtWholeDegrees) {
  installed = {{"AA", "", ""}, {"BB", "", ""}, {"CC", "", ""}};
  extents["AA"] = rect(6.2, 45.3, 6.8, 46.0);   // ends exactly on the 46th parallel
  extents["BB"] = rect(6.5, 45.5, 7.5, 45.8);   // shares the cell (45, 6)
  extents["CC"] = rect(20, 20, 21, 21);         // does not meet the tile
  const auto cells = select_cells(src, tile_bounds(7, 66, 45));  // 5.625..8.4375 E, 45.09..47.04 N
  std::vector<std::pair<int, int>> got;
  for (auto c : cells) got.emplace_back(c.lat, c.lon);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{45, 6}, {45, 7}}));
}

}  // namespace
}  // namespace skarvel::terrain::testing
