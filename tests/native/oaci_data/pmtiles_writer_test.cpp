// The PMTiles writer read back by the program's reader: every tile at its address, identical
// contents stored once and run together, gzip tiles, leaf directories for a large archive.
#include "oaci_data/gzip.hpp"
#include "oaci_data/pmtiles.hpp"
#include "oaci_data/pmtiles_writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace pm = skarvel::oaci_data::pmtiles;

namespace {

std::shared_ptr<const pm::Archive> read(const std::string& bytes) {
  auto owner = std::make_shared<std::string>(bytes);
  return std::make_shared<pm::Archive>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size()), owner);
}
std::string text(std::span<const std::uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

}  // namespace

TEST(PmtilesWriter, TilesReadBackAtTheirAddressesWithRunsAndSharedContents) {
  std::vector<pm::WriterTile> tiles;
  // Zoom 3: a row of 8 identical tiles (one content, runs), plus distinct ones.
  for (std::uint32_t x = 0; x < 8; ++x) tiles.push_back({3, x, 2, "mer"});
  tiles.push_back({0, 0, 0, "monde"});
  tiles.push_back({3, 5, 5, "terre"});
  pm::WriterOptions o;
  o.tile_type = pm::TileType::png;
  o.tile_compression = pm::Compression::none;
  o.metadata = R"({"name":"essai"})";
  const auto a = read(pm::write_archive(tiles, o));
  EXPECT_EQ(a->header().addressed_tiles, 10u);
  EXPECT_EQ(a->header().tile_contents, 3u);
  EXPECT_LT(a->header().tile_entries, 10u);  // the row of "mer" shares entries
  EXPECT_EQ(a->header().min_zoom, 0);
  EXPECT_EQ(a->header().max_zoom, 3);
  EXPECT_EQ(a->header().tile_type, 2);
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(text(*a->tile(3, x, 2)), "mer") << x;
  EXPECT_EQ(text(*a->tile(0, 0, 0)), "monde");
  EXPECT_EQ(text(*a->tile(3, 5, 5)), "terre");
  EXPECT_FALSE(a->tile(3, 5, 6).has_value());
  EXPECT_EQ(a->metadata(), R"({"name":"essai"})");
}

TEST(PmtilesWriter, GzipTilesAndLeafDirectories) {
  std::vector<pm::WriterTile> tiles;
  // 30000 scattered tiles of varied sizes at zoom 10: the root alone would pass 16 KiB.
  auto content = [](std::uint32_t x, std::uint32_t y) { return std::to_string(x * 10000 + y) + std::string((x * 7 + y * 13) % 97, 'a' + (x + y) % 26); };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  std::uint32_t seed = 12345;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (at.size() < 30000) {
    seed = seed * 1103515245u + 12345u;
    const std::pair<std::uint32_t, std::uint32_t> p{(seed >> 8) % 1024, (seed >> 18) % 1024};
    if (seen.insert(p).second) at.push_back(p);
  }
  for (auto [x, y] : at) tiles.push_back({10, x, y, content(x, y)});
  pm::WriterOptions o;
  const auto a = read(pm::write_archive(tiles, o));
  EXPECT_GT(a->header().leaf_dirs_length, 0u);
  for (std::size_t i = 0; i < at.size(); i += 97) {
    auto t = a->tile(10, at[i].first, at[i].second);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(skarvel::oaci_data::gunzip(text(*t), 1 << 20), content(at[i].first, at[i].second));
  }
}

TEST(PmtilesWriter, RefusesTilesOffTheirGridOrTwiceAtOneAddress) {
  EXPECT_THROW((void)pm::write_archive({{2, 4, 0, "x"}}, {}), std::out_of_range);
  EXPECT_THROW((void)pm::write_archive({{1, 1, 1, "a"}, {1, 1, 1, "b"}}, {}), std::invalid_argument);
}

// A weather field with nothing to draw at a valid time still gets its archive.
TEST(PmtilesWriter, AnEmptyBatchIsAnArchiveWithNoTile) {
  const auto a = read(pm::write_archive({}, {}));
  EXPECT_EQ(a->header().addressed_tiles, 0u);
  EXPECT_FALSE(a->tile(0, 0, 0).has_value());
  EXPECT_THROW((void)pm::Writer({}).finish(), std::runtime_error);
}
