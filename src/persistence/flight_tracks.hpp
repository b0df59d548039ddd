// Flight tracks: the whole document, points included, and its summary without the points.
#pragma once
#include "persistence/db.hpp"

#include <string_view>

namespace skarvel::persistence {

inline constexpr const char* kTrackWithoutId = "trace sans identifiant";

/// Every summary, the latest start first. Throws CommandError.
[[nodiscard]] bj::array get_flight_tracks(AppDb& db);

/// The whole document, or null when there is none. Throws CommandError.
[[nodiscard]] bj::value get_flight_track(AppDb& db, std::string_view id);

/// Stores a track; its `id` must be a non-empty text. Throws CommandError.
void put_flight_track(AppDb& db, const bj::value& track);

/// Writes one row on the locked connection: the document gets `id`, `name` and `updatedAt`;
/// created_at is kept on update. Throws CommandError.
void upsert_flight_track_row(DbConn& c, std::string_view id, std::string_view name,
                             std::int64_t started_at_ms, std::string_view updated_at,
                             const bj::value& doc, int dirty);

}  // namespace skarvel::persistence
