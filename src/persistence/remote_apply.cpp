/*
 * Applies versions from the account to the local tables by comparing times, then upserting or
 * deleting. Each applier does its guard check and its write inside a single with_db call, so a
 * local edit cannot slip in between. A false answer means the store was left alone, not that
 * something failed. Written rows get dirty = 0, which keeps a pulled version from being listed for
 * push again.
 */
#include "persistence/remote_apply.hpp"

#include "core/log.hpp"
#include "persistence/aircraft_profiles.hpp"
#include "persistence/flight_tracks.hpp"
#include "persistence/time_text.hpp"

namespace skarvel::persistence {
namespace {

// Each query returns updated_at as column 0 and dirty as column 1, the positions
// local_row_is_newer reads. Only settings is looked up by key instead of id; it leaves the switch
// so that the function returns on every path.
Sql guard_sql(GuardTable t) noexcept {
  switch (t) {
    case GuardTable::Navigations: return "SELECT updated_at, dirty FROM navigations WHERE id = ?1";
    case GuardTable::AircraftProfiles: return "SELECT updated_at, dirty FROM aircraft_profiles WHERE id = ?1";
    case GuardTable::UserWaypoints: return "SELECT updated_at, dirty FROM user_waypoints WHERE id = ?1";
    case GuardTable::FlightTracks: return "SELECT updated_at, dirty FROM flight_tracks WHERE id = ?1";
    case GuardTable::Settings: break;
  }
  return "SELECT updated_at, dirty FROM settings WHERE key = ?1";
}

// The text comes from a row or a received document, so it is escaped before it enters the log
// line.
void log_unreadable_date(std::string_view text) {
  log_err("[sync] date illisible « " + log_escape(text) + " », version locale privilégiée");
}

GuardTable guard_table_of(DocKind k) {
  switch (k) {
    case DocKind::Navigation: return GuardTable::Navigations;
    case DocKind::Aircraft: return GuardTable::AircraftProfiles;
    case DocKind::Waypoint: return GuardTable::UserWaypoints;
    case DocKind::Track: break;
  }
  return GuardTable::FlightTracks;
}

}  // namespace

// A missing row or a clean one never blocks the remote version, whatever its time. With a dirty
// row at 2000, a remote time of 1500 gives true and the local edit stays; a remote time of 2000
// gives false, so a tie goes to the remote side.
bool local_row_is_newer(DbConn& c, GuardTable table, std::string_view key, std::int64_t remote_ms) {
  Stmt s(c, guard_sql(table));
  s.bind(1, key);
  if (!s.step()) return false;
  if (s.integer(1) == 0) return false;
  const std::string updated_at = s.text(0);
  std::int64_t local_ms;
  if (auto ms = ms_from_rfc3339(updated_at)) {
    local_ms = *ms;
  } else {
    log_unreadable_date(updated_at);
    // Taking the current time keeps the unpushed edit unless the remote time is at or past now.
    local_ms = c.now_ms();
  }
  return remote_ms < local_ms;
}

bool apply_remote_navigation(AppDb& db, const SyncNavigationRow& row) {
  return with_db(db, [&](DbConn& c) {
    if (local_row_is_newer(c, GuardTable::Navigations, row.id, row.updated_at_ms)) return false;
    const DocumentText data = document_text(row.doc);
    const std::string updated_at = rfc3339_from_ms(row.updated_at_ms);
    // The mark must change whenever a marked text replaces another, or the navigations_form_kept
    // trigger would reset it to 0. A stored 1 becomes 2, a stored 2 or 0 becomes 1, and an
    // incoming 0 stays 0. Inside DO UPDATE, navigations.data_json_form is the old value and
    // excluded the incoming one.
    Stmt s(c,
           "INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at, dirty, data_json_form) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7) ON CONFLICT(id) DO UPDATE SET "
           "name = excluded.name, nav_date = excluded.nav_date, sort_order = excluded.sort_order, "
           "data_json = excluded.data_json, updated_at = excluded.updated_at, dirty = 0, "
           "data_json_form = CASE WHEN excluded.data_json_form = 0 THEN 0 "
           "WHEN navigations.data_json_form = 1 THEN 2 ELSE 1 END");
    s.bind(1, row.id).bind(2, row.name).bind(3, row.nav_date).bind(4, row.sort_order).bind(5, data.text)
        .bind(6, updated_at).bind(7, data.form).run();
    return true;
  });
}

bool apply_remote_aircraft_profile(AppDb& db, std::string_view id, const bj::value& doc, std::int64_t remote_ms) {
  return with_db(db, [&](DbConn& c) {
    if (local_row_is_newer(c, GuardTable::AircraftProfiles, id, remote_ms)) return false;
    AircraftProfileColumns col = aircraft_columns_from_document(doc, id);
    // updated_at is filled first because created_at falls back on it: with both blank, both take
    // the text of remote_ms. A date present in the document is kept, even if it differs from
    // remote_ms.
    if (is_blank(col.updated_at)) col.updated_at = rfc3339_from_ms(remote_ms);
    if (is_blank(col.created_at)) col.created_at = col.updated_at;
    DocumentText data = document_text(doc);
    // Answered as stored only when the document carries the row's id (as put_aircraft_profile).
    const bj::value* doc_id = doc.is_object() ? doc.get_object().if_contains("id") : nullptr;
    if (!doc_id || !doc_id->is_string() || doc_id->get_string() != id) data.form = kForeignForm;
    // created_at is inserted but left out of DO UPDATE, so an existing row keeps its own creation
    // time. The mark alternates between 1 and 2 for the same trigger reason as in
    // apply_remote_navigation.
    Stmt s(c,
           "INSERT INTO aircraft_profiles (id, name, ground_speed_kt, climb_rate_fpm, "
           "descent_rate_fpm, fuel_burn_lph, fuel_capacity_l, tick_interval_min, data_json, "
           "created_at, updated_at, dirty, data_json_form) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12) "
           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
           "ground_speed_kt = excluded.ground_speed_kt, climb_rate_fpm = excluded.climb_rate_fpm, "
           "descent_rate_fpm = excluded.descent_rate_fpm, fuel_burn_lph = excluded.fuel_burn_lph, "
           "fuel_capacity_l = excluded.fuel_capacity_l, "
           "tick_interval_min = excluded.tick_interval_min, data_json = excluded.data_json, "
           "updated_at = excluded.updated_at, dirty = 0, "
           "data_json_form = CASE WHEN excluded.data_json_form = 0 THEN 0 "
           "WHEN aircraft_profiles.data_json_form = 1 THEN 2 ELSE 1 END");
    s.bind(1, id)
        .bind(2, col.name)
        .bind(3, col.ground_speed_kt)
        .bind(4, col.climb_rate_fpm)
        .bind(5, col.descent_rate_fpm)
        .bind(6, col.fuel_burn_lph)
        .bind(7, col.fuel_capacity_l)
        .bind(8, col.tick_interval_min)
        .bind(9, data.text)
        .bind(10, col.created_at)
        .bind(11, col.updated_at)
        .bind(12, data.form)
        .run();
    return true;
  });
}

bool apply_remote_user_waypoint(AppDb& db, const UserWaypoint& w) {
  return with_db(db, [&](DbConn& c) {
    // The time arrives as text here. An unreadable one stays 0, the start of 1970, so a dirty row
    // with any later date wins, while a missing or clean row is still written.
    std::int64_t remote_ms = 0;
    if (auto ms = ms_from_rfc3339(w.updated_at)) remote_ms = *ms;
    else log_unreadable_date(w.updated_at);
    if (local_row_is_newer(c, GuardTable::UserWaypoints, w.id, remote_ms)) return false;
    // As with aircraft, created_at is set on insert only. updated_at is stored as received, not
    // rebuilt from remote_ms.
    Stmt s(c,
           "INSERT INTO user_waypoints (id, name, lat, lng, note, created_at, updated_at, dirty) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) ON CONFLICT(id) DO UPDATE SET "
           "name = excluded.name, lat = excluded.lat, lng = excluded.lng, note = excluded.note, "
           "updated_at = excluded.updated_at, dirty = 0");
    s.bind(1, w.id).bind(2, w.name).bind(3, w.lat).bind(4, w.lng).bind(5, w.note).bind(6, w.created_at)
        .bind(7, w.updated_at).run();
    return true;
  });
}

bool apply_remote_flight_track(AppDb& db, const SyncFlightTrackRow& row) {
  return with_db(db, [&](DbConn& c) {
    if (local_row_is_newer(c, GuardTable::FlightTracks, row.id, row.updated_at_ms)) return false;
    upsert_flight_track_row(c, row.id, row.name, row.started_at_ms, rfc3339_from_ms(row.updated_at_ms), row.doc, 0);
    return true;
  });
}

// A deletion obeys the same guard as an update: a row deleted at 1000 on the account but edited
// locally at 1500 and not yet pushed stays.
bool apply_remote_deletion(AppDb& db, std::string_view entity, std::string_view id, std::int64_t deleted_at_ms) {
  const std::optional<DocKind> kind = doc_kind_from_entity(entity);
  if (!kind) return false;
  return with_db(db, [&](DbConn& c) {
    if (local_row_is_newer(c, guard_table_of(*kind), id, deleted_at_ms)) return false;
    Stmt del(c, doc_kind_info(*kind).delete_row);
    // An id that is already gone deletes no row and answers false.
    return del.bind(1, id).run() > 0;
  });
}

bool apply_remote_prefs(AppDb& db, const bj::value& value, std::int64_t remote_ms) {
  if (!value.is_object()) return false;
  const bj::object shared = synced_prefs_subset(value);
  return with_db(db, [&](DbConn& c) {
    if (local_row_is_newer(c, GuardTable::Settings, "prefs", remote_ms)) return false;
    // Starts as an empty object so that the first pull can create the row. The inner block ends
    // the SELECT before the row is written.
    bj::value local = bj::object();
    {
      Stmt s(c, "SELECT value_json FROM settings WHERE key = 'prefs'");
      if (s.step()) local = parse_stored_json(s.text_view(0));
    }
    bj::object* merged = local.if_object();
    if (!merged) return false;
    // Merges top-level keys only: local {a:1, b:2} with shared {b:3} gives {a:1, b:3}. A key
    // absent from the remote value keeps its local value; it is not removed.
    for (const auto& kv : shared) (*merged)[kv.key()] = kv.value();
    const std::string text = json_to_text(local);
    Stmt s(c,
           "INSERT INTO settings (key, value_json, updated_at, dirty) VALUES ('prefs', ?1, ?2, 0) "
           "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, "
           "updated_at = excluded.updated_at, dirty = 0");
    s.bind(1, text).bind(2, rfc3339_from_ms(remote_ms)).run();
    return true;
  });
}

}  // namespace skarvel::persistence
