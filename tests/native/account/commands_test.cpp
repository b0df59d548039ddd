// The account commands through the dispatcher, against the fake backend.
#include "persistence/sync_store.hpp"
#include "tests/native/account/harness.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using fakes::BackendCall;
using fakes::FakeConvex;

// Drives the account commands from JSON arguments to JSON reply, then checks the reply, the calls
// the fake backend recorded and the rows left in the store. Each test builds its own AccountRig
// and scripts the backend before calling, because a call waits for its answer. Sign-in, sign-up,
// verification and reset all reach auth:signIn; when a session opens, users:me supplies the
// profile and the auth_state row keeps tokens, key set and role for later offline status reads.
// The capitals and trailing space in these credentials tell the typed address apart from the one
// the backend returns.
constexpr const char* kCredentials = R"({"email":"Pilote@Example.fr ","password":"secret-pw"})";

TEST(AccountCommands, SignInEstablishesTheSession) {
  AccountRig rig;
  // The token lives 3600 s and carries the role, while the lower-case address comes from users:me,
  // so the reply below shows which source filled each field.
  rig.script_sign_in(rig.token(3600, "pilot"), "pilote@example.fr");
  const Answer a = rig.call("account_sign_in", kCredentials);
  ASSERT_TRUE(a.ok) << a.text();
  // Compared as text, so field order and any extra field count too. lastOnlineMs must equal the
  // rig's clock because a sign-in is a contact with the backend.
  EXPECT_EQ(a.wire,
            R"({"configured":true,"signedIn":true,"email":"pilote@example.fr","role":"pilot","lastOnlineMs":)" +
                std::to_string(rig.store.now()) + R"(,"verificationRequired":false})");
  // The texts go to the backend as typed.
  const auto calls = rig.convex.calls("auth:signIn");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(json::write(calls[0].args),
            R"({"params":{"email":"Pilote@Example.fr ","flow":"signIn","password":"secret-pw"},"provider":"password"})");
  // No session exists yet when auth:signIn is sent, so it carries no token; users:me comes after
  // and must carry the access token just received.
  EXPECT_FALSE(calls[0].token);
  ASSERT_EQ(rig.convex.calls("users:me").size(), 1u);
  EXPECT_TRUE(rig.convex.calls("users:me")[0].token);

  // The row, with sealed tokens and the key set as downloaded.
  EXPECT_EQ(rig.store.one("SELECT user_id || '|' || email || '|' || role FROM auth_state"), "user-1|pilote@example.fr|pilot");
  // The key set is kept as text because account_status verifies the stored token against it
  // without asking the backend again.
  EXPECT_EQ(rig.store.one("SELECT jwks_json FROM auth_state"), rig.convex.jwks_text());
  EXPECT_EQ(rig.store.one("SELECT jwks_fetched_at_ms FROM auth_state"), std::to_string(rig.store.now()));
  // The token's exp is in seconds and the column in milliseconds: with the rig's clock at
  // 1,700,000,000 s the row holds (1,700,000,000 + 3600) * 1000 = 1,700,003,600,000.
  EXPECT_EQ(rig.store.one("SELECT jwt_exp_ms FROM auth_state"), std::to_string((rig.now_s() + 3600) * 1000));
  const std::string stored_access = rig.store.one("SELECT access_token FROM auth_state");
  const std::string stored_refresh = rig.store.one("SELECT refresh_token FROM auth_state");
  EXPECT_NE(stored_access, calls.empty() ? "" : rig.convex.calls("users:me")[0].token.value());
  EXPECT_NE(stored_refresh, "refresh-1");
  // Looking for the first 20 characters catches a clear token stored inside a longer text, which
  // the inequality above would let through.
  EXPECT_EQ(stored_access.find(rig.convex.calls("users:me")[0].token->substr(0, 20)), std::string::npos);
  // read_auth_state gives both clear tokens back, so the columns are sealed reversibly. Later
  // calls depend on this, since they send the stored token.
  const auto row = persistence::read_auth_state(rig.db());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->refresh_token, "refresh-1");
  EXPECT_EQ(row->access_token, *rig.convex.calls("users:me")[0].token);

  // The status reads the same, offline.
  EXPECT_EQ(rig.call("account_status").wire, a.wire);
}

TEST(AccountCommands, SignInAndSignUpReplies) {
  struct Case {
    const char* name;
    const char* command;
    // A function rather than a value, because the token has to be signed by the key of the rig
    // built for that case.
    std::function<bj::value(AccountRig&)> reply;
    bool signed_in;
    bool verification;
  };
  // The rule behind the table: a session opens only when tokens arrive and started is not true. A
  // reply without tokens asks for verification even if started is false, and started true wins
  // over tokens that came with it.
  const std::vector<Case> cases = {
      {"address not verified yet", "account_sign_in", [](AccountRig&) { return bj::value(bj::object{{"started", true}}); },
       false, true},
      {"started false without tokens", "account_sign_in",
       [](AccountRig&) { return bj::value(bj::object{{"started", false}}); }, false, true},
      {"started true with tokens: tokens unused", "account_sign_up",
       [](AccountRig& r) {
         bj::object o = r.convex.session_reply(r.token());
         o["started"] = true;
         return bj::value(o);
       },
       false, true},
      {"sign-up that opens the session at once", "account_sign_up",
       [](AccountRig& r) { return bj::value(r.convex.session_reply(r.token())); }, true, false},
      {"tokens as an array", "account_sign_in",
       [](AccountRig& r) { return bj::value(bj::object{{"tokens", bj::array{r.token(), "refresh-x"}}}); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    const bj::value reply = c.reply(rig);
    rig.convex.answer("auth:signIn", reply);
    // Scripted for all cases, though only those that open a session need the profile.
    rig.convex.answer("users:me", bj::object{{"email", "pilote@example.fr"}});
    const Answer a = rig.call(c.command, kCredentials);
    ASSERT_TRUE(a.ok) << a.text();
    EXPECT_EQ(a.value.at("signedIn").as_bool(), c.signed_in);
    EXPECT_EQ(a.value.at("verificationRequired").as_bool(), c.verification);
    // Without a session the reply echoes the address as typed, capitals and trailing space
    // included, and role and lastOnlineMs stay null. No row may be written, or a later status
    // would find an account that was never verified.
    if (c.verification) {
      EXPECT_EQ(a.wire, R"({"configured":true,"signedIn":false,"email":"Pilote@Example.fr ","role":null,)"
                        R"("lastOnlineMs":null,"verificationRequired":true})");
      EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM auth_state"), "0");
    }
    const auto sent = rig.convex.calls("auth:signIn");
    ASSERT_EQ(sent.size(), 1u);
    // Both commands call the same backend function, so the flow is what separates creating an
    // account from opening one.
    EXPECT_EQ(std::string(sent[0].args.at("params").at("flow").as_string()),
              std::string(c.command) == "account_sign_up" ? "signUp" : "signIn");
  }
}

TEST(AccountCommands, ErrorCodes) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    // Receives the rig so that a case can script replies, sign tokens with its clock or change the
    // backend's key before the command runs.
    std::function<void(AccountRig&)> script;
    const char* code;
    const char* message;  // nullptr: not checked
  };
  // The backend's error text is translated to a code, as InvalidSecret to invalidCredentials, but
  // a code sent by the backend itself passes through unchanged. The reply {"started":true}, which
  // sign-in reports as verificationRequired, is the error noTokens for account_verify_email, since
  // that step has to end in a session.
  const std::vector<Case> cases = {
      {"wrong password", "account_sign_in", kCredentials,
       [](AccountRig& r) { r.convex.answer_error("auth:signIn", "InvalidSecret"); }, "invalidCredentials", "InvalidSecret"},
      {"address taken", "account_sign_up", kCredentials,
       [](AccountRig& r) { r.convex.answer_error("auth:signIn", "Account already exists"); }, "emailTaken", nullptr},
      {"backend code passed on", "account_sign_up", kCredentials,
       [](AccountRig& r) { r.convex.answer_error("auth:signIn", "x", "signUpUnavailable"); }, "signUpUnavailable", "x"},
      {"wrong code", "account_verify_email", R"({"email":"a@b.fr","code":"123456"})",
       [](AccountRig& r) { r.convex.answer_error("auth:signIn", "Could not verify code"); }, "invalidCode", nullptr},
      {"verification without tokens", "account_verify_email", R"({"email":"a@b.fr","code":"123456"})",
       [](AccountRig& r) { r.convex.answer("auth:signIn", bj::object{{"started", true}}); }, "noTokens",
       "Convex n'a pas délivré de session"},
      {"reset without tokens", "account_reset_password", R"({"email":"a@b.fr","code":"1","newPassword":"n"})",
       [](AccountRig& r) { r.convex.answer("auth:signIn", bj::object()); }, "noTokens", nullptr},
      {"tokens without refreshToken", "account_sign_in", kCredentials,
       [](AccountRig& r) { r.convex.answer("auth:signIn", bj::object{{"tokens", bj::object{{"token", "t"}}}}); }, "server",
       nullptr},
      {"tokens as a text", "account_sign_in", kCredentials,
       [](AccountRig& r) { r.convex.answer("auth:signIn", bj::object{{"tokens", "t"}}); }, "server", nullptr},
      {"expired token from the backend", "account_sign_in", kCredentials,
       [](AccountRig& r) { r.script_sign_in(r.convex.token_for("user-1", r.now_s() - 7200, 3600)); }, "tokenExpired", nullptr},
      {"token signed by an unknown key", "account_sign_in", kCredentials,
       [](AccountRig& r) {
         // The order matters: the token is signed first and the key rotated after, so the key set
         // no longer matches it. Rotating first would sign with the new key and the token would
         // verify.
         const std::string t = r.token();
         r.convex.rotate_key();
         r.script_sign_in(t);
       },
       "invalidToken", nullptr},
      {"refresh without account", "account_refresh", "{}", [](AccountRig&) {}, "signedOut",
       "Aucun compte connecté sur cette installation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    c.script(rig);
    const Answer a = rig.call(c.command, c.args);
    ASSERT_FALSE(a.ok) << a.text();
    EXPECT_EQ(rig.err_code(a), c.code) << a.text();
    // A rejection holds exactly code and message, and the next check wants code written first.
    ASSERT_EQ(a.value.as_object().size(), 2u);
    EXPECT_EQ(a.wire.rfind("{\"code\":", 0), 0u) << a.wire;
    if (c.message) EXPECT_EQ(std::string(a.value.at("message").as_string()), c.message);
    // Picks the server cases that have no expected message, which are the two with malformed
    // tokens. Only the prefix is fixed; the detail after it is left unchecked.
    if (std::string_view(c.message ? c.message : "").empty() && std::string(c.code) == "server")
      EXPECT_EQ(std::string(a.value.at("message").as_string()).rfind("jetons illisibles: ", 0), 0u);
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM auth_state"), "0") << "nothing stored";
  }
}

TEST(AccountCommands, PasswordResetRequest) {
  struct Case {
    const char* reply;
    bool answer;
  };
  // Only a boolean false gives false. A missing started, one of another type such as "yes", and a
  // null reply all count as a request that was accepted.
  for (const Case& c : {Case{"{}", true}, Case{R"({"started":"yes"})", true}, Case{R"({"started":false})", false},
                        Case{"null", true}}) {
    SCOPED_TRACE(c.reply);
    AccountRig rig;
    rig.convex.answer("auth:signIn", json::parse(c.reply));
    EXPECT_EQ(rig.ok("account_request_password_reset", R"({"email":"a@b.fr"})").as_bool(), c.answer);
    EXPECT_EQ(json::write(rig.convex.calls("auth:signIn")[0].args),
              R"({"params":{"email":"a@b.fr","flow":"reset"},"provider":"password"})");
  }
}

// The code and the new password travel in one call, and its reply already opens the session, so no
// separate sign-in follows.
TEST(AccountCommands, ResetPasswordSignsIn) {
  AccountRig rig;
  rig.script_sign_in(rig.token());
  const bj::value s = rig.ok("account_reset_password", R"({"email":"a@b.fr","code":"42","newPassword":"n3w"})");
  EXPECT_TRUE(s.at("signedIn").as_bool());
  EXPECT_EQ(json::write(rig.convex.calls("auth:signIn")[0].args),
            R"({"params":{"code":"42","email":"a@b.fr","flow":"reset-verification","newPassword":"n3w"},"provider":"password"})");
}

TEST(AccountCommands, UsersMeUnreachableStillSignsIn) {
  AccountRig rig;
  rig.script_sign_in(rig.token());
  // Must come after script_sign_in, which also scripts users:me; this raw HTTP 500 takes the place
  // of that answer.
  rig.convex.on_function_raw("users:me", [](const BackendCall&) { return fakes::ScriptedResponse{500, {}, "x"}; });
  const bj::value s = rig.ok("account_sign_in", kCredentials);
  EXPECT_TRUE(s.at("signedIn").as_bool());
  // The session depends on the tokens alone. An address that could not be fetched is null in the
  // reply and SQL NULL in the row, not an empty text.
  EXPECT_TRUE(s.at("email").is_null());
  EXPECT_EQ(rig.store.one("SELECT email IS NULL FROM auth_state"), "1");
}

TEST(AccountCommands, StatusCases) {
  // Not configured: nothing read, every field false or null.
  {
    AccountRig rig;
    // Shares the rig's store and command table, so the endpoints without a configured backend are
    // the only difference. The command is dispatched by hand because rig.call is tied to rig.ctx.
    AppContext bare(Endpoints::builtin());
    bare.manage(rig.store.db);
    auto r = std::make_shared<WaitingResponder>();
    auto fut = r->promise.get_future();
    ASSERT_TRUE(invoke_dispatch(bare, rig.table, CommandRequest{"account_status", bj::object(), r}));
    EXPECT_EQ(fut.get().wire, R"({"configured":false,"signedIn":false,"email":null,"role":null,)"
                              R"("lastOnlineMs":null,"verificationRequired":false})");
  }
  AccountRig rig;
  persistence::write_sync_state(rig.db(), "last_online_ms", "123");
  EXPECT_EQ(rig.call("account_status").wire, R"({"configured":true,"signedIn":false,"email":null,"role":null,)"
                                              R"("lastOnlineMs":null,"verificationRequired":false})")
      << "no row: lastOnlineMs null even when stored";
  rig.sign_in();
  // The whole text must be a signed 64-bit number: a leading + or - is accepted, but a space, a
  // trailing letter or an empty text gives null. 9223372036854775808 is 2^63, one above the
  // largest value, and gives null instead of wrapping.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"-42", "-42"}, {"+7", "7"}, {"12a", "null"}, {" 5", "null"}, {"9223372036854775808", "null"}, {"", "null"}}) {
    persistence::write_sync_state(rig.db(), "last_online_ms", text);
    EXPECT_EQ(json::write(rig.ok("account_status").at("lastOnlineMs")), expected) << text;
  }
  // 30 s after expiry: verifies within the leeway, yet not signed in; the row's role stays hidden.
  rig.store.advance((3600 + 30) * 1000);
  bj::value s = rig.ok("account_status");
  EXPECT_FALSE(s.at("signedIn").as_bool());
  // The address is read from the row and needs no valid token, so it outlives the session.
  EXPECT_EQ(std::string(s.at("email").as_string()), "pilote@example.fr");
  // No stored key set: not signed in, role null.
  rig.store.exec("UPDATE auth_state SET jwks_json = NULL, role = 'x'");
  s = rig.ok("account_status");
  EXPECT_FALSE(s.at("signedIn").as_bool());
  // The row holds 'x' at this point, so null shows that the stored role is given out only with a
  // verified session.
  EXPECT_TRUE(s.at("role").is_null());
  EXPECT_FALSE(s.at("verificationRequired").as_bool());
}

TEST(AccountCommands, StatusRoleFromTokenElseRow) {
  AccountRig rig;
  rig.script_sign_in(rig.token(3600, "instructor"));
  (void)rig.ok("account_sign_in", kCredentials);
  // Makes the row disagree with the token, so the next check shows that the token's role claim
  // wins.
  rig.store.exec("UPDATE auth_state SET role = 'other'");
  EXPECT_EQ(std::string(rig.ok("account_status").at("role").as_string()), "instructor");
  // sign_in uses a token without a role claim, which leaves the row as the only source.
  AccountRig plain;
  plain.sign_in();
  plain.store.exec("UPDATE auth_state SET role = 'stored'");
  EXPECT_EQ(std::string(plain.ok("account_status").at("role").as_string()), "stored");
}

TEST(AccountCommands, StatusRejectsOnAPoisonedLock) {
  AccountRig rig;
  rig.db().impl().poisoned = true;
  const Answer a = rig.call("account_status");
  EXPECT_EQ(a.wire, R"({"code":"server","message":"base de données verrouillée"})");
  // With the same lock, sync_status does not reject: it answers with the zeros and null it gives
  // for an empty store.
  EXPECT_EQ(rig.call("sync_status").wire,
            R"({"pushed":0,"pulled":0,"deletionsSent":0,"conflicts":0,"pending":0,"lastOnlineMs":null})");
}

TEST(AccountCommands, SignOut) {
  // Offline with pending changes: refused, nothing deleted.
  {
    AccountRig rig;
    rig.sign_in();
    for (const char* id : {"a", "b", "c"}) (void)rig.store.ok("db_put_navigation", std::string(R"({"nav":{"id":")") + id + "\"}}");
    // Marks all three rows as unsent, which gives the 3 in the refusal message.
    rig.store.exec("UPDATE navigations SET dirty = 1");
    rig.convex.on_function_raw("auth:signOut", [](const BackendCall&) { return fakes::ScriptedResponse{500, {}, ""}; });
    // A missing, null or false force all mean an unforced sign-out.
    for (const char* args : {"{}", R"({"force":null})", R"({"force":false})"}) {
      const Answer a = rig.call("account_sign_out", args);
      EXPECT_EQ(a.wire, R"j({"code":"pendingChanges","message":"3 modification(s) non synchronisée(s)"})j") << args;
    }
    // The refusal comes before auth:signOut, so the backend session and the local data both stay
    // usable.
    EXPECT_TRUE(rig.convex.calls("auth:signOut").empty());
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM navigations"), "3");
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM auth_state"), "1");

    // Forced: no push, auth:signOut failing is ignored, everything goes.
    const Answer forced = rig.call("account_sign_out", R"({"force":true})");
    EXPECT_EQ(forced.wire, R"({"configured":true,"signedIn":false,"email":null,"role":null,)"
                           R"("lastOnlineMs":null,"verificationRequired":false})");
    // The backend is still told once, but its failure must not keep the user signed in on this
    // machine.
    EXPECT_EQ(rig.convex.calls("auth:signOut").size(), 1u);
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM navigations"), "0");
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM auth_state"), "0");
    // The sync state goes with the account, so its last_online_ms is not left behind for the next
    // one.
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM sync_state"), "0");
  }
  // Nothing pending, backend reachable: signOut with the stored token, then the wipe.
  {
    AccountRig rig;
    rig.sign_in();
    rig.convex.answer("auth:signOut", nullptr);
    (void)rig.ok("account_sign_out");
    const auto out = rig.convex.calls("auth:signOut");
    ASSERT_EQ(out.size(), 1u);
    // The token sent is the one from sign-in, so it has to be read from the row before the wipe
    // removes it.
    EXPECT_EQ(out[0].token, rig.convex.calls("users:me")[0].token);
    EXPECT_EQ(json::write(out[0].args), "{}");
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM auth_state"), "0");
  }
  // No account: no network at all, the data still goes.
  {
    AccountRig rig;
    (void)rig.store.ok("db_put_setting", R"({"key":"prefs","value":{"language":"fr"}})");
    (void)rig.ok("account_sign_out");
    // Called without a name, calls() covers every backend function, so nothing at all was sent.
    EXPECT_TRUE(rig.convex.calls().empty());
    EXPECT_EQ(rig.store.one("SELECT COUNT(*) FROM settings"), "0");
  }
}

TEST(AccountCommands, SignOutRunsTheRegisteredPushFirst) {
  AccountRig rig;
  rig.sign_in();
  (void)rig.store.ok("db_put_navigation", R"({"nav":{"id":"a"}})");
  // Shared, because the lambda that counts is handed over to the context while the test still
  // reads the number.
  auto pushes = std::make_shared<int>(0);
  rig.ctx.manage(std::make_shared<SignOutPush>(SignOutPush{[&rig, pushes](AppContext&) -> boost::asio::awaitable<void> {
    ++*pushes;
    // Acts as a successful upload. If the row stayed dirty, this unforced sign-out would be
    // refused with pendingChanges.
    persistence::mark_rows_clean(rig.db(), persistence::SyncTable::Navigations,
                                 {{"a", rig.store.one("SELECT updated_at FROM navigations")}});
    co_return;
  }}));
  rig.convex.answer("auth:signOut", nullptr);
  EXPECT_TRUE(rig.call("account_sign_out").ok);
  EXPECT_EQ(*pushes, 1);
}

TEST(AccountCommands, SyncStatusCountsPending) {
  AccountRig rig;
  EXPECT_EQ(rig.call("sync_status").wire,
            R"({"pushed":0,"pulled":0,"deletionsSent":0,"conflicts":0,"pending":0,"lastOnlineMs":null})");
  (void)rig.store.ok("db_put_navigation", R"({"nav":{"id":"n1"}})");
  (void)rig.store.ok("db_put_user_waypoint",
                     R"({"waypoint":{"id":"w","name":"W","lat":1,"lng":2,"createdAt":"","updatedAt":""}})");
  (void)rig.store.ok("db_put_setting", R"({"key":"prefs","value":{"uiScale":2}})");    // no shared key: 0
  (void)rig.store.ok("db_put_setting", R"({"key":"other","value":1})");                // not prefs: 0
  (void)rig.store.ok("db_delete_navigation", R"({"id":"gone"})");                      // a tombstone
  // No account is signed in here, yet sync_status returns the stored time; account_status would
  // give null without a row.
  persistence::write_sync_state(rig.db(), "last_online_ms", "77");
  bj::value r = rig.ok("sync_status");
  // One navigation, one waypoint and one tombstone make 3. Deleting an id that was never stored
  // still leaves a tombstone to send.
  EXPECT_EQ(r.at("pending").as_int64(), 3);
  EXPECT_EQ(r.at("lastOnlineMs").as_int64(), 77);
  (void)rig.store.ok("db_put_setting", R"({"key":"prefs","value":{"uiScale":2,"language":"en"}})");
  // The same prefs row now holds language, a shared key, so it counts once: 3 + 1 = 4.
  EXPECT_EQ(rig.ok("sync_status").at("pending").as_int64(), 4);
}

}  // namespace
}  // namespace skarvel::test
