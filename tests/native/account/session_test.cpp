// Session establishment, the key set cache, renewal under the session lock and the authorised
// call, against the fake backend.
#include "account/session.hpp"
#include "persistence/sync_store.hpp"
#include "tests/native/account/harness.hpp"
#include "tests/native/account/run_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace skarvel::test {
namespace {

using account::AccountError;
using account::BackendEnv;
using fakes::BackendCall;
using fakes::FakeConvex;

// Drives the account commands and the authorised backend call against a scripted backend, then
// checks both the requests it received and the auth_state row left behind. Each AccountRig has its
// own store and backend: sign_in stores the first session, whose refresh token is refresh-1, and
// script_renewal then makes auth:signIn answer the next pair. Renewals are scripted after sign_in,
// so the auth:signIn calls that the tests count include the sign-in itself.
constexpr std::int64_t kDayMs = 86'400'000;

BackendEnv env_of(AccountRig& rig) { return account::backend_env(rig.ctx); }

// Gives the code of the AccountError that fn throws, or an empty string when fn returns normally.
// Another kind of exception passes through and fails the test.
std::string error_code(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AccountError& e) {
    return e.code();
  }
  return "";
}

// A renewal script: each auth:signIn with a refreshToken answers a fresh pair.
void script_renewal(AccountRig& rig) {
  rig.convex.on_function("auth:signIn", [&rig](const BackendCall& c) {
    // A call with neither argument fails the test but is still answered, so the rest of the
    // scenario runs on.
    EXPECT_TRUE(c.args.as_object().contains("refreshToken") || c.args.as_object().contains("params"));
    return FakeConvex::success(rig.convex.session_reply(rig.token()));
  });
}

// The stored key set is reused while it is under 24 hours old and can verify the new token. An age
// of 86,399,999 ms makes no second request and 86,400,000 ms makes one; a rotated key makes one
// although the set is only an hour old.
TEST(KeySetCache, AgeAndRotation) {
  struct Case {
    const char* name;
    std::int64_t age_ms;
    bool rotate;
    bool downloads;
  };
  const Case cases[] = {
      {"3 hours old: used", 3 * 3600 * 1000, false, false},
      {"24 h minus 1 ms: used", kDayMs - 1, false, false},
      {"exactly 24 h: downloaded", kDayMs, false, true},
      {"key rotated within the day: downloaded once", 3600 * 1000, true, true},
      {"fetched in the future (clock went back): fresh", -3600 * 1000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.sign_in();
    ASSERT_EQ(rig.convex.jwks_requests(), 1u) << "first sign-in downloads the key set";
    const std::string fetched_at = rig.store.one("SELECT jwks_fetched_at_ms FROM auth_state");
    // Advancing the clock cannot give a negative age, so that case rewrites the row instead: an
    // age of -3,600,000 stores now + 3,600,000, a fetch time one hour ahead.
    if (c.age_ms >= 0) rig.store.advance(c.age_ms);
    else rig.store.exec("UPDATE auth_state SET jwks_fetched_at_ms = " + std::to_string(rig.store.now() - c.age_ms));
    if (c.rotate) rig.convex.rotate_key();
    script_renewal(rig);
    const bj::value s = rig.ok("account_refresh");
    EXPECT_TRUE(s.at("signedIn").as_bool());
    // The sign-in already made one request, so a total of 2 means a single download during the
    // renewal.
    EXPECT_EQ(rig.convex.jwks_requests(), c.downloads ? 2u : 1u);
    const std::string now_fetched = rig.store.one("SELECT jwks_fetched_at_ms FROM auth_state");
    if (c.downloads) {
      EXPECT_EQ(now_fetched, std::to_string(rig.store.now()));
      EXPECT_EQ(rig.store.one("SELECT jwks_json FROM auth_state"), rig.convex.jwks_text());
    } else if (c.age_ms >= 0) {
      // Reusing the set must not move its fetch time, or each renewal would start the 24 hours
      // again.
      EXPECT_EQ(now_fetched, fetched_at);
    }
  }
}

TEST(Renewal, TradesTheStoredRefreshTokenOnce) {
  AccountRig rig;
  rig.sign_in();
  script_renewal(rig);
  (void)rig.ok("account_refresh");
  const auto calls = rig.convex.calls("auth:signIn");
  // Index 0 is the sign-in and index 1 the renewal.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(json::write(calls[1].args), R"({"refreshToken":"refresh-1"})");
  // The renewal goes out without an access token; the refresh token in its arguments is what
  // identifies the session.
  EXPECT_FALSE(calls[1].token);
  EXPECT_EQ(persistence::read_auth_state(rig.db())->refresh_token, "refresh-2");
}

TEST(Renewal, NewPairKeptWhenTheEstablishmentFails) {
  // The backend issues a pair and consumes refresh-1; the key set is then unreachable and the
  // new token needs it (rotated key). The row must hold refresh-2, not the spent refresh-1.
  AccountRig rig;
  rig.sign_in();
  // Rotating after sign_in leaves the old key set in the row, which forces the download that the
  // 503 below makes fail.
  rig.convex.rotate_key();
  script_renewal(rig);
  rig.convex.http().on("/.well-known/jwks.json",
                       [](const fakes::RecordedRequest&) { return fakes::ScriptedResponse{503, {}, ""}; });
  const Answer a = rig.call("account_refresh");
  EXPECT_EQ(rig.err_code(a), "server") << a.text();
  EXPECT_EQ(persistence::read_auth_state(rig.db())->refresh_token, "refresh-2");
  // The next renewal presents refresh-2 and succeeds.
  rig.convex.http().on("/.well-known/jwks.json", [&rig](const fakes::RecordedRequest&) {
    return fakes::ScriptedResponse{200, {}, rig.convex.jwks_text()};
  });
  EXPECT_TRUE(rig.ok("account_refresh").at("signedIn").as_bool());
  EXPECT_EQ(json::write(rig.convex.calls("auth:signIn").back().args), R"({"refreshToken":"refresh-2"})");
}

// A refusal brings no new pair, so the stored refresh token stays as it was and the backend's code
// reaches the caller unchanged.
TEST(Renewal, RefusedRefreshTokenLeavesTheRow) {
  AccountRig rig;
  rig.sign_in();
  rig.convex.answer_error("auth:signIn", "Invalid refresh token", "invalidRefreshToken");
  const Answer a = rig.call("account_refresh");
  EXPECT_EQ(rig.err_code(a), "invalidRefreshToken");
  EXPECT_EQ(persistence::read_auth_state(rig.db())->refresh_token, "refresh-1");
}

TEST(Renewal, ExpiredNewTokenLeavesThePreviousRow) {
  AccountRig rig;
  rig.sign_in();
  const std::string before = rig.store.one("SELECT access_token || refresh_token || jwt_exp_ms FROM auth_state");
  rig.convex.on_function("auth:signIn", [&rig](const BackendCall&) {
    // Issued 7200 s ago for 3600 s, this token ran out an hour ago, too long for the leeway, so it
    // cannot replace the session.
    return FakeConvex::success(rig.convex.session_reply(rig.convex.token_for("user-1", rig.now_s() - 7200, 3600)));
  });
  EXPECT_EQ(rig.err_code(rig.call("account_refresh")), "tokenExpired");
  EXPECT_EQ(rig.store.one("SELECT jwt_exp_ms FROM auth_state"), std::to_string((rig.now_s() + 3600) * 1000))
      << "previous session in force";
  (void)before;
}

TEST(Renewal, ConcurrentRenewalsNeverOverlap) {
  AccountRig rig;
  rig.sign_in();
  std::atomic<int> inside{0}, overlaps{0};
  std::mutex seen_mutex;
  std::vector<std::string> presented;
  rig.convex.on_function("auth:signIn", [&](const BackendCall& c) {
    // fetch_add returns the count before the addition, so a value other than 0 means another
    // renewal is still in this handler.
    if (inside.fetch_add(1) != 0) ++overlaps;
    {
      // The list needs its own lock, because handlers would run side by side if the session lock
      // did not hold.
      std::lock_guard lock(seen_mutex);
      presented.emplace_back(c.args.at("refreshToken").as_string());
    }
    // Staying 50 ms in the handler gives the other threads time to arrive, so renewals that are
    // not serialised would show up in overlaps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inside.fetch_sub(1);
    return FakeConvex::success(rig.convex.session_reply(rig.token()));
  });
  std::vector<std::future<Answer>> answers;
  // The async policy gives each call its own thread. The default policy could defer the calls to
  // get() and run them one after another, which would prove nothing.
  for (int i = 0; i < 4; ++i) answers.push_back(std::async(std::launch::async, [&] { return rig.call("account_refresh"); }));
  for (auto& f : answers) EXPECT_TRUE(f.get().ok);
  EXPECT_EQ(overlaps.load(), 0);
  std::sort(presented.begin(), presented.end());
  // Two calls that had read the same stored token would show here as a duplicate and a missing
  // number.
  EXPECT_EQ(presented, (std::vector<std::string>{"refresh-1", "refresh-2", "refresh-3", "refresh-4"}))
      << "each renewal presents the token the previous one stored";
}

// Holds a rig that is not signed in; a test that needs a session calls sign_in first. call() sends
// one fixed sync:push mutation and blocks until its result or exception arrives.
struct AuthorisedCall : ::testing::Test {
  AccountRig rig;
  bj::value call() {
    return run_sync(account::authorized_backend_call(env_of(rig), rig.db(), "mutation", "sync:push", bj::object{{"n", 1}}));
  }
};

TEST_F(AuthorisedCall, WithoutAccountNothingIsSent) {
  EXPECT_EQ(error_code([&] { (void)call(); }), "signedOut");
  // The missing session is noticed before anything is sent, not learnt from a refusal by the
  // backend.
  EXPECT_EQ(rig.convex.http().request_count(), 0u);
}

// A refusal with tokenExpired or unauthenticated leads to one renewal and one retry. If the retry
// is refused too, its code goes to the caller: two pushes, one renewal. Codes are compared with
// their case, so TokenExpired gives one push and no renewal.
TEST_F(AuthorisedCall, RenewsOnceOnTheTwoRenewalCodes) {
  struct Case {
    const char* first_code;
    const char* second_code;  // nullptr: the retry succeeds
    std::size_t pushes, renewals;
    const char* outcome;  // empty: success
  };
  const Case cases[] = {
      {"tokenExpired", nullptr, 2, 1, ""},
      {"unauthenticated", nullptr, 2, 1, ""},
      {"tokenExpired", "tokenExpired", 2, 1, "tokenExpired"},
      {"invalidToken", nullptr, 1, 0, "invalidToken"},
      {"TokenExpired", nullptr, 1, 0, "TokenExpired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_code);
    // Each case takes a fresh rig, since the call counts and the session of one case would spoil
    // the next.
    AccountRig r;
    r.sign_in();
    script_renewal(r);
    // The lambda is const and may be copied; through the shared pointer it can still count, and
    // copies share one count.
    auto n = std::make_shared<int>(0);
    r.convex.on_function("sync:push", [n, c](const BackendCall&) {
      ++*n;
      if (*n == 1) return FakeConvex::error("refused", std::string(c.first_code));
      if (c.second_code) return FakeConvex::error("refused again", std::string(c.second_code));
      return FakeConvex::success(bj::object{{"ok", true}});
    });
    std::string got;
    try {
      (void)run_sync(account::authorized_backend_call(env_of(r), r.db(), "mutation", "sync:push", bj::object()));
    } catch (const AccountError& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.outcome);
    const auto pushes = r.convex.calls("sync:push");
    EXPECT_EQ(pushes.size(), c.pushes);
    // One auth:signIn call belongs to sign_in, so it is taken off to leave the renewals.
    EXPECT_EQ(r.convex.calls("auth:signIn").size() - 1, c.renewals);
    if (pushes.size() == 2) EXPECT_NE(pushes[0].token, pushes[1].token) << "the retry carries the new token";
  }
}

// A deployment refuses an expired or unverifiable session token with HTTP 401 before any function
// runs: the call renews once and is sent again with the new token.
TEST_F(AuthorisedCall, DeploymentRefusalOfTheTokenRenews) {
  rig.sign_in();
  script_renewal(rig);
  auto n = std::make_shared<int>(0);
  rig.convex.on_function_raw("sync:push", [n](const BackendCall&) {
    if (++*n == 1)
      return fakes::ScriptedResponse{401, {{"Content-Type", "application/json"}},
                                     R"({"code":"Unauthenticated","message":"Could not verify OIDC token claim"})"};
    return fakes::ScriptedResponse{200, {{"Content-Type", "application/json"}}, R"({"status":"success","value":{}})"};
  });
  // The caller sees only the second answer; the 401 stays inside the call.
  EXPECT_TRUE(call().is_object());
  const auto pushes = rig.convex.calls("sync:push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_NE(pushes[0].token, pushes[1].token);
}

TEST_F(AuthorisedCall, RenewalFailureIsReported) {
  rig.sign_in();
  rig.convex.answer_error("sync:push", "expired", "tokenExpired");
  rig.convex.on_function_raw("auth:signIn", [](const BackendCall&) {
    return fakes::ScriptedResponse{.close_without_answer = true};
  });
  // The caller gets the failure of the renewal, not the tokenExpired that started it, and without
  // a new token the push is not repeated.
  EXPECT_EQ(error_code([&] { (void)call(); }), "offline");
  EXPECT_EQ(rig.convex.calls("sync:push").size(), 1u);
}

TEST_F(AuthorisedCall, RenewedButNotSignedInIsSignedOut) {
  rig.sign_in();
  rig.convex.answer_error("sync:push", "expired", "tokenExpired");
  // A new token that verifies (within the leeway) but whose expiry has passed by the local clock.
  rig.convex.on_function("auth:signIn", [this](const BackendCall&) {
    // Issued 3630 s ago for 3600 s, the token is 30 s past its expiry: near enough to verify, but
    // not a live session, so no retry is sent.
    return FakeConvex::success(rig.convex.session_reply(rig.convex.token_for("user-1", rig.now_s() - 3630, 3600)));
  });
  EXPECT_EQ(error_code([&] { (void)call(); }), "signedOut");
  EXPECT_EQ(rig.convex.calls("sync:push").size(), 1u);
}

// Tokens come either as an array, token first and refresh token second, or as an object with named
// fields. A null or absent value gives noTokens; one that is present but malformed, such as a
// single-element array or a numeric token, gives server.
TEST(SessionTokens, Forms) {
  EXPECT_EQ(account::read_session_tokens(json::parse(R"({"tokens":["a","b"]})")).refresh_token, "b");
  EXPECT_EQ(account::read_session_tokens(json::parse(R"({"tokens":{"token":"a","refreshToken":"b"}})")).token, "a");
  EXPECT_EQ(error_code([] { (void)account::read_session_tokens(json::parse(R"({"tokens":null})")); }), "noTokens");
  EXPECT_EQ(error_code([] { (void)account::read_session_tokens(json::parse(R"({})")); }), "noTokens");
  EXPECT_EQ(error_code([] { (void)account::read_session_tokens(json::parse(R"({"tokens":["a"]})")); }), "server");
  EXPECT_EQ(error_code([] { (void)account::read_session_tokens(json::parse(R"({"tokens":{"token":1,"refreshToken":"b"}})")); }),
            "server");
}

}  // namespace
}  // namespace skarvel::test
