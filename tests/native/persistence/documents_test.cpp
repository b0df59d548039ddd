// Aircraft profiles, user waypoints, flight tracks, settings, deletions with tombstones and
// the health check, through the dispatcher.
#include "harness.hpp"
#include "persistence/aircraft_profiles.hpp"
#include "persistence/tombstones.hpp"
#include "persistence/user_waypoints.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace skarvel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// 1'700'000'000'000 ms, the default start_ms of Store, is this instant in UTC. A row written
// before any advance() carries this text, so a change of that default also touches the literal
// times below, such as 22:13:21 after advance(1000).
const std::string kNow = "2023-11-14T22:13:20+00:00";  // the Store clock's start

// ---- aircraft profiles

TEST(AircraftProfiles, ProjectionAndDefaults) {
  // The row is one text joined by SQLite, so a real column shows its decimal (120.0) and an
  // integer column none. A number sent as a string is not converted: "150" gives the default 120.
  // A fractional tick rounds half away from zero (2.5 to 3, -2.5 to -3), 1e30 stops at the int64
  // maximum, and 0 is kept as a real value rather than replaced by 1.
  struct Case {
    const char* profile;
    const char* row;  // name|gs|climb|descent|burn|capacity|tick
  } cases[] = {
      {R"({"id":"a"})", "|120.0|500.0|500.0|0.0|0.0|1"},
      {R"({"id":"a","name":"F-GABC","groundSpeedKt":95,"climbRateFpm":650.5,"descentRateFpm":400,)"
       R"("fuelBurnLph":24,"fuelCapacityL":110,"tickIntervalMin":5})",
       "F-GABC|95.0|650.5|400.0|24.0|110.0|5"},
      {R"({"id":"a","groundSpeedKt":"150"})", "|120.0|500.0|500.0|0.0|0.0|1"},
      {R"({"id":"a","tickIntervalMin":2.5})", "|120.0|500.0|500.0|0.0|0.0|3"},
      {R"({"id":"a","tickIntervalMin":-2.5})", "|120.0|500.0|500.0|0.0|0.0|-3"},
      {R"({"id":"a","tickIntervalMin":0})", "|120.0|500.0|500.0|0.0|0.0|0"},
      {R"({"id":"a","tickIntervalMin":1e30})", "|120.0|500.0|500.0|0.0|0.0|9223372036854775807"},
      {R"({"id":"a","tickIntervalMin":"2"})", "|120.0|500.0|500.0|0.0|0.0|1"},
  };
  // A new Store for each case keeps the table at a single row, which one() insists on.
  for (const auto& c : cases) {
    Store s;
    s.ok("db_put_aircraft_profile", std::string(R"({"profile":)") + c.profile + "}");
    EXPECT_EQ(s.one("SELECT name||'|'||ground_speed_kt||'|'||climb_rate_fpm||'|'||descent_rate_fpm||'|'||"
                    "fuel_burn_lph||'|'||fuel_capacity_l||'|'||tick_interval_min FROM aircraft_profiles"),
              c.row)
        << c.profile;
    // The defaults live in the columns only: the stored document is the one sent, rewritten by
    // json::write, with no member added. Without times in the document, both times are the
    // clock's.
    EXPECT_EQ(s.rows("SELECT created_at, updated_at, data_json FROM aircraft_profiles"),
              (Rows{{kNow, kNow, json::write(json::parse(c.profile))}}));
  }
  // Infinite values (which no JSON answer can carry) take the defaults too.
  bj::object doc{{"id", "a"}, {"groundSpeedKt", std::numeric_limits<double>::infinity()},
                 {"tickIntervalMin", -std::numeric_limits<double>::infinity()}};
  // Called directly, since the dispatcher path starts from JSON text. The second argument is the
  // id to use when the document gives none, as the last check shows with a value that is not even
  // an object.
  auto col = persistence::aircraft_columns_from_document(doc, "");
  EXPECT_EQ(col.ground_speed_kt, 120);
  EXPECT_EQ(col.tick_interval_min, 1);
  EXPECT_EQ(persistence::aircraft_columns_from_document(bj::value("x"), "fallback").id, "fallback");
}

// Missing, non-string, empty and all-blank ids share one message, and so does a profile that is
// not an object. The no-break space and the em space count as blank, so an ASCII-only trim would
// let one of these cases through.
TEST(AircraftProfiles, RefusesBlankIds) {
  Store s;
  for (const char* p : {"{}", R"({"id":7})", R"({"id":"   "})", R"({"id":"\u00a0\u2003\t"})", R"({"id":""})", "[]"})
    EXPECT_EQ(s.call("db_put_aircraft_profile", std::string(R"({"profile":)") + p + "}").err(),
              "profil avion sans identifiant")
        << p;
  // The id is good here, so the refusal comes from the type of markDirty alone. The count after it
  // shows that neither this call nor the blank ids wrote a row.
  EXPECT_EQ(s.call("db_put_aircraft_profile", R"({"profile":{"id":"a"},"markDirty":"yes"})").err(),
            "invalid args `markDirty` for command `db_put_aircraft_profile`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM aircraft_profiles"), "0");
  // Blankness only decides the refusal: an accepted id is stored with its outer spaces, so " a "
  // and "a" are different keys.
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":" a "}})");
  EXPECT_EQ(s.one("SELECT id FROM aircraft_profiles"), " a ");
}

// Absent, null and true all mark the row dirty. False leaves the mark as it was, and gives 0 to a
// new row: it must not clear a change that still waits, hence dirty with false stays 1 while clean
// with false stays 0.
TEST(AircraftProfiles, MarkDirtyMatrix) {
  struct Case {
    const char* before;  // none, dirty or clean
    const char* mark;    // the markDirty member, or "" for none
    const char* after;
  } cases[] = {
      {"none", "", "1"},     {"none", "null", "1"},     {"none", "true", "1"},     {"none", "false", "0"},
      {"dirty", "", "1"},    {"dirty", "null", "1"},    {"dirty", "true", "1"},    {"dirty", "false", "1"},
      {"clean", "", "1"},    {"clean", "null", "1"},    {"clean", "true", "1"},    {"clean", "false", "0"},
  };
  for (const auto& c : cases) {
    Store s;
    if (std::string(c.before) != "none") {
      // A plain put leaves the row dirty, so only the clean state needs the direct UPDATE.
      s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a","name":"old"}})");
      if (std::string(c.before) == "clean") s.exec("UPDATE aircraft_profiles SET dirty = 0");
    }
    std::string args = R"({"profile":{"id":"a","name":"new"})";
    // An empty mark leaves the member out altogether, which is a different request from sending
    // null even though both must end the same way.
    if (*c.mark) args += std::string(R"(,"markDirty":)") + c.mark;
    s.ok("db_put_aircraft_profile", args + "}");
    EXPECT_EQ(s.rows("SELECT name, dirty FROM aircraft_profiles"), (Rows{{"new", c.after}}))
        << c.before << " markDirty " << c.mark;
  }
}

// On update the column created_at keeps the first value (2020) while the stored document keeps its
// own createdAt (2021), so the two may differ. The document's updatedAt is taken as given, here an
// hour behind the store's clock, and is not replaced by the write time.
TEST(AircraftProfiles, TimesAndDocumentsOnUpdate) {
  Store s;
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a","createdAt":"2020-01-01T00:00:00Z"}})");
  s.ok("db_put_aircraft_profile",
       R"({"profile":{"id":"a","createdAt":"2021-01-01T00:00:00Z","updatedAt":"2023-11-14T21:13:20+00:00","v":2}})");
  EXPECT_EQ(s.rows("SELECT created_at, updated_at, data_json FROM aircraft_profiles"),
            (Rows{{"2020-01-01T00:00:00Z", "2023-11-14T21:13:20+00:00",
                   R"({"createdAt":"2021-01-01T00:00:00Z","id":"a","updatedAt":"2023-11-14T21:13:20+00:00","v":2})"}}));
}

TEST(AircraftProfiles, ReadBackPrefersTheDocumentWithTheRowsId) {
  Store s;
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"b1","name":"beta"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a1","name":"Alpha","groundSpeedKt":100}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a2","name":"alpha"}})");
  // The document now claims another id. Reading must keep its other members, such as x, but put
  // the row's id back, or a caller would later save or delete under the wrong key.
  s.exec("UPDATE aircraft_profiles SET data_json = '{\"id\":\"other\",\"name\":\"Alpha\",\"x\":1}' WHERE id = 'a1'");
  // With no document to parse, the profile has to be rebuilt from the columns.
  s.exec("UPDATE aircraft_profiles SET data_json = '' WHERE id = 'b1'");
  auto list = s.ok("db_get_aircraft_profiles").as_array();
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> first_two = {json::write(list[0]), json::write(list[1])};
  // "Alpha" and "alpha" tie when case is ignored, so their order is not fixed. Sorting the two
  // texts tests only that both come before "beta".
  std::sort(first_two.begin(), first_two.end());
  EXPECT_EQ(first_two, (std::vector<std::string>{R"({"id":"a1","name":"Alpha","x":1})", R"({"id":"a2","name":"alpha"})"}));
  EXPECT_EQ(json::write(list[2]),
            R"({"climbRateFpm":500,"createdAt":")" + kNow + R"(","descentRateFpm":500,"fuelBurnLph":0,)"
            R"("fuelCapacityL":0,"groundSpeedKt":120,"id":"b1","name":"beta","tickIntervalMin":1,)"
            R"("updatedAt":")" + kNow + R"("})");

  // SQLite keeps a text that is not a number even in a numeric column. The row b1 still has an
  // empty document, so its columns are read, and one unreadable column fails the whole list
  // instead of dropping the row.
  s.exec("UPDATE aircraft_profiles SET ground_speed_kt = 'fast' WHERE id = 'b1'");
  EXPECT_EQ(s.call("db_get_aircraft_profiles").err(), "Invalid column type Text at index: 2, name: ground_speed_kt");
}

// ---- user waypoints

TEST(UserWaypoints, DecoderRefusals) {
  // The dispatcher's part of the message, naming the argument and the command; each case adds only
  // what the decoder says.
  const std::string prefix = "invalid args `waypoint` for command `db_put_user_waypoint`: ";
  // A waypoint comes as an object or as an array in field order. The object may hold unknown
  // members and may omit note, but a null note is refused in both forms. The array needs exactly 7
  // elements, and 4 and 8 fail with different messages. 1e400 overflows to infinity while the JSON
  // is parsed, and the decoder then refuses it. An integer is accepted for a coordinate, a numeric
  // string is not.
  struct Case {
    const char* waypoint;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"id":"w","name":"n","lat":45,"lng":2.5,"createdAt":"","updatedAt":""})", ""},
      {R"({"colour":"red","id":"w","name":"n","lat":45,"lng":2.5,"note":"x","createdAt":"","updatedAt":""})", ""},
      {R"(["w","n",45,2.5,"x","",""])", ""},
      {R"({"id":"w","name":"n","lat":45,"lng":2,"note":null,"createdAt":"","updatedAt":""})",
       "invalid type: null, expected a string"},
      {R"({"id":"w","name":"n","lat":"45","lng":2,"createdAt":"","updatedAt":""})",
       "invalid type: string \"45\", expected f64"},
      {R"({"id":"w","name":"n","lat":1e400,"lng":2,"createdAt":"","updatedAt":""})",
       "invalid value: floating point `inf`, expected f64"},
      {R"({"id":"w","name":"n","lat":45,"lng":2,"updatedAt":""})", "missing field `createdAt`"},
      {R"({"name":"n","lat":45,"lng":2,"createdAt":"","updatedAt":""})", "missing field `id`"},
      {R"({"id":7,"name":"n","lat":45,"lng":2,"createdAt":"","updatedAt":""})", "invalid type: integer `7`, expected a string"},
      {R"(["w","n",45,2])", "invalid length 4, expected struct UserWaypoint with 7 elements"},
      {R"(["w","n",45,2,"x","","",""])", "invalid length 8, expected fewer elements in array"},
      {R"(["w","n",45,2,null,"",""])", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct UserWaypoint"},
      {R"("w")", "invalid type: string \"w\", expected struct UserWaypoint"},
      {"12", "invalid type: integer `12`, expected struct UserWaypoint"},
  };
  for (const auto& c : cases) {
    Store s;
    Answer a = s.call("db_put_user_waypoint", std::string(R"({"waypoint":)") + c.waypoint + "}");
    // An empty error text marks a case that must be accepted. A refused one must also leave the
    // table empty, so decoding has to finish before anything is written.
    if (*c.error) {
      EXPECT_EQ(a.err(), prefix + c.error) << c.waypoint;
      EXPECT_EQ(s.one("SELECT COUNT(*) FROM user_waypoints"), "0");
    } else {
      EXPECT_TRUE(a.ok) << c.waypoint << " " << a.text();
    }
  }
}

TEST(UserWaypoints, StoresAndReadsTheRecord) {
  Store s;
  // A blank createdAt, even a single space, is replaced by the write time, while a filled
  // updatedAt is kept. The unknown member colour is dropped, as the answer below shows.
  s.ok("db_put_user_waypoint",
       R"({"waypoint":{"id":"w1","name":"moulin","lat":45,"lng":-1.25,"createdAt":" ","updatedAt":"2024-01-01T00:00:00+00:00","colour":"red"}})");
  // The array form, with its last element empty, so updatedAt becomes the write time. The list is
  // sorted by name, and "Étang" comes after "moulin" because its first letter is outside ASCII and
  // sorts behind the ASCII letters.
  s.ok("db_put_user_waypoint", R"({"waypoint":["w2","Étang",44.5,1,"note","2020-01-01T00:00:00+00:00",""]})");
  // Unlike profiles and tracks, a waypoint may have the empty id, which is then a key like any
  // other.
  s.ok("db_put_user_waypoint", R"({"waypoint":{"id":"","name":"Abbaye","lat":0,"lng":0,"createdAt":"","updatedAt":""}})");
  // Members in the record's order, not sorted; coordinates as numbers (45.0 is written 45).
  EXPECT_EQ(s.call("db_get_user_waypoints").wire,
            R"([{"id":"","name":"Abbaye","lat":0,"lng":0,"note":"","createdAt":")" + kNow + R"(","updatedAt":")" + kNow + R"("},)"
            R"({"id":"w1","name":"moulin","lat":45,"lng":-1.25,"note":"","createdAt":")" + kNow + R"(",)"
            R"("updatedAt":"2024-01-01T00:00:00+00:00"},)"
            R"({"id":"w2","name":"Étang","lat":44.5,"lng":1,"note":"note","createdAt":"2020-01-01T00:00:00+00:00",)"
            R"("updatedAt":")" + kNow + R"("}])");

  // Update keeps created_at and marks the row dirty again.
  s.exec("UPDATE user_waypoints SET dirty = 0");
  // The createdAt of 1999 sent here must lose to the row's own creation time, and the empty
  // updatedAt becomes the write time, so both columns are expected to read kNow.
  s.ok("db_put_user_waypoint",
       R"({"waypoint":{"id":"w1","name":"moulin 2","lat":46,"lng":1,"note":"n","createdAt":"1999-01-01T00:00:00+00:00","updatedAt":""}})");
  EXPECT_EQ(s.rows("SELECT name, lat, note, created_at, updated_at, dirty FROM user_waypoints WHERE id = 'w1'"),
            (Rows{{"moulin 2", "46.0", "n", kNow, kNow, "1"}}));

  // The empty id must work for deletion too: the row goes and a tombstone with an empty entity_id
  // stays.
  s.ok("db_delete_user_waypoint", R"({"id":""})");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM user_waypoints WHERE id = ''"), "0");
  EXPECT_EQ(s.rows("SELECT entity, entity_id FROM sync_tombstones"), (Rows{{"waypoint", ""}}));
}

// ---- flight tracks

TEST(FlightTracks, IdRulesAndProjections) {
  Store s;
  // Tracks refuse a missing, empty or non-string id, and a track that is not an object, with the
  // same message each time.
  for (const char* t : {"{}", R"({"id":""})", R"({"id":5})", R"({"id":null})", "[]", "null"})
    EXPECT_EQ(s.call("db_put_flight_track", std::string(R"({"track":)") + t + "}").err(), "trace sans identifiant") << t;
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM flight_tracks"), "0");

  // startedAt follows the rounding and the upper limit of the profile's tick, but its default is
  // the current clock: a string or a missing member gives now(). Reading now() once while the
  // table is built is enough, since the clock does not advance during this test.
  struct Case {
    const char* started;  // the startedAt member, or "" for none
    std::int64_t ms;
  } cases[] = {{"2.5", 3}, {"-2.5", -3}, {"1.4", 1}, {"1700000000123", 1700000000123},
               {"\"100\"", s.now()}, {"", s.now()}, {"1e30", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) {
    // The object stays open so that startedAt can be appended; the closing braces come with the
    // call.
    std::string track = R"({"id":"t","updatedAt":"ignored")";
    if (*c.started) track += std::string(R"(,"startedAt":)") + c.started;
    // The same id each time replaces the single row, so the later one() sees only this case's
    // value. The updatedAt sent here is overwritten, whereas an aircraft profile keeps its own.
    s.ok("db_put_flight_track", R"({"track":)" + track + "}}");
    EXPECT_EQ(s.one("SELECT started_at_ms FROM flight_tracks"), std::to_string(c.ms)) << c.started;
  }
  // No name: the empty text, in the column and in the document; updatedAt is the write time.
  auto doc = s.ok("db_get_flight_track", R"({"id":"t"})").as_object();
  EXPECT_EQ(doc.at("name"), "");
  EXPECT_EQ(doc.at("updatedAt").as_string(), kNow);
  EXPECT_EQ(s.one("SELECT name FROM flight_tracks"), "");
  // An unknown id is answered with null, not with an error.
  EXPECT_TRUE(s.ok("db_get_flight_track", R"({"id":"none"})").is_null());
}

TEST(FlightTracks, SummariesLeaveOutThePoints) {
  Store s;
  bj::array points;
  // Enough points to make a large document, each one different, so that a lost or reordered point
  // shows in the comparison below.
  for (int i = 0; i < 5000; ++i) points.push_back(bj::array{45.0 + i * 1e-4, 1.5, 1000 + i});
  bj::object track{{"id", "t1"}, {"name", "vol"}, {"startedAt", 500}, {"points", points}, {"meta", {{"k", 1}}}};
  s.ok("db_put_flight_track", json::write(bj::object{{"track", track}}));
  s.ok("db_put_flight_track", R"({"track":{"id":"t2","name":"later","startedAt":1000}})");
  // The text 'first' could not come from the clock. Finding it after the second put proves that
  // created_at was kept, and dirty going from 0 to 1 proves that the row was marked again.
  s.exec("UPDATE flight_tracks SET dirty = 0, created_at = 'first'");
  s.advance(1000);
  s.ok("db_put_flight_track", json::write(bj::object{{"track", track}}));

  // The latest startedAt comes first (1000 before 500). Only the points are left out: another
  // nested member such as meta stays. Only t1 shows the time one second later, since t2 was not
  // written again.
  EXPECT_EQ(json::write(s.ok("db_get_flight_tracks")),
            R"([{"id":"t2","name":"later","startedAt":1000,"updatedAt":")" + kNow + R"("},)"
            R"({"id":"t1","meta":{"k":1},"name":"vol","startedAt":500,"updatedAt":"2023-11-14T22:13:21+00:00"}])");
  auto full = s.ok("db_get_flight_track", R"({"id":"t1"})");
  // Compared as a boolean so that a failure prints the short message rather than two texts of 5000
  // points.
  EXPECT_TRUE(json::write(full.as_object().at("points")) == json::write(points)) << "points differ";
  EXPECT_EQ(s.rows("SELECT created_at, updated_at, dirty FROM flight_tracks WHERE id = 't1'"),
            (Rows{{"first", "2023-11-14T22:13:21+00:00", "1"}}));
}

// ---- settings

TEST(Settings, PutAndGet) {
  Store s;
  // With nothing stored the answer is an empty object, so a caller can look up keys without
  // testing for null first.
  EXPECT_EQ(json::write(s.ok("db_get_settings")), "{}");
  s.ok("db_put_setting", R"({"key":"b","value":null})");
  s.ok("db_put_setting", R"({"key":"a","value":[1,"x"]})");
  s.ok("db_put_setting", R"({"key":"n","value":2.5})");
  s.ok("db_put_setting", R"({"key":"prefs","value":{"z":1,"language":"fr"}})");
  s.exec("UPDATE settings SET dirty = 0");
  // Half a second, so that the expected time also shows its milliseconds (20.500); whole seconds
  // are written without a fraction.
  s.advance(500);
  // A put replaces the whole value and does not merge: z is gone afterwards.
  s.ok("db_put_setting", R"({"key":"prefs","value":{"language":"en"}})");
  auto all = s.ok("db_get_settings").as_object();
  // The keys come back sorted although "b" was stored first. This looks at the answer object
  // itself, so the order does not depend on how json::write lays out members.
  EXPECT_EQ(all.begin()->key(), "a");
  EXPECT_EQ(json::write(all), R"({"a":[1,"x"],"b":null,"n":2.5,"prefs":{"language":"en"}})");
  EXPECT_EQ(s.rows("SELECT key, updated_at, dirty FROM settings WHERE dirty = 1"),
            (Rows{{"prefs", "2023-11-14T22:13:20.500+00:00", "1"}}));

  // One value that is not JSON fails the reading of all settings. Putting that key again has to
  // work without parsing the old value, or the store could not be repaired through its commands.
  s.exec("UPDATE settings SET value_json = 'nope' WHERE key = 'b'");
  EXPECT_FALSE(s.call("db_get_settings").ok);
  s.ok("db_put_setting", R"({"key":"b","value":true})");  // mends it
  EXPECT_EQ(s.ok("db_get_settings").as_object().at("b"), true);
}

// ---- deletions and tombstones

TEST(Deletions, EveryKindLeavesItsTombstoneEvenWithoutRow) {
  // Each command with the entity text its tombstone must carry. These texts are stored in the
  // file, so changing one would leave tombstones already written under the old name.
  struct Case {
    const char* command;
    const char* entity;
  } cases[] = {{"db_delete_navigation", "navigation"},
               {"db_delete_aircraft_profile", "aircraft"},
               {"db_delete_user_waypoint", "waypoint"},
               {"db_delete_flight_track", "track"}};
  Store s;
  // Only the navigation and the aircraft have a row to delete; the waypoint and the track are
  // deleted without one and must still leave a tombstone.
  s.ok("db_put_navigation", R"({"nav":{"id":"x"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"x"}})");
  for (const auto& c : cases) {
    EXPECT_TRUE(s.ok(c.command, R"({"id":"x","note":"ignored"})").is_null());
    // Gives each tombstone its own time, so that ORDER BY deleted_at_ms has a single possible
    // result.
    s.advance(10);
  }
  EXPECT_EQ(s.one("SELECT (SELECT COUNT(*) FROM navigations) + (SELECT COUNT(*) FROM aircraft_profiles)"), "0");
  // Four deletions, each followed by 10 ms, put the clock 40 ms past the first one, so the times
  // run from t0 to t0 + 30.
  const std::int64_t t0 = s.now() - 40;
  EXPECT_EQ(s.rows("SELECT entity, entity_id, deleted_at_ms FROM sync_tombstones ORDER BY deleted_at_ms"),
            (Rows{{"navigation", "x", std::to_string(t0)},
                  {"aircraft", "x", std::to_string(t0 + 10)},
                  {"waypoint", "x", std::to_string(t0 + 20)},
                  {"track", "x", std::to_string(t0 + 30)}}));
  EXPECT_EQ(s.call("db_delete_navigation", R"({"id":3})").err(),
            "invalid args `id` for command `db_delete_navigation`: invalid type: integer `3`, expected a string");
}

TEST(Deletions, RowAndTombstoneAreWrittenTogetherOrNotAtAll) {
  Store s;
  s.ok("db_put_navigation", R"({"nav":{"id":"keep"}})");
  // The tombstone cannot be written: the row must stay, and the error is reported.
  s.exec("CREATE TRIGGER no_tomb BEFORE INSERT ON sync_tombstones BEGIN SELECT RAISE(ABORT, 'tombstone refusée'); END");
  // The trigger's message reaches the caller as it is. The row counted next is still there, so
  // whatever the deletion did before the failure was rolled back.
  EXPECT_EQ(s.call("db_delete_navigation", R"({"id":"keep"})").err(), "tombstone refusée");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM navigations"), "1");
  s.exec("DROP TRIGGER no_tomb");
  // The row cannot be deleted: no tombstone is left behind.
  s.exec("CREATE TRIGGER no_del BEFORE DELETE ON navigations BEGIN SELECT RAISE(ABORT, 'suppression refusée'); END");
  // The reverse failure. With both directions tested, the result cannot depend on which of the two
  // statements runs first.
  EXPECT_EQ(s.call("db_delete_navigation", R"({"id":"keep"})").err(), "suppression refusée");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_tombstones"), "0");
  s.exec("DROP TRIGGER no_del");
  s.ok("db_delete_navigation", R"({"id":"keep"})");
  // UNION ALL keeps the two counts as separate rows even when they are equal, which a plain UNION
  // would merge.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM navigations UNION ALL SELECT COUNT(*) FROM sync_tombstones"),
            (Rows{{"0"}, {"1"}}));
  // A refused statement is an ordinary error: after two of them the database is not marked as
  // poisoned, and the deletion above went through on the same handle.
  EXPECT_FALSE(s.db->poisoned());
}

TEST(Tombstones, RecordReplacesTheTimeAndListsOldestFirst) {
  using namespace persistence;
  Store s;
  with_db(*s.db, [](DbConn& c) {
    record_tombstone(c, DocKind::Navigation, "n", 1000);
    // The second time is earlier than the first and still wins: the last record replaces the time,
    // with no maximum taken. The list below therefore shows 500.
    record_tombstone(c, DocKind::Navigation, "n", 500);
    // The same id under another kind is a separate tombstone, so the key is the pair of entity and
    // id.
    record_tombstone(c, DocKind::Track, "n", 30);
    record_tombstone(c, DocKind::Waypoint, "w", 10);
    record_tombstone(c, DocKind::Aircraft, "a", 20);
    // The limit applies after sorting by time, so a limit of 1 returns the oldest tombstone, not
    // the first one recorded.
    EXPECT_EQ(list_tombstones(c, 1), (std::vector<Tombstone>{{"waypoint", "w", 10}}));
    EXPECT_EQ(list_tombstones(c, 10), (std::vector<Tombstone>{{"waypoint", "w", 10},
                                                              {"aircraft", "a", 20},
                                                              {"track", "n", 30},
                                                              {"navigation", "n", 500}}));
  });
  EXPECT_EQ(doc_kind_from_entity("track"), DocKind::Track);
  // Settings have no document kind, so the lookup comes back empty and the caller must test it
  // before use.
  EXPECT_FALSE(doc_kind_from_entity("settings"));
}

// ---- health check

TEST(HealthCheck, CountsDocumentsAndCacheSizes) {
  Store s;
  EXPECT_EQ(json::write(s.ok("db_healthcheck")),
            R"({"aircraftProfiles":0,"cacheBytes":0,"caches":{},"navigations":0,"ok":true})");
  s.ok("db_put_cache", R"({"namespace":"weather","key":"a","value":"12345678"})");            // 10 chars
  // The size is the length of the value's JSON text in characters, quotes included: 18 + 2 = 20
  // here, with é counted once although it takes two bytes in UTF-8. The namespace then totals 10 +
  // 20 = 30, and all caches 30 + 5 = 35.
  s.ok("db_put_cache", R"({"namespace":"weather","key":"b","value":"1234567890123456é7"})");  // 20 chars
  s.ok("db_put_cache", R"({"namespace":"sup_aip","key":"c","value":"abc"})");                 // 5 chars
  s.ok("db_put_navigation", R"({"nav":{"id":"n"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"b"}})");
  auto h = s.ok("db_healthcheck").as_object();
  EXPECT_EQ(json::write(h),
            R"({"aircraftProfiles":2,"cacheBytes":35,"caches":{"sup_aip":{"bytes":5,"entries":1},)"
            R"("weather":{"bytes":30,"entries":2}},"navigations":1,"ok":true})");
  EXPECT_EQ(h.at("caches").as_object().begin()->key(), "sup_aip");
}

}  // namespace
}  // namespace skarvel::test

// ---- logbook

namespace skarvel::test {
namespace {

// A logbook line outlives its flight track (the tracks' quota deletes old tracks), is not
// marked for synchronisation, and is replaced in place when corrected.
TEST(Logbook, KeptApartFromTracksAndCorrectedInPlace) {
  Store s;
  for (const char* e : {"{}", R"({"id":""})", R"({"id":3})", "[]"})
    EXPECT_EQ(s.call("db_put_logbook_entry", std::string(R"({"entry":)") + e + "}").err(), "entrée du carnet sans identifiant") << e;
  s.ok("db_put_flight_track", R"({"track":{"id":"trk-1","name":"vol","startedAt":1000}})");
  s.ok("db_put_logbook_entry", R"({"entry":{"id":"log-trk-1","trackId":"trk-1","offBlockMs":1000,"blockMin":75,"flightMin":55}})");
  s.ok("db_put_logbook_entry", R"({"entry":{"id":"log-trk-2","trackId":"trk-2","offBlockMs":2000,"blockMin":30,"flightMin":20}})");
  // The entry log-trk-1 still names this track in trackId, and must be listed unchanged after the
  // track is gone.
  s.ok("db_delete_flight_track", R"({"id":"trk-1"})");
  // The latest offBlockMs comes first, so trk-2 (2000) precedes trk-1 (1000) although it was
  // stored second.
  EXPECT_EQ(json::write(s.ok("db_get_logbook")),
            R"([{"blockMin":30,"flightMin":20,"id":"log-trk-2","offBlockMs":2000,"trackId":"trk-2"},)"
            R"({"blockMin":75,"flightMin":55,"id":"log-trk-1","offBlockMs":1000,"trackId":"trk-1"}])");
  // The same id again: the count must stay at 2 and the stored document must show the corrected 80
  // instead of 75.
  s.ok("db_put_logbook_entry", R"({"entry":{"id":"log-trk-1","trackId":"trk-1","offBlockMs":1000,"blockMin":80,"edited":true}})");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM logbook_entries"), "2");
  EXPECT_EQ(s.one("SELECT json_extract(data_json, '$.blockMin') FROM logbook_entries WHERE id = 'log-trk-1'"), "80");
  s.ok("db_delete_logbook_entry", R"({"id":"log-trk-2"})");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM logbook_entries"), "1");
}

}  // namespace
}  // namespace skarvel::test
