// The cache folder is set at most once per process: its life cycle, with the commands as the
// front end calls them, runs in a program of its own.
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "support.hpp"
#include "weather/cache_store.hpp"
#include "weather/routes/commands.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace skarvel::weather::testing {
namespace {

// Runs a command to its end whichever mode it was registered with. An unknown name throws
// logic_error, which rejection() does not catch, so a misspelt command fails the test instead of
// passing for a refusal.
CommandReply call(AppContext& app, const CommandTable& table, const std::string& name, boost::json::object args) {
  const CommandEntry* e = table.find(name);
  if (!e) throw std::logic_error("no command " + name);
  if (e->mode == CommandMode::Sync) return e->sync(app, CommandArgs(std::move(args)));
  return run(e->async(app, CommandArgs(std::move(args))));
}

// Turns both forms of reply into JSON text, so the expectations compare exact text: a number reads
// "0" and an empty result "null".
std::string text_of(const CommandReply& r) {
  if (auto* t = std::get_if<JsonText>(&r)) return t->text;
  return boost::json::serialize(std::get<boost::json::value>(r));
}

// The error value is serialized too, so an expected message keeps its JSON quotes. "<answered>" is
// not valid JSON and cannot be confused with one.
std::string rejection(AppContext& app, const CommandTable& table, const std::string& name, boost::json::object args) {
  try {
    (void)call(app, table, name, std::move(args));
  } catch (const CommandError& e) {
    return boost::json::serialize(e.value());
  }
  return "<answered>";
}

// The steps build on each other through process-wide state, so they stay in one test and in this
// order: unset, failed, set, set again.
TEST(WeatherCacheFolder, LifeCycleFromSetUpToCommands) {
  auto root = fresh_dir("setup");
  fakes::FakeHttpServer dist;
  const std::string archive = archive_bytes(100000);
  fakes::RangedResource r;
  r.content = archive;
  dist.serve_ranges("/weather/v1/runs/a/x.pmtiles", r);
  Endpoints endpoints = Endpoints::builtin();
  endpoints.distribution = dist.base_url();
  AppContext app(endpoints);
  CommandTable table;
  register_weather_commands(table);

  // Before set-up, and after a failed one: everything answers that the cache is not there.
  EXPECT_FALSE(weather_cache_dir());
  write_bytes(root / "blocked", "a file");
  // A returned value is the error text and an empty optional means success. "blocked" is a regular
  // file, so no folder can be created beneath it.
  auto err = init_weather_cache_dir_at(root / "blocked" / "weather-cache");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("création du cache météo impossible: ", 0), 0u) << *err;
  EXPECT_FALSE(weather_cache_dir());
  EXPECT_EQ(text_of(call(app, table, "weather_cache_status", {})),
            "{\"available\":false,\"baseUrl\":\"" + dist.base_url() +
                "/weather/v1\",\"blockSize\":65536,\"proxyUrl\":\"http://127.0.0.1:14300/weather-cache\"}");
  EXPECT_EQ(rejection(app, table, "weather_cache_retain", {{"prefix", "runs/a/"}}), "\"cache météo non initialisé\"");
  EXPECT_EQ(rejection(app, table, "weather_cache_clear", {}), "\"cache météo non initialisé\"");
  // Warming is the lenient command: without a cache it answers 0 archives and sends no request,
  // where retain and clear refuse.
  EXPECT_EQ(text_of(call(app, table, "weather_cache_warm", {{"keys", boost::json::array{"runs/a/x.pmtiles"}}})), "0");
  EXPECT_EQ(dist.request_count(), 0u);

  // Set-up under the application data folder; a second one keeps the first folder.
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  // XDG_DATA_HOME has to be set before this call, which derives the folder from it; it keeps the
  // test inside its temporary root.
  EXPECT_FALSE(init_weather_cache_dir(app));
  const auto dir = root / "fr.skarvel.vfr" / "weather-cache";
  EXPECT_EQ(weather_cache_dir(), dir);
  EXPECT_TRUE(stdfs::is_directory(dir));
  EXPECT_FALSE(init_weather_cache_dir_at(root / "other"));
  EXPECT_EQ(weather_cache_dir(), dir);

  // The first 17 characters are exactly {"available":true.
  EXPECT_EQ(text_of(call(app, table, "weather_cache_status", {})).substr(0, 17), "{\"available\":true");
  // "nope" is not an archive key and is left out of the count without failing the call. 70000
  // bytes reach into the second block, so both blocks are fetched, which the coverage below shows:
  // 65536 + 34464 = 100000.
  EXPECT_EQ(text_of(call(app, table, "weather_cache_warm",
                         {{"keys", boost::json::array{"runs/a/x.pmtiles", "nope"}}, {"bytes", 70000}})),
            "1");
  EXPECT_EQ(text_of(call(app, table, "weather_cache_coverage", {{"keys", boost::json::array{"/runs/a/x.pmtiles"}}})),
            "[{\"key\":\"runs/a/x.pmtiles\",\"ready\":true,\"cachedBytes\":100000,\"totalBytes\":100000}]");
  EXPECT_TRUE(stdfs::exists(dir / "runs/a/x.pmtiles.bin"));
  EXPECT_EQ(rejection(app, table, "weather_cache_retain", {{"prefix", "/"}}), "\"préfixe de révision météo invalide\"");
  // No archive lies under runs/b/, so the one held is removed. The reply is the number of bytes
  // freed, counting the data file and not its index.
  EXPECT_EQ(text_of(call(app, table, "weather_cache_retain", {{"prefix", "runs/b/"}})), "100000");
  EXPECT_EQ(text_of(call(app, table, "weather_cache_clear", {})), "null");
  // Clearing empties the folder but leaves it in place; is_empty would throw if it were gone.
  EXPECT_TRUE(stdfs::is_empty(dir));
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel::weather::testing
