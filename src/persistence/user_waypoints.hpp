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

/// The JSON form: id, name, lat, lng, note, createdAt, updatedAt.
[[nodiscard]] bj::value user_waypoint_to_json(const UserWaypoint& w);

/// Every waypoint, by name (ASCII case folded). Throws CommandError.
[[nodiscard]] bj::array get_user_waypoints(AppDb& db);

/// Inserts or updates; created_at is kept from the first insert. Throws CommandError.
void put_user_waypoint(AppDb& db, UserWaypoint w);

}  // namespace skarvel::persistence
