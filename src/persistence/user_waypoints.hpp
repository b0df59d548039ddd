// User waypoints: a typed record stored column by column.
#pragma once
#include "persistence/db.hpp"

#include <string>

namespace skarvel::persistence {

struct UserWaypoint {
  std::string id, name;
  double lat = 0, lng = 0;
  std::string note;
  std::string created_at, updated_at;
};

/// Decodes an object (note optional, other keys ignored) or an array of the seven fields in
/// order. Throws std::runtime_error with the decoder's message ("missing field `id`",
/// "invalid type: null, expected a string", ...).
[[nodiscard]] UserWaypoint decode_user_waypoint(const bj::value& v);

/// Appends the JSON form, its members in the record's order: id, name, lat, lng, note,
/// createdAt, updatedAt. Throws std::domain_error for a coordinate that is not finite.
void append_user_waypoint(std::string& out, const UserWaypoint& w);

/// The answer of db_get_user_waypoints: the JSON array of every waypoint, by name (ASCII case
/// folded). Throws CommandError.
[[nodiscard]] std::string user_waypoints_text(AppDb& db);

/// Inserts or updates; created_at is kept from the first insert. Throws CommandError.
void put_user_waypoint(AppDb& db, UserWaypoint w);

}  // namespace skarvel::persistence
