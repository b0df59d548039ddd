// Backend settings, the call envelope against the fake backend and error classification.
#include "account/backend.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "tests/fakes/fake_convex.hpp"
#include "tests/native/account/run_sync.hpp"

#include <gtest/gtest.h>

namespace skarvel::account {
namespace {

namespace bj = boost::json;
using fakes::FakeConvex;
using test::run_sync;

// Starts from the built-in endpoints and overwrites both URLs, so no built-in address leaks into a
// case. An empty site leaves convex_site_url to derive one from the deployment URL.
Endpoints with(std::string url, std::string site = "") {
  Endpoints e = Endpoints::builtin();
  e.convex_url = std::move(url);
  e.convex_site_url = std::move(site);
  return e;
}

// Runs fn and keeps only the code of the AccountError it throws. The empty string means that
// nothing was thrown, so an expected "notConfigured" also fails when a bad URL is accepted. Other
// exception types pass through and fail the test.
std::string code_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AccountError& e) {
    return e.code();
  }
  return "";
}

// The two URLs are resolved independently: a site given explicitly works with no deployment, and a
// refused site leaves the deployment usable.
TEST(BackendSettings, DeploymentAndSiteUrls) {
  struct Case {
    const char* url;
    const char* site;
    const char* deployment;  // nullptr: notConfigured
    const char* site_url;
  };
  const Case cases[] = {
      {"  https://happy-otter-1.convex.cloud///  ", "", "https://happy-otter-1.convex.cloud",
       "https://happy-otter-1.convex.site"},
      {"\u00a0\u2003https://a.example.org/\u3000", "", "https://a.example.org", "https://a.example.org"},
      {"https://a.convex.cloud", " https://b.example/ ", "https://a.convex.cloud", "https://b.example"},
      {"   ", "", nullptr, nullptr},
      {"", "https://b.example", nullptr, "https://b.example"},
      {"http://127.0.0.1:3210", "", "http://127.0.0.1:3210", "http://127.0.0.1:3210"},
      {"http://[::1]:3210", "", "http://[::1]:3210", "http://[::1]:3210"},
      {"http://localhost:3210/", "", "http://localhost:3210", "http://localhost:3210"},
      {"http://backend.example.org", "", nullptr, nullptr},        // clear text beyond loopback
      {"http://127.0.0.1.evil.example", "", nullptr, nullptr},     // a name, not the address
      {"ftp://127.0.0.1", "", nullptr, nullptr},
      {"http://127.0.0.1@evil.example", "", nullptr, nullptr},   // user information
      {"http://127.0.0.256", "", nullptr, nullptr},
      {"https://a.convex.cloud", "http://site.example.org", "https://a.convex.cloud", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Endpoints e = with(c.url, c.site);
    // A null expectation selects the refusal branch. The lambda discards the result because only
    // the thrown code matters there.
    if (c.deployment) EXPECT_EQ(convex_deployment_url(e), c.deployment);
    else EXPECT_EQ(code_of([&] { (void)convex_deployment_url(e); }), "notConfigured");
    if (c.site_url) EXPECT_EQ(convex_site_url(e), c.site_url);
    else EXPECT_EQ(code_of([&] { (void)convex_site_url(e); }), "notConfigured");
  }
  // The message is checked apart, since code_of keeps the code alone.
  try {
    (void)convex_deployment_url(with(""));
    FAIL();
  } catch (const AccountError& e) {
    EXPECT_EQ(e.message(), "Aucun déploiement Convex configuré (SKARVEL_CONVEX_URL)");
  }
}

// Feeds parsed replies straight to the classifier, without a server, to fix which part of a reply
// decides the code and what text the user gets.
TEST(BackendErrors, Classification) {
  struct Case {
    const char* reply;
    const char* code;
    const char* message;
  };
  // A string in errorData.code wins over the text: "invalid code" with the code "unauthenticated"
  // gives unauthenticated. A code that is not a string, such as 5, is ignored. Without a code the
  // message wording decides, whatever its case, and "too many failed attempts: invalid code"
  // counts as invalidCode, not rateLimited. What matches nothing becomes server, the one code here
  // whose message gets the function path in front; a missing message reads "erreur Convex".
  const Case cases[] = {
      {R"({"status":"error","errorMessage":"Uncaught Error: InvalidSecret"})", "invalidCredentials",
       "Uncaught Error: InvalidSecret"},
      {R"({"status":"error","errorMessage":"INVALIDACCOUNTID"})", "invalidCredentials", "INVALIDACCOUNTID"},
      {R"({"status":"error","errorMessage":"Invalid credentials"})", "invalidCredentials", "Invalid credentials"},
      {R"({"status":"error","errorMessage":"too many failed attempts: invalid code"})", "invalidCode",
       "too many failed attempts: invalid code"},
      {R"({"status":"error","errorMessage":"Could not verify code"})", "invalidCode", "Could not verify code"},
      {R"({"status":"error","errorMessage":"Rate limit exceeded"})", "rateLimited", "Rate limit exceeded"},
      {R"({"status":"error","errorMessage":"Account already exists"})", "emailTaken", "Account already exists"},
      {R"({"status":"error","errorMessage":"invalid code","errorData":{"code":"unauthenticated"}})",
       "unauthenticated", "invalid code"},
      {R"({"status":"error","errorData":{"code":"notInvited"}})", "notInvited", "erreur Convex"},
      {R"({"status":"error","errorData":{"code":5},"errorMessage":"boom"})", "server", "users:me: boom"},
      {R"({"status":"error"})", "server", "users:me: erreur Convex"},
      {R"([1,2])", "server", "users:me: erreur Convex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const AccountError e = classify_backend_error("users:me", json::parse(c.reply));
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }
}

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests never
// carry over from one test to the next.
struct CallFixture : ::testing::Test {
  // Must stay declared before env, whose initializer asks this server for its URL.
  FakeConvex convex;
  BackendEnv env{with(convex.url()), account_http_client()};

  // Runs the asynchronous call to its end before returning, so the views and arguments passed in
  // outlive it. An AccountError reaches the caller.
  bj::value call(std::string_view kind, std::string_view path, bj::value args, std::optional<std::string> token = {}) {
    return run_sync(backend_call(env, kind, path, args, token));
  }
  // Turns an expected failure into a value, so that code and message can be checked in sequence
  // without a try block each time.
  AccountError failure(std::string_view kind, std::string_view path, bj::value args,
                       std::optional<std::string> token = {}) {
    try {
      (void)call(kind, path, std::move(args), std::move(token));
    } catch (const AccountError& e) {
      return e;
    }
    // An unexpected success gives an empty code, which matches none of the codes the tests expect.
    return AccountError("", "no failure");
  }
};

TEST_F(CallFixture, EnvelopeAndBearer) {
  // The call must return this bare value, with the envelope around it removed.
  convex.answer("users:me", bj::object{{"email", "a@b.fr"}});
  EXPECT_EQ(json::write(call("query", "users:me", bj::object(), std::string("tok-1"))), R"({"email":"a@b.fr"})");
  // Here the handler supplies the envelope itself, so it can leave out "value"; the call must then
  // give null rather than fail.
  convex.on_function("sync:push", [](const fakes::BackendCall&) { return bj::value(bj::object{{"status", "success"}}); });
  EXPECT_TRUE(call("mutation", "sync:push", bj::object{{"x", 1}}).is_null());  // success without value

  const auto calls = convex.calls();
  // ASSERT stops the test here on a wrong count, before calls[1] is indexed.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "query");
  EXPECT_EQ(calls[0].token, "tok-1");
  EXPECT_EQ(calls[0].format, "json");
  EXPECT_EQ(calls[1].kind, "mutation");
  EXPECT_FALSE(calls[1].token);
  const auto reqs = convex.http().requests();
  EXPECT_EQ(reqs[0].path, "/api/query");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[1].header("Authorization")) << "no token, no header";
  EXPECT_FALSE(reqs[0].header("User-Agent")) << "no user agent of its own";
}

// Covers failures below the envelope: an HTTP error, a body that is not JSON, a redirect and a
// refused connection. The first three got a reply and give server; the last got none and gives
// offline.
TEST_F(CallFixture, TransportAndReplyFailures) {
  convex.on_function_raw("a:html", [](const fakes::BackendCall&) {
    return fakes::ScriptedResponse{502, {{"Content-Type", "text/html"}}, "<html>bad gateway</html>"};
  });
  convex.on_function_raw("a:text", [](const fakes::BackendCall&) {
    return fakes::ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "not json"};
  });
  // The target is a loopback port where nothing should listen. Following the redirect would
  // therefore end as offline, as the closed backend below does, and not as server.
  convex.on_function_raw("a:moved", [](const fakes::BackendCall&) {
    return fakes::ScriptedResponse{302, {{"Location", "http://127.0.0.1:1/elsewhere"}}, ""};
  });
  AccountError e = failure("query", "a:html", bj::object());
  EXPECT_EQ(e.code(), "server");
  EXPECT_EQ(e.message(), "a:html: HTTP 502 Bad Gateway <html>bad gateway</html>");
  e = failure("query", "a:text", bj::object());
  EXPECT_EQ(e.code(), "server");
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(e.message().rfind("réponse a:text illisible: ", 0), 0u) << e.message();
  e = failure("query", "a:moved", bj::object());
  EXPECT_EQ(e.code(), "server") << "a redirect is not followed";
  // The trailing space is expected: the body follows the reason phrase after a space, and here the
  // body is empty.
  EXPECT_EQ(e.message(), "a:moved: HTTP 302 Found ");
  // Three calls made exactly three requests, so a failed call is not retried.
  EXPECT_EQ(convex.http().request_count(), 3u);

  BackendEnv closed{with("http://127.0.0.1:1"), account_http_client()};
  try {
    (void)run_sync(backend_call(closed, "query", "users:me", bj::object()));
    FAIL();
  } catch (const AccountError& err) {
    EXPECT_EQ(err.code(), "offline");
    EXPECT_EQ(err.message().rfind("appel users:me: ", 0), 0u) << err.message();
  }
}

// A real deployment answers a function that threw with status 560 and the error envelope, and a
// session token it cannot verify with 401: both must reach the codes the commands act on.
TEST_F(CallFixture, DeploymentErrorStatuses) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* code;
    // Null where only the start of the message is checked.
    const char* message;
  };
  // An envelope is read even under status 560, and its message comes without an HTTP prefix. A 560
  // whose body is not an envelope falls back to server. The 401 body has no "status" field, yet
  // gives unauthenticated, with the HTTP line and the body as its message.
  const Case cases[] = {
      {"auth:signIn", 560,
       R"({"status":"error","errorMessage":"Invalid code","errorData":{"code":"invalidCode","message":"Invalid code"}})",
       "invalidCode", "Invalid code"},
      {"auth:signIn", 560, R"({"status":"error","errorMessage":"Uncaught Error: InvalidSecret"})", "invalidCredentials",
       "Uncaught Error: InvalidSecret"},
      {"sync:push", 560, R"({"status":"error","errorMessage":"x","errorData":{"code":"unauthenticated"}})",
       "unauthenticated", "x"},
      {"sync:pull", 560, "<html>oops</html>", "server", nullptr},
      {"sync:pull", 401, R"({"code":"Unauthenticated","message":"Could not verify token"})", "unauthenticated",
       R"(sync:pull: HTTP 401 Unauthorized {"code":"Unauthenticated","message":"Could not verify token"})"},
  };
  for (const Case& c : cases) {
    // Registered again on each pass, because auth:signIn and sync:pull each appear twice with
    // different replies. Capturing c by reference is enough, as the call is made within the same
    // pass.
    convex.on_function_raw(c.path, [&c](const fakes::BackendCall&) {
      return fakes::ScriptedResponse{c.status, {{"Content-Type", "application/json"}}, c.body};
    });
    const AccountError e = failure("query", c.path, bj::object());
    EXPECT_EQ(e.code(), c.code) << c.body;
    if (c.message) {
      EXPECT_EQ(e.message(), c.message);
    } else {
      EXPECT_EQ(e.message().rfind(std::string(c.path) + ": HTTP 560", 0), 0u) << e.message();
    }
  }
}

// The two handlers cover both ways backend text gets into a message: the raw body of an HTTP error
// and the errorMessage of an envelope.
TEST_F(CallFixture, SecretsNeverReachMessages) {
  // A backend that echoes what it received, in its error body and in its error message.
  convex.on_function_raw("auth:signIn", [](const fakes::BackendCall& c) {
    return fakes::ScriptedResponse{500, {}, "echo " + json::write(c.args)};
  });
  convex.on_function("auth:other", [](const fakes::BackendCall& c) {
    return FakeConvex::error("bad args " + json::write(c.args) + " token " + c.token.value_or(""));
  });
  // The secrets sit one level down, inside "params". The password holds a quote so that its JSON
  // form differs from its plain form.
  const bj::object args{{"provider", "password"},
                        {"params", bj::object{{"email", "a@b.fr"}, {"password", "p\"w-1234"}, {"code", "987654"},
                                              {"newPassword", "n3w-pass"}, {"flow", "reset-verification"}}}};
  for (const char* path : {"auth:signIn", "auth:other"}) {
    SCOPED_TRACE(path);
    const AccountError e = failure("action", path, args, std::string("bearer-xyz"));
    EXPECT_EQ(e.message().find("p\"w-1234"), std::string::npos) << e.message();
    // The echo is JSON, where the quote is written with a backslash; masking only the plain
    // password would let this form through.
    EXPECT_EQ(e.message().find("p\\\"w-1234"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("987654"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("n3w-pass"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("bearer-xyz"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("a@b.fr"), std::string::npos) << "the address is no secret";
    // The mask must show, which proves the echo was kept and edited rather than dropped whole.
    EXPECT_NE(e.message().find("***"), std::string::npos);
  }
}

TEST_F(CallFixture, KeySetFetch) {
  // The key set comes back as the exact text served, not parsed and rewritten.
  EXPECT_EQ(run_sync(fetch_jwks(env)), convex.jwks_text());
  convex.http().on("/.well-known/jwks.json",
                   [](const fakes::RecordedRequest&) { return fakes::ScriptedResponse{503, {}, "down"}; });
  try {
    (void)run_sync(fetch_jwks(env));
    FAIL();
  } catch (const AccountError& e) {
    EXPECT_EQ(e.code(), "server");
    // Unlike a function call, this failure leaves the body ("down") out of its message.
    EXPECT_EQ(e.message(), "JWKS: HTTP 503 Service Unavailable");
  }
}

// Does not use the fixture, since the server needs its own options and the client its own CA file.
TEST(BackendTls, HttpsWithTheTestCa) {
  FakeConvex convex(fakes::FakeHttpServerOptions{true});
  convex.answer("users:me", bj::object{{"email", "a@b.fr"}});
  HttpClientOptions o;
  o.ca_file = convex.http().ca_file();
  BackendEnv env{with(convex.url()), std::make_shared<HttpClient>(o)};
  EXPECT_EQ(json::write(run_sync(backend_call(env, "query", "users:me", bj::object()))), R"({"email":"a@b.fr"})");
  // Without the test CA the certificate is refused.
  BackendEnv untrusted{with(convex.url()), account_http_client()};
  try {
    (void)run_sync(backend_call(untrusted, "query", "users:me", bj::object()));
    FAIL();
  } catch (const AccountError& e) {
    // A refused certificate ends the exchange before any HTTP reply, so it gets the same code as
    // an unreachable server.
    EXPECT_EQ(e.code(), "offline");
  }
}

}  // namespace
}  // namespace skarvel::account
