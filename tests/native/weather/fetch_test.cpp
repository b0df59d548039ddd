// Filling the cache from the distribution: first fetches, pieces, revisions, one request
// sequence per archive at a time.
#include "support.hpp"
#include "weather/cache_store.hpp"
#include "weather/routes/range_fetch.hpp"

#include <gtest/gtest.h>

#include <future>

namespace skarvel::weather::testing {
namespace {

using Strings = std::vector<std::string>;

// Checks how ensure_weather_range fills an archive's data file and index from a fake distribution.
// A test publishes an archive, asks for a byte range, then compares the Range headers received,
// the returned index and the files on disk. Requests pile up in the fake server, so a test clears
// them before the call it wants to measure. Later tests cover changed revisions, short or failing
// answers, simultaneous calls, eviction and files removed while still open.
class WeatherFetch : public WeatherTest {
 protected:
  WeatherCacheIndex ensure(const std::string& key, std::uint64_t start, std::optional<std::uint64_t> end) {
    return run(ensure_weather_range(ctx, key, start, end));
  }
  std::string ensure_error(const std::string& key, std::uint64_t start, std::optional<std::uint64_t> end) {
    return error_of(ensure_weather_range(ctx, key, start, end));
  }
  // The present blocks of an index.
  static std::vector<std::uint64_t> present(const WeatherCacheIndex& index) {
    std::vector<std::uint64_t> out;
    // The block count includes a short last block: 100000 bytes give blocks 0 and 1.
    for (std::uint64_t b = 0; b < block_count(index.total, index.block_size); ++b)
      if (block_present(index, b)) out.push_back(b);
    return out;
  }
  // Every present block of the data file holds the archive's bytes.
  void expect_blocks_match(const std::string& key, const std::string& archive) {
    // The index is loaded again from disk, so this checks that the two stored files agree, not
    // just what the call returned.
    auto index = load_weather_index(weather_cache_paths(cache, key));
    ASSERT_TRUE(index);
    const std::string data = read_bytes(bin(key));
    // Stops here on a wrong size, since compare throws when its start lies past the end of the
    // string.
    ASSERT_EQ(data.size(), archive.size());
    for (auto b : present(*index)) {
      auto at = static_cast<std::size_t>(b * index->block_size);
      // compare cuts both lengths at the end of the strings, so a short last block needs no
      // special case. Blocks not marked present are not looked at: their bytes have not been
      // fetched.
      EXPECT_EQ(data.compare(at, 65536, archive, at, 65536), 0) << "block " << b;
    }
  }
};

TEST_F(WeatherFetch, FirstFetchesAreAlignedOnBlocks) {
  // Starts round down and ends round up to blocks of 65536. Bytes 100000 to 300000 touch blocks 1
  // to 4, so the request is 65536 to 5 * 65536 - 1 = 327679. A first request can run past the end,
  // as with 131071 for a 100000-byte archive, because the size is not known yet.
  struct Case {
    std::size_t size;
    std::uint64_t start;
    std::optional<std::uint64_t> end;
    Strings requests;
    std::vector<std::uint64_t> blocks;
  } cases[] = {
      {1 << 20, 0, 16383, {"bytes=0-65535"}, {0}},
      {1 << 20, 100000, 300000, {"bytes=65536-327679"}, {1, 2, 3, 4}},
      {100000, 70000, 99999, {"bytes=65536-131071"}, {1}},
      {100000, 0, 65535, {"bytes=0-65535"}, {0}},
      {1 << 20, 0, 199999, {"bytes=0-262143"}, {0, 1, 2, 3}},
      {100000, 0, std::nullopt, {""}, {0, 1}},
      {300000, 200000, std::nullopt, {"bytes=196608-"}, {3, 4}},
      {11 << 20, 0, 10485759,
       {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-10485759"},
       [] {
         // 10485760 bytes are 160 blocks, fetched in pieces of at most 4 MiB: 64, 64 and 32
         // blocks.
         std::vector<std::uint64_t> v;
         for (std::uint64_t b = 0; b < 160; ++b) v.push_back(b);
         return v;
       }()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A key of its own keeps blocks cached by one case from hiding requests in the next.
    const std::string key = "runs/case" + std::to_string(++n) + "/a.pmtiles";
    const std::string archive = archive_bytes(c.size);
    publish(key, archive);
    dist.clear_requests();
    auto index = ensure(key, c.start, c.end);
    EXPECT_EQ(ranges(), c.requests) << key;
    EXPECT_EQ(index.total, c.size);
    EXPECT_EQ(index.tag, "\"r1\"");
    EXPECT_EQ(present(index), c.blocks) << key;
    // The data file takes the archive's full size at the first fetch, even when one block is
    // present.
    EXPECT_EQ(stdfs::file_size(bin(key)), c.size);
    expect_blocks_match(key, archive);
    // Once present, the same range costs no request and publishes nothing.
    dist.clear_requests();
    // An unchanged write time shows that the index was not rewritten, which an equal index alone
    // would not prove.
    auto before = stdfs::last_write_time(idx(key));
    EXPECT_EQ(ensure(key, c.start, c.end), index);
    EXPECT_TRUE(ranges().empty()) << key;
    EXPECT_EQ(stdfs::last_write_time(idx(key)), before);
  }
}

TEST_F(WeatherFetch, LaterCallsFetchOnlyTheMissingPieces) {
  const std::string archive = archive_bytes(1 << 20);
  publish("a.pmtiles", archive);
  (void)ensure("a.pmtiles", 0, 100);
  (void)ensure("a.pmtiles", 3 * 65536, 3 * 65536);
  dist.clear_requests();
  // Bytes 10 to 327681 span blocks 0 to 5. Blocks 0 and 3 are already cached, so the gaps 1-2 and
  // 4-5 become one request apiece.
  auto index = ensure("a.pmtiles", 10, 5 * 65536 + 1);
  EXPECT_EQ(ranges(), (Strings{"bytes=65536-196607", "bytes=262144-393215"}));
  EXPECT_EQ(present(index), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  expect_blocks_match("a.pmtiles", archive);
}

TEST_F(WeatherFetch, ServersThatIgnoreRanges) {
  fakes::RangedResource whole;
  whole.content = archive_bytes(200000);
  whole.etag = "\"w\"";
  whole.ignore_range = true;
  publish("whole.pmtiles", whole);
  auto index = ensure("whole.pmtiles", 0, 100);
  // Only 101 bytes were asked for, but the answer carried the whole archive from byte 0, so its
  // four blocks are all kept.
  EXPECT_EQ(present(index), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  expect_blocks_match("whole.pmtiles", whole.content);

  publish("other.pmtiles", whole);
  // This request starts at block 1 while the body starts at byte 0. Storing it would put bytes at
  // the wrong offset, so it is refused before a file is created.
  EXPECT_EQ(ensure_error("other.pmtiles", 70000, 70100), "plage météo servie incohérente");
  EXPECT_FALSE(stdfs::exists(bin("other.pmtiles")));
}

TEST_F(WeatherFetch, ARevisionChangeRemovesTheArchive) {
  // A different size, or two different strong tags, means another revision. Weak tags are not
  // compared, and a tag that appears later has nothing to be compared with, so those cases carry
  // on with the cached blocks.
  struct Case {
    const char* what;
    std::string etag1, etag2;
    std::size_t size2;
    bool changed;
  } cases[] = {
      {"other strong tag", "\"r1\"", "\"r2\"", 300000, true},
      {"other size", "\"r1\"", "\"r1\"", 400000, true},
      {"weak tags", "W/\"r1\"", "W/\"r2\"", 300000, false},
      {"tag appears", "", "\"r2\"", 300000, false},
      {"no tag, other size", "", "", 400000, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "rev" + std::to_string(++n) + ".pmtiles";
    publish(key, archive_bytes(300000), c.etag1);
    (void)ensure(key, 0, 10);
    // Bytes 0 to 10 cached only block 0. The next read needs block 3, so it has to go to the
    // distribution, where the new revision shows.
    publish(key, archive_bytes(c.size2), c.etag2);
    if (c.changed) {
      // The call that finds the change fails and removes both files, so blocks of two revisions do
      // not mix; the caller has to ask again.
      EXPECT_EQ(ensure_error(key, 200000, 200010), "révision de l'archive météo modifiée") << c.what;
      EXPECT_FALSE(stdfs::exists(bin(key))) << c.what;
      EXPECT_FALSE(stdfs::exists(idx(key))) << c.what;
      auto fresh = ensure(key, 200000, 200010);  // starts again with the new revision
      EXPECT_EQ(fresh.total, c.size2) << c.what;
      EXPECT_EQ(fresh.tag, c.etag2.starts_with("W/") ? "" : c.etag2) << c.what;
    } else {
      auto index = ensure(key, 200000, 200010);
      // Block 0 from the first answer stays next to block 3 from the second.
      EXPECT_EQ(present(index), (std::vector<std::uint64_t>{0, 3})) << c.what;
    }
  }
}

TEST_F(WeatherFetch, RangesAtOrPastTheEnd) {
  // Valid offsets end at 99999. Offset 100000 falls in block 1, which starts at 65536, so the
  // first request still brings data and the total before the range is refused.
  publish("a.pmtiles", archive_bytes(100000));
  // The aligned start lies inside the archive: the first fetch creates the files.
  EXPECT_EQ(ensure_error("a.pmtiles", 100000, 100010), "plage météo hors archive");
  EXPECT_TRUE(stdfs::exists(bin("a.pmtiles")));
  // Even the aligned start lies past the end: the distribution refuses, nothing is created.
  publish("b.pmtiles", archive_bytes(100000));
  // 200000 aligns down to 196608, beyond the 100000 bytes, so the error carries the HTTP status
  // instead of the range message.
  EXPECT_EQ(ensure_error("b.pmtiles", 200000, 200010), "archive météo HTTP 416 Range Not Satisfiable");
  EXPECT_FALSE(stdfs::exists(bin("b.pmtiles")));
  // An archive already known.
  EXPECT_EQ(ensure_error("a.pmtiles", 100000, std::nullopt), "plage météo hors archive");
}

TEST_F(WeatherFetch, ShortBodiesMarkOnlyWholeBlocks) {
  fakes::RangedResource r;
  r.content = archive_bytes(1 << 20);
  r.etag = "\"s\"";
  // Answers come 10 bytes short: 262134 of 262144 bytes fill blocks 0 to 2 and leave block 3
  // incomplete.
  r.short_by = 10;
  publish("short.pmtiles", r);
  // The call returns normally although byte 200000, in block 3, is still not present. A caller has
  // to read the index to know what it can use.
  auto index = ensure("short.pmtiles", 0, 200000);
  // The block left short by the first fetch is asked again in the same call, short again.
  EXPECT_EQ(ranges(), (Strings{"bytes=0-262143", "bytes=196608-262143"}));
  EXPECT_EQ(present(index), (std::vector<std::uint64_t>{0, 1, 2}));
  expect_blocks_match("short.pmtiles", r.content);
}

TEST_F(WeatherFetch, TwoSimultaneousCallsMakeOneRequestSequence) {
  const std::string archive = archive_bytes(1 << 20);
  dist.on("/weather/v1/slow.pmtiles", [archive](const fakes::RecordedRequest& req) {
    fakes::RangedResource r;
    r.content = archive;
    r.etag = "\"s\"";
    auto answer = fakes::ranged_answer(req, r);
    // The delay keeps the first call waiting while the second arrives. Without it the second might
    // start late and simply find the blocks cached.
    answer.delay = std::chrono::milliseconds(200);
    return answer;
  });
  // Both coroutines are started before either future is waited on, so they overlap.
  auto a = boost::asio::co_spawn(Runtime::get().io(), ensure_weather_range(ctx, "slow.pmtiles", 0, 300000),
                                 boost::asio::use_future);
  auto b = boost::asio::co_spawn(Runtime::get().io(), ensure_weather_range(ctx, "slow.pmtiles", 0, 300000),
                                 boost::asio::use_future);
  auto ia = a.get(), ib = b.get();
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(ranges(), Strings{"bytes=0-327679"});
}

TEST_F(WeatherFetch, DistributionFailures) {
  dist.on("/weather/v1/broken.pmtiles", fakes::ScriptedResponse{500, {}, "oops"});
  EXPECT_EQ(ensure_error("broken.pmtiles", 0, 10), "archive météo HTTP 500 Internal Server Error");
  fakes::ScriptedResponse huge;
  huge.status = 206;
  // The announced total is 2^40 bytes while the body is a single block: the total alone causes the
  // refusal, before a data file is created.
  huge.headers = {{"Content-Range", "bytes 0-65535/1099511627776"}};
  huge.body = archive_bytes(65536);
  dist.on("/weather/v1/huge.pmtiles", huge);
  EXPECT_EQ(ensure_error("huge.pmtiles", 0, 10), "archive météo trop volumineuse: 1099511627776 octets");
  EXPECT_FALSE(stdfs::exists(bin("huge.pmtiles")));

  WeatherCacheContext away = ctx;
  {
    // The server is destroyed at the end of this scope, leaving an address where nothing answers.
    fakes::FakeHttpServer gone;
    away.base_url = gone.base_url() + "/weather/v1";
  }
  auto text = error_of(ensure_weather_range(away, "x.pmtiles", 0, 10));
  // Only the start is compared, as the rest depends on the network error met.
  EXPECT_EQ(text.rfind("distribution météo injoignable: ", 0), 0u) << text;

  cache_ready = false;
  // This key was not published either, so getting this text instead of an HTTP 404 shows that the
  // cache is checked first.
  EXPECT_EQ(ensure_error("x.pmtiles", 0, 10), "cache météo non initialisé");
}

TEST_F(WeatherFetch, ANewArchiveEvictsTheOldestOnesPastTheBudget) {
  // The two archives add up to 300000 bytes, over the budget; dropping one leaves 150000, under
  // the target.
  ctx.eviction_budget = 250000;  // target 200000
  publish("old.pmtiles", archive_bytes(150000));
  publish("new.pmtiles", archive_bytes(150000));
  (void)ensure("old.pmtiles", 0, std::nullopt);
  // Age is taken from the data file's write time. Setting it back an hour makes the order certain,
  // where two quick fetches could get nearly equal times.
  stdfs::last_write_time(bin("old.pmtiles"), stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  (void)ensure("new.pmtiles", 0, std::nullopt);
  EXPECT_FALSE(stdfs::exists(bin("old.pmtiles")));
  EXPECT_FALSE(stdfs::exists(idx("old.pmtiles")));
  EXPECT_TRUE(stdfs::exists(bin("new.pmtiles")));
}

TEST_F(WeatherFetch, ARecreatedArchiveIsNeverReadFromTheFilesOfTheFormerOne) {
  const std::string first = archive_bytes(200000);
  std::string second = first;
  // Inverting the bits changes every byte but not the size, so data left from the first archive
  // cannot pass for the second.
  for (auto& c : second) c = static_cast<char>(~c);
  publish("a.pmtiles", first, "\"one\"");
  (void)ensure("a.pmtiles", 0, std::nullopt);
  const auto paths = weather_cache_paths(cache, "a.pmtiles");
  auto hit = read_present_range(paths, 1000, 1999);  // the files are now held open
  ASSERT_TRUE(hit.read);
  EXPECT_EQ(hit.read->bytes, first.substr(1000, 1000));

  // Removed behind the cache's back, then made again from another revision of the same size.
  stdfs::remove(idx("a.pmtiles"));
  stdfs::remove(bin("a.pmtiles"));
  // The earlier read left the files open, yet their removal from the folder is noticed and
  // reported as absent.
  EXPECT_EQ(read_present_range(paths, 1000, 1999).fault, CheckedReadFault::absent);
  publish("a.pmtiles", second, "\"two\"");
  (void)ensure("a.pmtiles", 0, 100);
  // Bytes 1000 to 1999 lie in block 0, the one block the short fetch brought back.
  auto again = read_present_range(paths, 1000, 1999);
  ASSERT_TRUE(again.read);
  EXPECT_EQ(again.read->bytes, second.substr(1000, 1000));
  EXPECT_EQ(read_present_range(paths, 70000, 70010).fault, CheckedReadFault::absent);  // not fetched again yet
}

TEST(WeatherHeaders, RevisionTagsAndContentRanges) {
  EXPECT_EQ(revision_tag(std::string("\"abc\"")), "\"abc\"");
  EXPECT_EQ(revision_tag(std::string("W/\"abc\"")), "");
  // A weak tag or one with non-ASCII bytes becomes empty, the same as no tag, and so cannot signal
  // a change of revision.
  EXPECT_EQ(revision_tag(std::string("caf\xC3\xA9")), "");
  EXPECT_EQ(revision_tag(std::nullopt), "");
  // Spaces around the numbers and a plus sign are accepted.
  auto cr = parse_content_range(std::string(" bytes +0 - 9 / 100 "));
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->first, 0u);
  EXPECT_EQ(cr->last, 9u);
  EXPECT_EQ(cr->total, 100u);
  // The unit is case-sensitive and must be followed by a space, and the total must be a number:
  // "*" is refused, since block counts need a size.
  for (std::string bad : {"bytes 0-9/*", "Bytes 0-9/100", "bytes=0-9/100", "bytes  0-9/100x", "bytes 0-9"})
    EXPECT_FALSE(parse_content_range(bad)) << bad;
}

}  // namespace
}  // namespace skarvel::weather::testing
