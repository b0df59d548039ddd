// The block index codec, archive keys, a key's files and the store's reads and writes.
#include "support.hpp"
#include "weather/archive_key.hpp"
#include "weather/cache_index.hpp"
#include "weather/cache_store.hpp"
#include "weather/routes/range_fetch.hpp"
#include "weather/weather_error.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

// Lowest byte first whatever the machine's own order: 100000 is 0x186A0 and gives A0 86 01
// followed by five zero bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An index file built field by field, independently of the encoder.
std::string index_file(std::uint64_t total, std::uint64_t block_size, const std::string& tag, const std::string& bitmap) {
  // The fixed part is 26 bytes: 8 of magic, two 8-byte numbers and a 2-byte tag length, low byte
  // first. The tag and the bitmap follow.
  std::string s = "SKVWC001" + le64(total) + le64(block_size);
  s.push_back(static_cast<char>(tag.size() & 0xFF));
  s.push_back(static_cast<char>(tag.size() >> 8));
  return s + tag + bitmap;
}

// Turns the outcome into text so that a test can compare it. When nothing is thrown the result is
// "<accepted>", which matches no expected message, so a missing failure is noticed.
std::string message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const WeatherError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<accepted>";
}

// 100000 bytes make two blocks, 65536 and 34464, so one bitmap byte is enough and 0x03 marks both.
// The file is 26 fixed bytes, 5 of tag (the quotes count) and 1 of bitmap: 32.
TEST(WeatherIndex, EncodesTheDocumentedLayout) {
  WeatherCacheIndex index = empty_index("\"abc\"", 100000);
  ASSERT_EQ(index.bitmap.size(), 1u);
  index.bitmap[0] = 0x03;
  const std::string bytes = encode_weather_index(index);
  EXPECT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes, index_file(100000, 65536, "\"abc\"", "\x03"));
  auto back = read_weather_index(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, index);
  EXPECT_EQ(cached_bytes(*back), 100000u);
}

// The length is rounded up twice, to whole blocks and then to whole bytes. 524288 bytes are
// exactly 8 blocks and fit in one byte; one byte more makes a ninth block and a second bitmap
// byte. With 1-byte blocks, 17 bytes need 17 bits, so 3 bytes.
TEST(WeatherIndex, BitmapLengthFollowsTheBlockCount) {
  struct Case {
    std::uint64_t total, block_size, bitmap;
  } cases[] = {{0, 65536, 0}, {1, 65536, 1}, {524288, 65536, 1}, {524289, 65536, 2}, {100000, 65536, 1},
               {536870912, 65536, 1024}, {17, 1, 3}};
  for (const auto& c : cases) {
    auto bytes = encode_weather_index(empty_index("", c.total, c.block_size));
    EXPECT_EQ(bytes.size(), 26 + c.bitmap) << c.total;
    auto back = read_weather_index(bytes);
    ASSERT_TRUE(back) << c.total;
    EXPECT_EQ(back->bitmap.size(), c.bitmap) << c.total;
  }
}

TEST(WeatherIndex, MalformedFilesReadAsNoIndex) {
  const std::string good = index_file(100000, 65536, "tag", "\x01");
  // The unchanged file has to be accepted first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(read_weather_index(good));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"25 bytes", good.substr(0, 25)},
      {"other magic", "SKVWC002" + good.substr(8)},
      {"block size 0", index_file(100000, 0, "tag", "")},
      {"one byte too many", good + "x"},
      {"one byte too few", good.substr(0, good.size() - 1)},
      {"tag length past the end", index_file(100000, 65536, "", "").substr(0, 24) + std::string("\xFF\x00", 2)},
      {"bitmap of another archive", index_file(600000, 65536, "tag", "\x01")},
      {"huge total", index_file(~0ull, 1, "", "")},
  };
  // The length must match exactly what the header implies. 600000 bytes are 10 blocks and need 2
  // bitmap bytes, not 1; the false tag length promises 255 bytes where none follow; the huge total
  // would need 2^61 bitmap bytes, and rounding it up by addition would overflow 64 bits.
  for (const auto& c : cases) EXPECT_FALSE(read_weather_index(c.bytes)) << c.what;
}

TEST(WeatherIndex, InvalidTagBytesBecomeReplacementCharacters) {
  // 0xFF cannot occur in UTF-8, so it is read back as U+FFFD, three bytes long. The literal is
  // split because "b" would otherwise be taken as another digit of the hex escape.
  auto back = read_weather_index(index_file(10, 65536, std::string("a\xFF" "b", 3), "\x01"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tag, "a\xEF\xBF\xBD" "b");
}

TEST(WeatherIndex, WritesMarkOnlyTheBlocksTheyCoverWhole) {
  struct Case {
    std::uint64_t offset, length;
    std::uint8_t bitmap;
  } cases[] = {{0, 65536, 0x01},     {1, 65536, 0x00},      {65536, 34464, 0x02}, {65536, 65536, 0x02},
               {0, 100000, 0x03},    {0, 0, 0x00},          {65535, 2, 0x00},     {0, 200000, 0x03},
               {100000, 10, 0x00}};
  // A block is marked only when all of its bytes were written, or a later read would serve bytes
  // that never arrived. Offset 65535 with length 2 touches both blocks and completes neither. The
  // last block is complete at the archive's end, so 34464 bytes from 65536 mark it, and anything
  // written past the end is ignored.
  for (const auto& c : cases) {
    auto index = empty_index("", 100000);
    mark_written(index, c.offset, c.length);
    EXPECT_EQ(index.bitmap[0], c.bitmap) << c.offset << "+" << c.length;
  }
  auto index = empty_index("", 100000);
  index.bitmap[0] = 0x02;
  // Block 1 is the short last one: 100000 - 65536 = 34464, not a full block.
  EXPECT_EQ(cached_bytes(index), 34464u);
  index.bitmap[0] = 0xFE;  // bits past the last block count for nothing
  EXPECT_EQ(cached_bytes(index), 34464u);
}

TEST(WeatherIndex, MissingRunsAreCutIntoPieces) {
  // Ten full blocks and one of 100 bytes: 11 blocks, so the bitmap has two bytes.
  auto index = empty_index("", 10 * 65536 + 100);
  // Marks blocks 2, 3 and 7 as held; block b is bit b % 8 of byte b / 8.
  for (int b : {2, 3, 7}) index.bitmap[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
  using P = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // The gaps are blocks 0-1, 4-6 and 8-10, given as offset and length. The last run ends with the
  // archive, hence its 100 extra bytes.
  EXPECT_EQ(missing_block_runs(index, 0, index.total - 1, 1 << 22),
            (P{{0, 2 * 65536}, {4 * 65536, 3 * 65536}, {8 * 65536, 2 * 65536 + 100}}));
  EXPECT_EQ(missing_block_runs(index, 2 * 65536, 3 * 65536 + 5, 1 << 22), P{});
  // The range starts one byte into block 1 and ends on the first byte of block 2. Block 1 is
  // fetched whole and block 2 is already held.
  EXPECT_EQ(missing_block_runs(index, 65537, 2 * 65536, 1 << 22), (P{{65536, 65536}}));
  // With at most two blocks a piece, the gap of three is cut into blocks 4-5 and then 6.
  EXPECT_EQ(missing_block_runs(index, 4 * 65536, 7 * 65536 - 1, 65536 * 2),
            (P{{4 * 65536, 2 * 65536}, {6 * 65536, 65536}}));
  // The first byte is after the last: an empty range, so nothing to fetch.
  EXPECT_EQ(missing_block_runs(index, 3 * 65536, 5, 1 << 22), P{});
}

TEST(WeatherKeys, ArchiveKeyRules) {
  // 504 letters and the 8 of ".pmtiles" make 512 bytes, the longest key accepted; the case with
  // one more letter is refused.
  const std::string long_ok = std::string(504, 'a') + ".pmtiles";
  struct Case {
    std::string raw;
    std::string cleaned;  // empty: refused
  } cases[] = {
      {" /a/b.pmtiles", "a/b.pmtiles"},
      {"\xE2\x80\x83//runs/x/c.pmtiles\t\n", "runs/x/c.pmtiles"},
      {".pmtiles", ".pmtiles"},
      {long_ok, long_ok},
      {"a" + long_ok, ""},
      {"", ""},
      {"///", ""},
      {"a//b.pmtiles", ""},
      {"a/./b.pmtiles", ""},
      {"a/../b.pmtiles", ""},
      {"a/b.PMTILES", ""},
      {"a\\b.pmtiles", ""},
      {"C:/b.pmtiles", ""},
      {"https://x/b.pmtiles", ""},
      {std::string("a\0b.pmtiles", 11), ""},
      {"a/b.pmtiles/", ""},
  };
  // Blanks around the key are dropped, the Unicode em space included, then the leading slashes.
  // The rest must pass as it stands: empty, "." and ".." segments are refused, not resolved. The
  // error quotes the key as received, not the cleaned one.
  for (const auto& c : cases) {
    if (c.cleaned.empty()) {
      EXPECT_EQ(message([&] { (void)validate_archive_key(c.raw); }), "clé d'archive météo invalide: " + c.raw);
    } else {
      EXPECT_EQ(validate_archive_key(c.raw), c.cleaned);
    }
  }
}

// Object keys get the same trimming and segment rules but need no ".pmtiles" ending, so
// manifest.json is accepted. Their error text differs from that of archive keys.
TEST(WeatherKeys, ObjectAddresses) {
  EXPECT_EQ(weather_object_url("https://d/weather/v1", " /a/b.pmtiles"), "https://d/weather/v1/a/b.pmtiles");
  EXPECT_EQ(weather_object_url("https://d/weather/v1", "manifest.json"), "https://d/weather/v1/manifest.json");
  for (std::string bad : {"a//b.pmtiles", "a/./b", "a/../b", "///", "a\\b", "a/", "x://y", ""})
    EXPECT_EQ(message([&] { (void)weather_object_url("https://d", bad); }), "clé météo invalide: " + bad);
}

class WeatherStore : public WeatherTest {};

TEST_F(WeatherStore, KeysMapToFilesUnderTheCacheFolder) {
  auto p = weather_cache_paths(cache, "a/b/c.pmtiles");
  EXPECT_EQ(p.bin, cache / "a/b/c.pmtiles.bin");
  EXPECT_EQ(p.idx, cache / "a/b/c.pmtiles.idx");
  // The suffix is appended to the whole name and does not replace an extension, so even a key that
  // is only ".pmtiles" gets two distinct files.
  auto top = weather_cache_paths(cache, ".pmtiles");
  EXPECT_EQ(top.bin, cache / ".pmtiles.bin");
  EXPECT_EQ(top.idx, cache / ".pmtiles.idx");
  EXPECT_EQ(message([] { (void)weather_cache_paths(std::nullopt, "a.pmtiles"); }), "cache météo non initialisé");
}

TEST_F(WeatherStore, WritesPublishesLoadsAndReads) {
  auto p = weather_cache_paths(cache, "a/b/c.pmtiles");
  const std::string data = archive_bytes(100000);
  // The data file has its full size before any block is written, so its size says nothing about
  // what it holds; only the index does.
  create_data_file(p, data.size());
  EXPECT_EQ(stdfs::file_size(p.bin), 100000u);
  auto index = empty_index("\"t\"", data.size());
  EXPECT_FALSE(load_weather_index(p));  // no index file yet

  // Writes the data and marks block 1 in the index in memory. The index file changes only with the
  // separate publication below, so the data is in place before an index announces it.
  write_cached_range(p, index, 65536, data.substr(65536) + "beyond the end");
  EXPECT_EQ(stdfs::file_size(p.bin), 100000u);  // clipped to the archive
  EXPECT_EQ(index.bitmap[0], 0x02);
  publish_weather_index(p, index);
  EXPECT_FALSE(stdfs::exists(p.idx.string() + ".part"));
  auto loaded = load_weather_index(p);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, index);
  EXPECT_EQ(read_cached_range(p, 70000, 70009), data.substr(70000, 10));

  // Without an end the read runs to the last byte of the archive, and `last` reports where that
  // was.
  auto hit = read_present_range(p, 65536, std::nullopt);
  ASSERT_TRUE(hit.read);
  EXPECT_EQ(hit.read->bytes, data.substr(65536));
  EXPECT_EQ(hit.read->last, 99999u);
  // A range that is not held is reported as absent, not thrown, so a caller can tell a miss from a
  // failure.
  EXPECT_EQ(read_present_range(p, 0, 10).fault, CheckedReadFault::absent);  // block 0 not present
  EXPECT_EQ(read_present_range(p, 100000, std::nullopt).fault, CheckedReadFault::absent);

  // A held data file cut or grown in place (same file, index unchanged): the hit is refused
  // (fetched again by the route), never a short read or bytes past the archive.
  for (std::uintmax_t size : {std::uintmax_t{80000}, std::uintmax_t{100001}}) {
    ASSERT_TRUE(read_present_range(p, 65536, 65540).read);  // held open
    stdfs::resize_file(p.bin, size);
    EXPECT_EQ(read_present_range(p, 65536, 99999).fault, CheckedReadFault::absent) << size;
    // These five bytes are intact even in the file cut to 80000, yet the hit is refused: the size
    // of the whole file is what counts.
    EXPECT_EQ(read_present_range(p, 65536, 65540).fault, CheckedReadFault::absent) << size;
    stdfs::resize_file(p.bin, 100000);
    // Growing the file back from 80000 fills the lost part with zeros, so the block has to be
    // written again before it can be compared or served.
    write_cached_range(p, index, 65536, data.substr(65536));
  }
  ASSERT_TRUE(read_present_range(p, 65536, std::nullopt).read);

  // A data file of another size voids the index; so does a missing one.
  stdfs::resize_file(p.bin, 99999);
  // A single missing byte is enough, because the size must equal the total the index records.
  EXPECT_FALSE(load_weather_index(p));
  stdfs::remove(p.bin);
  EXPECT_FALSE(load_weather_index(p));
  // A removed index ends the hits at once, even with its files held open.
  stdfs::remove(p.idx);
  EXPECT_EQ(read_present_range(p, 65536, 65540).fault, CheckedReadFault::absent);
}

TEST_F(WeatherStore, FailuresOfTheStoreNameTheirStep) {
  auto p = weather_cache_paths(cache, "gone.pmtiles");
  auto index = empty_index("", 10);
  EXPECT_EQ(message([&] { (void)read_cached_range(p, 0, 9); }).rfind("lecture du cache météo impossible: ", 0), 0u);
  // Writing does not create a missing data file; create_data_file has to come first.
  EXPECT_EQ(message([&] { write_cached_range(p, index, 0, "0123456789"); }).rfind("ouverture du cache météo impossible: ", 0), 0u);
  // The failed write left the block unmarked, so it still counts as missing.
  EXPECT_EQ(index.bitmap[0], 0);
  create_data_file(p, 5);
  // The file holds 5 of the 10 bytes asked for, and the read fails instead of returning the part
  // it has.
  EXPECT_EQ(message([&] { (void)read_cached_range(p, 0, 9); }).rfind("lecture du cache météo impossible: ", 0), 0u);
  // A folder in the index file's place: the publication fails, nothing else changes.
  stdfs::create_directories(p.idx);
  EXPECT_EQ(message([&] { publish_weather_index(p, index); }).rfind("publication index météo impossible: ", 0), 0u);
  auto q = weather_cache_paths(cache, "sub/x.pmtiles");
  write_bytes(cache / "sub", "a file where a folder should be");
  EXPECT_EQ(message([&] { create_data_file(q, 10); }).rfind("création du cache météo impossible: ", 0), 0u);
}

}  // namespace
}  // namespace skarvel::weather::testing
