// submit_issue_report and github_issue_report_status through the dispatcher, against the fake
// backend's relay.
#include "issue_report/issue_report.hpp"
#include "tests/native/account/harness.hpp"
#include "tests/native/issue_report/fake_screen.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using fakes::RecordedRequest;
using fakes::ScriptedResponse;

// The constructor puts the fake screen in the context and registers the issue commands, which
// call() needs to find submit_issue_report. It does not sign in: a test that wants a bearer token
// calls sign_in() first, and NoAccountSendsNothing relies on that.
struct RelayRig : AccountRig {
  FakeScreen screen;
  RelayRig() {
    ctx.set_platform(&screen);
    issue_report::register_issue_report_commands(table);
  }
  void relay(std::function<ScriptedResponse(const RecordedRequest&)> fn) { convex.http().on("/issues/report", fn); }
  // Filters the backend's recorded requests by path, so other calls to the same fake do not
  // disturb the counts. Order of arrival is kept: index 0 is the first attempt, index 1 a retry or
  // a second submit.
  std::vector<RecordedRequest> posts() {
    std::vector<RecordedRequest> out;
    for (auto& r : convex.http().requests())
      if (r.path == "/issues/report") out.push_back(r);
    return out;
  }
  Answer submit(bool screenshot) {
    return call("submit_issue_report",
                std::string(R"({"report":{"kind":"bug","title":"T","description":"Carte figée","include_screenshot":)") +
                    (screenshot ? "true" : "false") + R"(,"context":{"a":1}}})");
  }
};

ScriptedResponse json_reply(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(IssueRelay, SendsTheReportWithTheBearerTokenAndAnswersTheRelayFieldsOnly) {
  RelayRig rig;
  rig.sign_in();
  rig.screen.layout.window_exists = false;  // the capture fails
  rig.relay([](const RecordedRequest&) { return json_reply(200, R"({"issueUrl":"https://x/1"})"); });
  const Answer a = rig.submit(true);
  ASSERT_TRUE(a.ok) << a.text();
  // The comparison is exact. screenshot_error stays null although the capture failed, because the
  // answer repeats what the relay replied, and this reply held issueUrl alone.
  EXPECT_EQ(a.wire, R"({"issue_url":"https://x/1","screenshot_error":null,"screenshot_url":null})");
  const auto posts = rig.posts();
  ASSERT_EQ(posts.size(), 1u);
  // The expected token is the one the fake saw on its first users:me call, so the report must
  // carry the same session as the backend calls.
  EXPECT_EQ(posts[0].header("Authorization").value_or(""), "Bearer " + rig.convex.calls("users:me")[0].token.value());
  // A failed capture does not stop the report: it leaves with a null screenshot and the reason in
  // screenshotError. Keys are compared in sorted order, and absent values are written as null.
  EXPECT_EQ(posts[0].body,
            R"({"context":{"a":1},"description":"Carte figée","kind":"bug","screenshot":null,)"
            R"("screenshotError":"capture écran: fenêtre introuvable","title":"T"})");
}

TEST(IssueRelay, ScreenshotTravelsAsBase64PngAndNoCaptureWithoutTheBox) {
  RelayRig rig;
  rig.sign_in();
  rig.relay([](const RecordedRequest&) { return json_reply(200, R"({"issueUrl":"u","screenshotUrl":"s"})"); });
  ASSERT_TRUE(rig.submit(false).ok);
  // Checked before the second submit, which does ask for a capture.
  EXPECT_EQ(rig.screen.grabs, 0);
  EXPECT_NE(rig.posts()[0].body.find(R"("screenshot":null,"screenshotError":null)"), std::string::npos);
  const Answer a = rig.submit(true);
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.value.at("screenshot_url"), "s");
  const bj::value body = json::parse(rig.posts()[1].body);
  // Eight base64 characters carry 48 bits, so this compares the first six bytes of the PNG
  // signature.
  EXPECT_EQ(std::string(body.at("screenshot").as_string()).substr(0, 8), "iVBORw0K");  // "\x89PNG\r\n\x1a\n"
}

TEST(IssueRelay, A401IsRenewedOnceWithTheNewToken) {
  RelayRig rig;
  rig.sign_in();
  const std::string renewed = rig.token(7200);
  // Installed after sign_in(), so this reply serves the renewal and not the first sign-in.
  rig.convex.on_function("auth:signIn", [&](const fakes::BackendCall&) {
    return fakes::FakeConvex::success(rig.convex.session_reply(renewed));
  });
  int n = 0;
  // The counter is captured by reference and outlives each call: the first post gets 401, later
  // ones 200.
  rig.relay([&](const RecordedRequest&) { return ++n == 1 ? json_reply(401, "") : json_reply(200, R"({"issueUrl":"u"})"); });
  ASSERT_TRUE(rig.submit(false).ok);
  const auto posts = rig.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].header("Authorization").value_or(""), "Bearer " + renewed);
}

TEST(IssueRelay, Failures) {
  const std::string long_text(1000, 'x');
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
    // Number of posts expected. Only a 401 leads to a second one; an HTTP 500 or an unusable 200
    // is reported after a single attempt.
    std::size_t posts;
  } cases[] = {
      {"401 twice", 401, "", account::kSignedOutText, 2},
      {"error member", 500, R"({"error":"panne"})", "issues/report: HTTP 500 panne", 1},
      {"long text", 500, long_text, "issues/report: HTTP 500 " + long_text.substr(0, 240), 1},
      {"empty body", 502, "", "issues/report: HTTP 502", 1},
      {"not json", 200, "<html>", issue_report::kNoIssueUrlText, 1},
      {"no url", 200, "{}", issue_report::kNoIssueUrlText, 1},
      {"number url", 200, R"({"issueUrl":3})", issue_report::kNoIssueUrlText, 1},
  };
  for (const Case& c : cases) {
    // A fresh rig for each case, so the recorded posts start from zero.
    RelayRig rig;
    rig.sign_in();
    rig.convex.answer_error("auth:signIn", "refresh refused");  // a renewal then fails; 401 twice needs success
    // With the renewal accepted, the second post also meets a 401; that gives two posts and the
    // signed-out text instead of a third attempt.
    if (c.status == 401)
      rig.convex.on_function("auth:signIn", [&](const fakes::BackendCall&) {
        return fakes::FakeConvex::success(rig.convex.session_reply(rig.token()));
      });
    rig.relay([&](const RecordedRequest&) { return json_reply(c.status, c.body); });
    const Answer a = rig.submit(false);
    ASSERT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, bj::value(c.message)) << c.name;
    EXPECT_EQ(rig.posts().size(), c.posts) << c.name;
  }
}

TEST(IssueRelay, NoAccountSendsNothingAndStatusIsTheRelay) {
  RelayRig rig;
  const Answer a = rig.submit(false);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, bj::value(account::kSignedOutText));
  EXPECT_TRUE(rig.posts().empty());
  // Asked on the same signed-out rig, so the status must answer without an account.
  EXPECT_EQ(json::write(rig.ok("github_issue_report_status")),
            R"({"asset_branch":null,"mode":"convex","repo":null,"token_source":null})");
}

TEST(IssueRelay, BridgeRefusesAnIncompleteReport) {
  RelayRig rig;
  // The flag is missing, the title is empty and the context is a number; the error has to name the
  // missing flag.
  const Answer a = rig.call("submit_issue_report", R"({"report":{"kind":"bug","title":"","description":"d","context":1}})");
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.text().find("include_screenshot"), std::string::npos) << a.text();
}

}  // namespace
}  // namespace skarvel::test
