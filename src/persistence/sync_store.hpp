// The synchronisation bookkeeping of the store: dirty rows and their readers, marking rows
// clean after a push, tombstones, the sync_state key/value pairs, the signed-in account row
// (its tokens sealed at rest) and the sign-out wipe. Every operation takes the lock once and
// throws CommandError with the store's usual texts.
#pragma once
#include "persistence/db.hpp"
#include "persistence/tombstones.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::persistence {

/// The five synchronised tables; every table name in SQL comes from this enumeration.
enum class SyncTable { Navigations, AircraftProfiles, UserWaypoints, FlightTracks, Settings };

/// One row as it was read for a push: its key (`key` for settings, `id` otherwise) and its
/// stored `updated_at` text, which identifies that version of the row.
struct RowVersion {
  std::string key;
  std::string updated_at;
};

struct SyncNavigationRow {
  std::string id, name, nav_date;
  std::int64_t sort_order = 0;
  bj::value doc;
  std::int64_t updated_at_ms = 0;
  std::string updated_at;  // the stored text (for mark_rows_clean)
};

struct SyncDocumentRow {
  std::string id, name;
  bj::value doc;
  std::int64_t updated_at_ms = 0;
  std::string updated_at;
};

struct SyncFlightTrackRow {
  std::string id, name;
  bj::value doc;
  std::int64_t started_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::string updated_at;
};

struct SyncSettingRow {
  std::string key;
  bj::value value;
  std::int64_t updated_at_ms = 0;
  std::string updated_at;
};

/// The signed-in account. The tokens are clear here; the row holds them sealed.
struct AuthState {
  std::string user_id;
  std::optional<std::string> email;
  std::string access_token;
  std::string refresh_token;
  std::int64_t jwt_exp_ms = 0;
  std::optional<std::string> role;
  std::optional<std::string> jwks_json;
  std::int64_t jwks_fetched_at_ms = 0;
};

/// Clears `dirty` on each listed row whose `updated_at` is still the listed one: a row written
/// again since it was read keeps its flag. An empty list succeeds without the lock. Stops at the
/// first failure, keeping the rows cleared before it.
void mark_rows_clean(AppDb& db, SyncTable table, const std::vector<RowVersion>& rows);

/// Rows of the table whose `dirty` is 1.
[[nodiscard]] std::uint64_t count_dirty_rows(AppDb& db, SyncTable table);

/// At most `limit` dirty rows, oldest `updated_at` text first (settings: the database's order).
/// An `updated_at` that is not RFC 3339 logs "[sync] date illisible « {} », version locale
/// privilégiée" and reads as the current time.
[[nodiscard]] std::vector<SyncNavigationRow> list_dirty_navigations(AppDb& db, std::int64_t limit);
[[nodiscard]] std::vector<SyncDocumentRow> list_dirty_aircraft_profiles(AppDb& db, std::int64_t limit);
[[nodiscard]] std::vector<SyncDocumentRow> list_dirty_user_waypoints(AppDb& db, std::int64_t limit);
[[nodiscard]] std::vector<SyncFlightTrackRow> list_dirty_flight_tracks(AppDb& db, std::int64_t limit);
[[nodiscard]] std::vector<SyncSettingRow> list_dirty_settings(AppDb& db, std::int64_t limit);

/// At most `limit` tombstones, oldest deletion first.
[[nodiscard]] std::vector<Tombstone> list_tombstones(AppDb& db, std::int64_t limit);
/// Removes each listed tombstone that still carries the listed deletion time: a deletion
/// recorded again since it was listed stays. An empty list succeeds without the lock.
void delete_tombstone(AppDb& db, const std::vector<Tombstone>& tombstones);

[[nodiscard]] std::optional<std::string> read_sync_state(AppDb& db, std::string_view key);
void write_sync_state(AppDb& db, std::string_view key, std::string_view value);

/// The account row, or nothing. Tokens that the store's box cannot open (a key file lost or a
/// database copied from another user) read as empty texts, which verify nowhere.
[[nodiscard]] std::optional<AuthState> read_auth_state(AppDb& db);
/// Writes row 1, the two tokens sealed.
void upsert_auth_state(AppDb& db, const AuthState& state);
/// Replaces only the two tokens (sealed) of the existing row; nothing without a row.
void replace_auth_tokens(AppDb& db, std::string_view access_token, std::string_view refresh_token);
void delete_auth_state(AppDb& db);

/// Deletes every navigation, aircraft profile, user waypoint, flight track, setting,
/// tombstone and sync_state pair in one transaction: on failure nothing is deleted.
/// auth_state and cache_entries are not touched.
void wipe_account_data(AppDb& db);

/// The ten preference keys that travel between installations.
inline constexpr std::array<std::string_view, 10> kSyncedPrefKeys = {
    "aspFilters",     "aptFilters",   "aptFilterLogicVersion", "routeHeadingMode", "routeSnapEnabled",
    "routeVisible",   "drawingsVisible", "vacAutoDisplay",     "language",         "selectedAircraftProfileId"};

/// The members of `prefs` whose keys are among kSyncedPrefKeys (deep copies); an empty object
/// when `prefs` is not an object.
[[nodiscard]] bj::object synced_prefs_subset(const bj::value& prefs);

/// Local changes not yet pushed: dirty navigations and aircraft profiles (at most 200 each),
/// dirty user waypoints and flight tracks, 1 for a dirty `prefs` row with a shared key,
/// tombstones (at most 200). A read that fails counts 0. noexcept.
[[nodiscard]] std::uint64_t count_pending_changes(AppDb& db) noexcept;

/// A signed 64-bit decimal integer: optional "+" or "-", then digits only. noexcept.
[[nodiscard]] std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

}  // namespace skarvel::persistence
