// Writing the account's versions of documents into the store (pulled records and the winners
// of push conflicts). Each applier takes the lock once, asks the conflict guard whether the
// local row holds a newer unpushed change, and otherwise writes the remote version clean.
// Each answers whether it changed the store; errors throw CommandError.
#pragma once
#include "persistence/sync_store.hpp"
#include "persistence/user_waypoints.hpp"

namespace skarvel::persistence {

/// The table and key column a guard may look at (fixed list: never outside text).
enum class GuardTable { Navigations, AircraftProfiles, UserWaypoints, FlightTracks, Settings };

/// True when the local row exists, is dirty and its `updated_at` is later than `remote_ms`
/// (an unreadable local time counts as now). Runs on the caller's locked connection.
[[nodiscard]] bool local_row_is_newer(DbConn& c, GuardTable table, std::string_view key, std::int64_t remote_ms);

[[nodiscard]] bool apply_remote_navigation(AppDb& db, const SyncNavigationRow& row);
[[nodiscard]] bool apply_remote_aircraft_profile(AppDb& db, std::string_view id, const bj::value& doc,
                                                 std::int64_t remote_ms);
[[nodiscard]] bool apply_remote_user_waypoint(AppDb& db, const UserWaypoint& w);
[[nodiscard]] bool apply_remote_flight_track(AppDb& db, const SyncFlightTrackRow& row);
/// Deletes the row of a tombstone entity ("navigation", "aircraft", "waypoint", "track")
/// without recording a tombstone; false for any other entity, without the lock.
[[nodiscard]] bool apply_remote_deletion(AppDb& db, std::string_view entity, std::string_view id,
                                         std::int64_t deleted_at_ms);
/// Merges the shared preference keys of `value` (members outside kSyncedPrefKeys are
/// dropped) over the local `prefs` object; false when `value` or the stored object is not an
/// object, or the local row is newer.
[[nodiscard]] bool apply_remote_prefs(AppDb& db, const bj::value& value, std::int64_t remote_ms);

}  // namespace skarvel::persistence
