/*
 * Moves user waypoints between their JSON form and their table columns. Incoming values are
 * decoded strictly into a UserWaypoint, which put_user_waypoint stores after filling in blank
 * times; reading goes straight from the rows to JSON text, without building a document tree. Field
 * numbers 0 to 6 tie the decoder together: array positions, kKeys and read_field must all keep the
 * same order.
 */
#include "persistence/user_waypoints.hpp"

#include "core/json.hpp"
#include "persistence/time_text.hpp"

#include <cmath>
#include <stdexcept>

namespace skarvel::persistence {
namespace {

constexpr const char* kRecord = "struct UserWaypoint";
constexpr std::size_t kFieldCount = 7;

[[noreturn]] void invalid_type(const bj::value& v, const char* expected) {
  throw std::runtime_error("invalid type: " + json::describe(v) + ", expected " + expected);
}

std::string as_text(const bj::value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return std::string(v.get_string());
}

// Integer literals are accepted as well, so a latitude sent as 48 reads as 48.0.
double as_f64(const bj::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (!v.is_double()) invalid_type(v, "f64");
  // The reader turns out-of-range literals such as 1e400 into infinities, which no JSON
  // answer could carry back: refuse them here rather than store an unreadable row.
  const double d = v.get_double();
  if (!std::isfinite(d))
    throw std::runtime_error(std::string("invalid value: floating point `") + (d > 0 ? "inf" : "-inf") +
                             "`, expected f64");
  return d;
}

// Field i of the record, in declaration order, read from `v`.
void read_field(UserWaypoint& w, std::size_t i, const bj::value& v) {
  switch (i) {
    case 0: w.id = as_text(v); break;
    case 1: w.name = as_text(v); break;
    case 2: w.lat = as_f64(v); break;
    case 3: w.lng = as_f64(v); break;
    case 4: w.note = as_text(v); break;
    case 5: w.created_at = as_text(v); break;
    case 6: w.updated_at = as_text(v); break;
  }
}

constexpr std::string_view kKeys[kFieldCount] = {"id", "name", "lat", "lng", "note", "createdAt", "updatedAt"};

}  // namespace

UserWaypoint decode_user_waypoint(const bj::value& v) {
  UserWaypoint w;
  if (v.is_array()) {
    const bj::array& a = v.get_array();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      // Checked as each field is reached, so a wrong type in an early element is reported before a
      // short length. Excess elements are reported only after all seven have been read.
      if (i >= a.size())
        throw std::runtime_error("invalid length " + std::to_string(a.size()) + ", expected " +
                                 kRecord + " with 7 elements");
      read_field(w, i, a[i]);
    }
    if (a.size() > kFieldCount)
      throw std::runtime_error("invalid length " + std::to_string(a.size()) +
                               ", expected fewer elements in array");
    return w;
  }
  if (!v.is_object()) invalid_type(v, kRecord);

  // Members in their order; unknown keys ignored; then the first missing required field.
  bool seen[kFieldCount] = {};
  for (const auto& kv : v.get_object()) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kv.key() == kKeys[i]) {
        read_field(w, i, kv.value());
        seen[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Field 4 is the note, the only optional one: left out, it stays empty. A note that is present
    // must still be a string, so null is refused by as_text.
    if (!seen[i] && i != 4) throw std::runtime_error("missing field `" + std::string(kKeys[i]) + "`");
  }
  return w;
}

// When append_number throws, `out` keeps the part already appended, so the caller has to discard
// it.
void append_user_waypoint(std::string& out, const UserWaypoint& w) {
  // The record's own order, not the sorted keys of documents.
  out += "{\"id\":";
  json::append_string(out, w.id);
  out += ",\"name\":";
  json::append_string(out, w.name);
  out += ",\"lat\":";
  json::append_number(out, w.lat);
  out += ",\"lng\":";
  json::append_number(out, w.lng);
  out += ",\"note\":";
  json::append_string(out, w.note);
  out += ",\"createdAt\":";
  json::append_string(out, w.created_at);
  out += ",\"updatedAt\":";
  json::append_string(out, w.updated_at);
  out.push_back('}');
}

std::string user_waypoints_text(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c,
           "SELECT id, name, lat, lng, note, created_at, updated_at FROM user_waypoints "
           "ORDER BY name COLLATE NOCASE ASC");
    std::string out = "[";
    while (s.step()) {
      // `out` starts as "[", so a size above 1 means that a waypoint is already there and a comma
      // is due.
      if (out.size() > 1) out.push_back(',');
      const UserWaypoint w{s.text(0), s.text(1), s.real(2), s.real(3), s.text(4), s.text(5), s.text(6)};
      try {
        append_user_waypoint(out, w);
      } catch (const std::domain_error& e) {  // a coordinate stored as an infinity
        // One such row fails the whole answer; the partial text is local and goes with the
        // exception.
        throw CommandError(e.what());
      }
    }
    out.push_back(']');
    return out;
  });
}

void put_user_waypoint(AppDb& db, UserWaypoint w) {
  // One reading of the clock serves both fields, so a new waypoint with two blank times gets equal
  // ones. Times that are not blank are stored as given.
  const std::string now = rfc3339_text(db.now());
  if (is_blank(w.created_at)) w.created_at = now;
  if (is_blank(w.updated_at)) w.updated_at = now;
  with_db(db, [&](DbConn& c) {
    // On conflict created_at is left out of the update, which keeps the first one, and dirty is
    // set to 1 so that the change is listed for the next push. A fresh insert leaves dirty to the
    // column's default.
    Stmt s(c,
           "INSERT INTO user_waypoints (id, name, lat, lng, note, created_at, updated_at) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
           "name = excluded.name, lat = excluded.lat, lng = excluded.lng, note = excluded.note, "
           "updated_at = excluded.updated_at, dirty = 1");
    s.bind(1, w.id).bind(2, w.name).bind(3, w.lat).bind(4, w.lng).bind(5, w.note)
        .bind(6, w.created_at).bind(7, w.updated_at).run();
  });
}

}  // namespace skarvel::persistence
