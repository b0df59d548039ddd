/*
 * Checks received JSON records and writes them to the local store. The entity appliers share one
 * path: read the identifier, send a record marked as deleted to remote_deletion, otherwise check
 * the document and pass it to a persistence call whose result becomes the answer. Settings accept
 * one key and no deletion. apply_conflict unwraps the winner and calls the same appliers, so a
 * conflict follows the same rules as a pull.
 */
#include "sync/appliers.hpp"

#include "account/account_error.hpp"
#include "core/log.hpp"
#include "persistence/remote_apply.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::sync {
namespace {

using account::AccountError;

// Null when the record is not an object or lacks the key, so callers need not test the record
// first. A key holding JSON null still gives a pointer.
const bj::value* field(const bj::value& record, std::string_view key) {
  const bj::object* o = record.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// The record's identifier when it is a non-empty text.
std::optional<std::string> identifier(const bj::value& record, std::string_view key) {
  const bj::value* v = field(record, key);
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

// A missing name or date does not reject the record; it is stored as empty text.
std::string text_or_empty(const bj::value& record, std::string_view key) {
  const bj::value* v = field(record, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Only a number marks a deletion: null or text leaves the record live, while 0 does count, since
// callers test the pointer and not the value.
const bj::value* deleted_at(const bj::value& record) {
  const bj::value* v = field(record, "deletedAt");
  return v && v->is_number() ? v : nullptr;
}

bool remote_deletion(AppDb& db, std::string_view entity, const std::string& id, const bj::value* when) {
  return store_step([&] { return persistence::apply_remote_deletion(db, entity, id, record_number(when)); });
}

}  // namespace

std::int64_t record_number(const bj::value* v) noexcept {
  if (!v || !v->is_number()) return 0;
  // Integers also pass through double, exact up to 2^53: 9007199254740993 becomes
  // 9007199254740992.
  const double d = v->is_double() ? v->get_double() : v->is_int64() ? static_cast<double>(v->get_int64())
                                                                     : static_cast<double>(v->get_uint64());
  if (!std::isfinite(d)) return 0;
  const double r = std::round(d);  // half away from zero
  // As a double this literal is 2^63, the first value past the range. Both ends are tested before
  // the cast, because converting an out-of-range double to an integer is undefined.
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

bool apply_pulled_navigation(AppDb& db, const bj::value& record) {
  const auto id = identifier(record, "navId");
  if (!id) return false;
  // Tested before the document, so a deletion needs no "doc".
  if (const bj::value* when = deleted_at(record)) return remote_deletion(db, "navigation", *id, when);
  const bj::value* doc = field(record, "doc");
  // A missing document, or one that is not an object, would replace the pilot's route with
  // nothing readable: the local navigation stays.
  if (!doc || !doc->is_object()) {
    log_err("[sync] navigation " + log_escape(*id) + " illisible: document non objet");
    return false;
  }
  persistence::SyncNavigationRow row;
  row.id = *id;
  row.name = text_or_empty(record, "name");
  row.nav_date = text_or_empty(record, "navDate");
  row.sort_order = record_number(field(record, "sortOrder"));
  row.doc = *doc;
  row.updated_at_ms = record_number(field(record, "updatedAt"));
  return store_step([&] { return persistence::apply_remote_navigation(db, row); });
}

bool apply_pulled_aircraft(AppDb& db, const bj::value& record) {
  const auto id = identifier(record, "profileId");
  if (!id) return false;
  if (const bj::value* when = deleted_at(record)) return remote_deletion(db, "aircraft", *id, when);
  const bj::value* doc = field(record, "doc");
  // An absent document is skipped silently; the log line is for one of the wrong type.
  if (!doc) return false;
  if (!doc->is_object()) {
    log_err("[sync] profil avion " + log_escape(*id) + " illisible: document non objet");
    return false;
  }
  // Gives 0 when "updatedAt" is missing, and the store receives that as the record's time.
  const std::int64_t remote = record_number(field(record, "updatedAt"));
  return store_step([&] { return persistence::apply_remote_aircraft_profile(db, *id, *doc, remote); });
}

bool apply_pulled_waypoint(AppDb& db, const bj::value& record) {
  const auto id = identifier(record, "waypointId");
  if (!id) return false;
  if (const bj::value* when = deleted_at(record)) return remote_deletion(db, "waypoint", *id, when);
  const bj::value* doc = field(record, "doc");
  if (!doc) return false;
  persistence::UserWaypoint w;
  // Covers the decoding alone: a bad document is logged and skipped, while a store failure below
  // still reaches the caller through store_step.
  try {
    w = persistence::decode_user_waypoint(*doc);
  } catch (const std::exception& e) {
    log_err("[sync] point personnel " + log_escape(*id) + " illisible: " + log_escape(e.what()));
    return false;
  }
  // The row written is the document's own: one that names another waypoint would overwrite it.
  if (w.id != *id) {
    log_err("[sync] point personnel " + log_escape(*id) + " illisible: le document porte l'identifiant " +
            log_escape(w.id));
    return false;
  }
  // Only the decoded document goes to the store; the record's own "updatedAt" is not read for
  // waypoints.
  return store_step([&] { return persistence::apply_remote_user_waypoint(db, w); });
}

bool apply_pulled_track(AppDb& db, const bj::value& record) {
  const auto id = identifier(record, "trackId");
  if (!id) return false;
  if (const bj::value* when = deleted_at(record)) return remote_deletion(db, "track", *id, when);
  const bj::value* doc = field(record, "doc");
  // Unlike an aircraft profile, a track with no document is logged too, not only one of the wrong
  // type.
  if (!doc || !doc->is_object()) {
    log_err("[sync] vol enregistré " + log_escape(*id) + " illisible: document non objet");
    return false;
  }
  persistence::SyncFlightTrackRow row;
  row.id = *id;
  row.name = text_or_empty(record, "name");
  row.started_at_ms = record_number(field(record, "startedAt"));
  row.doc = *doc;
  row.updated_at_ms = record_number(field(record, "updatedAt"));
  return store_step([&] { return persistence::apply_remote_flight_track(db, row); });
}

bool apply_pulled_setting(AppDb& db, const bj::value& record) {
  const bj::value* key = field(record, "key");
  if (!key || !key->is_string() || key->get_string() != "prefs.shared") return false;
  if (deleted_at(record)) return false;  // shared preferences are never deleted remotely
  const bj::value* value = field(record, "value");
  if (!value) return false;
  // The received value is reduced first, so the store is given only what synced_prefs_subset
  // returns.
  const bj::value shared = persistence::synced_prefs_subset(*value);
  const std::int64_t remote = record_number(field(record, "updatedAt"));
  return store_step([&] { return persistence::apply_remote_prefs(db, shared, remote); });
}

// A missing or non-text "entity" reads as empty, matches no branch and ends at the final false.
bool apply_conflict(AppDb& db, const bj::value& element) {
  const std::string entity = text_or_empty(element, "entity");
  const bj::value* winner = field(element, "winner");
  if (!winner) return false;
  if (entity == "navigation") return apply_pulled_navigation(db, *winner);
  if (entity == "aircraft") return apply_pulled_aircraft(db, *winner);
  if (entity == "waypoint") return apply_pulled_waypoint(db, *winner);
  if (entity == "track") return apply_pulled_track(db, *winner);
  if (entity == "setting") return apply_pulled_setting(db, *winner);
  return false;
}

}  // namespace skarvel::sync
