// Received records through the appliers: which are used, skipped or deleted, and what the
// store then holds.
#include "core/secret_box.hpp"
#include "persistence/time_text.hpp"
#include "account/account_error.hpp"
#include "sync/appliers.hpp"
#include "tests/native/persistence/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace skarvel::test {
namespace {

using namespace sync;

// Covers the reading of a number from a received record, where a bad value must not raise an
// error: an absent key, null, a string or a boolean gives 0. Out-of-range numbers stop at the ends
// of int64, since converting such a double directly would be undefined behaviour.
TEST(RecordNumber, RoundsHalfAwayAndSaturates) {
  struct Case {
    const char* json;
    std::int64_t expected;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, so it is a valid JSON integer that
  // still does not fit int64 and is clamped. -9223372036854775808 is the lowest int64 and fits
  // exactly.
  const Case cases[] = {
      {R"({"v":2.5})", 3},          {R"({"v":-2.5})", -3},       {R"({"v":41.5})", 42},
      {R"({"v":7})", 7},            {R"({"v":"5"})", 0},         {R"({"v":null})", 0},
      {R"({})", 0},                 {R"({"v":true})", 0},        {R"({"v":1e300})", INT64_MAX},
      {R"({"v":-1e300})", INT64_MIN}, {R"({"v":18446744073709551615})", INT64_MAX},
      {R"({"v":-9223372036854775808})", INT64_MIN},
  };
  for (const Case& c : cases) {
    const bj::value v = json::parse(c.json);
    // if_contains returns a null pointer when the key is absent, so the {} case also checks that
    // record_number accepts null.
    EXPECT_EQ(record_number(v.as_object().if_contains("v")), c.expected) << c.json;
  }
}

// Each case: local rows made first, one record given to an applier, what it answers, what
// the store holds after (one query) and a line expected on standard error.
TEST(PulledRecords, UsedSkippedOrDeleted) {
  using Apply = bool (*)(AppDb&, const bj::value&);
  struct Case {
    const char* name;
    const char* seed;  // SQL run before (may be empty)
    Apply apply;
    const char* record;
    // What the applier returns: true when the record changed the store, false when it was skipped
    // or lost to the local row.
    bool applied;
    // Must yield a single value. Columns are joined with ||, so "Vol3{"id":"n"}0" reads as name,
    // sort order, document and dirty flag.
    const char* query;
    const char* expected;
    // A fragment to find in standard error. Left empty, nothing is checked, so an unexpected line
    // would not fail the case.
    const char* log = "";
  };
  // Left open after the last comma so that the dirty flag can be appended for the two variants
  // below.
  const char* nav_row = "INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at, dirty) "
                        "VALUES ('n', 'local', '', 0, '{}', '2023-11-14T22:13:20.000+00:00', ";
  // The cases keep only c_str() pointers into these strings, so both must stay alive and unchanged
  // until the loop ends.
  const std::string clean_nav = std::string(nav_row) + "0)";
  const std::string dirty_nav = std::string(nav_row) + "1)";  // 1 700 000 000 000 ms
  // uiScale stands for a preference that stays local and language for one that is shared. The keys
  // are seeded in the opposite order to the merged result, and the comparison is textual, so key
  // order matters in the expected values.
  const char* prefs = "INSERT INTO settings (key, value_json, updated_at, dirty) VALUES "
                      "('prefs', '{\"uiScale\":2,\"language\":\"fr\"}', '2023-11-14T22:13:20.000+00:00', 0)";
  // Times decide only against a dirty row. At 1699999999999 a deletion is 1 ms older than the
  // local edit and loses, while an update at 1700000000000 is equal and wins. A clean row gives
  // way even to deletedAt 5. A record without an object as doc never replaces a stored navigation,
  // however new it is, but a deletion needs no doc. Rows written from a record end with dirty 0,
  // and a deletion leaves no tombstone, so neither is marked as a local change.
  const Case cases[] = {
      {"navigation without id is skipped", "", apply_pulled_navigation, R"({"navId":"","doc":{"a":1}})", false,
       "SELECT COUNT(*) FROM navigations", "0"},
      {"navigation stored with its rounded order", "", apply_pulled_navigation,
       R"({"navId":"n","name":"Vol","sortOrder":2.5,"doc":{"id":"n"},"updatedAt":1000})", true,
       "SELECT name || sort_order || data_json || dirty FROM navigations", R"(Vol3{"id":"n"}0)"},
      {"navigation without doc is skipped with a line, the local route stays", clean_nav.c_str(),
       apply_pulled_navigation, R"({"navId":"n","name":"remote","updatedAt":1800000000000})", false,
       "SELECT name || data_json || dirty FROM navigations", "local{}0",
       "[sync] navigation n illisible: document non objet"},
      {"navigation without doc and no local row inserts nothing", "", apply_pulled_navigation,
       R"({"navId":"n","name":"remote","updatedAt":1000})", false, "SELECT COUNT(*) FROM navigations", "0",
       "[sync] navigation n illisible: document non objet"},
      {"deletedAt null is no deletion", "", apply_pulled_navigation, R"({"navId":"n","deletedAt":null,"doc":{}})",
       true, "SELECT COUNT(*) FROM navigations", "1"},
      {"deletedAt with a doc deletes, no tombstone", clean_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","deletedAt":5,"doc":{"x":1}})", true,
       "SELECT (SELECT COUNT(*) FROM navigations) || (SELECT COUNT(*) FROM sync_tombstones)", "00"},
      {"deletion of a missing row changes nothing", "", apply_pulled_navigation, R"({"navId":"x","deletedAt":5})",
       false, "SELECT COUNT(*) FROM navigations", "0"},
      {"deletion older than a dirty local edit keeps the row", dirty_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","deletedAt":1699999999999})", false, "SELECT name || dirty FROM navigations", "local1"},
      {"a string updatedAt reads 0: the dirty row wins", dirty_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":{},"updatedAt":"1800000000000"})", false,
       "SELECT name FROM navigations", "local"},
      {"equal times: the remote replaces the dirty row", dirty_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":{},"updatedAt":1700000000000})", true,
       "SELECT name || dirty FROM navigations", "remote0"},
      {"navigation doc as a string is skipped with a line, the local route stays", clean_nav.c_str(),
       apply_pulled_navigation, R"({"navId":"n","name":"remote","doc":"LFPN","updatedAt":1800000000000})", false,
       "SELECT name || data_json || dirty FROM navigations", "local{}0",
       "[sync] navigation n illisible: document non objet"},
      {"navigation doc null is skipped with a line", clean_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":null,"updatedAt":1800000000000})", false,
       "SELECT name || data_json FROM navigations", "local{}", "[sync] navigation n illisible: document non objet"},
      {"navigation doc as an array is skipped with a line", clean_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":[{"id":"n"}],"updatedAt":1800000000000})", false,
       "SELECT name || data_json FROM navigations", "local{}", "[sync] navigation n illisible: document non objet"},
      {"navigation doc as a number is skipped with a line", clean_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":0,"updatedAt":1800000000000})", false,
       "SELECT name || data_json FROM navigations", "local{}", "[sync] navigation n illisible: document non objet"},
      {"navigation doc as an object replaces the clean row", clean_nav.c_str(), apply_pulled_navigation,
       R"({"navId":"n","name":"remote","doc":{"id":"n"},"updatedAt":1800000000000})", true,
       "SELECT name || data_json FROM navigations", R"(remote{"id":"n"})"},
      {"aircraft doc as a string is skipped with a line", "", apply_pulled_aircraft,
       R"({"profileId":"p","doc":"F-GABC"})", false, "SELECT COUNT(*) FROM aircraft_profiles", "0",
       "[sync] profil avion p illisible: document non objet"},
      {"aircraft without doc is skipped", "", apply_pulled_aircraft, R"({"profileId":"p"})", false,
       "SELECT COUNT(*) FROM aircraft_profiles", "0"},
      {"aircraft stored under the record's id", "", apply_pulled_aircraft,
       R"({"profileId":"p","doc":{"id":"other","name":"DR400"},"updatedAt":1000})", true,
       "SELECT id || name || dirty FROM aircraft_profiles", "pDR4000"},
      {"waypoint as an array", "", apply_pulled_waypoint,
       R"({"waypointId":"w","doc":["w","Château",45.5,1.25,"piste","2024-01-01T00:00:00Z","2024-01-02T00:00:00Z"]})",
       true, "SELECT name || lat || note || dirty FROM user_waypoints", "Château45.5piste0"},
      {"waypoint with a missing field is skipped with a line", "", apply_pulled_waypoint,
       R"({"waypointId":"w","doc":{"id":"w","name":"X","lat":1}})", false, "SELECT COUNT(*) FROM user_waypoints", "0",
       "[sync] point personnel w illisible: "},
      {"waypoint whose doc names another id is skipped", "", apply_pulled_waypoint,
       R"({"waypointId":"w","doc":{"id":"victim","name":"X","lat":1,"lng":2,"createdAt":"","updatedAt":""}})", false,
       "SELECT COUNT(*) FROM user_waypoints", "0", "[sync] point personnel w illisible: "},
      {"track doc not an object is skipped with a line", "", apply_pulled_track, R"({"trackId":"t","doc":[1]})",
       false, "SELECT COUNT(*) FROM flight_tracks", "0", "[sync] vol enregistré t illisible: document non objet"},
      {"track stored", "", apply_pulled_track,
       R"({"trackId":"t","name":"LFPN-LFPT","startedAt":500,"doc":{"id":"t","points":[]},"updatedAt":1000})", true,
       "SELECT name || started_at_ms || dirty FROM flight_tracks", "LFPN-LFPT5000"},
      {"prefs key (not prefs.shared) changes nothing", prefs, apply_pulled_setting,
       R"({"key":"prefs","value":{"language":"en"}})", false, "SELECT value_json FROM settings",
       R"({"uiScale":2,"language":"fr"})"},
      {"prefs.shared with deletedAt changes nothing", prefs, apply_pulled_setting,
       R"({"key":"prefs.shared","value":{"language":"en"},"deletedAt":1})", false,
       "SELECT value_json FROM settings", R"({"uiScale":2,"language":"fr"})"},
      {"only shared keys reach the local preferences", prefs, apply_pulled_setting,
       R"({"key":"prefs.shared","value":{"language":"en","uiScale":9,"lastNavId":"x"},"updatedAt":1700000000001})",
       true, "SELECT value_json || dirty FROM settings", R"({"language":"en","uiScale":2}0)"},
      {"conflict entity settings (plural) is ignored", prefs, apply_conflict,
       R"({"entity":"settings","winner":{"key":"prefs.shared","value":{"language":"en"}}})", false,
       "SELECT value_json FROM settings", R"({"uiScale":2,"language":"fr"})"},
      {"conflict entity setting goes to the preferences", prefs, apply_conflict,
       R"({"entity":"setting","winner":{"key":"prefs.shared","value":{"language":"en"},"updatedAt":1700000000001}})",
       true, "SELECT value_json FROM settings", R"({"language":"en","uiScale":2})"},
      {"conflict without winner", "", apply_conflict, R"({"entity":"navigation"})", false,
       "SELECT COUNT(*) FROM navigations", "0"},
      {"conflict navigation winner", "", apply_conflict, R"({"entity":"navigation","winner":{"navId":"n","doc":{}}})", true,
       "SELECT COUNT(*) FROM navigations", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so rows left by one cannot affect the next.
    Store s;
    if (*c.seed) s.exec(c.seed);
    // Capture begins after the seed, so only what the applier writes is collected. It has to be
    // ended before the next round, as only one capture of the stream can be active.
    testing::internal::CaptureStderr();
    const bool applied = c.apply(*s.db, json::parse(c.record));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(applied, c.applied);
    // Checked for refused records too, which shows that a false answer left the local row as it
    // was.
    EXPECT_EQ(s.one(c.query), c.expected);
    // Searches for a part of the text: some expected lines stop after "illisible: " and leave the
    // wording of the reason open.
    if (*c.log) EXPECT_NE(err.find(c.log), std::string::npos) << err;
  }
}

// A bad record is skipped, but unreadable local data is an error: the caller gets an exception
// rather than false, so the two cannot be confused.
TEST(PulledRecords, StoreFailureIsAServerError) {
  Store s;
  // The stored preferences are cut-off JSON, so the shared keys have nothing valid to be merged
  // into.
  s.exec("INSERT INTO settings (key, value_json, updated_at, dirty) VALUES ('prefs', '{broken', '', 0)");
  try {
    (void)apply_pulled_setting(*s.db, json::parse(R"({"key":"prefs.shared","value":{"language":"en"}})"));
    // Reached only when the applier returns normally, which would otherwise let the test pass
    // without checking anything.
    ADD_FAILURE() << "no error";
  } catch (const account::AccountError& e) {
    // The code is fixed because callers can branch on it; the message only has to be present.
    EXPECT_EQ(e.code(), "server");
    EXPECT_FALSE(e.message().empty());
  }
}

}  // namespace
}  // namespace skarvel::test
