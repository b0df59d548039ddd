// Opening of the database file and the schema script, migrations and indexes run at every
// start. No schema version is stored: migrations whose column exists fail and are ignored.
#include "core/fs.hpp"
#include "persistence/db.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <system_error>

namespace skarvel {

using persistence::DbConn;
using persistence::Sql;

namespace {

constexpr Sql kSchemaScript =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " value_json TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS navigations ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " name TEXT NOT NULL,"
    " nav_date TEXT NOT NULL,"
    " sort_order INTEGER NOT NULL,"
    " data_json TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS aircraft_profiles ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " name TEXT NOT NULL,"
    " ground_speed_kt REAL NOT NULL,"
    " climb_rate_fpm REAL NOT NULL,"
    " descent_rate_fpm REAL NOT NULL,"
    " fuel_burn_lph REAL NOT NULL DEFAULT 0,"
    " fuel_capacity_l REAL NOT NULL DEFAULT 0,"
    " tick_interval_min INTEGER NOT NULL DEFAULT 1,"
    " data_json TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS user_waypoints ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " name TEXT NOT NULL,"
    " lat REAL NOT NULL,"
    " lng REAL NOT NULL,"
    " note TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS flight_tracks ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " name TEXT NOT NULL,"
    " started_at_ms INTEGER NOT NULL,"
    " summary_json TEXT NOT NULL,"
    " data_json TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS logbook_entries ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " started_at_ms INTEGER NOT NULL,"
    " data_json TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cache_entries ("
    " namespace TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value_json TEXT NOT NULL,"
    " updated_at_ms INTEGER NOT NULL,"
    " read_at_ms INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (namespace, key));"
    "CREATE TABLE IF NOT EXISTS auth_state ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " user_id TEXT NOT NULL,"
    " email TEXT,"
    " access_token TEXT NOT NULL,"
    " refresh_token TEXT NOT NULL,"
    " jwt_exp_ms INTEGER NOT NULL,"
    " role TEXT,"
    " jwks_json TEXT,"
    " jwks_fetched_at_ms INTEGER NOT NULL DEFAULT 0,"
    " updated_at_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_state ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_tombstones ("
    " entity TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " deleted_at_ms INTEGER NOT NULL,"
    " PRIMARY KEY (entity, entity_id));"
    "CREATE INDEX IF NOT EXISTS idx_navigations_sort_order ON navigations(sort_order);";

// Run one by one, in this order, so that a failing ALTER does not stop the later ones. The UPDATE
// needs the read_at_ms column added above it; it can run at every start because it touches only
// rows still at 0. SQLite accepts a NOT NULL column on an existing table only with a non-null
// default. The default 1 of dirty makes rows that predate the column count as unpushed.
constexpr Sql kMigrations[] = {
    "ALTER TABLE aircraft_profiles ADD COLUMN fuel_burn_lph REAL NOT NULL DEFAULT 0",
    "ALTER TABLE aircraft_profiles ADD COLUMN fuel_capacity_l REAL NOT NULL DEFAULT 0",
    "ALTER TABLE aircraft_profiles ADD COLUMN tick_interval_min INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE aircraft_profiles ADD COLUMN data_json TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE cache_entries ADD COLUMN read_at_ms INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE navigations ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE aircraft_profiles ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE settings ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "UPDATE cache_entries SET read_at_ms = updated_at_ms WHERE read_at_ms = 0",
    // Form marks of the document texts (persistence/db.hpp): rows older than them read 0.
    "ALTER TABLE navigations ADD COLUMN data_json_form INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE aircraft_profiles ADD COLUMN data_json_form INTEGER NOT NULL DEFAULT 0",
};

// Kept apart from kSchemaScript because it names columns such as dirty and read_at_ms that may
// exist only after kMigrations. In the triggers, a text rewritten while the mark stays 1 gets mark
// 0; a writer that knows the mark moves it from 1 to 2 or back, so WHEN is false and the mark
// stands. The triggers' own UPDATE sets only data_json_form, which is not in their OF list, so it
// does not fire them again.
constexpr Sql kIndexScript =
    "CREATE INDEX IF NOT EXISTS idx_cache_entries_purge ON cache_entries(namespace, read_at_ms);"
    "CREATE INDEX IF NOT EXISTS idx_navigations_dirty ON navigations(dirty);"
    "CREATE INDEX IF NOT EXISTS idx_aircraft_profiles_dirty ON aircraft_profiles(dirty);"
    "CREATE INDEX IF NOT EXISTS idx_settings_dirty ON settings(dirty);"
    "CREATE INDEX IF NOT EXISTS idx_user_waypoints_dirty ON user_waypoints(dirty);"
    "CREATE INDEX IF NOT EXISTS idx_flight_tracks_dirty ON flight_tracks(dirty);"
    // An update that rewrites a document but leaves its form mark as it was comes from a
    // writer that does not know the mark: its text goes through the reader again.
    "CREATE TRIGGER IF NOT EXISTS navigations_form_kept AFTER UPDATE OF data_json, id ON navigations"
    " WHEN NEW.data_json_form <> 0 AND NEW.data_json_form = OLD.data_json_form"
    " BEGIN UPDATE navigations SET data_json_form = 0 WHERE rowid = NEW.rowid; END;"
    "CREATE TRIGGER IF NOT EXISTS aircraft_profiles_form_kept"
    " AFTER UPDATE OF data_json, id ON aircraft_profiles"
    " WHEN NEW.data_json_form <> 0 AND NEW.data_json_form = OLD.data_json_form"
    " BEGIN UPDATE aircraft_profiles SET data_json_form = 0 WHERE rowid = NEW.rowid; END;";

}  // namespace

std::shared_ptr<AppDb> open_app_db(const std::filesystem::path& data_dir) {
  try {
    // Must come before the opening: SQLite can create the file but not its folder.
    fs::create_private_dirs(data_dir);
  } catch (const std::system_error& e) {
    // Caught before std::exception, its base class. code().message() gives only the system's
    // reason, without the prefix that what() may carry.
    throw std::runtime_error("création dossier données: " + e.code().message());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("création dossier données: ") + e.what());
  }

  auto impl = std::make_unique<AppDb::Impl>();
  const std::string file = (data_dir / "skarvel.sqlite").string();
  // NOMUTEX turns off SQLite's own locking of the connection, so threads must take turns through
  // the lock of the store.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // A failed open normally still yields a handle, from which the error text is read before impl is
  // destroyed.
  if (sqlite3_open_v2(file.c_str(), &impl->conn, flags, nullptr) != SQLITE_OK)
    throw std::runtime_error(persistence::sql_error_text(impl->conn));  // impl closes it

  auto db = std::make_shared<AppDb>(std::move(impl));
  // Used directly rather than through with_db, since no other thread can hold the store before it
  // is returned.
  DbConn conn(*db);
  try {
    conn.exec(kSchemaScript);
    // In an up-to-date database the ALTERs fail on a duplicate column, so results are dropped.
    // This step has to stay between the two scripts, whose tables it changes and whose indexes it
    // prepares.
    for (Sql m : kMigrations) (void)conn.try_exec(m);
    conn.exec(kIndexScript);
  } catch (const CommandError& e) {
    throw std::runtime_error(e.what());
  }
  return db;
}

}  // namespace skarvel
