// The status, coverage and warm commands over a fake distribution.
#include "support.hpp"
#include "weather/cache_index.hpp"
#include "weather/routes/commands.hpp"
#include "weather/routes/range_fetch.hpp"
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "tests/fakes/fake_noaa.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

using Strings = std::vector<std::string>;

// Runs the weather commands against a fake distribution and looks at three things: what they
// return, which byte ranges they request, and how failures read. Archives go from publish to the
// distribution, then through warm or range calls into the cache, where coverage counts them. The
// last test goes through the registered command table instead, with an AppContext pointed at the
// fake servers, so argument parsing and reply conversion are exercised too.
class WeatherCommands : public WeatherTest {};

TEST_F(WeatherCommands, StatusTellsTheCacheAndItsAddresses) {
  EXPECT_EQ(settings_json(weather_cache_settings(ctx)),
            "{\"available\":true,\"baseUrl\":\"" + ctx.base_url +
                "\",\"blockSize\":65536,\"proxyUrl\":\"http://127.0.0.1:14300/weather-cache\"}");
  // Flipping the flag after ctx has been used shows that availability is looked up at the call,
  // not remembered.
  cache_ready = false;
  EXPECT_FALSE(weather_cache_settings(ctx).available);
}

TEST_F(WeatherCommands, CoveragePerKey) {
  // 100000 bytes make two blocks of 65536, the second holding only the last 34464.
  publish("runs/r/a.pmtiles", archive_bytes(100000));
  publish("runs/r/b.pmtiles", archive_bytes(100000));
  (void)run(warm_weather_archives(ctx, {"runs/r/a.pmtiles"}, 100000));
  (void)run(warm_weather_archives(ctx, {}, std::nullopt));
  // Only block 1 of b: fetched by a read of its last bytes.
  (void)run(ensure_weather_range(ctx, "runs/r/b.pmtiles", 70000, 99999));

  // A leading slash is dropped, the .json key is left out of the answer, and a repeated key is
  // answered twice, in input order.
  auto items = run(weather_cache_coverage(ctx, {"/runs/r/a.pmtiles", "runs/r/b.pmtiles", "runs/r/a.json",
                                                 "runs/r/none.pmtiles", "runs/r/b.pmtiles"}));
  // Block 1 of b counts for its real length, 100000 - 65536 = 34464, not a full block. An archive
  // with no cache files gives 0 of 0 and is still not ready.
  std::vector<WeatherArchiveCoverage> expected = {{"runs/r/a.pmtiles", true, 100000, 100000},
                                                  {"runs/r/b.pmtiles", false, 34464, 100000},
                                                  {"runs/r/none.pmtiles", false, 0, 0},
                                                  {"runs/r/b.pmtiles", false, 34464, 100000}};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(coverage_json({expected[0]}),
            "[{\"key\":\"runs/r/a.pmtiles\",\"ready\":true,\"cachedBytes\":100000,\"totalBytes\":100000}]");
  EXPECT_EQ(coverage_json({}), "[]");

  cache_ready = false;
  // The same archive was complete a moment ago; without a cache it is reported as empty rather
  // than as an error.
  EXPECT_EQ(run(weather_cache_coverage(ctx, {"runs/r/a.pmtiles"})),
            (std::vector<WeatherArchiveCoverage>{{"runs/r/a.pmtiles", false, 0, 0}}));
}

TEST_F(WeatherCommands, WarmFetchesTheFirstBytesOfEachArchive) {
  for (const char* k : {"a.pmtiles", "b.pmtiles", "c.pmtiles"}) publish(k, archive_bytes(1 << 20));
  // Block 0 of a stays cached from here on, which the duplicate check at the end relies on.
  EXPECT_EQ(run(warm_weather_archives(ctx, {"a.pmtiles"}, 0)), 1u);  // n = 1: still one block
  EXPECT_EQ(ranges(), Strings{"bytes=0-65535"});
  dist.clear_requests();
  // The last byte wanted, 199999, lies in block 3, so the request runs to 4 * 65536 - 1 = 262143.
  EXPECT_EQ(run(warm_weather_archives(ctx, {"b.pmtiles"}, 200000)), 1u);
  EXPECT_EQ(ranges(), Strings{"bytes=0-262143"});
  dist.clear_requests();
  // Only successes are counted. c.json is skipped without a request, while the missing archive is
  // requested and fails without stopping the call.
  EXPECT_EQ(run(warm_weather_archives(ctx, {"c.pmtiles", "c.json", "missing.pmtiles"}, std::nullopt)), 1u);
  EXPECT_EQ(ranges(), (Strings{"bytes=0-65535", "bytes=0-65535"}));
  dist.clear_requests();
  // Both copies of the key count as warmed, although the cached block makes a request needless.
  EXPECT_EQ(run(warm_weather_archives(ctx, {"a.pmtiles", "a.pmtiles"}, std::nullopt)), 2u);
  EXPECT_TRUE(ranges().empty());
  EXPECT_EQ(run(warm_weather_archives(ctx, {}, std::nullopt)), 0u);
}

// The JSON and NOAA commands as the front end calls them: on the program's endpoints, failures
// as the French text.
TEST_F(WeatherCommands, JsonAndNoaaCommandsUseTheEndpoints) {
  fakes::FakeNoaa noaa;
  noaa.report("metar", "LFPG", "METAR LFPG 150600Z 24015KT CAVOK 12/08 Q1015");
  fakes::ScriptedResponse manifest;
  manifest.body = R"({"schema":3,"runId":"r1"})";
  dist.on("/weather/v1/manifest.json", manifest);
  Endpoints endpoints = Endpoints::builtin();
  // This is the server's root: the manifest is found only because the command adds /weather/v1
  // itself.
  endpoints.distribution = dist.base_url();
  endpoints.noaa = noaa.base();
  AppContext app(endpoints);
  CommandTable table;
  register_weather_commands(table);

  // Reduces the possible outcomes to one string: ready-made JSON text, a JSON value to serialise,
  // or a CommandError, whose value is written as JSON and so appears in quotes.
  auto call = [&](const char* name, boost::json::object args) -> std::string {
    const CommandEntry* entry = table.find(name);
    if (!entry || entry->mode != CommandMode::Async) return "<missing>";
    try {
      CommandReply reply = run(entry->async(app, CommandArgs(std::move(args))));
      if (auto* text = std::get_if<JsonText>(&reply)) return text->text;
      return json::write(std::get<boost::json::value>(reply));
    } catch (const CommandError& e) {
      return "error: " + json::write(e.value());
    }
  };
  EXPECT_EQ(call("weather_fetch_json", {{"key", "/manifest.json"}}), R"({"runId":"r1","schema":3})");
  EXPECT_EQ(call("weather_fetch_json", {{"key", "../manifest.json"}}), R"(error: "clé météo invalide: ../manifest.json")");
  EXPECT_EQ(call("weather_fetch_json", {{"key", "absent.json"}}), R"(error: "distribution météo HTTP 404 Not Found")");
  EXPECT_EQ(call("noaa_metar_taf", {{"ids", boost::json::array{"lfpg"}}}),
            R"({"metars":[{"icaoId":"LFPG","rawOb":"METAR LFPG 150600Z 24015KT CAVOK 12/08 Q1015"}],"tafs":[]})");
  EXPECT_EQ(call("noaa_metar_taf", {{"ids", boost::json::array{}}}), R"(error: "Aucun identifiant NOAA à requêter.")");
  // The empty batch just above was refused before a request, so only the LFPG call shows here.
  EXPECT_EQ(noaa.kinds_asked(), (Strings{"metar", "taf"}));
}

}  // namespace
}  // namespace skarvel::weather::testing
