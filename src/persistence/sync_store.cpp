/*
 * Keeps the local side of synchronisation: which rows await a push, the recorded deletions, the
 * sync state values and the single account row. The push cycle is to list dirty rows, send them,
 * then hand their key and updated_at back to mark_rows_clean, which skips rows edited meanwhile;
 * tombstones follow the same pattern with deleted_at_ms. Session tokens are sealed before the lock
 * is taken and opened after it is released, so the table holds only sealed text from these
 * writers.
 */
#include "persistence/sync_store.hpp"

#include "core/log.hpp"
#include "core/secret_box.hpp"
#include "persistence/aircraft_profiles.hpp"
#include "persistence/time_text.hpp"

#include <charconv>

namespace skarvel::persistence {
namespace {

// The parameter numbers mean the same for every table, which lets mark_rows_clean,
// count_dirty_rows and dirty_rows bind without knowing which table they work on.
struct TableSql {
  Sql mark_clean;   // ?1 key, ?2 updated_at
  Sql count_dirty;  // no parameter
  Sql list_dirty;   // ?1 limit
};

// Indexed by the numeric value of SyncTable, so the entries must stay in the order of its
// enumerators and a new one needs its entry at the same position. The list_dirty_* readers take
// columns by number: changing a SELECT list means changing its reader too. All lists but the
// settings one start with the oldest updated_at, so a limit lets the longest-waiting rows through
// first.
const TableSql& table_sql(SyncTable t) noexcept {
  static const TableSql kSql[] = {
      {"UPDATE navigations SET dirty = 0 WHERE id = ?1 AND updated_at = ?2",
       "SELECT COUNT(*) FROM navigations WHERE dirty = 1",
       "SELECT id, name, nav_date, sort_order, data_json, updated_at FROM navigations "
       "WHERE dirty = 1 ORDER BY updated_at ASC LIMIT ?1"},
      {"UPDATE aircraft_profiles SET dirty = 0 WHERE id = ?1 AND updated_at = ?2",
       "SELECT COUNT(*) FROM aircraft_profiles WHERE dirty = 1",
       "SELECT id, name, ground_speed_kt, climb_rate_fpm, descent_rate_fpm, fuel_burn_lph, "
       "fuel_capacity_l, tick_interval_min, created_at, updated_at, data_json FROM aircraft_profiles "
       "WHERE dirty = 1 ORDER BY updated_at ASC LIMIT ?1"},
      {"UPDATE user_waypoints SET dirty = 0 WHERE id = ?1 AND updated_at = ?2",
       "SELECT COUNT(*) FROM user_waypoints WHERE dirty = 1",
       "SELECT id, name, lat, lng, note, created_at, updated_at FROM user_waypoints "
       "WHERE dirty = 1 ORDER BY updated_at ASC LIMIT ?1"},
      {"UPDATE flight_tracks SET dirty = 0 WHERE id = ?1 AND updated_at = ?2",
       "SELECT COUNT(*) FROM flight_tracks WHERE dirty = 1",
       "SELECT id, name, started_at_ms, data_json, updated_at FROM flight_tracks "
       "WHERE dirty = 1 ORDER BY updated_at ASC LIMIT ?1"},
      {"UPDATE settings SET dirty = 0 WHERE key = ?1 AND updated_at = ?2",
       "SELECT COUNT(*) FROM settings WHERE dirty = 1",
       "SELECT key, value_json, updated_at FROM settings WHERE dirty = 1 LIMIT ?1"},
  };
  return kSql[static_cast<int>(t)];
}

// The row's time, or `now` (with the log line) when its text is not RFC 3339.
std::int64_t row_time(std::string_view updated_at, std::int64_t now) {
  if (auto ms = ms_from_rfc3339(updated_at)) return *ms;
  log_err("[sync] date illisible « " + log_escape(updated_at) + " », version locale privilégiée");
  return now;
}

// Without a box it throws rather than let a token reach the table in clear.
std::string seal(const AppDb& db, std::string_view clear) {
  const crypto::SecretBox* box = db.token_box();
  if (!box) throw CommandError("coffre des jetons de session indisponible");
  return box->seal(clear);
}

// A missing box throws, but a text the box cannot open gives an empty string, which
// read_auth_state then reports.
std::string unseal(const AppDb& db, std::string_view sealed) {
  const crypto::SecretBox* box = db.token_box();
  if (!box) throw CommandError("coffre des jetons de session indisponible");
  if (auto clear = box->open(sealed)) return std::move(*clear);
  return {};
}


}  // namespace

// The update matches updated_at as text, so the value must come back exactly as it was listed, not
// rebuilt from milliseconds. If a row is edited during the push, its updated_at no longer matches
// and it stays dirty for the next round.
void mark_rows_clean(AppDb& db, SyncTable table, const std::vector<RowVersion>& rows) {
  if (rows.empty()) return;
  with_db(db, [&](DbConn& c) {
    for (const RowVersion& r : rows) {
      Stmt s(c, table_sql(table).mark_clean);
      s.bind(1, r.key).bind(2, r.updated_at).run();
    }
  });
}

std::uint64_t count_dirty_rows(AppDb& db, SyncTable table) {
  return with_db(db, [&](DbConn& c) {
    Stmt s(c, table_sql(table).count_dirty);
    // COUNT(*) returns one row even for an empty table, so the result of step needs no check.
    s.step();
    return static_cast<std::uint64_t>(s.integer(0));
  });
}

// At most `limit` dirty rows of the table, each read by `read`; the row's `updated_at` text gives
// its `updated_at_ms` (the current time when unreadable).
template <class Row, class Read>
std::vector<Row> dirty_rows(AppDb& db, SyncTable table, std::int64_t limit, Read read) {
  return with_db(db, [&](DbConn& c) {
    // Read once, so all rows of a batch with an unreadable date share the same time.
    const std::int64_t now = c.now_ms();
    Stmt s(c, table_sql(table).list_dirty);
    // SQLite treats a negative LIMIT as no limit at all.
    s.bind(1, limit);
    std::vector<Row> out;
    while (s.step()) {
      // The reader must fill updated_at, since the next line derives updated_at_ms from it.
      Row r = read(s);
      r.updated_at_ms = row_time(r.updated_at, now);
      out.push_back(std::move(r));
    }
    return out;
  });
}

std::vector<SyncNavigationRow> list_dirty_navigations(AppDb& db, std::int64_t limit) {
  return dirty_rows<SyncNavigationRow>(db, SyncTable::Navigations, limit, [](Stmt& s) {
    SyncNavigationRow r;
    r.id = s.text(0);
    r.name = s.text(1);
    r.nav_date = s.text(2);
    r.sort_order = s.integer(3);
    r.doc = parse_stored_json(s.text_view(4));
    r.updated_at = s.text(5);
    return r;
  });
}

std::vector<SyncDocumentRow> list_dirty_aircraft_profiles(AppDb& db, std::int64_t limit) {
  return dirty_rows<SyncDocumentRow>(db, SyncTable::AircraftProfiles, limit, [](Stmt& s) {
    AircraftProfileColumns col = aircraft_columns_from_row(s);
    SyncDocumentRow r;
    // Built before updated_at is moved out of col below, because the document draws on the same
    // columns.
    r.doc = aircraft_document_from_row(s.text_view(10), col);
    r.id = col.id;
    r.name = col.name;
    r.updated_at = std::move(col.updated_at);
    return r;
  });
}

// Waypoints have no stored document, so one is assembled from the columns with camelCase date
// keys. Its updatedAt keeps the stored text even when that is unreadable and updated_at_ms falls
// back to the current time.
std::vector<SyncDocumentRow> list_dirty_user_waypoints(AppDb& db, std::int64_t limit) {
  return dirty_rows<SyncDocumentRow>(db, SyncTable::UserWaypoints, limit, [](Stmt& s) {
    SyncDocumentRow r;
    r.id = s.text(0);
    r.name = s.text(1);
    bj::object doc;
    doc["id"] = r.id;
    doc["name"] = r.name;
    doc["lat"] = s.real(2);
    doc["lng"] = s.real(3);
    doc["note"] = s.text(4);
    doc["createdAt"] = s.text(5);
    r.updated_at = s.text(6);
    doc["updatedAt"] = r.updated_at;
    r.doc = std::move(doc);
    return r;
  });
}

std::vector<SyncFlightTrackRow> list_dirty_flight_tracks(AppDb& db, std::int64_t limit) {
  return dirty_rows<SyncFlightTrackRow>(db, SyncTable::FlightTracks, limit, [](Stmt& s) {
    SyncFlightTrackRow r;
    r.id = s.text(0);
    r.name = s.text(1);
    r.started_at_ms = s.integer(2);
    r.doc = parse_stored_json(s.text_view(3));
    r.updated_at = s.text(4);
    return r;
  });
}

// Values are returned whole, including prefs members that are not shared; synced_prefs_subset is
// what narrows them.
std::vector<SyncSettingRow> list_dirty_settings(AppDb& db, std::int64_t limit) {
  return dirty_rows<SyncSettingRow>(db, SyncTable::Settings, limit, [](Stmt& s) {
    SyncSettingRow r;
    r.key = s.text(0);
    r.value = parse_stored_json(s.text_view(1));
    r.updated_at = s.text(2);
    return r;
  });
}

std::vector<Tombstone> list_tombstones(AppDb& db, std::int64_t limit) {
  // Calls the overload that takes a connection, not itself, so the lock is taken once.
  return with_db(db, [&](DbConn& c) { return list_tombstones(c, limit); });
}

void delete_tombstone(AppDb& db, const std::vector<Tombstone>& tombstones) {
  if (tombstones.empty()) return;
  with_db(db, [&](DbConn& c) {
    for (const Tombstone& t : tombstones) {
      // The time is part of the match: if the same entity was deleted again at 2000 while its
      // tombstone of 1000 was being pushed, the newer tombstone remains.
      Stmt s(c, "DELETE FROM sync_tombstones WHERE entity = ?1 AND entity_id = ?2 AND deleted_at_ms = ?3");
      s.bind(1, t.entity).bind(2, t.entity_id).bind(3, t.deleted_at_ms).run();
    }
  });
}

// A key never written gives nullopt, which stays distinct from a stored empty string.
std::optional<std::string> read_sync_state(AppDb& db, std::string_view key) {
  return with_db(db, [&](DbConn& c) -> std::optional<std::string> {
    Stmt s(c, "SELECT value FROM sync_state WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
}

void write_sync_state(AppDb& db, std::string_view key, std::string_view value) {
  with_db(db, [&](DbConn& c) {
    Stmt s(c,
           "INSERT INTO sync_state (key, value) VALUES (?1, ?2) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.bind(1, key).bind(2, value).run();
  });
}

std::optional<AuthState> read_auth_state(AppDb& db) {
  std::optional<AuthState> row = with_db(db, [&](DbConn& c) -> std::optional<AuthState> {
    // Columns 8 to 10 tell SQL NULL from empty text, so the optional fields stay unset only for
    // NULL.
    Stmt s(c,
           "SELECT user_id, email, access_token, refresh_token, jwt_exp_ms, role, jwks_json, "
           "jwks_fetched_at_ms, email IS NULL, role IS NULL, jwks_json IS NULL FROM auth_state WHERE id = 1");
    if (!s.step()) return std::nullopt;
    AuthState a;
    a.user_id = s.text(0);
    if (s.integer(8) == 0) a.email = s.text(1);
    a.access_token = s.text(2);
    a.refresh_token = s.text(3);
    a.jwt_exp_ms = s.integer(4);
    if (s.integer(9) == 0) a.role = s.text(5);
    if (s.integer(10) == 0) a.jwks_json = s.text(6);
    a.jwks_fetched_at_ms = s.integer(7);
    return a;
  });
  // With no account row the function ends here, before a token box is needed.
  if (!row) return row;
  // Opened outside the lock: the box is immutable and the texts are ours now.
  const bool had_tokens = !row->access_token.empty() || !row->refresh_token.empty();
  // These two lines overwrite the sealed texts, which is why had_tokens is computed before them.
  row->access_token = unseal(db, row->access_token);
  row->refresh_token = unseal(db, row->refresh_token);
  // Logged only when neither token could be recovered. The row is still returned with its tokens
  // empty, so the account stays known.
  if (had_tokens && row->access_token.empty() && row->refresh_token.empty())
    log_err("[compte] jetons de session illisibles avec la clé de cette installation");
  return row;
}

void upsert_auth_state(AppDb& db, const AuthState& a) {
  // Sealing comes first: if it throws, nothing has been written and the lock was never taken.
  const std::string access = seal(db, a.access_token);
  const std::string refresh = seal(db, a.refresh_token);
  const std::int64_t now = db.now_ms();
  with_db(db, [&](DbConn& c) {
    // A CASE without ELSE gives NULL when its flag is 0. An unset email binds 0 and "" and is
    // stored as NULL; an email set to "" binds 1 and "" and is stored as empty text. The fixed id
    // 1 makes every later call hit the conflict branch, so there is a single account row.
    Stmt s(c,
           "INSERT INTO auth_state (id, user_id, email, access_token, refresh_token, jwt_exp_ms, role, "
           "jwks_json, jwks_fetched_at_ms, updated_at_ms) "
           "VALUES (1, ?1, CASE WHEN ?2 THEN ?3 END, ?4, ?5, ?6, CASE WHEN ?7 THEN ?8 END, "
           "CASE WHEN ?9 THEN ?10 END, ?11, ?12) "
           "ON CONFLICT(id) DO UPDATE SET user_id = excluded.user_id, email = excluded.email, "
           "access_token = excluded.access_token, refresh_token = excluded.refresh_token, "
           "jwt_exp_ms = excluded.jwt_exp_ms, role = excluded.role, jwks_json = excluded.jwks_json, "
           "jwks_fetched_at_ms = excluded.jwks_fetched_at_ms, updated_at_ms = excluded.updated_at_ms");
    s.bind(1, a.user_id)
        .bind(2, a.email ? 1 : 0)
        .bind(3, a.email.value_or(""))
        .bind(4, access)
        .bind(5, refresh)
        .bind(6, a.jwt_exp_ms)
        .bind(7, a.role ? 1 : 0)
        .bind(8, a.role.value_or(""))
        .bind(9, a.jwks_json ? 1 : 0)
        .bind(10, a.jwks_json.value_or(""))
        .bind(11, a.jwks_fetched_at_ms)
        .bind(12, now)
        .run();
  });
}

// Changes only the tokens and the row's time. With no account row the UPDATE matches nothing, so a
// late token refresh cannot bring back a deleted account.
void replace_auth_tokens(AppDb& db, std::string_view access_token, std::string_view refresh_token) {
  const std::string access = seal(db, access_token);
  const std::string refresh = seal(db, refresh_token);
  const std::int64_t now = db.now_ms();
  with_db(db, [&](DbConn& c) {
    Stmt s(c, "UPDATE auth_state SET access_token = ?1, refresh_token = ?2, updated_at_ms = ?3 WHERE id = 1");
    s.bind(1, access).bind(2, refresh).bind(3, now).run();
  });
}

void delete_auth_state(AppDb& db) {
  with_db(db, [](DbConn& c) {
    Stmt s(c, "DELETE FROM auth_state");
    s.run();
  });
}

// Runs in one transaction so that the tables are emptied together. It records no tombstones and
// clears existing ones, so the wipe is not later pushed as deletions. auth_state, cache_entries
// and logbook_entries are left alone; the account row goes through delete_auth_state.
void wipe_account_data(AppDb& db) {
  with_db(db, [](DbConn& c) {
    Transaction tx(c);
    c.exec(
        "DELETE FROM navigations; DELETE FROM aircraft_profiles; DELETE FROM user_waypoints; "
        "DELETE FROM flight_tracks; DELETE FROM settings; DELETE FROM sync_tombstones; "
        "DELETE FROM sync_state;");
    tx.commit();
  });
}

// A value that is not an object gives an empty result. Absent keys are skipped rather than set to
// null, so merging the subset elsewhere does not erase them.
bj::object synced_prefs_subset(const bj::value& prefs) {
  bj::object out;
  const bj::object* o = prefs.if_object();
  if (!o) return out;
  for (std::string_view key : kSyncedPrefKeys)
    if (const bj::value* v = o->if_contains(key)) out[key] = *v;
  return out;
}

// Each part takes the lock separately, so the sum is not a snapshot of one moment. A part that
// fails counts as 0 and the others still add up, which is how the function keeps its noexcept
// promise.
std::uint64_t count_pending_changes(AppDb& db) noexcept {
  auto counted = [](auto&& fn) -> std::uint64_t {
    try {
      return fn();
    } catch (...) {
      return 0;
    }
  };
  // The inner LIMIT in the queries stops the scan early: 350 dirty navigations add 200 to the sum.
  auto limited = [&](Sql sql) {
    return counted([&] {
      return with_db(db, [&](DbConn& c) {
        Stmt s(c, sql);
        s.step();
        return static_cast<std::uint64_t>(s.integer(0));
      });
    });
  };
  std::uint64_t n = 0;
  n += limited("SELECT COUNT(*) FROM (SELECT 1 FROM navigations WHERE dirty = 1 LIMIT 200)");
  n += limited("SELECT COUNT(*) FROM (SELECT 1 FROM aircraft_profiles WHERE dirty = 1 LIMIT 200)");
  n += counted([&] { return count_dirty_rows(db, SyncTable::UserWaypoints); });
  n += counted([&] { return count_dirty_rows(db, SyncTable::FlightTracks); });
  // Of the settings only prefs counts, and for 1 at most. If it is dirty but holds none of the
  // shared keys, it adds 0, since nothing in it would be sent.
  n += counted([&]() -> std::uint64_t {
    auto value = with_db(db, [](DbConn& c) -> std::optional<bj::value> {
      Stmt s(c, "SELECT value_json FROM settings WHERE key = 'prefs' AND dirty = 1");
      if (!s.step()) return std::nullopt;
      return parse_stored_json(s.text_view(0));
    });
    return value && !synced_prefs_subset(*value).empty() ? 1 : 0;
  });
  n += limited("SELECT COUNT(*) FROM (SELECT 1 FROM sync_tombstones LIMIT 200)");
  return n;
}

// Accepts one optional sign followed by digits only: "+5" gives 5 and "007" gives 7, while "",
// "-", "+-5" and " 5" give nullopt.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  // Digits in an unsigned accumulator so that the most negative value parses too.
  std::uint64_t v = 0;
  // Digits beyond the unsigned 64-bit range set ec and are refused here; the signed limits are
  // checked afterwards.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = 9223372036854775807ULL;
  if (negative) {
    if (v > kMax + 1) return std::nullopt;
    // -9223372036854775808 has the magnitude kMax + 1, which does not fit a positive int64, so it
    // is returned directly instead of being cast and negated.
    return v == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  }
  if (v > kMax) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

}  // namespace skarvel::persistence
