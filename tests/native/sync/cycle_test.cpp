// sync_now against the fake account: push, pull behind cursors, conflicts, deletions both
// ways, edits made while a push is in flight, renewals during the cycle and the upkeep.
#include "persistence/sync_store.hpp"
#include "persistence/time_text.hpp"
#include "sync/sync.hpp"
#include "tests/fakes/fake_sync_backend.hpp"
#include "tests/native/account/harness.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace skarvel::test {
namespace {

using fakes::BackendCall;
using fakes::FakeConvex;

// Puts the fake sync service on the same FakeConvex that handles sign-in, so account and sync
// calls land in one log and a test can count both. The constructor adds the sync commands and
// their state to the tables built by AccountRig, which is why it runs after the base is ready.
struct SyncRig : AccountRig {
  fakes::FakeSyncBackend backend{convex};
  SyncRig() {
    register_sync_commands(table);
    register_sync_state(ctx);
  }
  /// Each auth:signIn with a refresh token answers a fresh pair issued now.
  void script_renewal() {
    // The handler never looks at its arguments, so it would answer a password sign-in too. Tests
    // install it after signing in.
    convex.on_function("auth:signIn", [this](const BackendCall&) {
      return FakeConvex::success(convex.session_reply(token(7200)));
    });
  }
  std::size_t renewals() const {
    std::size_t n = 0;
    // Password sign-ins may share this log, so a call counts only when its arguments carry a
    // refreshToken.
    for (const auto& c : convex.calls("auth:signIn"))
      if (c.args.as_object().contains("refreshToken")) ++n;
    return n;
  }
  // Needs at least one recorded call for the path, because it takes the last one.
  bj::object last_args(std::string_view path) const { return convex.calls(path).back().args.as_object(); }
  // The placeholder separates a row that was never written from one holding blank text.
  std::string cursor(const char* key) { return persistence::read_sync_state(db(), key).value_or("<none>"); }
};

// Joins the text without escaping, so id and name must hold no quotes or backslashes.
std::string nav(const char* id, const char* name) {
  return std::string(R"({"nav":{"id":")") + id + R"(","name":")" + name + R"("}})";
}

TEST(SyncCycle, FirstCycleSendsZeroCursorsAndBringsTheAccountDown) {
  SyncRig rig;
  rig.sign_in();
  // The order of the five puts matters: the fake numbers records as they arrive, so this one gets
  // 1, the aircraft 2, the waypoint 3, the setting 4 and the track 5. The cursors checked further
  // down are these numbers.
  rig.backend.put("navigations", bj::object{{"navId", "n1"}, {"name", "LFPN-LFAC"}, {"navDate", "2024-06-01"},
                                            {"sortOrder", 1}, {"doc", bj::object{{"id", "n1"}}}, {"updatedAt", 1000}});
  rig.backend.put("aircraft", bj::object{{"profileId", "p1"}, {"doc", bj::object{{"id", "p1"}, {"name", "F-GABC"}}},
                                         {"updatedAt", 1000}});
  // This record has no name beside its doc, so the name found in the local table must come from
  // inside the doc.
  rig.backend.put("waypoints",
                  bj::object{{"waypointId", "w1"},
                             {"doc", bj::object{{"id", "w1"}, {"name", "Étang"}, {"lat", 48.1}, {"lng", 2.2},
                                                {"createdAt", "2024-01-01T00:00:00Z"},
                                                {"updatedAt", "2024-01-01T00:00:00Z"}}}});
  rig.backend.put("settings", bj::object{{"key", "prefs.shared"}, {"value", bj::object{{"language", "en"}}},
                                         {"updatedAt", 1000}});
  rig.backend.put("tracks", bj::object{{"trackId", "t1"},
                                       {"name", "Vol"},
                                       {"startedAt", 5},
                                       {"doc", bj::object{{"id", "t1"}, {"points", bj::array{}}}},
                                       {"updatedAt", 1000}});

  const bj::value report = rig.ok("sync_now");
  EXPECT_TRUE(rig.convex.calls("sync:push").empty()) << "nothing dirty: no push";
  ASSERT_EQ(rig.convex.calls("sync:pull").size(), 1u);
  // The comparison is on text, so the order of the members counts as well as their values. With no
  // stored cursor, each of the five sections must be sent as 0 rather than left out.
  EXPECT_EQ(json::write(rig.last_args("sync:pull")),
            R"({"cursors":{"aircraft":0,"navigations":0,"settings":0,"tracks":0,"waypoints":0},"limit":200})");
  // One record per section gives 5 pulled. Nothing was written locally, so the other counts stay
  // at 0.
  EXPECT_EQ(json::write(report),
            R"({"conflicts":0,"deletionsSent":0,"lastOnlineMs":)" + std::to_string(rig.store.now()) +
                R"(,"pending":0,"pulled":5,"pushed":0})");
  EXPECT_EQ(rig.cursor("last_online_ms"), std::to_string(rig.store.now()));
  // In SQL, joining with NULL gives NULL, so one missing row spoils the whole text. The 0 after
  // LFPN-LFAC is the dirty flag: a pulled row must arrive clean, or the next cycle would push it
  // straight back.
  EXPECT_EQ(rig.store.one("SELECT (SELECT name || dirty FROM navigations) || (SELECT name FROM aircraft_profiles) || "
                          "(SELECT name FROM user_waypoints) || (SELECT value_json FROM settings) || "
                          "(SELECT name FROM flight_tracks)"),
            R"(LFPN-LFAC0F-GABCÉtang{"language":"en"}Vol)");
  EXPECT_EQ(rig.cursor("cursor_navigations_seq"), "1");
  EXPECT_EQ(rig.cursor("cursor_tracks_seq"), "5");

  // The next cycle asks from the stored cursors and finds nothing new.
  EXPECT_EQ(rig.ok("sync_now").at("pulled").as_int64(), 0);
  // Each section keeps its own position, so the values follow the put order above and not the
  // order of the names.
  EXPECT_EQ(json::write(rig.last_args("sync:pull").at("cursors")),
            R"({"aircraft":2,"navigations":1,"settings":4,"tracks":5,"waypoints":3})");
}

// Queues one row or more of each pushed kind except aircraft, more tracks than one push carries,
// and a setting that must stay on the device, then checks what is sent and what is still waiting.
TEST(SyncCycle, PushSendsTheBatchesAndMarksThemClean) {
  SyncRig rig;
  rig.sign_in();
  (void)rig.store.ok("db_put_navigation", nav("n1", "Tour de piste"));
  (void)rig.store.ok("db_put_user_waypoint",
                     R"({"waypoint":{"id":"w1","name":"Silo","lat":47.5,"lng":1.5,)"
                     R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}})");
  (void)rig.store.ok("db_put_setting", R"({"key":"prefs","value":{"language":"fr","uiScale":2}})");
  (void)rig.store.ok("db_put_setting", R"({"key":"mapView","value":{"zoom":8}})");
  for (int i = 0; i < 7; ++i) {
    // Gives each track its own time. With equal times, the oldest-first choice of tracks would
    // have no defined order and t5 and t6 could not be named below.
    rig.store.advance(1);
    (void)rig.store.ok("db_put_flight_track", R"({"track":{"id":"t)" + std::to_string(i) +
                                                  R"(","name":"Vol","startedAt":1,"points":[[1,2]]}})");
  }
  (void)rig.store.ok("db_delete_navigation", R"({"id":"gone"})");
  // 1 navigation + 1 waypoint + 1 setting + 7 tracks + 1 deletion make 11. The mapView row is
  // dirty too but is not counted, since it is never sent.
  EXPECT_EQ(rig.ok("sync_status").at("pending").as_int64(), 11);

  const bj::value report = rig.ok("sync_now");
  ASSERT_EQ(rig.convex.calls("sync:push").size(), 1u);
  const bj::object args = rig.last_args("sync:push");
  // The store keeps times as RFC 3339 text while the push carries milliseconds, so the expected
  // value is converted from the row itself.
  const std::string t = rig.store.one("SELECT updated_at FROM navigations WHERE id = 'n1'");
  const std::string t_ms = std::to_string(persistence::ms_from_rfc3339(t).value());
  // The navigation was saved with an id and a name only, so navDate goes out as empty text and
  // sortOrder as 0 instead of being omitted.
  EXPECT_EQ(json::write(args.at("navigations")),
            R"([{"doc":)" + rig.store.one("SELECT data_json FROM navigations") +
                R"(,"name":"Tour de piste","navDate":"","navId":"n1","sortOrder":0,"updatedAt":)" + t_ms + "}]");
  // Only the shared part of the preferences travels: uiScale was saved in the same row and must
  // not appear here.
  EXPECT_EQ(json::write(args.at("settings").as_array()[0].at("value")), R"({"language":"fr"})");
  // Seven tracks are dirty but one push takes five of them.
  EXPECT_EQ(args.at("tracks").as_array().size(), 5u);
  EXPECT_EQ(json::write(args.at("tracks").as_array()[0].at("doc").at("points")), "[[1,2]]");
  // The clock has not moved since the deletion was recorded, so its time equals the current one.
  EXPECT_EQ(json::write(args.at("deletions")),
            R"([{"deletedAt":)" + std::to_string(rig.store.now()) + R"(,"entity":"navigation","id":"gone"}])");
  EXPECT_TRUE(args.at("aircraft").as_array().empty());
  EXPECT_EQ(args.at("waypoints").as_array()[0].at("doc").at("name"), "Silo");

  // In order: navigation, waypoint, five tracks, setting. The deletion has a count of its own.
  EXPECT_EQ(report.at("pushed").as_int64(), 1 + 1 + 5 + 1);
  EXPECT_EQ(report.at("deletionsSent").as_int64(), 1);
  // 11 waiting, less 8 pushed and 1 deletion sent, leaves 2.
  EXPECT_EQ(report.at("pending").as_int64(), 2) << "two tracks wait for the next push";
  EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM settings WHERE dirty = 1"), "0") << "mapView never leaves, cleaned";
  EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM sync_tombstones"), "0");
  EXPECT_EQ(rig.store.one("SELECT group_concat(id) FROM flight_tracks WHERE dirty = 1"), "t5,t6") << "oldest first";
  // No new edit was made, so these two are t5 and t6, left over from the first cycle.
  EXPECT_EQ(rig.ok("sync_now").at("pushed").as_int64(), 2);
  EXPECT_EQ(rig.ok("sync_status").at("pending").as_int64(), 0);
}

// The ids describe the local copy: "older" loses to the account's version and "newer" beats it.
// The setting loses as well, but only for its shared part.
TEST(SyncCycle, ConflictsTakeTheAccountsNewerVersion) {
  SyncRig rig;
  rig.sign_in();
  (void)rig.store.ok("db_put_navigation", nav("older", "local"));
  (void)rig.store.ok("db_put_navigation", nav("newer", "local"));
  (void)rig.store.ok("db_put_setting", R"({"key":"prefs","value":{"language":"fr","uiScale":2}})");
  // One minute ahead of the local edits, so the account's version wins wherever this time is used.
  // The record for "newer" gets time 1, far behind them.
  const std::int64_t later = rig.store.now() + 60'000;
  rig.backend.put("navigations",
                  bj::object{{"navId", "older"}, {"name", "account"}, {"doc", bj::object{}}, {"updatedAt", later}});
  rig.backend.put("navigations", bj::object{{"navId", "newer"}, {"name", "account"}, {"doc", bj::object{}}, {"updatedAt", 1}});
  rig.backend.put("settings", bj::object{{"key", "prefs.shared"}, {"value", bj::object{{"language", "en"}}},
                                         {"updatedAt", later}});

  const bj::value report = rig.ok("sync_now");
  // The navigation "older" and the setting. A push that wins over an older account version is not
  // counted as a conflict.
  EXPECT_EQ(report.at("conflicts").as_int64(), 2);
  EXPECT_EQ(report.at("pending").as_int64(), 0);
  // The inner query sorts by id so that the joined text comes out in a fixed order. Both rows end
  // clean, whichever side won.
  EXPECT_EQ(rig.store.one("SELECT group_concat(v) FROM "
                          "(SELECT id || '=' || name || dirty AS v FROM navigations ORDER BY id)"),
            "newer=local0,older=account0");
  // The winning value is merged into the local row: language comes from the account, while
  // uiScale, which the account never sees, must survive.
  EXPECT_EQ(rig.store.one("SELECT value_json FROM settings"), R"({"language":"en","uiScale":2})");
  EXPECT_EQ(rig.backend.record("navigations", "newer")->at("name"), "local") << "the local newer version won";
}

TEST(SyncCycle, DeletionsTravelBothWays) {
  SyncRig rig;
  rig.sign_in();
  // The three navigations are pushed first so that both sides know them and no local row is dirty.
  // Without this, the later deletions would meet unsent rows and test something else.
  for (const char* id : {"mine", "theirs", "edited"}) (void)rig.store.ok("db_put_navigation", nav(id, id));
  (void)rig.ok("sync_now");
  ASSERT_EQ(rig.store.one("SELECT COUNT(*) FROM navigations WHERE dirty = 0"), "3");

  // Here: "mine" deleted. There: "theirs" deleted, and "edited" deleted before its local edit.
  rig.store.advance(1000);
  (void)rig.store.ok("db_delete_navigation", R"({"id":"mine"})");
  // A record holding only its id and deletedAt stands for a deletion made on another device.
  rig.backend.put("navigations", bj::object{{"navId", "theirs"}, {"deletedAt", rig.store.now()}});
  rig.backend.put("navigations", bj::object{{"navId", "edited"}, {"deletedAt", rig.store.now()}});
  // The edit comes one second after the account's deletion. That gap alone decides that "edited"
  // survives while "theirs", untouched since the first cycle, goes.
  rig.store.advance(1000);
  (void)rig.store.ok("db_put_navigation", nav("edited", "still here"));

  const bj::value report = rig.ok("sync_now");
  EXPECT_EQ(report.at("deletionsSent").as_int64(), 1);
  // The account keeps a deleted record and marks it with a time, so that other devices can learn
  // of the deletion through their own pull.
  EXPECT_TRUE(rig.backend.record("navigations", "mine")->contains("deletedAt"));
  EXPECT_EQ(rig.store.one("SELECT group_concat(id || dirty) FROM navigations"), "edited0")
      << "the newer local edit was pushed over the account's deletion";
  EXPECT_EQ(rig.backend.record("navigations", "edited")->at("name"), "still here");
  // Zero also covers "mine", whose tombstone is dropped once the push has delivered it.
  EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM sync_tombstones"), "0") << "a pulled deletion records none";
  EXPECT_EQ(report.at("pending").as_int64(), 0);
}

// Rows are read before the request and marked clean after its answer, so a change made between the
// two must not be taken for the version that was sent.
TEST(SyncCycle, AnEditOrDeletionDuringThePushStaysForTheNextCycle) {
  SyncRig rig;
  rig.sign_in();
  (void)rig.store.ok("db_put_navigation", nav("n1", "before"));
  (void)rig.store.ok("db_delete_navigation", R"({"id":"gone"})");
  // The hook runs while the push is being answered, after the batch was built. Moving the clock by
  // 5 ms gives the second edit and the second deletion times that differ from the ones sent, which
  // is how the cycle can tell them apart.
  rig.backend.on_push([&rig](const BackendCall&) {
    rig.store.advance(5);
    (void)rig.store.ok("db_put_navigation", nav("n1", "during"));
    (void)rig.store.ok("db_delete_navigation", R"({"id":"gone"})");  // recorded again, later
  });
  const bj::value report = rig.ok("sync_now");
  EXPECT_EQ(rig.store.one("SELECT name || dirty FROM navigations"), "during1")
      << "neither marked clean nor overwritten by the pulled older version";
  // The tombstone now carries the later time, so confirming the earlier deletion must not remove
  // it.
  EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM sync_tombstones"), "1");
  // The edited navigation and the repeated deletion.
  EXPECT_EQ(report.at("pending").as_int64(), 2);

  // Without removing the hook, the next push would make the same changes again and the queue would
  // never empty.
  rig.backend.on_push(nullptr);
  (void)rig.ok("sync_now");
  EXPECT_EQ(rig.backend.record("navigations", "n1")->at("name"), "during");
  EXPECT_EQ(rig.ok("sync_status").at("pending").as_int64(), 0);
}

TEST(SyncCycle, SessionRenewedInTheMiddleOfTheCycle) {
  SyncRig rig;
  rig.sign_in();
  rig.script_renewal();
  (void)rig.store.ok("db_put_navigation", nav("n1", "x"));
  // The backend stops accepting the sign-in token once the push has gone through.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  // Both handlers hold copies of these shared pointers, so what the push hook writes is what the
  // token check reads.
  auto old_token = std::make_shared<std::optional<std::string>>();
  rig.backend.on_push([expired, old_token](const BackendCall& c) {
    *old_token = c.token;
    *expired = true;
  });
  // Refuses one token only, and only after the push. Any other token passes, so the renewed
  // session is accepted at once.
  rig.backend.set_token_check([expired, old_token](const std::optional<std::string>& t) {
    return !(*expired && t == *old_token);
  });
  const bj::value report = rig.ok("sync_now");
  EXPECT_EQ(report.at("pushed").as_int64(), 1);
  const auto pulls = rig.convex.calls("sync:pull");
  ASSERT_EQ(pulls.size(), 2u) << "refused, renewed, asked again";
  // The first pull still used the token of the push and was refused; the second must carry a
  // different one.
  EXPECT_EQ(pulls[0].token, *old_token);
  EXPECT_NE(pulls[1].token, *old_token);
  // One renewal in the whole cycle: the token obtained halfway is far younger than an hour, so the
  // upkeep at the end has no reason to ask for another.
  EXPECT_EQ(rig.renewals(), 1u) << "the fresh token is kept by the upkeep";
  // The renewed token must also be saved, otherwise the next command would start from the refused
  // one.
  EXPECT_EQ(persistence::read_auth_state(rig.db())->access_token, *pulls[1].token);
}

// After a cycle, the session is renewed once its token reaches an hour of age, counted from the
// iat claim, or when no key set is cached.
TEST(SyncCycle, UpkeepRenewsTokensAnHourOld) {
  struct Case {
    const char* name;
    // How far the clock moves between sign-in and the cycle.
    std::int64_t age_ms;
    bool with_iat;
    bool key_set;
    std::size_t renewals;
  };
  // The limit is inclusive: 3,540,000 ms keeps the token and 3,600,000 ms renews it. Without iat
  // the age is unknown, so even 100 minutes does not trigger a renewal. The last case has age 0,
  // which leaves the missing key set as its only cause.
  const Case cases[] = {
      {"59 minutes: kept", 59 * 60'000, true, true, 0},
      {"60 minutes: renewed", 60 * 60'000, true, true, 1},
      {"no iat: kept", 100 * 60'000, false, true, 0},
      {"no cached key set: renewed", 0, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    // The token lasts 7200 s and the longest case waits 6000 s, so none has expired when the cycle
    // runs and a renewal can only come from the upkeep.
    bj::object claims{{"sub", "user-1"}, {"iss", rig.convex.url()}, {"aud", "convex"}, {"exp", rig.now_s() + 7200}};
    if (c.with_iat) claims["iat"] = rig.now_s();
    rig.script_sign_in(rig.convex.token(claims));
    (void)rig.ok("account_sign_in", R"({"email":"pilote@example.fr","password":"secret-pw"})");
    if (!c.key_set) {
      // Reads the whole row, clears one field and writes it back, so the tokens from the sign-in
      // stay in place.
      auto row = *persistence::read_auth_state(rig.db());
      row.jwks_json.reset();
      persistence::upsert_auth_state(rig.db(), row);
    }
    rig.script_renewal();
    rig.store.advance(c.age_ms);
    EXPECT_TRUE(rig.call("sync_now").ok);
    EXPECT_EQ(rig.renewals(), c.renewals);
  }
}

TEST(SyncCycle, UpkeepWithoutAccountRowStillRecordsTheTime) {
  SyncRig rig;
  rig.sign_in();
  rig.script_renewal();
  // Replaces the normal pull answer and removes the account row before the upkeep runs. The empty
  // object has no section, so the pull ends after this single call.
  rig.convex.on_function("sync:pull", [&rig](const BackendCall&) {
    persistence::delete_auth_state(rig.db());  // signed out while the cycle ran
    return FakeConvex::success(bj::object());
  });
  // Two hours is past the one-hour limit, so the absence of a renewal below is due to the missing
  // row and not to a young token.
  rig.store.advance(2 * 3600'000);
  const bj::value report = rig.ok("sync_now");
  EXPECT_EQ(rig.renewals(), 0u);
  EXPECT_EQ(report.at("lastOnlineMs").as_int64(), rig.store.now());
  EXPECT_EQ(rig.cursor("last_online_ms"), std::to_string(rig.store.now()));
}

// Sends one fixed answer to every pull and checks how many passes are made, which cursor is sent
// first and which is stored at the end.
TEST(SyncCycle, PullPassesAndCursorForms) {
  struct Case {
    const char* name;
    const char* reply;        // the value of every sync:pull
    const char* stored_nav;   // cursor_navigations_seq before, or ""
    std::size_t calls;
    const char* sent_nav;     // navigations cursor of the first call
    const char* nav_after;    // cursor_navigations_seq after
  };
  // An answer that always announces more would loop forever, so the pull stops after 20 passes. A
  // fractional 41.5 is stored as 42. A stored cursor must be a number in full: 12abc is sent as 0,
  // not as 12, and stays stored because the answer brings no replacement.
  const Case cases[] = {
      {"more on every pass: 20 passes", R"({"navigations":{"items":[],"cursor":41.5,"hasMore":true}})", "", 20, "0",
       "42"},
      {"not an object: skipped", R"([1,2])", "7", 1, "7", "7"},
      {"a section without cursor keeps the stored one", R"({"navigations":{"items":[]}})", "7", 1, "7", "7"},
      {"hasMore not a boolean ends the pull", R"({"navigations":{"cursor":9,"hasMore":"yes"}})", "", 1, "0", "9"},
      {"unreadable stored cursor is sent as 0", R"({})", "12abc", 1, "0", "12abc"},
      {"empty stored cursor is sent as 0", R"({})", " ", 1, "0", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.sign_in();
    rig.convex.answer("sync:pull", json::parse(c.reply));
    // Empty text means that no row is written. The last case uses a single space, which does write
    // one.
    if (*c.stored_nav) persistence::write_sync_state(rig.db(), "cursor_navigations_seq", c.stored_nav);
    EXPECT_TRUE(rig.call("sync_now").ok);
    const auto pulls = rig.convex.calls("sync:pull");
    ASSERT_EQ(pulls.size(), c.calls);
    EXPECT_EQ(json::write(pulls[0].args.at("cursors").at("navigations")), c.sent_nav);
    EXPECT_EQ(rig.cursor("cursor_navigations_seq"), *c.nav_after ? c.nav_after : "<none>");
    // None of the answers has an aircraft section, so no cursor may be created for it.
    EXPECT_EQ(rig.cursor("cursor_aircraft_seq"), "<none>");
  }
}

TEST(SyncCycle, NavigationWithoutAnObjectDocIsSkippedAndThePullGoesOn) {
  // The document member as received: a text, null, an array, a number, or no member at all.
  for (const char* doc : {R"("doc": "LFPN-LFAC",)", R"("doc": null,)", R"("doc": [{"id":"n1"}],)", R"("doc": 42,)", ""}) {
    SCOPED_TRACE(doc);
    SyncRig rig;
    rig.sign_in();
    (void)rig.store.ok("db_put_navigation", nav("n1", "local"));
    (void)rig.ok("sync_now");
    ASSERT_EQ(rig.store.one("SELECT name || dirty FROM navigations"), "local0");
    const std::string before = rig.store.one("SELECT data_json FROM navigations WHERE id = 'n1'");
    // Later than the local row, so the account's version would win if its document were usable.
    // The unchanged row is then due to the document alone.
    const std::int64_t later = rig.store.now() + 60'000;
    // Each fragment brings its own trailing comma, so the empty one leaves valid JSON with no doc
    // member. The valid n2 comes second to show that the loop continues after the bad record.
    rig.convex.answer("sync:pull", json::parse(R"({"navigations": {"items": [
      {"navId": "n1", "name": "account", )" + std::string(doc) + R"( "updatedAt": )" +
                                                std::to_string(later) + R"(},
      {"navId": "n2", "name": "next", "doc": {"id": "n2"}, "updatedAt": )" + std::to_string(later) + R"(}],
      "cursor": 17, "hasMore": false}})"));
    testing::internal::CaptureStderr();
    const Answer a = rig.call("sync_now");
    // Capture ends before the checks, so that a failed expectation still prints to the real
    // stderr.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(rig.store.one("SELECT name || data_json FROM navigations WHERE id = 'n1'"), "local" + before);
    EXPECT_EQ(rig.store.one("SELECT name FROM navigations WHERE id = 'n2'"), "next") << "the next record applied";
    // The cursor moves past the skipped record, so the same unreadable navigation is not requested
    // again in each cycle.
    EXPECT_EQ(rig.cursor("cursor_navigations_seq"), "17");
    EXPECT_NE(err.find("[sync] navigation n1 illisible: document non objet"), std::string::npos) << err;
  }
}

TEST(SyncCycle, AnApplierFailureStopsThePullBehindItsCursor) {
  SyncRig rig;
  rig.sign_in();
  // Applying a shared setting means merging it into this row, and its broken JSON makes that fail.
  // It is inserted clean so that the push leaves it alone.
  rig.store.exec("INSERT INTO settings (key, value_json, updated_at, dirty) VALUES ('prefs', '{broken', '', 0)");
  // Sections are applied in turn: navigations succeeds, settings fails on the broken row, and
  // tracks is never reached.
  rig.convex.answer("sync:pull", json::parse(R"({
    "navigations": {"items": [{"navId": "n1", "doc": {}, "updatedAt": 1}], "cursor": 3, "hasMore": false},
    "settings": {"items": [{"key": "prefs.shared", "value": {"language": "en"}}], "cursor": 8, "hasMore": false},
    "tracks": {"items": [{"trackId": "t1", "doc": {}}], "cursor": 9}})"));
  const Answer a = rig.call("sync_now");
  EXPECT_EQ(rig.err_code(a), "server");
  // A cursor is stored only after its section has been applied. Settings keeps none, so its
  // records are asked for again next time, while the finished navigations are not.
  EXPECT_EQ(rig.cursor("cursor_navigations_seq"), "3");
  EXPECT_EQ(rig.cursor("cursor_settings_seq"), "<none>");
  EXPECT_EQ(rig.cursor("cursor_tracks_seq"), "<none>");
  EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM navigations"), "1");
  EXPECT_EQ(rig.cursor("last_online_ms"), std::to_string(rig.store.now())) << "only the sign-in's time";
}

TEST(SyncCycle, FailedPushLeavesEverythingAndPullsNothing) {
  // Signed out: no traffic at all, whatever is dirty.
  {
    SyncRig rig;
    (void)rig.store.ok("db_put_navigation", nav("n1", "x"));
    EXPECT_EQ(rig.err_code(rig.call("sync_now")), "signedOut");
    EXPECT_TRUE(rig.convex.calls().empty());
  }
  // A refused push, or a conflict the store cannot apply: rows stay dirty, the tombstone
  // stays, no pull, no time recorded.
  struct Case {
    const char* name;
    // The complete answer given to sync:push.
    bj::value reply;
    const char* code;
  };
  // In the second case the expired token leads to a renewal, and the code reported is the
  // renewal's invalidToken, not the tokenExpired that started it. In the third the push itself
  // succeeds, but the winning setting cannot be merged into the broken row.
  const Case cases[] = {
      {"backend error", FakeConvex::error("Erreur interne"), "server"},
      {"expired session whose renewal is refused", FakeConvex::error("expired", std::string("tokenExpired")),
       "invalidToken"},
      {"conflict on an unreadable local preferences row",
       FakeConvex::success(json::parse(
           R"({"conflicts":[{"entity":"setting","winner":{"key":"prefs.shared","value":{"language":"en"}}}]})")),
       "server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.sign_in();
    // Installed after sign_in, which would otherwise be refused as well.
    rig.convex.on_function("auth:signIn", [](const BackendCall&) {
      return FakeConvex::error("refus", std::string("invalidToken"));
    });
    const std::string signed_in_at = rig.cursor("last_online_ms");
    (void)rig.store.ok("db_put_navigation", nav("n1", "x"));
    (void)rig.store.ok("db_delete_navigation", R"({"id":"gone"})");
    rig.store.exec("INSERT INTO settings (key, value_json, updated_at, dirty) VALUES ('prefs', '{broken', '', 0)");
    // Moves past the sign-in time, so a cycle that wrongly recorded its own time would show a
    // different value.
    rig.store.advance(1000);
    rig.convex.on_function("sync:push", [reply = c.reply](const BackendCall&) { return reply; });
    EXPECT_EQ(rig.err_code(rig.call("sync_now")), c.code);
    EXPECT_TRUE(rig.convex.calls("sync:pull").empty());
    // The navigation and the tombstone. The broken preferences row is clean and does not count.
    EXPECT_EQ(rig.ok("sync_status").at("pending").as_int64(), 2);
    EXPECT_EQ(rig.cursor("last_online_ms"), signed_in_at);
  }
}

TEST(SyncCycle, SignOutPushesFirst) {
  SyncRig rig;
  rig.sign_in();
  (void)rig.store.ok("db_put_navigation", nav("n1", "x"));
  rig.convex.answer("auth:signOut", nullptr);
  EXPECT_TRUE(rig.call("account_sign_out").ok);
  EXPECT_EQ(rig.convex.calls("sync:push").size(), 1u);
  // The edit existed only in the local store, so finding it here shows that sign-out delivered it.
  EXPECT_EQ(rig.backend.record("navigations", "n1")->at("name"), "x");
}

}  // namespace
}  // namespace skarvel::test
