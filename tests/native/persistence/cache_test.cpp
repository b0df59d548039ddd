// The cache: reads and their refresh, the 20th-write rule, namespace policies on a controlled
// clock, the start-up maintenance, and concurrent writers while the maintenance runs.
#include "harness.hpp"
#include "persistence/cache.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace skarvel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using persistence::CacheRetentionPolicy;
// 24 × 3600 × 1000: the cache's times are in milliseconds.
constexpr std::int64_t kDay = 86400000;

// The parts are pasted in without escaping, so the namespace and key must already be valid inside
// a JSON string and the value must be JSON text. A later test uses this to pass escape sequences.
std::string put_args(const std::string& ns, const std::string& key, const std::string& value_json) {
  return R"({"namespace":")" + ns + R"(","key":")" + key + R"(","value":)" + value_json + "}";
}

TEST(Cache, GetRefreshesTheReadTimeAfterMoreThanAnHour) {
  Store s;
  EXPECT_TRUE(s.ok("db_get_cache", R"({"namespace":"weather","key":"none"})").is_null());
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries"), "0");

  // The test clock moves only through advance(), so this is also the write time of the put that
  // follows.
  const std::int64_t t0 = s.now();
  s.ok("db_put_cache", put_args("weather", "k", R"({"b":1,"a":[true]})"));
  // The value is stored in a normal form: the keys come back sorted, not in the order they were
  // sent.
  EXPECT_EQ(s.one("SELECT value_json FROM cache_entries"), R"({"a":[true],"b":1})");
  EXPECT_EQ(json::write(s.ok("db_get_cache", R"({"namespace":"weather","key":"k"})")), R"({"a":[true],"b":1})");
  s.advance(3600000);
  s.ok("db_get_cache", R"({"namespace":"weather","key":"k"})");
  EXPECT_EQ(s.one("SELECT read_at_ms FROM cache_entries"), std::to_string(t0)) << "exactly one hour: no write";
  s.advance(1);
  s.ok("db_get_cache", R"({"namespace":"weather","key":"k"})");
  // Only the read time moves. The write time stays at t0, which matters for the policies that
  // count age from the write.
  EXPECT_EQ(s.one("SELECT read_at_ms || ' ' || updated_at_ms FROM cache_entries"),
            std::to_string(s.now()) + " " + std::to_string(t0));

  // A put of the existing key replaces the value and both times.
  s.advance(5);
  s.ok("db_put_cache", put_args("weather", "k", "7"));
  EXPECT_EQ(s.rows("SELECT value_json, updated_at_ms, read_at_ms FROM cache_entries"),
            (Rows{{"7", std::to_string(s.now()), std::to_string(s.now())}}));

  // An unreadable value fails the get after its read time was refreshed.
  s.exec("UPDATE cache_entries SET value_json = '{', read_at_ms = 0");
  // With the read time set to 0 a refresh is due, and it is kept even though parsing '{' then
  // fails.
  EXPECT_FALSE(s.call("db_get_cache", R"({"namespace":"weather","key":"k"})").ok);
  EXPECT_EQ(s.one("SELECT read_at_ms FROM cache_entries"), std::to_string(s.now()));
}

TEST(Cache, RetentionRunsOnEveryTwentiethDeclaredPutForThatNamespaceOnly) {
  Store s;
  // Old rows in two declared namespaces: retention would delete both.
  s.exec("INSERT INTO cache_entries VALUES ('weather', 'w1', '1', 0, 0), ('weather', 'w2', '1', 0, 0),"
         "('weather', 'w3', '1', 0, 0), ('sup_aip', 'old', '1', 0, 0), ('noaa_metar_taf', 'old', '1', 0, 0)");
  // Undeclared namespaces do not move the counter.
  testing::internal::CaptureStderr();
  // Twenty-five puts would pass the threshold of 20 if they counted. Since they do not, the 19
  // declared puts that follow leave the counter one short and weather keeps its four rows.
  for (int i = 0; i < 25; ++i) s.ok("db_put_cache", put_args("mine", "k" + std::to_string(i), "1"));
  (void)testing::internal::GetCapturedStderr();
  for (int i = 0; i < 19; ++i) s.ok("db_put_cache", put_args("weather", "w", "1"));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'weather'"), "4");
  s.ok("db_put_cache", put_args("sup_aip", "new", "1"));  // the 20th declared put
  EXPECT_EQ(s.rows("SELECT namespace, key FROM cache_entries WHERE namespace <> 'mine' ORDER BY namespace, key"),
            (Rows{{"noaa_metar_taf", "old"}, {"sup_aip", "new"}, {"weather", "w"}, {"weather", "w1"},
                  {"weather", "w2"}, {"weather", "w3"}}))
      << "sup_aip's policy only: the 120-day-old row went, weather keeps four";
  // The counter goes from 20 to 39, so the old noaa_metar_taf row outlives 19 puts in its own
  // namespace. The 40th put is for weather and trims that namespace alone, from four rows to
  // three.
  for (int i = 0; i < 19; ++i) s.ok("db_put_cache", put_args("noaa_metar_taf", "n", "1"));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE key = 'old'"), "1");
  s.ok("db_put_cache", put_args("weather", "w", "2"));  // the 40th
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'weather'"), "3");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'mine'"), "25");
}

TEST(Cache, NamespacePolicies) {
  Store s;
  // The lookup is dereferenced without a check, so only declared names may be passed: an
  // undeclared one gives a null pointer.
  auto policy = [](const char* ns) { return *persistence::find_cache_policy(ns); };
  // Returns the number of rows deleted, which the expectations below compare before looking at the
  // rows that remain.
  auto apply = [&](const CacheRetentionPolicy& p) {
    return persistence::with_db(*s.db, [&](persistence::DbConn& c) {
      return persistence::apply_cache_retention(c, p, s.now());
    });
  };
  const std::int64_t now = s.now();
  // Gives the time `ago` milliseconds before now. In the inserts below the last two columns are
  // the write time, then the read time.
  auto at = [&](std::int64_t ago) { return std::to_string(now - ago); };

  // weather: the three most recently read, ties broken by the latest write.
  s.exec("INSERT INTO cache_entries VALUES "
         "('weather','a','1'," + at(50) + "," + at(10) + "),"
         "('weather','b','1'," + at(40) + "," + at(10) + "),"
         "('weather','c','1'," + at(5) + "," + at(20) + "),"
         "('weather','d','1'," + at(1) + "," + at(30) + ")");
  // Read 30 ms ago, d ranks last and goes, although its write is the newest of the four.
  EXPECT_EQ(apply(policy("weather")), 1);
  EXPECT_EQ(s.rows("SELECT key FROM cache_entries WHERE namespace='weather' ORDER BY key"), (Rows{{"a"}, {"b"}, {"c"}}));

  // flight_track_live: age counts from the write, not the read; one row at most.
  s.exec("INSERT INTO cache_entries VALUES ('flight_track_live','current','1'," + at(8 * kDay) + "," + at(kDay) + ")");
  // The row was read only a day ago, but its write is eight days old, and that alone decides.
  EXPECT_EQ(apply(policy("flight_track_live")), 1);
  s.exec("INSERT INTO cache_entries VALUES ('flight_track_live','a','1'," + at(2) + "," + at(2) + "),"
         "('flight_track_live','b','1'," + at(1) + "," + at(1) + ")");
  EXPECT_EQ(apply(policy("flight_track_live")), 1);
  EXPECT_EQ(s.one("SELECT key FROM cache_entries WHERE namespace='flight_track_live'"), "b");

  // Age limits: just inside the limit stays, just past it goes.
  s.exec("INSERT INTO cache_entries VALUES ('noaa_metar_taf','in','1'," + at(3 * kDay) + "," + at(0) + "),"
         "('noaa_metar_taf','out','1'," + at(3 * kDay + 1) + "," + at(0) + ")");
  // The limit itself is still allowed: a row of exactly three days stays and one a millisecond
  // older goes. Both were read just now, which does not save the second.
  EXPECT_EQ(apply(policy("noaa_metar_taf")), 1);
  EXPECT_EQ(s.one("SELECT key FROM cache_entries WHERE namespace='noaa_metar_taf'"), "in");

  // Length: the running total by recency; the first row past the limit and all after it go.
  CacheRetentionPolicy small{std::nullopt, std::nullopt, 80, "vac_airfield"};
  // In SQLite's printf the precision of %c repeats the character, so the values are 50, 30, 10 and
  // 1 bytes long. Taken from the latest read, the running total is 50, 80, 90, 91. With a limit of
  // 80, r2 lands exactly on it and stays, while r3 and r4 go.
  s.exec("INSERT INTO cache_entries VALUES "
         "('vac_airfield','r1',printf('%.50c','x')," + at(9) + "," + at(3) + "),"
         "('vac_airfield','r2',printf('%.30c','x')," + at(9) + "," + at(4) + "),"
         "('vac_airfield','r3',printf('%.10c','x')," + at(9) + "," + at(5) + "),"
         "('vac_airfield','r4','x'," + at(9) + "," + at(6) + ")");
  EXPECT_EQ(apply(small), 2);
  EXPECT_EQ(s.rows("SELECT key FROM cache_entries WHERE namespace='vac_airfield' ORDER BY key"), (Rows{{"r1"}, {"r2"}}));

  // The lambda returns a copy; binding it to a const reference keeps that copy alive to the end of
  // the test.
  const auto& vac = policy("vac_airfield");
  // 180 days of 86400000 ms. The byte limits below are 80 MiB and 16 MiB.
  EXPECT_EQ(*vac.max_age_ms, 15552000000);
  EXPECT_EQ(*vac.max_rows, 100);
  EXPECT_EQ(*vac.max_bytes, 83886080);
  const auto& zones = policy("zone_activity");
  EXPECT_EQ(*zones.max_age_ms, 30 * kDay);
  EXPECT_EQ(*zones.max_rows, 100);
  EXPECT_EQ(*zones.max_bytes, 16777216);
  EXPECT_EQ(persistence::cache_retention_table().size(), 7u);
  // Names are matched with their case, so "Weather" counts as undeclared.
  EXPECT_EQ(persistence::find_cache_policy("Weather"), nullptr);
}

TEST(Cache, MaintenancePurgesUndeclaredAndVacuumsOnce) {
  Store s;
  s.ok("db_put_cache", put_args("mine", "k", "1"));
  s.ok("db_put_cache", put_args("weather", "k", "1"));
  s.ok("db_delete_cache_namespace", R"({"namespace":"nothing-here"})");
  EXPECT_EQ(s.one("PRAGMA auto_vacuum"), "0");
  EXPECT_EQ(persistence::run_cache_maintenance(*s.db), 1);
  EXPECT_EQ(s.one("PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(s.rows("SELECT namespace FROM cache_entries"), (Rows{{"weather"}}));
  // A second run on an incremental file without deletions does nothing at all.
  EXPECT_EQ(persistence::run_cache_maintenance(*s.db), 0);
  s.ok("db_delete_cache_namespace", R"({"namespace":"weather"})");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries"), "0");

  // The thread body logs and survives a poisoned store.
  EXPECT_THROW(persistence::with_db(*s.db, [](persistence::DbConn&) -> int { throw std::bad_alloc(); }), std::bad_alloc);
  testing::internal::CaptureStderr();
  cache_maintenance_after(s.db, std::chrono::milliseconds(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cache] ménage impossible: base de données verrouillée\n");
}

TEST(Cache, UndeclaredNamespaceIsLoggedAndKeptUntilMaintenance) {
  Store s;
  testing::internal::CaptureStderr();
  s.ok("db_put_cache", put_args("mon_espace", "k", "1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cache] namespace « mon_espace » sans politique de rétention déclarée\n");
  // The put succeeded but did not bring the next retention run any closer.
  EXPECT_EQ(s.db->impl().cache_put_counter.load(), 0u);
  testing::internal::CaptureStdout();
  // Called directly, the maintenance runs to its end on this thread, so its output can be captured
  // without a join.
  cache_maintenance_after(s.db, std::chrono::milliseconds(0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[cache] 1 entrée(s) périmée(s) supprimée(s)\n");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries"), "0");

  // The namespace comes from the page: it cannot end the line and forge another one.
  testing::internal::CaptureStderr();
  // The raw string holds JSON escapes, which the command decodes into a real » and a real newline.
  // In the log the newline must appear as a backslash and an n, keeping the message on one line.
  s.ok("db_put_cache", put_args(R"(x \u00bb sans politique\n[shell] faux)", "k", "1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cache] namespace « x » sans politique\\n[shell] faux » sans politique de rétention déclarée\n");
}

TEST(Concurrency, WritersAndTheMaintenanceShareTheStoreWithoutLoss) {
  Store s;
  // Rows for the maintenance to delete while the writers run.
  std::string seed = "INSERT INTO cache_entries VALUES ('junk','0','1',0,0)";
  // One statement inserts 2000 rows, numbered 0 to 1999, in an undeclared namespace, so that the
  // purge has real work to do.
  for (int i = 1; i < 2000; ++i) seed += ",('junk','" + std::to_string(i) + "','1',0,0)";
  s.exec(seed);

  constexpr int kWrites = 300;
  // One list per writer, so neither thread needs a lock to record a failure. They are read only
  // after the joins.
  std::vector<std::string> failures[2];
  auto writer = [&](int w) {
    for (int i = 0; i < kWrites; ++i) {
      // The writer's number makes every id unique, for example w0-12 and w1-12. No put overwrites
      // another, so a lost write shows up as a count below 600.
      const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
      for (auto [cmd, args] : {std::pair{"db_put_navigation", R"({"nav":{"id":")" + id + R"(","n":)" + std::to_string(i) + "}}"},
                               std::pair{"db_put_cache", put_args("noaa_metar_taf", id, std::to_string(i))},
                               std::pair{"db_put_setting", R"({"key":")" + id + R"(","value":)" + std::to_string(i) + "}"}}) {
        Answer a = s.call(cmd, args);
        if (!a.ok || !a.value.is_null()) failures[w].push_back(std::string(cmd) + ": " + a.text());
      }
    }
  };
  // The short delay is meant to let the purge start while the writers are busy. The final counts
  // must hold whatever the interleaving.
  std::thread maintenance([&] { cache_maintenance_after(s.db, std::chrono::milliseconds(5)); });
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  maintenance.join();

  // The streamed front() is evaluated only when the expectation fails, that is when the list has
  // an element.
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  EXPECT_EQ(s.ok("db_get_navigations").as_array().size(), 2u * kWrites);
  EXPECT_EQ(s.ok("db_get_settings").as_object().size(), 2u * kWrites);
  // Retention ran on every 20th of these puts, but the rows are too recent for the three-day
  // limit, so all 600 must remain.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'noaa_metar_taf'"), std::to_string(2 * kWrites));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries WHERE namespace = 'junk'"), "0");
  EXPECT_EQ(s.one("PRAGMA auto_vacuum"), "2");
  // Only the cache puts count: 300 from each writer. An exact 600 shows that no increment was lost
  // between the threads.
  EXPECT_EQ(s.db->impl().cache_put_counter.load(), 2u * kWrites);
}

}  // namespace
}  // namespace skarvel::test
