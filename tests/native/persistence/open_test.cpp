// Opening: schema and column order of a fresh file and of an older one, repeat opens, files
// that are not databases, folder creation, and the poisoned lock.
#include "harness.hpp"
#include "persistence/time_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

namespace skarvel::test {
namespace {

using Columns = std::vector<std::string>;

// "name type notnull default pk" for every column, in table order, read with pragma table_info.
Columns columns(const stdfs::path& file, const std::string& table) {
  // Each entry packs five values, so "key TEXT 1 NULL 2" reads as a NOT NULL text column without
  // default that is second in the primary key. The default is SQL text, which is why an empty
  // string default shows as two quotes.
  Columns out;
  for (auto& r : Store::query(file, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')"))
    out.push_back(r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4]);
  return out;
}

std::vector<std::string> names(const Columns& cols) {
  std::vector<std::string> out;
  // Cutting at the first space works because the column name comes first and holds no space
  // itself.
  for (auto& c : cols) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

// This is the exact layout of a new file, and the older-file test reuses it for tables that end up
// identical. It also gives dump its list of tables, so a table added to the schema must be added
// here for its rows to be compared. Column order matters within an entry; table order does not,
// since the map sorts by name.
const std::map<std::string, Columns> kFreshSchema = {
    {"settings", {"key TEXT 1 NULL 1", "value_json TEXT 1 NULL 0", "updated_at TEXT 1 NULL 0",
                  "dirty INTEGER 1 1 0"}},
    {"navigations", {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "nav_date TEXT 1 NULL 0",
                     "sort_order INTEGER 1 NULL 0", "data_json TEXT 1 NULL 0", "updated_at TEXT 1 NULL 0",
                     "dirty INTEGER 1 1 0", "data_json_form INTEGER 1 0 0"}},
    {"aircraft_profiles",
     {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "ground_speed_kt REAL 1 NULL 0", "climb_rate_fpm REAL 1 NULL 0",
      "descent_rate_fpm REAL 1 NULL 0", "fuel_burn_lph REAL 1 0 0", "fuel_capacity_l REAL 1 0 0",
      "tick_interval_min INTEGER 1 1 0", "data_json TEXT 1 '' 0", "created_at TEXT 1 NULL 0",
      "updated_at TEXT 1 NULL 0", "dirty INTEGER 1 1 0", "data_json_form INTEGER 1 0 0"}},
    {"user_waypoints", {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "lat REAL 1 NULL 0", "lng REAL 1 NULL 0",
                        "note TEXT 1 '' 0", "created_at TEXT 1 NULL 0", "updated_at TEXT 1 NULL 0",
                        "dirty INTEGER 1 1 0"}},
    {"flight_tracks", {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "started_at_ms INTEGER 1 NULL 0",
                       "summary_json TEXT 1 NULL 0", "data_json TEXT 1 NULL 0", "created_at TEXT 1 NULL 0",
                       "updated_at TEXT 1 NULL 0", "dirty INTEGER 1 1 0"}},
    {"logbook_entries", {"id TEXT 1 NULL 1", "started_at_ms INTEGER 1 NULL 0", "data_json TEXT 1 NULL 0",
                         "updated_at TEXT 1 NULL 0"}},
    {"cache_entries", {"namespace TEXT 1 NULL 1", "key TEXT 1 NULL 2", "value_json TEXT 1 NULL 0",
                       "updated_at_ms INTEGER 1 NULL 0", "read_at_ms INTEGER 1 0 0"}},
    {"auth_state", {"id INTEGER 0 NULL 1", "user_id TEXT 1 NULL 0", "email TEXT 0 NULL 0",
                    "access_token TEXT 1 NULL 0", "refresh_token TEXT 1 NULL 0", "jwt_exp_ms INTEGER 1 NULL 0",
                    "role TEXT 0 NULL 0", "jwks_json TEXT 0 NULL 0", "jwks_fetched_at_ms INTEGER 1 0 0",
                    "updated_at_ms INTEGER 1 NULL 0"}},
    {"sync_state", {"key TEXT 1 NULL 1", "value TEXT 1 NULL 0"}},
    {"sync_tombstones", {"entity TEXT 1 NULL 1", "entity_id TEXT 1 NULL 2", "deleted_at_ms INTEGER 1 NULL 0"}},
};

// Kept sorted by index name, because it is compared as a whole with a query that orders by name.
const std::vector<std::string> kIndexes = {
    "idx_aircraft_profiles_dirty|aircraft_profiles", "idx_cache_entries_purge|cache_entries",
    "idx_flight_tracks_dirty|flight_tracks",         "idx_navigations_dirty|navigations",
    "idx_navigations_sort_order|navigations",        "idx_settings_dirty|settings",
    "idx_user_waypoints_dirty|user_waypoints"};

std::vector<std::string> indexes(const stdfs::path& file) {
  std::vector<std::string> out;
  // The name filter leaves out the sqlite_autoindex entries that SQLite creates itself for primary
  // keys.
  for (auto& r : Store::query(file, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                                    "AND name LIKE 'idx_%' ORDER BY name"))
    out.push_back(r[0] + "|" + r[1]);
  return out;
}

// Everything the file holds: schema text and every row of every table.
std::string dump(const stdfs::path& file) {
  std::string out;
  for (auto& r : Store::query(file, "SELECT name, sql FROM sqlite_master ORDER BY name")) out += r[0] + ":" + r[1] + "\n";
  // Iterating over the map gives the same table order on each call, so two dumps can be compared
  // as plain strings.
  for (auto& [table, cols] : kFreshSchema) {
    (void)cols;
    for (auto& row : Store::query(file, "SELECT * FROM " + table)) {
      out += table;
      for (auto& v : row) out += "|" + v;
      out += "\n";
    }
  }
  return out;
}

TEST(OpenAppDb, FreshFileHasTheWholeSchemaInCreationOrder) {
  TempDir dir;
  // Two folder levels are missing below the temporary one, so the open has to create the
  // intermediate folder as well as the last.
  const stdfs::path data = dir.path / "deep" / "fr.skarvel.vfr";
  auto db = open_app_db(data);
  const stdfs::path file = data / "skarvel.sqlite";
  ASSERT_TRUE(stdfs::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: access for the owner, none for
  // the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (auto& [table, expected] : kFreshSchema) EXPECT_EQ(columns(file, table), expected) << table;
  EXPECT_EQ(indexes(file), kIndexes);
  // The loop above checks the tables it knows; the count of 10 also catches a table that is
  // missing from kFreshSchema.
  EXPECT_EQ(Store::query(file, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")[0][0], "10");
}

TEST(OpenAppDb, OlderFileIsMigratedAndItsRowsKept) {
  TempDir dir;
  stdfs::create_directories(dir.path);
  const stdfs::path file = dir.path / "skarvel.sqlite";
  // A file of an earlier version: no dirty flags, profiles without the four later columns,
  // cache rows without a read time, and no waypoint, track or sync tables.
  Store::run(file,
             "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL, updated_at TEXT NOT NULL);"
             "CREATE TABLE navigations (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, nav_date TEXT NOT NULL,"
             " sort_order INTEGER NOT NULL, data_json TEXT NOT NULL, updated_at TEXT NOT NULL);"
             "CREATE TABLE aircraft_profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL,"
             " ground_speed_kt REAL NOT NULL, climb_rate_fpm REAL NOT NULL, descent_rate_fpm REAL NOT NULL,"
             " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
             "CREATE TABLE cache_entries (namespace TEXT NOT NULL, key TEXT NOT NULL, value_json TEXT NOT NULL,"
             " updated_at_ms INTEGER NOT NULL, PRIMARY KEY (namespace, key));"
             "INSERT INTO settings VALUES ('prefs', '{\"language\":\"fr\"}', '2023-01-01T00:00:00+00:00');"
             "INSERT INTO navigations VALUES ('n1', 'Tour', '2023-02-02', 0, '{\"id\":\"n1\"}', '2023-01-01T00:00:00+00:00');"
             "INSERT INTO aircraft_profiles VALUES ('a1', 'F-GABC', 105.5, 600, 450,"
             " '2022-01-01T00:00:00+00:00', '2022-06-01T00:00:00+00:00');"
             "INSERT INTO cache_entries VALUES ('weather', 'manifest-v2', '{}', 1234);");

  auto db = open_app_db(dir.path);

  // Columns added to an existing table go to its end, so here the fuel columns follow updated_at,
  // while in a fresh file they come before created_at. Both layouts are valid, so SQL on this
  // table has to name its columns instead of relying on position. That is also why names alone are
  // compared here.
  EXPECT_EQ(names(columns(file, "aircraft_profiles")),
            (std::vector<std::string>{"id", "name", "ground_speed_kt", "climb_rate_fpm", "descent_rate_fpm",
                                      "created_at", "updated_at", "fuel_burn_lph", "fuel_capacity_l",
                                      "tick_interval_min", "data_json", "dirty", "data_json_form"}));
  EXPECT_EQ(names(columns(file, "cache_entries")),
            (std::vector<std::string>{"namespace", "key", "value_json", "updated_at_ms", "read_at_ms"}));
  // In navigations and settings the later columns are last in a fresh file too, so a migrated
  // table must match the fresh layout exactly, types and defaults included.
  EXPECT_EQ(columns(file, "navigations"), kFreshSchema.at("navigations"));
  EXPECT_EQ(columns(file, "settings"), kFreshSchema.at("settings"));
  for (const char* t : {"user_waypoints", "flight_tracks", "logbook_entries", "auth_state", "sync_state", "sync_tombstones"})
    EXPECT_EQ(columns(file, t), kFreshSchema.at(t)) << t;
  EXPECT_EQ(indexes(file), kIndexes);

  // The old row takes the defaults of the added columns. The empty data_json matters most: it
  // marks a profile that has no stored document, which the command at the end of this test has to
  // handle.
  EXPECT_EQ(Store::query(file, "SELECT fuel_burn_lph, fuel_capacity_l, tick_interval_min, data_json, dirty FROM aircraft_profiles"),
            (std::vector<std::vector<std::string>>{{"0.0", "0.0", "1", "", "1"}}));
  EXPECT_EQ(Store::query(file, "SELECT dirty FROM navigations")[0][0], "1");
  EXPECT_EQ(Store::query(file, "SELECT dirty FROM settings")[0][0], "1");
  // The column's default is 0, yet the old row must show 1234, its own updated_at_ms. The
  // migration therefore has to fill the read time from the update time, not just add the column.
  EXPECT_EQ(Store::query(file, "SELECT read_at_ms FROM cache_entries")[0][0], "1234");

  // The old profile row reads back from its columns.
  AppContext ctx{Endpoints{}};
  ctx.manage(db);
  CommandTable table;
  register_persistence_commands(table);
  auto r = std::make_shared<CaptureResponder>();
  // The answer is inspected right after this call, so the command must have answered by the time
  // the dispatch returns.
  invoke_dispatch(ctx, table, {"db_get_aircraft_profiles", bj::object{}, r});
  ASSERT_TRUE(r->answer && r->answer->ok);
  // With no stored document, the answer is built from the columns, keys in alphabetical order.
  // Whole REAL values lose their fraction, so 600.0 is written as 600 while 105.5 stays as it is.
  EXPECT_EQ(r->answer->text(),
            R"([{"climbRateFpm":600,"createdAt":"2022-01-01T00:00:00+00:00","descentRateFpm":450,)"
            R"("fuelBurnLph":0,"fuelCapacityL":0,"groundSpeedKt":105.5,"id":"a1","name":"F-GABC",)"
            R"("tickIntervalMin":1,"updatedAt":"2022-06-01T00:00:00+00:00"}])");
}

TEST(OpenAppDb, ReopeningAnUpToDateFileChangesNothing) {
  TempDir dir;
  const stdfs::path file = dir.path / "skarvel.sqlite";
  {
    Store s;  // fill a file through the commands, then copy its state
    s.ok("db_put_setting", R"({"key":"prefs","value":{"a":1}})");
    s.ok("db_put_navigation", R"({"nav":{"id":"n1","name":"x"}})");
    s.ok("db_put_cache", R"({"namespace":"weather","key":"k","value":[1,2]})");
    // A flag of 0 differs from the column's default of 1, so a reopen that reset the flags or
    // rebuilt the table from defaults would show up in the dump.
    s.exec("UPDATE navigations SET dirty = 0");
    // The store lets go of the database before the copy, so the file is copied at rest and not
    // while in use.
    s.db.reset();
    stdfs::create_directories(dir.path);
    stdfs::copy_file(s.dir.path / "skarvel.sqlite", file);
  }
  // The state is read before the first open, so a change made by either open is caught. Each open
  // below has its own block, which drops the handle before the next one starts.
  const std::string before = dump(file);
  { auto db = open_app_db(dir.path); }
  { auto db = open_app_db(dir.path); }
  EXPECT_EQ(dump(file), before);
}

TEST(OpenAppDb, FailuresEndTheOpenWithTheirText) {
  TempDir dir;
  stdfs::create_directories(dir.path);
  {
    // The temporary stream is destroyed at the end of this statement, so the 4096 bytes are on
    // file before the open. They do not begin with SQLite's header string, hence its standard
    // message for a foreign file.
    std::ofstream(dir.path / "skarvel.sqlite") << std::string(4096, 'x');
    try {
      (void)open_app_db(dir.path);
      // Reaching this line means the open succeeded. An exception of a type other than
      // std::runtime_error is not caught here and fails the test too.
      FAIL() << "opened a file that is not a database";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "file is not a database");
    }
  }
  {
    std::ofstream(dir.path / "plain") << "a file, not a folder";
    // The parent of the requested folder is a regular file, so the system answers ENOTDIR; its
    // text must follow the French prefix.
    try {
      (void)open_app_db(dir.path / "plain" / "data");
      FAIL() << "created a folder under a file";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "création dossier données: Not a directory");
    }
  }
}

TEST(AppDbLock, AnUnexpectedFaultPoisonsTheStoreForGood) {
  Store s;
  // An ordinary error answer leaves the lock healthy.
  EXPECT_EQ(s.call("db_put_navigation", R"({"nav":{}})").err(), "navigation sans id");
  EXPECT_FALSE(s.db->poisoned());
  // This value is the witness for the end of the test: it must still be 1 after the refused put of
  // 2.
  s.ok("db_put_setting", R"({"key":"k","value":1})");

  // The fault has to reach the caller with its type intact as well as poison the lock, so with_db
  // must not turn it into an ordinary error answer.
  EXPECT_THROW(persistence::with_db(*s.db, [](persistence::DbConn&) -> int { throw std::logic_error("fault"); }),
               std::logic_error);
  EXPECT_TRUE(s.db->poisoned());
  // Reads, writes, the delete and the health check all give the same refusal, so no command may
  // bypass the lock or answer from a poisoned store.
  for (auto [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"db_get_settings", "{}"},
           {"db_put_setting", R"({"key":"k","value":2})"},
           {"db_put_aircraft_profile", R"({"profile":{}})"},  // the lock comes before the id check
           {"db_delete_navigation", R"({"id":"x"})"},
           {"db_get_cache", R"({"namespace":"weather","key":"k"})"},
           {"db_healthcheck", "{}"}}) {
    EXPECT_EQ(s.call(name, args).err(), "base de données verrouillée") << name;
  }
  // Argument decoding comes first: a malformed waypoint is still reported as such.
  EXPECT_EQ(s.call("db_put_user_waypoint", R"({"waypoint":{"id":"w"}})").err(),
            "invalid args `waypoint` for command `db_put_user_waypoint`: missing field `name`");
  // The checks by direct SQL still work after the fault and show that the refused commands left no
  // trace: the setting keeps its first value and the delete of x wrote no tombstone.
  EXPECT_EQ(s.one("SELECT value_json FROM settings WHERE key = 'k'"), "1");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_tombstones"), "0");
}

TEST(Rfc3339, FractionsOnlyWhenNeededAndAlwaysPlusZero) {
  using namespace std::chrono;
  using persistence::rfc3339_from_ms;
  using persistence::rfc3339_text;
  // The fraction has no digits, 3, 6 or 9, whichever is the shortest that loses nothing: 500 ms
  // gives .500, 250 µs gives .000250 and 1 ns needs all nine.
  const system_clock::time_point base{seconds(1714558830)};  // 2024-05-01T10:20:30Z
  EXPECT_EQ(rfc3339_text(base), "2024-05-01T10:20:30+00:00");
  EXPECT_EQ(rfc3339_text(base + milliseconds(500)), "2024-05-01T10:20:30.500+00:00");
  EXPECT_EQ(rfc3339_text(base + microseconds(250)), "2024-05-01T10:20:30.000250+00:00");
  EXPECT_EQ(rfc3339_text(base + nanoseconds(1)), "2024-05-01T10:20:30.000000001+00:00");
  EXPECT_EQ(rfc3339_from_ms(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_ms(1500), "1970-01-01T00:00:01.500+00:00");
  // Times before 1970 must round down to the second: -1 ms is second -1 plus 999 ms. Division
  // towards zero would give second 0 and a negative fraction.
  EXPECT_EQ(rfc3339_from_ms(-1), "1969-12-31T23:59:59.999+00:00");
  // The year 2000 is divisible by 400 and so is a leap year despite ending a century, which makes
  // 29 February valid.
  EXPECT_EQ(rfc3339_from_ms(951782400000), "2000-02-29T00:00:00+00:00");
  // This is the first instant of year 10000. Years of more than four digits carry a plus sign.
  EXPECT_EQ(rfc3339_from_ms(253402300800000), "+10000-01-01T00:00:00+00:00");
  // Out of the calendar's range: the current time instead.
  EXPECT_FALSE(persistence::rfc3339_from_ms_checked(std::numeric_limits<std::int64_t>::max()));
  // The fallback uses the real clock, so just the century and the offset can be checked. The
  // offset is taken from the end because the length of the fraction varies.
  const std::string now = rfc3339_from_ms(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(now.substr(0, 2), "20");
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

}  // namespace
}  // namespace skarvel::test
