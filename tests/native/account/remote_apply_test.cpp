// The appliers of remote changes and their conflict guard.
#include "core/secret_box.hpp"
#include "persistence/remote_apply.hpp"
#include "persistence/time_text.hpp"
#include "tests/native/persistence/harness.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using namespace persistence;

// Applies changes received from the backend to the local tables and checks when a local edit wins.
// The db_put commands leave a row dirty, and a dirty row is replaced only by a remote change at
// least as recent as its own updated_at; a clean row is replaced whatever the date. The appliers
// return true when they wrote something, and the row is then clean, so it is not sent back. Each
// test gets its own store from this fixture.
struct Appliers : ::testing::Test {
  Store s;
  AppDb& db() { return *s.db; }
  // The rows differ only in id and time, so the time alone decides whether one is applied.
  SyncNavigationRow remote(const std::string& id, std::int64_t at) {
    return {id, "remote", "2024-06-01", 3, bj::object{{"id", id}, {"name", "remote"}}, at, ""};
  }
};

TEST_F(Appliers, NavigationConflictRule) {
  // No row: inserted clean.
  EXPECT_TRUE(apply_remote_navigation(db(), remote("n", 1000)));
  // Name and dirty flag are joined in one text: remote0 is the remote name with dirty 0, and
  // local1 further down is an unsent local edit.
  EXPECT_EQ(s.one("SELECT name || dirty FROM navigations"), "remote0");
  // Clean local row: overwritten by an older remote change.
  EXPECT_TRUE(apply_remote_navigation(db(), remote("n", 10)));
  // Dirty local row at T: a change at T applies, at T - 1 is skipped.
  (void)s.ok("db_put_navigation", R"({"nav":{"id":"n","name":"local"}})");
  // T is read back from the row, because the guard compares with that stored text and not with the
  // clock.
  const std::int64_t t = ms_from_rfc3339(s.one("SELECT updated_at FROM navigations")).value();
  EXPECT_FALSE(apply_remote_navigation(db(), remote("n", t - 1)));
  EXPECT_EQ(s.one("SELECT name || dirty FROM navigations"), "local1");
  EXPECT_TRUE(apply_remote_navigation(db(), remote("n", t)));
  EXPECT_EQ(s.one("SELECT name || dirty || '|' || updated_at FROM navigations"), "remote0|" + rfc3339_from_ms(t));
  // An unreadable local date counts as now: the local version wins, with a log line.
  (void)s.ok("db_put_navigation", R"({"nav":{"id":"n","name":"local"}})");
  s.exec("UPDATE navigations SET updated_at = 'bad'");
  testing::internal::CaptureStderr();
  // One millisecond before now is enough to lose, since the unreadable date counts as now.
  EXPECT_FALSE(apply_remote_navigation(db(), remote("n", s.now() - 1)));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("« bad »"), std::string::npos);
}

TEST_F(Appliers, AircraftProfileIdsAndDates) {
  const std::int64_t at = 1'700'000'000'000;
  // The id passed as argument wins over the one inside the JSON, and a blank updatedAt is replaced
  // by the time of the change, as is the missing createdAt.
  EXPECT_TRUE(apply_remote_aircraft_profile(db(), "p1", json::parse(R"({"id":"other","name":"F-ABCD","updatedAt":" "})"), at));
  EXPECT_EQ(s.one("SELECT id || '|' || name || '|' || created_at || '|' || updated_at || '|' || dirty FROM aircraft_profiles"),
            "p1|F-ABCD|" + rfc3339_from_ms(at) + "|" + rfc3339_from_ms(at) + "|0");
  EXPECT_TRUE(apply_remote_aircraft_profile(db(), "p1", json::parse(R"({"name":"F-WXYZ","createdAt":"2020-01-01T00:00:00Z"})"), at + 5));
  EXPECT_EQ(s.one("SELECT created_at FROM aircraft_profiles"), rfc3339_from_ms(at)) << "created_at keeps its local value";
}

TEST_F(Appliers, UserWaypointRemoteDates) {
  (void)s.ok("db_put_user_waypoint", R"({"waypoint":{"id":"w","name":"L","lat":1,"lng":2,)"
                                     R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"}})");
  // Its updated_at cannot be read and counts as 0, older than the dirty local row, so the first
  // attempt is skipped.
  UserWaypoint w{"w", "R", 3, 4, "", "2023-01-01T00:00:00Z", "not a date"};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(apply_remote_user_waypoint(db(), w)) << "an unreadable remote date counts as 0";
  (void)testing::internal::GetCapturedStderr();
  // Once the row is clean the dates no longer matter, and the same waypoint applies.
  s.exec("UPDATE user_waypoints SET dirty = 0");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_remote_user_waypoint(db(), w));
  (void)testing::internal::GetCapturedStderr();
  // The local created_at is kept, while the remote updated_at is stored as received even though it
  // cannot be read.
  EXPECT_EQ(s.one("SELECT name || '|' || created_at || '|' || updated_at FROM user_waypoints"),
            "R|2024-01-01T00:00:00Z|not a date");
}

TEST_F(Appliers, FlightTrackAndDeletions) {
  SyncFlightTrackRow t{"t1", "Vol", bj::object{{"points", bj::array{1, 2}}}, 50, 1000, ""};
  EXPECT_TRUE(apply_remote_flight_track(db(), t));
  EXPECT_EQ(s.one("SELECT dirty FROM flight_tracks"), "0");
  // There is no such row, so nothing is deleted and the result is false.
  EXPECT_FALSE(apply_remote_deletion(db(), "navigation", "none", 5));
  // Any attempt to take the lock would now fail, so a plain false shows that the entity name is
  // checked first. The flag is cleared before the next deletion, which needs the lock.
  db().impl().poisoned = true;
  EXPECT_FALSE(apply_remote_deletion(db(), "setting", "prefs", 5)) << "no lock taken for an unknown entity";
  db().impl().poisoned = false;
  EXPECT_TRUE(apply_remote_deletion(db(), "track", "t1", 2000));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM flight_tracks"), "0");
  // A deletion that came from the backend must leave no tombstone, or it would count as a pending
  // local change.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_tombstones"), "0");
}

TEST_F(Appliers, PrefsMergeOnlyTheSharedKeys) {
  (void)s.ok("db_put_setting", R"({"key":"prefs","value":{"uiScale":1.5,"language":"fr","aspFilters":{"x":1}}})");
  // Clears the local edit so that the conflict guard cannot skip the change below.
  s.exec("UPDATE settings SET dirty = 0");
  const std::int64_t at = 1'700'000'000'000;
  // language and aspFilters are shared and replaced whole, so x disappears rather than being
  // merged with y. uiScale keeps its local 1.5 and lastNavId is not added.
  EXPECT_TRUE(apply_remote_prefs(db(), json::parse(R"({"aspFilters":{"y":2},"language":"en","uiScale":9,"lastNavId":"n"})"), at));
  EXPECT_EQ(s.one("SELECT value_json || '|' || dirty || '|' || updated_at FROM settings"),
            R"({"aspFilters":{"y":2},"language":"en","uiScale":1.5}|0|)" + rfc3339_from_ms(at));
  EXPECT_FALSE(apply_remote_prefs(db(), json::parse("[1]"), at));
  // An empty remote object rewrites the local object unchanged, clean, with the remote time.
  EXPECT_TRUE(apply_remote_prefs(db(), bj::object(), at + 1));
  EXPECT_EQ(s.one("SELECT updated_at FROM settings"), rfc3339_from_ms(at + 1));
  // A stored value that is not an object is left alone.
  s.exec("UPDATE settings SET value_json = '[1]'");
  // Valid JSON of another type gives false, whereas text that is not JSON, as in the next step,
  // throws CommandError.
  EXPECT_FALSE(apply_remote_prefs(db(), bj::object{{"language", "de"}}, at + 2));
  s.exec("UPDATE settings SET value_json = 'nope'");
  EXPECT_THROW((void)apply_remote_prefs(db(), bj::object{{"language", "de"}}, at + 2), CommandError);
  // No local row: made from the shared subset.
  s.exec("DELETE FROM settings");
  // The filter also applies when the row is created: secret is not a shared key and is dropped.
  EXPECT_TRUE(apply_remote_prefs(db(), bj::object{{"language", "de"}, {"secret", 1}}, at));
  EXPECT_EQ(s.one("SELECT value_json FROM settings"), R"({"language":"de"})");
}

}  // namespace
}  // namespace skarvel::test
