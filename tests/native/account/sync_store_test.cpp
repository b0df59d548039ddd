// The synchronisation bookkeeping of the store.
#include "core/secret_box.hpp"
#include "persistence/sync_store.hpp"
#include "persistence/time_text.hpp"
#include "tests/native/persistence/harness.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using namespace persistence;

// Checks how the store tracks changes still to be sent, its sync state and account row, and how
// decimal and date texts are parsed. Commands run through s.ok make the changes; the persistence
// functions then list, acknowledge or wipe them, and direct SQL inspects the rows or forces states
// such as an unreadable date. Acknowledging needs the versions that were listed earlier, so that a
// change made in between stays pending. The fixture sets a token box first, because the account
// tokens are sealed with it.
struct Bookkeeping : ::testing::Test {
  Store s;
  Bookkeeping() { s.db->set_token_box(crypto::SecretBox::random()); }
  AppDb& db() { return *s.db; }
  void nav(const std::string& id) { (void)s.ok("db_put_navigation", R"({"nav":{"id":")" + id + R"(","name":"N"}})"); }
};

TEST_F(Bookkeeping, AnEditMadeDuringAPushStaysDirty) {
  nav("a");
  nav("b");
  const auto pushed = list_dirty_navigations(db(), 200);
  ASSERT_EQ(pushed.size(), 2u);
  // While the push is on the network, the pilot edits "a" again.
  s.advance(5);
  (void)s.ok("db_put_navigation", R"({"nav":{"id":"a","name":"edited"}})");
  // These are the versions read before the edit. The edit moved the updated_at of a by 5 ms, so a
  // no longer matches and stays dirty, while b matches and becomes clean.
  std::vector<RowVersion> sent;
  for (const auto& r : pushed) sent.push_back({r.id, r.updated_at});
  mark_rows_clean(db(), SyncTable::Navigations, sent);
  EXPECT_EQ(s.one("SELECT group_concat(id || '=' || dirty, ',') FROM (SELECT id, dirty FROM navigations ORDER BY id)"),
            "a=1,b=0");
  EXPECT_EQ(count_dirty_rows(db(), SyncTable::Navigations), 1u);
}

TEST_F(Bookkeeping, MarkCleanByTable) {
  (void)s.ok("db_put_setting", R"({"key":"prefs","value":{"language":"fr"}})");
  (void)s.ok("db_put_user_waypoint",
             R"({"waypoint":{"id":"w1","name":"W","lat":1,"lng":2,"createdAt":"","updatedAt":""}})");
  const auto settings = list_dirty_settings(db(), 200);
  const auto waypoints = list_dirty_user_waypoints(db(), 200);
  ASSERT_EQ(settings.size(), 1u);
  ASSERT_EQ(waypoints.size(), 1u);
  // rfind at position 0 tests for a prefix: the document is written with createdAt first, although
  // the command received id first.
  EXPECT_EQ(json::write(waypoints[0].doc).rfind(R"({"createdAt":)", 0), 0u);
  // The key "missing" has no row; it is passed over without an error and does not stop prefs from
  // being marked.
  mark_rows_clean(db(), SyncTable::Settings, {{"prefs", settings[0].updated_at}, {"missing", "x"}});
  mark_rows_clean(db(), SyncTable::UserWaypoints, {{"w1", waypoints[0].updated_at}});
  EXPECT_EQ(s.one("SELECT dirty FROM settings WHERE key = 'prefs'"), "0");
  EXPECT_EQ(s.one("SELECT dirty FROM user_waypoints"), "0");
  // Empty lists succeed without the lock, even when it is poisoned.
  db().impl().poisoned = true;
  EXPECT_NO_THROW(mark_rows_clean(db(), SyncTable::Navigations, {}));
  EXPECT_NO_THROW(delete_tombstone(db(), {}));
  // This call does need the lock, so it throws, which also shows that the flag was in force for
  // the two calls above.
  EXPECT_THROW((void)count_dirty_rows(db(), SyncTable::Navigations), CommandError);
}

TEST_F(Bookkeeping, DirtyReadersOrderLimitAndUnreadableDates) {
  // Stored from e to a, 10 ms apart, so that the oldest change first gives e then d, which differs
  // from the order of the ids.
  for (const char* id : {"e", "d", "c", "b", "a"}) {
    nav(id);
    s.advance(10);
  }
  const auto two = list_dirty_navigations(db(), 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "e");
  EXPECT_EQ(two[1].id, "d");
  EXPECT_EQ(two[0].updated_at_ms, ms_from_rfc3339(two[0].updated_at).value());
  s.exec("UPDATE navigations SET updated_at = 'hier' WHERE id = 'c'");
  s.exec("UPDATE navigations SET updated_at = 'zzz' WHERE id = 'b'");
  s.exec("UPDATE navigations SET data_json = '{' WHERE id = 'a'");
  EXPECT_THROW((void)list_dirty_navigations(db(), 10), CommandError) << "one unreadable document fails the reader";
  s.exec("UPDATE navigations SET data_json = '{}' WHERE id = 'a'");
  testing::internal::CaptureStderr();
  const auto all = list_dirty_navigations(db(), 10);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(all.size(), 5u);
  const auto c = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.id == "c"; });
  // An unreadable date counts as the current time, which makes the local version the newest at
  // this moment. The row is still listed, with a warning on stderr.
  EXPECT_EQ(c->updated_at_ms, s.now());
  EXPECT_NE(err.find("[sync] date illisible « hier », version locale privilégiée"), std::string::npos) << err;
}

TEST_F(Bookkeeping, TombstonesRecordedAgainSurviveTheirRemoval) {
  (void)s.ok("db_delete_navigation", R"({"id":"x"})");
  s.advance(10);
  (void)s.ok("db_delete_aircraft_profile", R"({"id":"y"})");
  const auto listed = list_tombstones(db(), 200);
  // Neither x nor y was ever stored: deleting an unknown id records a tombstone all the same.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].entity_id, "x");
  s.advance(10);
  (void)s.ok("db_delete_navigation", R"({"id":"x"})");  // deleted again while the push is out
  // The list holds the first deletion time of x, but x was deleted again 20 ms later, so its
  // tombstone no longer matches and stays. That of y matches and goes.
  delete_tombstone(db(), listed);
  const auto left = list_tombstones(db(), 200);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].entity_id, "x");
  EXPECT_EQ(left[0].deleted_at_ms, s.now());
}

TEST_F(Bookkeeping, SyncStateAndAccountRow) {
  // A key that was never written reads as no value, which callers can tell from an empty text.
  EXPECT_FALSE(read_sync_state(db(), "cursor_navigations_seq"));
  write_sync_state(db(), "k", "1");
  write_sync_state(db(), "k", "2");
  EXPECT_EQ(read_sync_state(db(), "k"), "2");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_state"), "1");

  EXPECT_FALSE(read_auth_state(db()));
  AuthState a{"u1", std::nullopt, "access-clear", "refresh-clear", 5000, std::nullopt, std::nullopt, 0};
  upsert_auth_state(db(), a);
  a.email = "p@x.fr";
  a.role = "pilot";
  a.jwks_json = "{\"keys\":[]}";
  a.access_token = "access-2";
  upsert_auth_state(db(), a);
  // The second upsert overwrites the first: the account keeps a single row, with id 1.
  EXPECT_EQ(s.one("SELECT COUNT(*) || ':' || MIN(id) FROM auth_state"), "1:1");
  const auto row = s.rows("SELECT access_token, refresh_token FROM auth_state")[0];
  // Plain SQL sees the sealed texts; the clear tokens come back only through read_auth_state.
  EXPECT_NE(row[0], "access-2");
  EXPECT_NE(row[1], "refresh-clear");
  EXPECT_EQ(row[0].find("access"), std::string::npos);
  const auto back = read_auth_state(db());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, "access-2");
  EXPECT_EQ(back->refresh_token, "refresh-clear");
  EXPECT_EQ(back->email, "p@x.fr");
  EXPECT_EQ(back->jwks_json, "{\"keys\":[]}");

  // Another key (a database copied from elsewhere): the tokens read as empty texts.
  s.db->set_token_box(crypto::SecretBox::random());
  testing::internal::CaptureStderr();
  const auto foreign = read_auth_state(db());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->access_token, "");
  // Tokens that cannot be opened do not fail the read: user_id does not depend on the box and
  // still comes back.
  EXPECT_EQ(foreign->user_id, "u1");
  delete_auth_state(db());
  EXPECT_FALSE(read_auth_state(db()));
}

TEST_F(Bookkeeping, WipeIsOneTransaction) {
  nav("a");
  (void)s.ok("db_put_setting", R"({"key":"prefs","value":{}})");
  (void)s.ok("db_put_cache", R"({"namespace":"weather","key":"k","value":1})");
  (void)s.ok("db_delete_navigation", R"({"id":"z"})");
  // SQLite fires the trigger once for each deleted row, so without a row in sync_state the wipe
  // would not fail.
  write_sync_state(db(), "last_online_ms", "1");
  // A trigger that makes the last deletion fail: nothing may be deleted then.
  s.exec("CREATE TRIGGER no_wipe BEFORE DELETE ON sync_state BEGIN SELECT RAISE(ABORT, 'refusé'); END;");
  EXPECT_THROW(wipe_account_data(db()), CommandError);
  // The rows are still there because the failing deletion rolls back the others with it.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM navigations"), "1");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM settings"), "1");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_tombstones"), "1");
  s.exec("DROP TRIGGER no_wipe");
  wipe_account_data(db());
  for (const char* t : {"navigations", "aircraft_profiles", "user_waypoints", "flight_tracks", "settings",
                        "sync_tombstones", "sync_state"})
    EXPECT_EQ(s.one(std::string("SELECT COUNT(*) FROM ") + t), "0") << t;
  // The wipe leaves cache_entries alone, so the weather entry stays.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM cache_entries"), "1");
}

TEST_F(Bookkeeping, PendingCountLimits) {
  // The inserts do not set dirty and the rows still count as pending, so a new row is dirty by
  // default.
  s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at) "
         "SELECT 'n' || i, '', '', i, '{}', '2024-01-01T00:00:00+00:00' FROM n");
  s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO user_waypoints (id, name, lat, lng, created_at, updated_at) "
         "SELECT 'w' || i, '', 0, 0, '', '' FROM n");
  // Two tables of 250 pending rows give 450, not 500: one of them is counted only up to 200.
  EXPECT_EQ(count_pending_changes(db()), 200u + 250u);
  db().impl().poisoned = true;
  // On a poisoned store this count gives 0, where count_dirty_rows throws.
  EXPECT_EQ(count_pending_changes(db()), 0u);
}

// The whole text must be one decimal number that fits in 64 signed bits. Both ends of the range
// parse; one above the maximum gives no value instead of wrapping. Spaces, exponents, hexadecimal
// and full-width digits are refused.
TEST(ParseDecimal, Forms) {
  EXPECT_EQ(parse_decimal_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_decimal_i64("+9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1e3", "0x10", "9223372036854775808", "１"})
    EXPECT_FALSE(parse_decimal_i64(bad)) << bad;
}

TEST(Rfc3339, Parsing) {
  EXPECT_EQ(ms_from_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ms_from_rfc3339("2024-05-01T10:20:30.123456+00:00"), 1714558830123);
  // 12:20:30 at +02:00 is 10:20:30 UTC, the same second as in the line above, and .5 means 500 ms.
  EXPECT_EQ(ms_from_rfc3339("2024-05-01T12:20:30.5+02:00"), 1714558830500);
  EXPECT_EQ(ms_from_rfc3339("2024-05-01 10:20:30z"), 1714558830000);
  // One millisecond before 1970 must survive the round trip without being rounded to 0.
  EXPECT_EQ(ms_from_rfc3339(rfc3339_from_ms(-1)), -1);
  // Refused forms include a missing time or offset, days the calendar lacks (2023 is not a leap
  // year), hour 24, a point without digits and an offset without its colon.
  for (const char* bad : {"", "2024-05-01", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T10:20:30",
                          "2024-05-01T24:00:00Z", "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30+0200"})
    EXPECT_FALSE(ms_from_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace skarvel::test
