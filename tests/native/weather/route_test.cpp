// The /weather-cache route on the local server: statuses, headers and what reaches the
// distribution.
#include "raw_client.hpp"
#include "server/server.hpp"
#include "support.hpp"
#include "weather/routes/route.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

using server::testing::RawAnswer;
using server::testing::RawClient;
using server::testing::request;
using Strings = std::vector<std::string>;

// Each request crosses a real TCP connection to a local server, whose route reads the cache folder
// and the fake distribution through ctx. `local` belongs to the derived class, so it is destroyed
// before the base's dist and ctx, which the route depends on.
class WeatherRoute : public WeatherTest {
 protected:
  // The base SetUp goes first because it fills ctx, and the route is registered with that context.
  void SetUp() override {
    WeatherTest::SetUp();
    archive = archive_bytes(100000);
    publish("runs/r1/a.pmtiles", archive);
    server::Router router;
    add_weather_cache_route(router, ctx);
    server::ServerOptions options;
    // Port 0 lets the system pick a free port, so test programs can run side by side; get() asks
    // the server for the real one.
    options.port = 0;
    local = std::make_unique<server::Server>(std::move(router), options);
    local->start();
  }
  // Opens a new connection for each call. An empty range sends no Range header at all, and HEAD is
  // signalled to the client because its answer announces a Content-Length with no body behind it.
  RawAnswer get(const std::string& target, const std::string& range = "", const std::string& method = "GET") {
    RawClient c(local->port());
    std::string headers = range.empty() ? "" : "Range: " + range + "\r\n";
    return c.send(request(method, target, headers), method == "HEAD");
  }
  std::string archive;
  std::unique_ptr<server::Server> local;
};

TEST_F(WeatherRoute, StatusAndBodyByRangeHeader) {
  struct Case {
    std::string range;  // "" = no Range header
    int status;
    std::string content_range;  // "" = none expected
    // Both ends are inclusive, as in the header, so a case expects last - first + 1 bytes: 0-16383
    // is 16384 bytes.
    std::uint64_t first = 0, last = 0;
  } cases[] = {
      {"", 200, "", 0, 99999},
      {"bytes=0-16383", 206, "bytes 0-16383/100000", 0, 16383},
      {"bytes=99000-200000", 206, "bytes 99000-99999/100000", 99000, 99999},
      {"bytes=500-", 206, "bytes 500-99999/100000", 500, 99999},
      {"bytes= 10 - 20", 206, "bytes 10-20/100000", 10, 20},
      {"bytes=+10-20", 206, "bytes 10-20/100000", 10, 20},
      {"\tbytes=10-20 ", 206, "bytes 10-20/100000", 10, 20},
  };
  // An end past the archive is clipped: 99000-200000 becomes 99000-99999, or 1000 bytes. Blanks
  // and a plus sign around the numbers are tolerated.
  for (const auto& c : cases) {
    auto a = get("/weather-cache/runs/r1/a.pmtiles", c.range);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.header("Content-Range").value_or(""), c.content_range) << c.range;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
    EXPECT_EQ(a.body, archive.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.header("Access-Control-Expose-Headers"), "Content-Range, Content-Length, Accept-Ranges, ETag");
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  }
  // A malformed header is refused with 416 instead of being ignored. The suffix form "-500" and
  // lists of ranges are refused too, the unit is case-sensitive, and 18446744073709551616 is 2^64,
  // one more than 64 bits can hold.
  for (std::string bad : {"bytes=20-10", "bytes=-500", "bytes=0-1,4-5", "Bytes=0-10", "items=0-10", "bytes=0-10x",
                          "bytes=--5", "bytes=+-5", "bytes=0", "bytes=18446744073709551616-", "bytes=\xC3\xA9-1"}) {
    auto a = get("/weather-cache/runs/r1/a.pmtiles", bad);
    EXPECT_EQ(a.status, 416) << bad;
    EXPECT_EQ(a.body, "range invalide") << bad;
    EXPECT_FALSE(a.header("Accept-Ranges")) << bad;
  }
}

TEST_F(WeatherRoute, ARangeOnceFetchedIsServedFromDisk) {
  auto a = get("/weather-cache/runs/r1/a.pmtiles", "bytes=0-16383");
  EXPECT_EQ(a.status, 206);
  // The 16384 bytes asked for are widened to the whole 65536-byte block that holds them.
  EXPECT_EQ(ranges(), Strings{"bytes=0-65535"});
  // Emptying the log makes the next ranges() report only what later requests cause; an empty list
  // then proves the disk answered.
  dist.clear_requests();
  auto b = get("/weather-cache/runs/r1/a.pmtiles", "bytes=100-200");
  EXPECT_EQ(b.status, 206);
  EXPECT_EQ(b.body, archive.substr(100, 101));
  EXPECT_TRUE(ranges().empty());
  // Percent-encoded keys name the same archive.
  auto c = get("/weather-cache/runs/r1/%61.pmtiles", "bytes=0-9");
  EXPECT_EQ(c.body, archive.substr(0, 10));
  EXPECT_TRUE(ranges().empty());
}

TEST_F(WeatherRoute, HeadAnswersTheSameHeadAfterTheSameFill) {
  auto h = get("/weather-cache/runs/r1/a.pmtiles", "bytes=70000-70009", "HEAD");
  EXPECT_EQ(h.status, 206);
  EXPECT_EQ(h.header("Content-Range"), "bytes 70000-70009/100000");
  EXPECT_EQ(h.header("Content-Length"), "10");
  EXPECT_TRUE(h.body.empty());
  // Byte 70000 lies in block 1, which spans 65536 to 131071. The upstream request keeps that full
  // span although the archive ends at 99999.
  EXPECT_EQ(ranges(), Strings{"bytes=65536-131071"});
  auto g = get("/weather-cache/runs/r1/a.pmtiles", "bytes=70000-70009");
  // Only the header names are compared, so the values may differ between the two answers.
  EXPECT_EQ(g.header_names(), h.header_names());
}

// The order matters: the refused keys come first because they check that the distribution has
// received nothing, and the cache is switched off last because it stays off.
TEST_F(WeatherRoute, Failures) {
  auto bad_key = get("/weather-cache/runs/r1/a.json", "bytes=0-10");
  EXPECT_EQ(bad_key.status, 400);
  EXPECT_EQ(bad_key.body, "clé d'archive météo invalide: runs/r1/a.json");
  EXPECT_EQ(bad_key.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("/weather-cache/a/../b.pmtiles").status, 400);
  EXPECT_EQ(dist.request_count(), 0u);

  // The archive's last byte is 99999, so this range starts one past it. Its syntax is valid, hence
  // 502 and not the 416 of a malformed header.
  auto past = get("/weather-cache/runs/r1/a.pmtiles", "bytes=100000-");
  EXPECT_EQ(past.status, 502);
  EXPECT_EQ(past.body, "plage météo hors archive");
  // Without this header a browser hides the status and text of a cross-origin answer from the
  // page, so failures need it as much as successes.
  EXPECT_EQ(past.header("Access-Control-Allow-Origin"), "*");

  auto missing = get("/weather-cache/runs/r1/none.pmtiles", "bytes=0-10");
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(missing.body, "archive météo HTTP 404 Not Found");
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "*");

  fakes::RangedResource short_one;
  // At 300000 bytes the archive runs well past the first block, so its end cannot explain a block
  // that arrives incomplete. The request fails although it wants only 101 bytes of it.
  short_one.content = archive_bytes(300000);
  short_one.short_by = 1;
  publish("short.pmtiles", short_one);
  auto incomplete = get("/weather-cache/short.pmtiles", "bytes=0-100");
  EXPECT_EQ(incomplete.status, 502);
  EXPECT_EQ(incomplete.body, "plage météo incomplète");
  EXPECT_EQ(incomplete.header("Access-Control-Allow-Origin"), "*");

  // A browser may send this OPTIONS request before a cross-origin GET that carries a Range header,
  // and it needs Range listed in the answer.
  auto preflight = get("/weather-cache/runs/r1/a.pmtiles", "", "OPTIONS");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Range");

  // The context's callback reads this flag at each call, so the server already running sees the
  // change.
  cache_ready = false;
  auto unset = get("/weather-cache/runs/r1/a.pmtiles", "bytes=0-10");
  EXPECT_EQ(unset.status, 502);
  EXPECT_EQ(unset.body, "cache météo non initialisé");
  EXPECT_EQ(unset.header("Access-Control-Allow-Origin"), "*");
}

// Does without the fixture because the distribution must disappear midway: the fixture holds it by
// value, while here a unique_ptr can be reset.
TEST(WeatherRouteOffline, TheDiskAnswersWhileTheDistributionIsAway) {
  auto root = fresh_dir("offline");
  WeatherCacheContext ctx;
  ctx.cache_dir = [root]() -> std::optional<stdfs::path> { return root; };
  ctx.client = [] {
    static auto client = std::make_shared<HttpClient>();
    return client;
  };
  const std::string archive = archive_bytes(200000);
  auto dist = std::make_unique<fakes::FakeHttpServer>();
  fakes::RangedResource r;
  r.content = archive;
  dist->serve_ranges("/weather/v1/a.pmtiles", r);
  ctx.base_url = dist->base_url() + "/weather/v1";
  server::Router router;
  add_weather_cache_route(router, ctx);
  server::ServerOptions options;
  options.port = 0;
  server::Server local(std::move(router), options);
  local.start();
  auto get = [&](const std::string& range) {
    RawClient c(local.port());
    return c.send(request("GET", "/weather-cache/a.pmtiles", "Range: " + range + "\r\n"));
  };
  // Fetches block 0, bytes 0-65535, while the distribution is still up.
  EXPECT_EQ(get("bytes=0-10").status, 206);
  dist.reset();  // the distribution goes away
  // Wider than the first request but still inside block 0: 65535 - 5 + 1 = 65531 bytes, all on
  // disk.
  auto cached = get("bytes=5-65535");
  EXPECT_EQ(cached.status, 206);
  EXPECT_EQ(cached.body, archive.substr(5, 65531));
  // Byte 70000 is in block 1, which was not fetched. A distribution that cannot be reached gives
  // 504, where one that answers badly gives 502.
  auto away = get("bytes=70000-70010");
  EXPECT_EQ(away.status, 504);
  // rfind with position 0 tests for a prefix; the text after it depends on the network error.
  EXPECT_EQ(away.body.rfind("distribution météo injoignable: ", 0), 0u) << away.body;
  EXPECT_EQ(away.header("Access-Control-Allow-Origin"), "*");  // the page can tell the pilot why
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel::weather::testing
