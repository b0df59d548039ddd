/*
 * Decodes a world elevation grid and single-degree elevation tiles from bytes built in memory,
 * then exercises the cache that keeps decoded tiles. The decoders are given valid, damaged and
 * oversized input, and must refuse the bad ones without trusting the sizes they announce. The
 * eviction rules are checked first on plain strings, then through DemTileCache, which joins file
 * naming, reading, decoding and eviction. The cache tests share a temporary folder that is emptied
 * around each test, while the built-in world grid is decoded once and shared by the whole process.
 */
#include "relief_fixtures.hpp"
#include "terrain/byte_budget_lru.hpp"
#include "terrain/dem_cache.hpp"
#include "terrain/relief_format.hpp"
#include "terrain/world_relief.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace skarvel::terrain::testing {
namespace {

namespace stdfs = std::filesystem;
using relief_tools::Dem1Header;
using relief_tools::dem1_file;
using relief_tools::dem1_header;
using relief_tools::gzip_bytes;
using relief_tools::mdem1_raw;

// Gives empty text for a successful decode, so comparing it with an expected message also fails
// when bad input was accepted.
std::string error_of(const std::variant<WorldRelief, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

// ---- MDEM1 ---------------------------------------------------------------------------------

TEST(WorldRelief, StoredStreamIsEtopo5AtTheExpectedGeoreference) {
  const auto& decoded = world_relief();
  ASSERT_TRUE(std::holds_alternative<WorldRelief>(decoded)) << error_of(decoded);
  const auto& w = std::get<WorldRelief>(decoded);
  EXPECT_EQ(w.width, 4320u);
  EXPECT_EQ(w.height, 2160u);
  ASSERT_EQ(w.samples.size(), 4320u * 2160u);
  // Cells are 5′ wide, so there are 12 per degree: rows count down from 90° N and columns count
  // east from 0°. Everest gives row 62.01 × 12 = 744 and column 86.92 × 12 = 1043. Longitudes must
  // be from 0 to below 360, and latitude -90 would give row 2160, one past the last.
  auto at = [&](double lat, double lon) { return w.samples[std::size_t(std::lround((90 - lat) * 12)) * 4320 + std::size_t(std::lround(lon * 12))]; };
  EXPECT_GT(at(45.83, 6.86), 1500);       // Mont Blanc massif (5′ cells are smoothed)
  EXPECT_GT(at(27.99, 86.92), 6000);      // Everest
  EXPECT_LT(at(11.35, 142.2), -8000);     // Mariana Trench
  EXPECT_LT(at(0, 0), -3000);             // Gulf of Guinea, on row 1080 and column 0
  EXPECT_GT(at(-85, 0), 1500);            // Antarctic plateau: rows run from north to south
  // Real heights stay well inside these limits. With the two bytes of a sample swapped, a height
  // of 200 would read as -14336 and fail here.
  const auto [lo, hi] = std::minmax_element(w.samples.begin(), w.samples.end());
  EXPECT_GT(*lo, -11500);
  EXPECT_LT(*hi, 9000);
  EXPECT_EQ(world_relief_digest().size(), 32u);
  EXPECT_EQ(&world_relief(), &decoded);  // decoded once
}

TEST(WorldRelief, RefusesWithTheExactTexts) {
  const std::vector<std::int16_t> full_grid(4320u * 2160u, 7);
  std::string raw_2159 = mdem1_raw(4320, 2159, full_grid);  // 18,662,413 bytes: the accepted length
  // 13 header bytes plus 4320 × 2160 samples of 2 bytes. The header says 2159 rows but the length
  // is that of a full grid, so only a check of the dimensions themselves can refuse it.
  ASSERT_EQ(raw_2159.size(), 18'662'413u);
  // The sample count times 2 does not fit in 64 bits. A wrapped product could pass for a small
  // size, so this case has its own message without numbers.
  std::string huge = mdem1_raw(0xffffffffu, 0xffffffffu, {});
  // The dimensions are right and the stream is 2 bytes too long, the reverse of the case above.
  std::string valid_then_extra = mdem1_raw(4320, 2160, std::vector<std::int16_t>(4320u * 2160u + 1u, 0));
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"not gzip", "MDEM1 plain bytes", "décompression du relief mondial: "},
      {"truncated gzip", gzip_bytes(mdem1_raw(4320, 2160, full_grid), 1).substr(0, 5000), "décompression du relief mondial: "},
      {"12 bytes", gzip_bytes("MDEM1abcdefg"), "format du relief mondial invalide"},
      {"bad magic", gzip_bytes("MDEM2" + std::string(20, '\0')), "format du relief mondial invalide"},
      {"4320x2159", gzip_bytes(raw_2159, 1), "dimensions du relief mondial invalides: 4320x2159, 18662413 octets"},
      {"one sample too many", gzip_bytes(valid_then_extra, 1),
       "dimensions du relief mondial invalides: 4320x2160, 18662415 octets"},
      {"product too large", gzip_bytes(huge), "dimensions du relief mondial invalides"},
  };
  for (const auto& c : cases) {
    const std::string err = error_of(decode_world_relief(c.stream));
    // The case name selects the check: names ending in gzip expect the fixed prefix followed by
    // some detail from the decompressor, the others expect the exact text. Renaming a case can
    // change how it is tested.
    if (std::string(c.name).ends_with("gzip"))
      EXPECT_TRUE(err.starts_with(c.error) && err.size() > c.error.size()) << c.name << ": " << err;
    else
      EXPECT_EQ(err, c.error) << c.name;
  }
}

TEST(WorldRelief, DecodesAnExactSizeGridLittleEndian) {
  std::vector<std::int16_t> grid(4320u * 2160u, 0);
  // Marks the first sample, the end of the first row and the very last sample, so a shift or a
  // wrong row length shows. -10376 is stored as bytes 78 D7; read in the other order it would be
  // 30935.
  grid[0] = -10376;
  grid[4319] = 7833;
  grid.back() = -2;
  auto decoded = decode_world_relief(gzip_bytes(mdem1_raw(4320, 2160, grid), 1));
  ASSERT_TRUE(std::holds_alternative<WorldRelief>(decoded)) << error_of(decoded);
  const auto& w = std::get<WorldRelief>(decoded);
  EXPECT_EQ(w.samples[0], -10376);
  EXPECT_EQ(w.samples[4319], 7833);
  EXPECT_EQ(w.samples.back(), -2);
}

// ---- DEM1 ----------------------------------------------------------------------------------

TEST(Dem1, ReadsHeaderAndSamples) {
  // West, north, longitude step, latitude step, width, height. The fractions are exact in binary,
  // so the fields can be compared with plain equality.
  Dem1Header h{6.0, 46.0, 0.25, 0.5, 3, 2};
  const std::vector<std::int16_t> s = {1, -2, 300, -32768, 32767, 0};
  auto t = decode_dem_tile(dem1_file(h, s));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->west, 6.0);
  EXPECT_EQ(t->north, 46.0);
  EXPECT_EQ(t->lon_step, 0.25);
  EXPECT_EQ(t->lat_step, 0.5);
  EXPECT_EQ(t->width, 3u);
  EXPECT_EQ(t->height, 2u);
  EXPECT_EQ(t->samples, s);  // -32768 kept raw
}

TEST(Dem1, RefusesDegenerateFiles) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A valid 2 × 2 tile. The cases depart from it so that each is refused for the reason in its
  // name.
  const Dem1Header ok{6.0, 46.0, 0.5, 0.5, 2, 2};
  const std::vector<std::int16_t> four(4, 100);
  auto with = [&](auto change) {
    Dem1Header h = ok;
    change(h);
    return dem1_file(h, four);
  };
  // Four samples of 2 bytes, exactly what a 2 × 2 header calls for.
  const std::string samples_raw(8, '\0');
  // The header takes 44 bytes: 4 of magic, four doubles and two 32-bit sizes. The zero-size cases
  // carry an empty stream, which matches 0 samples, so only a rule against zero refuses them. A
  // 100000 × 100000 tile would need 20 billion bytes, far more than deflate can pack into a few
  // dozen, so it can be refused before any memory is reserved.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"43 bytes", dem1_file(ok, four).substr(0, 43)},
      {"header only", dem1_header(ok)},
      {"bad magic", "DEM2" + dem1_file(ok, four).substr(4)},
      {"zero lon step", with([](Dem1Header& h) { h.lon_step = 0; })},
      {"negative lat step", with([](Dem1Header& h) { h.lat_step = -0.5; })},
      {"NaN lon step", with([&](Dem1Header& h) { h.lon_step = nan; })},
      {"infinite lat step", with([&](Dem1Header& h) { h.lat_step = inf; })},
      {"NaN west", with([&](Dem1Header& h) { h.west = nan; })},
      {"infinite north", with([&](Dem1Header& h) { h.north = -inf; })},
      {"zero width", dem1_header({6, 46, 0.5, 0.5, 0, 2}) + gzip_bytes("")},
      {"zero height", dem1_header({6, 46, 0.5, 0.5, 2, 0}) + gzip_bytes("")},
      {"one sample less", dem1_header(ok) + gzip_bytes(std::string(6, '\0'))},
      {"one sample more", dem1_header(ok) + gzip_bytes(std::string(10, '\0'))},
      {"odd byte more", dem1_header(ok) + gzip_bytes(std::string(9, '\0'))},
      {"samples not gzip", dem1_header(ok) + samples_raw},
      {"truncated gzip", (dem1_header(ok) + gzip_bytes(samples_raw)).substr(0, 44 + 12)},
      {"huge announced size", dem1_header({6, 46, 0.5, 0.5, 0xffffffffu, 0xffffffffu}) + gzip_bytes(samples_raw)},
      {"size beyond the deflate ratio", dem1_header({6, 46, 0.001, 0.001, 100000, 100000}) + gzip_bytes(samples_raw)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_dem_tile(c.file)) << c.name;
}

TEST(Dem1, FileNames) {
  // Latitude is padded to two digits and longitude to three, and the sign becomes a letter. The
  // smallest 32-bit integer is included because negating it overflows in 32 bits; its digits must
  // still come out as 2147483648.
  struct Case {
    int lat, lon;
    const char* name;
  } cases[] = {
      {45, 6, "Copernicus_DSM_COG_30_N45_00_E006_00_DEM.dem"},
      {-1, -12, "Copernicus_DSM_COG_30_S01_00_W012_00_DEM.dem"},
      {-1, -1, "Copernicus_DSM_COG_30_S01_00_W001_00_DEM.dem"},
      {0, 0, "Copernicus_DSM_COG_30_N00_00_E000_00_DEM.dem"},
      {5, 120, "Copernicus_DSM_COG_30_N05_00_E120_00_DEM.dem"},
      {-90, -180, "Copernicus_DSM_COG_30_S90_00_W180_00_DEM.dem"},
      {std::numeric_limits<std::int32_t>::min(), 0, "Copernicus_DSM_COG_30_S2147483648_00_E000_00_DEM.dem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dem_tile_file_name(c.lat, c.lon), c.name);
    // The tool that writes tiles must agree with the reader on names, or its files would never be
    // found. The extreme latitude is left out of this comparison.
    if (c.lat > -1000) EXPECT_EQ(relief_tools::dem1_file_name(c.lat, c.lon), c.name);
  }
}

TEST(Dem1, FloorsSaturateToInt32) {
  // Rounds down, not toward zero: a point just south of the equator or west of Greenwich belongs
  // to cell -1. Converting an out-of-range double or NaN straight to an integer is undefined in
  // C++, hence the fixed results below.
  EXPECT_EQ(floor_to_i32(-0.5), -1);
  EXPECT_EQ(floor_to_i32(45.999), 45);
  EXPECT_EQ(floor_to_i32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(floor_to_i32(-1e300), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(floor_to_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(floor_to_i32(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
}

// ---- ByteBudgetLru -------------------------------------------------------------------------

using Lru = ByteBudgetLru<int, std::string>;
// One unit per character, so the budget and the used totals below read as bytes.
std::uint64_t length_cost(const std::string& s) { return s.size(); }
std::shared_ptr<const std::string> bytes(std::size_t n) { return std::make_shared<const std::string>(n, 'x'); }

TEST(ByteBudgetLru, EvictsLeastRecentlyUsedAndKeepsTheLastEntry) {
  Lru lru(100, length_cost);
  lru.put(1, bytes(150));  // alone over budget: kept
  EXPECT_EQ(lru.size(), 1u);
  EXPECT_EQ(lru.used(), 150u);
  // The total would be 160 against a budget of 100, so the older entry goes and 10 remain.
  lru.put(2, bytes(10));  // evicts 1
  EXPECT_FALSE(lru.get(1));
  EXPECT_TRUE(lru.get(2));
  EXPECT_EQ(lru.used(), 10u);

  lru.put(3, bytes(40));
  lru.put(4, bytes(40));
  // The total is 90 and the eviction order was 2, 3, 4. This read changes it to 3, 4, 2, so a
  // lookup is not neutral here.
  EXPECT_TRUE(lru.get(2));  // 2 becomes the most recent: 3 goes first
  // 90 + 40 = 130 is over budget; dropping entry 3 brings it back to 90.
  lru.put(5, bytes(40));
  EXPECT_FALSE(lru.get(3));
  EXPECT_TRUE(lru.get(2) && lru.get(4) && lru.get(5));
  EXPECT_EQ(lru.used(), 90u);

  // 90 - 40 + 5 = 55. Adding the new cost without removing the old one would give 95.
  lru.put(4, bytes(5));  // a replaced entry's cost leaves with it
  EXPECT_EQ(lru.used(), 55u);
  auto held = lru.get(5);
  lru.clear();
  EXPECT_EQ(lru.size(), 0u);
  EXPECT_EQ(lru.used(), 0u);
  EXPECT_EQ(held->size(), 40u);  // a holder keeps its value after the cache lets go
}

// ---- DEM tile cache ------------------------------------------------------------------------

class DemCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder. The
    // removal that follows clears what an interrupted run with the same id may have left.
    root = stdfs::temp_directory_path() / ("relief-dem-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    stdfs::create_directories(root / "terrain");
  }
  void TearDown() override { stdfs::remove_all(root); }
  void write(CellKey cell, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load right after it sees the whole file.
    std::ofstream(root / "terrain" / dem_tile_file_name(cell.lat, cell.lon), std::ios::binary) << bytes;
  }
  stdfs::path root;
};

TEST_F(DemCache, LoadsOnceSharesAndSeesNewFilesAfterClear) {
  DemTileCache cache([this] { return std::optional<stdfs::path>(root); });
  write({45, 6}, plane_tile(45, 6, 10, 11, 11, {100, 0, 0}));
  auto a = cache.load({45, 6});
  ASSERT_TRUE(a);
  auto b = cache.load({45, 6});
  // The same object, not an equal copy: callers share one decoded tile.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.disk_reads(), 1u);
  // 11 × 11 = 121 samples of 2 bytes plus a fixed 72 per tile, 314 in all.
  EXPECT_EQ(cache.used(), 2u * 121 + 72);

  // The cache does not watch the disk. A replaced file is seen only after clear, so code that
  // installs new tiles has to call it.
  write({45, 6}, plane_tile(45, 6, 10, 11, 11, {200, 0, 0}));
  EXPECT_EQ(cache.load({45, 6})->samples[0], 100);  // still the cached tile
  cache.clear();
  EXPECT_EQ(cache.load({45, 6})->samples[0], 200);
  EXPECT_EQ(a->samples[0], 100);  // the old tile lives on with its holder
}

TEST_F(DemCache, MissingOrInvalidCellsAreNotRemembered) {
  DemTileCache cache([this] { return std::optional<stdfs::path>(root); });
  EXPECT_FALSE(cache.load({-1, -1}));
  EXPECT_FALSE(cache.load({-1, -1}));
  // A failed attempt counts as a read and leaves nothing behind, so each new request tries the
  // disk again.
  EXPECT_EQ(cache.disk_reads(), 2u);
  const std::string good = plane_tile(-1, -1, 10, 11, 11, {5, 0, 0});
  // Cuts into the end of the compressed stream, so the file exists with a valid header and still
  // has to be refused.
  write({-1, -1}, good.substr(0, good.size() - 3));  // truncated
  EXPECT_FALSE(cache.load({-1, -1}));
  write({-1, -1}, good);
  // No clear is needed here: the earlier failures were not stored, so a tile that arrives later is
  // picked up on the next request.
  EXPECT_TRUE(cache.load({-1, -1}));
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(DemCache, WithoutDataFolder) {
  DemTileCache cache([] { return std::optional<stdfs::path>(); });
  // The result holds either a path or a message. Asking for the path explains the missing folder,
  // while load simply returns nothing.
  auto path = cache.dem_tile_path({0, 0});
  ASSERT_TRUE(std::holds_alternative<std::string>(path));
  EXPECT_EQ(std::get<std::string>(path), "dossier DATA OACI non initialisé");
  EXPECT_FALSE(cache.load({0, 0}));
  DemTileCache set([this] { return std::optional<stdfs::path>(root); });
  EXPECT_EQ(std::get<stdfs::path>(set.dem_tile_path({5, 120})),
            root / "terrain" / "Copernicus_DSM_COG_30_N05_00_E120_00_DEM.dem");
}

TEST_F(DemCache, BudgetEvictsWholeTiles) {
  const std::uint64_t one = 2u * 121 + 72;
  // Room for exactly two tiles: 2 × 314 = 628 bytes.
  DemTileCache cache([this] { return std::optional<stdfs::path>(root); }, 2 * one);
  for (int lon = 0; lon < 3; ++lon) write({10, lon}, plane_tile(10, lon, 10, 11, 11, {double(lon), 0, 0}));
  // The && operator runs the loads from left to right, which makes longitude 0 the least recently
  // used when the third tile needs room.
  ASSERT_TRUE(cache.load({10, 0}) && cache.load({10, 1}) && cache.load({10, 2}));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.used(), 2 * one);
  (void)cache.load({10, 0});  // evicted first: read again
  // Three first loads and one more for longitude 0. A count of 3 would mean that it had never been
  // evicted.
  EXPECT_EQ(cache.disk_reads(), 4u);
}

}  // namespace
}  // namespace skarvel::terrain::testing
