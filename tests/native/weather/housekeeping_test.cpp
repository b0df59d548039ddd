// Eviction, retention and clearing of the weather cache folder, with the budget's numbers.
#include "support.hpp"
#include "weather/cache_index.hpp"
#include "weather/routes/commands.hpp"
#include "weather/housekeeping.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace skarvel::weather::testing {
namespace {

// Builds cache folders by hand, then checks what eviction, retention and clearing leave in them
// and how many bytes they report. The archive helper sets a data file's size, its index and its
// write time, from which the tests get cached bytes and age. Files are sparse, so totals of
// hundreds of MiB can be tried against the real budget without writing that much data.
constexpr std::uint64_t MiB = 1024 * 1024;
using Strings = std::vector<std::string>;

class WeatherHousekeeping : public WeatherTest {
 protected:
  // An archive of `total` bytes (a sparse data file) whose index marks every block present,
  // last written at `second` (seconds since the epoch).
  void archive(const std::string& rel, std::uint64_t total, long second, bool with_index = true) {
    const auto path = cache / (rel + ".bin");
    stdfs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary); }
    stdfs::resize_file(path, total);
    if (with_index) {
      auto index = empty_index("", total);
      // This also sets spare bits past the last block: 200000 bytes make 4 blocks, but a bitmap
      // byte has room for 8.
      for (auto& byte : index.bitmap) byte = 0xFF;
      write_bytes(cache / (rel + ".idx"), encode_weather_index(index));
    }
    // The time is set last, because creating and resizing the file would replace it with the
    // current time. The index keeps its own time, so the order seen in these tests comes from the
    // data files.
    struct timespec times[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  bool has(const std::string& rel) const { return stdfs::exists(cache / rel); }
};

TEST_F(WeatherHousekeeping, EvictionTargetIsEightTenthsOfTheBudget) {
  // The budget is divided before it is multiplied: 536870912 / 10 gives 53687091, and times 8 that
  // is 429496728. Multiplying first would give 429496729.
  EXPECT_EQ(eviction_target(kEvictionBudget), 429496728u);
}

TEST_F(WeatherHousekeeping, EvictionRemovesTheOldestDownToTheTarget) {
  // Eviction starts only above 512 MiB, then removes the oldest until the total is at most about
  // 409.6 MiB. In the fourth case 554 MiB drops to 454, still too much, so the second archive goes
  // as well and 4 MiB are left.
  struct Case {
    std::vector<std::uint64_t> sizes;  // written at times 1, 2, 3...
    std::vector<bool> kept;
  } cases[] = {
      {{256 * MiB, 256 * MiB}, {true, true}},                     // exactly the budget
      {{256 * MiB, 256 * MiB + 1}, {false, true}},                // one byte more
      {{300 * MiB, 200 * MiB, 100 * MiB}, {false, true, true}},   // 300 MiB left
      {{100 * MiB, 450 * MiB, 4 * MiB}, {false, false, true}},    // 4 MiB left
      {{200 * MiB, 200 * MiB, 200 * MiB}, {false, true, true}},   // 400 MiB left, under the target
  };
  int n = 0;
  for (const auto& c : cases) {
    // Starting from an empty folder keeps files kept by one case out of the next one's total.
    stdfs::remove_all(cache);
    stdfs::create_directories(cache);
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      archive("runs/c" + std::to_string(n) + "/" + std::to_string(i) + ".pmtiles", c.sizes[i], static_cast<long>(i + 1));
    evict_weather_cache(cache, kEvictionBudget);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string rel = "runs/c" + std::to_string(n) + "/" + std::to_string(i) + ".pmtiles";
      EXPECT_EQ(has(rel + ".bin"), c.kept[i]) << "case " << n << " archive " << i;
      // The index has to share the fate of its data file, whether kept or removed.
      EXPECT_EQ(has(rel + ".idx"), c.kept[i]) << "case " << n << " archive " << i;
    }
    ++n;
  }
}

TEST_F(WeatherHousekeeping, CachedBytesComeFromTheIndexOrTheListedSize) {
  archive("partial.pmtiles", 300 * MiB, 1);
  // Replaces the full index written by the helper: the file is listed as 300 MiB, but the index
  // makes it count for 65536 bytes.
  auto index = empty_index("", 300 * MiB);  // only the first 64 KiB block
  index.bitmap[0] = 1;
  write_bytes(cache / "partial.pmtiles.idx", encode_weather_index(index));
  archive("noindex.pmtiles", 100 * MiB, 2, false);
  write_bytes(cache / "junk.pmtiles.idx", "not an index");
  archive("junk.pmtiles", 50 * MiB, 3, false);
  // An index that cannot be decoded is treated like a missing one, so the file counts for its
  // whole listed size.
  write_bytes(cache / "junk.pmtiles.idx", "not an index");
  std::vector<WeatherCacheEntry> entries;
  scan_weather_cache_entries(cache, entries);
  std::map<std::string, std::uint64_t> bytes;
  // The exact comparison below also shows that index files get no entry of their own.
  for (const auto& e : entries) bytes[e.path.filename().string()] = e.cached_bytes;
  EXPECT_EQ(bytes, (std::map<std::string, std::uint64_t>{
                       {"partial.pmtiles.bin", 65536}, {"noindex.pmtiles.bin", 100 * MiB}, {"junk.pmtiles.bin", 50 * MiB}}));
}

TEST_F(WeatherHousekeeping, AnArchiveThatCannotBeRemovedStaysCounted) {
  // Removing a file needs write permission on its folder, a check root bypasses, so the test would
  // prove nothing there.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  archive("locked/old.pmtiles", 300 * MiB, 1);
  archive("b.pmtiles", 200 * MiB, 2);
  archive("c.pmtiles", 100 * MiB, 3);
  ::chmod((cache / "locked").c_str(), 0555);
  // The total is 600 MiB. The locked 300 MiB stay in the count, so b has to go, leaving 400 MiB,
  // and c may stay. Had the failed removal been counted as freed, 300 MiB would seem left and b
  // would survive.
  evict_weather_cache(cache, kEvictionBudget);
  ::chmod((cache / "locked").c_str(), 0755);
  EXPECT_TRUE(has("locked/old.pmtiles.bin"));
  EXPECT_FALSE(has("b.pmtiles.bin"));  // removed in its place
  EXPECT_TRUE(has("c.pmtiles.bin"));
}

TEST_F(WeatherHousekeeping, RetentionKeepsThePublishedRevision) {
  archive("runs/X/a/1.pmtiles", 200000, 1);
  archive("runs/Y/b/2.pmtiles", 300000, 1);
  auto half = empty_index("", 300000);
  half.bitmap[0] = 0x01;  // 65,536 bytes cached
  write_bytes(cache / "runs/Y/b/2.pmtiles.idx", encode_weather_index(half));
  archive("3.pmtiles", 100000, 1);
  // Read now, because the index file is gone by the time the freed bytes are compared.
  const auto idx3 = stdfs::file_size(cache / "3.pmtiles.idx");
  // The name begins with the text "runs/X" but not with "runs/X/", which tells the two prefixes
  // below apart.
  write_bytes(cache / "runs/X2/keep.pmtiles.bin", "x");

  // Blanks and leading slashes are trimmed, but the closing slash stays and limits the match to
  // that folder.
  auto freed = run(weather_cache_retain(ctx, " //runs/X/"));
  // runs/Y and runs/X2 go whole (their cached bytes: 65,536 and the 1-byte file without an
  // index); 3.pmtiles goes file by file (listed sizes).
  EXPECT_EQ(freed, 65536 + 1 + 100000 + idx3);
  EXPECT_TRUE(has("runs/X/a/1.pmtiles.bin"));
  EXPECT_TRUE(has("runs/X/a/1.pmtiles.idx"));
  EXPECT_FALSE(has("runs/Y"));
  EXPECT_FALSE(has("runs/X2"));
  EXPECT_FALSE(has("3.pmtiles.bin"));
  EXPECT_FALSE(has("3.pmtiles.idx"));
  // Only the kept revision remains, so a second pass has nothing to free.
  EXPECT_EQ(run(weather_cache_retain(ctx, "runs/X/")), 0u);

  // A plain text prefix: "runs/X" keeps runs/X2 too.
  write_bytes(cache / "runs/X2/keep.pmtiles.bin", "x");
  EXPECT_EQ(run(weather_cache_retain(ctx, "runs/X")), 0u);
  EXPECT_TRUE(has("runs/X2/keep.pmtiles.bin"));
}

TEST_F(WeatherHousekeeping, RetentionAndClearingRefusals) {
  // Blanks and bare slashes trim down to nothing, which as a prefix would match every path. The
  // explicit length 3 is needed to carry the zero byte, where a plain literal would stop at "a".
  for (const std::string& bad : Strings{"", "   ", "///", "runs/../x", std::string("a\0b", 3)})
    EXPECT_EQ(error_of(weather_cache_retain(ctx, bad)), "préfixe de révision météo invalide") << bad;
  cache_ready = false;
  // The prefix is valid here, so the refusal can only come from the cache not being ready.
  EXPECT_EQ(error_of(weather_cache_retain(ctx, "runs/")), "cache météo non initialisé");
  EXPECT_EQ(error_of(weather_cache_clear(ctx)), "cache météo non initialisé");
}

TEST_F(WeatherHousekeeping, ClearingEmptiesOrRecreatesTheFolder) {
  archive("runs/X/a.pmtiles", 1000, 1);
  run(weather_cache_clear(ctx));
  EXPECT_TRUE(stdfs::is_directory(cache));
  EXPECT_TRUE(stdfs::is_empty(cache));
  // A missing folder is not an error: clearing ends with an empty folder either way.
  stdfs::remove_all(cache);  // deleted by hand
  run(weather_cache_clear(ctx));
  EXPECT_TRUE(stdfs::is_directory(cache));
}

}  // namespace
}  // namespace skarvel::weather::testing
