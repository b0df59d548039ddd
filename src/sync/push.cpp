/*
 * Sends local changes in a single mutation built from one snapshot of the store. The snapshot, a
 * Batches, lives through the network call because it is used twice: push_args turns it into the
 * request, and afterwards versions takes from it the identity and update time of each row, so that
 * the marking applies to the versions that were read. Conflicts from the reply are applied between
 * the two. If anything throws before the marking, rows stay dirty and tombstones stay in place, so
 * a later push sends them again.
 */
#include "sync/push.hpp"

#include "account/session.hpp"
#include "persistence/sync_store.hpp"
#include "sync/appliers.hpp"

#include <boost/json.hpp>

namespace skarvel::sync {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using account::AccountError;
using persistence::RowVersion;
using persistence::SyncTable;

struct Batches {
  std::vector<persistence::SyncNavigationRow> navigations;
  std::vector<persistence::SyncDocumentRow> aircraft, waypoints;
  std::vector<persistence::SyncFlightTrackRow> tracks;
  std::vector<persistence::SyncSettingRow> settings;
  std::vector<persistence::Tombstone> tombstones;

  bool empty() const {
    return navigations.empty() && aircraft.empty() && waypoints.empty() && tracks.empty() && settings.empty() &&
           tombstones.empty();
  }
};

Batches read_batches(AppDb& db) {
  return store_step([&] {
    Batches b;
    // Each list is capped, so a larger backlog takes several pushes: with 450 dirty navigations,
    // this push takes 200 and the rest stay dirty.
    b.navigations = persistence::list_dirty_navigations(db, kPushBatch);
    b.aircraft = persistence::list_dirty_aircraft_profiles(db, kPushBatch);
    b.waypoints = persistence::list_dirty_user_waypoints(db, kPushBatch);
    b.tracks = persistence::list_dirty_flight_tracks(db, kPushTrackBatch);
    b.settings = persistence::list_dirty_settings(db, kPushBatch);
    b.tombstones = persistence::list_tombstones(db, kPushBatch);
    return b;
  });
}

bj::array document_records(const std::vector<persistence::SyncDocumentRow>& rows, std::string_view id_key) {
  bj::array out;
  for (const auto& r : rows)
    out.push_back(bj::object{{id_key, r.id}, {"name", r.name}, {"doc", r.doc}, {"updatedAt", r.updated_at_ms}});
  return out;
}

bj::object push_args(const Batches& b) {
  bj::array navigations;
  for (const auto& r : b.navigations)
    navigations.push_back(bj::object{{"navId", r.id},
                                     {"name", r.name},
                                     {"navDate", r.nav_date},
                                     {"sortOrder", r.sort_order},
                                     {"doc", r.doc},
                                     {"updatedAt", r.updated_at_ms}});
  bj::array tracks;
  for (const auto& r : b.tracks)
    tracks.push_back(bj::object{{"trackId", r.id},
                                {"name", r.name},
                                {"startedAt", r.started_at_ms},
                                {"doc", r.doc},
                                {"updatedAt", r.updated_at_ms}});
  bj::array settings;
  for (const auto& r : b.settings) {
    if (r.key != "prefs") continue;  // other settings stay on this installation
    // Only the shared part of the preferences is sent, under a key of its own; when it is empty,
    // no record goes out.
    bj::object shared = persistence::synced_prefs_subset(r.value);
    if (!shared.empty())
      settings.push_back(
          bj::object{{"key", "prefs.shared"}, {"value", std::move(shared)}, {"updatedAt", r.updated_at_ms}});
  }
  bj::array deletions;
  for (const auto& t : b.tombstones)
    deletions.push_back(bj::object{{"entity", t.entity}, {"id", t.entity_id}, {"deletedAt", t.deleted_at_ms}});
  bj::object args;
  args["navigations"] = std::move(navigations);
  args["aircraft"] = document_records(b.aircraft, "profileId");
  args["waypoints"] = document_records(b.waypoints, "waypointId");
  args["tracks"] = std::move(tracks);
  args["settings"] = std::move(settings);
  args["deletions"] = std::move(deletions);
  return args;
}

template <class Row>
std::vector<RowVersion> versions(const std::vector<Row>& rows) {
  std::vector<RowVersion> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // Settings rows are identified by key, the others by id. The branch not taken is discarded at
    // compile time, so a row type needs only one of the two members.
    if constexpr (requires { r.key; }) out.push_back({r.key, r.updated_at});
    else out.push_back({r.id, r.updated_at});
  }
  return out;
}

}  // namespace

asio::awaitable<void> sync_push(const account::BackendEnv& env, AppDb& db, PushCounters& counters) {
  const Batches b = read_batches(db);
  if (b.empty()) co_return;
  const bj::object args = push_args(b);
  // Taken from the request, since b.settings also holds rows that push_args leaves out.
  const std::size_t settings_sent = args.at("settings").as_array().size();

  const bj::value reply = co_await account::authorized_backend_call(env, db, "mutation", "sync:push", args);

  // A reply of another shape counts as having no conflicts. Applying comes before the marking
  // below, so a conflict that throws leaves the pushed rows dirty.
  if (const bj::object* o = reply.if_object())
    if (const bj::value* conflicts = o->if_contains("conflicts"); conflicts && conflicts->is_array())
      for (const bj::value& element : conflicts->get_array())
        if (apply_conflict(db, element)) ++counters.conflicts;

  store_step([&] {
    persistence::mark_rows_clean(db, SyncTable::Navigations, versions(b.navigations));
    persistence::mark_rows_clean(db, SyncTable::AircraftProfiles, versions(b.aircraft));
    persistence::mark_rows_clean(db, SyncTable::UserWaypoints, versions(b.waypoints));
    persistence::mark_rows_clean(db, SyncTable::FlightTracks, versions(b.tracks));
    // Settings that push_args left out are marked too; otherwise each push would list them as
    // dirty again.
    persistence::mark_rows_clean(db, SyncTable::Settings, versions(b.settings));
    persistence::delete_tombstone(db, b.tombstones);
    return 0;
  });

  // Added only once the marking has succeeded. With 3 navigations, 2 settings of which 1 was sent,
  // and 1 tombstone, pushed grows by 4 and deletions_sent by 1.
  counters.pushed += b.navigations.size() + b.aircraft.size() + b.waypoints.size() + b.tracks.size() + settings_sent;
  counters.deletions_sent += b.tombstones.size();
}

}  // namespace skarvel::sync
