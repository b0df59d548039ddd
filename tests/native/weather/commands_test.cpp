// The status, coverage and warm commands over a fake distribution.
#include "support.hpp"
#include "weather/cache_index.hpp"
#include "weather/commands.hpp"
#include "weather/range_fetch.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

using Strings = std::vector<std::string>;

class WeatherCommands : public WeatherTest {};

TEST_F(WeatherCommands, StatusTellsTheCacheAndItsAddresses) {
  EXPECT_EQ(settings_json(weather_cache_settings(ctx)),
            "{\"available\":true,\"baseUrl\":\"" + ctx.base_url +
                "\",\"blockSize\":65536,\"proxyUrl\":\"http://127.0.0.1:14300/weather-cache\"}");
  cache_ready = false;
  EXPECT_FALSE(weather_cache_settings(ctx).available);
}

TEST_F(WeatherCommands, CoveragePerKey) {
  publish("runs/r/a.pmtiles", archive_bytes(100000));
  publish("runs/r/b.pmtiles", archive_bytes(100000));
  (void)run(warm_weather_archives(ctx, {"runs/r/a.pmtiles"}, 100000));
  (void)run(warm_weather_archives(ctx, {}, std::nullopt));
  // Only block 1 of b: fetched by a read of its last bytes.
  (void)run(ensure_weather_range(ctx, "runs/r/b.pmtiles", 70000, 99999));

  auto items = run(weather_cache_coverage(ctx, {"/runs/r/a.pmtiles", "runs/r/b.pmtiles", "runs/r/a.json",
                                                 "runs/r/none.pmtiles", "runs/r/b.pmtiles"}));
  std::vector<WeatherArchiveCoverage> expected = {{"runs/r/a.pmtiles", true, 100000, 100000},
                                                  {"runs/r/b.pmtiles", false, 34464, 100000},
                                                  {"runs/r/none.pmtiles", false, 0, 0},
                                                  {"runs/r/b.pmtiles", false, 34464, 100000}};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(coverage_json({expected[0]}),
            "[{\"key\":\"runs/r/a.pmtiles\",\"ready\":true,\"cachedBytes\":100000,\"totalBytes\":100000}]");
  EXPECT_EQ(coverage_json({}), "[]");

  cache_ready = false;
  EXPECT_EQ(run(weather_cache_coverage(ctx, {"runs/r/a.pmtiles"})),
            (std::vector<WeatherArchiveCoverage>{{"runs/r/a.pmtiles", false, 0, 0}}));
}

TEST_F(WeatherCommands, WarmFetchesTheFirstBytesOfEachArchive) {
  for (const char* k : {"a.pmtiles", "b.pmtiles", "c.pmtiles"}) publish(k, archive_bytes(1 << 20));
  EXPECT_EQ(run(warm_weather_archives(ctx, {"a.pmtiles"}, 0)), 1u);  // n = 1: still one block
  EXPECT_EQ(ranges(), Strings{"bytes=0-65535"});
  dist.clear_requests();
  EXPECT_EQ(run(warm_weather_archives(ctx, {"b.pmtiles"}, 200000)), 1u);
  EXPECT_EQ(ranges(), Strings{"bytes=0-262143"});
  dist.clear_requests();
  EXPECT_EQ(run(warm_weather_archives(ctx, {"c.pmtiles", "c.json", "missing.pmtiles"}, std::nullopt)), 1u);
  EXPECT_EQ(ranges(), (Strings{"bytes=0-65535", "bytes=0-65535"}));
  dist.clear_requests();
  EXPECT_EQ(run(warm_weather_archives(ctx, {"a.pmtiles", "a.pmtiles"}, std::nullopt)), 2u);
  EXPECT_TRUE(ranges().empty());
  EXPECT_EQ(run(warm_weather_archives(ctx, {}, std::nullopt)), 0u);
}

}  // namespace
}  // namespace skarvel::weather::testing
