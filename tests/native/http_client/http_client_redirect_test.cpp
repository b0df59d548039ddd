// Redirects of the HTTP client: followed, refused by scheme or origin, or left to the caller.
#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <gtest/gtest.h>

namespace skarvel {
namespace {

using fakes::FakeHttpServer;
using fakes::ScriptedResponse;
using testing::get;
using testing::ok;
using testing::perform;

TEST(HttpClient, FollowsRedirectsOnlyToHttp) {
  FakeHttpServer fake;
  ScriptedResponse to_b;
  to_b.status = 302;
  to_b.headers = {{"Location", "/b"}};
  ScriptedResponse to_ftp;
  to_ftp.status = 301;
  // The refusal has to come from the scheme alone. A client that tried to reach the address would
  // report a connection failure, not Protocol.
  to_ftp.headers = {{"Location", "ftp://127.0.0.1:1/x"}};
  ScriptedResponse loop;
  loop.status = 302;
  // Redirects to itself, so only the client's own limit ends the chain.
  loop.headers = {{"Location", "/loop"}};
  fake.on("/a", to_b);
  fake.on("/b", ok("arrivé", {{"X-Final", "b"}}));
  fake.on("/ftp", to_ftp);
  fake.on("/loop", loop);
  HttpClient client;

  auto out = perform(client, get(fake.base_url() + "/a"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->status, 200);
  EXPECT_EQ(out.response->body, "arrivé");
  EXPECT_EQ(out.response->final_url, fake.base_url() + "/b");
  EXPECT_EQ(out.response->header("X-Final").value_or(""), "b");
  EXPECT_FALSE(out.response->header("Location"));  // headers of the final response only

  out = perform(client, get(fake.base_url() + "/ftp"));
  EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;

  // Drops the requests of the two cases above, so that the count below covers the loop alone.
  fake.clear_requests();
  out = perform(client, get(fake.base_url() + "/loop"));
  EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
  EXPECT_EQ(fake.request_count(), 11u);  // the first request and 10 redirects
}

TEST(HttpClient, SameOriginRedirectsStayOnHttpsAtHome) {
  // Three servers: the origin asked, a second https one on another port, and a plain one. The last
  // two must stay without requests.
  FakeHttpServer home(fakes::FakeHttpServerOptions{.tls = true});
  FakeHttpServer other(fakes::FakeHttpServerOptions{.tls = true});
  FakeHttpServer plain;
  auto redirect = [](int status, std::string location) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  const std::string port = std::to_string(home.port());
  home.on("/b", ok("arrivé"));
  struct Case {
    std::string path;
    ScriptedResponse answer;
    bool followed;
  } cases[] = {
      {"/relative", redirect(302, "/b"), true},
      {"/absolute", redirect(301, "HTTPS://127.0.0.1:" + port + "/b"), true},
      {"/explicit-port", redirect(308, home.base_url() + "/b?x=1"), true},
      {"/plain", redirect(302, plain.base_url() + "/b"), false},
      {"/downgrade", redirect(302, "http://127.0.0.1:" + port + "/b"), false},
      {"/other-port", redirect(307, other.base_url() + "/b"), false},
      {"/other-name", redirect(302, "https://localhost:" + port + "/b"), false},
      {"/scheme-relative", redirect(302, "//127.0.0.2:" + port + "/b"), false},
  };
  HttpClientOptions options;
  options.ca_file = home.ca_file();
  HttpClient client(options);
  for (const auto& c : cases) {
    home.on(c.path, c.answer);
    HttpRequest request = get(home.base_url() + c.path);
    request.same_origin_redirects = true;
    auto out = perform(client, std::move(request));
    if (c.followed) {
      ASSERT_TRUE(out.response) << c.path << ": " << out.error;
      EXPECT_EQ(out.response->body, "arrivé") << c.path;
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << c.path << ": " << out.error;
      // The message names the origin being left, which tells a refusal by policy from other
      // Protocol errors.
      EXPECT_NE(out.error.find("redirection refusée de 127.0.0.1:" + port), std::string::npos) << out.error;
    }
  }
  // Refusing after asking would be too late: the targets must not have seen a request at all.
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(other.request_count(), 0u);

  // A form post answered 307 at home is sent again there, with its body.
  home.on("/post", redirect(307, "/b"));
  HttpRequest post = get(home.base_url() + "/post");
  // 307 keeps the method and the body, where clients commonly turn a POST answered 302 into a GET.
  post.method = "POST";
  post.body = "a=1";
  post.same_origin_redirects = true;
  ASSERT_TRUE(perform(client, std::move(post)).response);
  auto seen = home.requests();
  // Stops here if nothing arrived, since back() on an empty list is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().path, "/b");
  EXPECT_EQ(seen.back().body, "a=1");

  // A plain http request has no https home.
  plain.on("/self", redirect(302, "/b"));
  HttpRequest on_plain = get(plain.base_url() + "/self");
  // The redirect stays on the same host and port and is refused all the same, because the option
  // requires https. The single request counted below is /self; /b was not asked.
  on_plain.same_origin_redirects = true;
  EXPECT_EQ(perform(client, std::move(on_plain)).kind, HttpError::Kind::Protocol);
  EXPECT_EQ(plain.request_count(), 1u);
}

// Every https request keeps its redirects on https at its origin, without being asked; one
// that allows other https hosts still never goes to plain http.
TEST(HttpClient, HttpsRequestsNeverFollowARedirectToPlainHttp) {
  FakeHttpServer home(fakes::FakeHttpServerOptions{.tls = true});
  FakeHttpServer plain;
  auto redirect = [](std::string location) {
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  const std::string port = std::to_string(home.port());
  const std::string other = "https://localhost:" + port;  // another origin, the same certificate
  home.on("/b", ok("chez soi"));
  home.on("/elsewhere", ok("ailleurs"));
  // Plain http has a good answer ready, so a redirect followed by mistake would show up as a
  // success with this body.
  plain.on("/b", ok("en clair"));
  home.on("/same", redirect("/b"));
  home.on("/plain", redirect(plain.base_url() + "/b"));
  home.on("/downgrade", redirect("http://127.0.0.1:" + port + "/b"));
  home.on("/other", redirect(other + "/elsewhere"));
  home.on("/other-plain", redirect(plain.base_url() + "/b"));
  // Goes to localhost over https first, which the wider rule allows, and from there to plain http.
  // The rule must be applied again at each hop, not just to the first.
  home.on("/via-other", redirect(other + "/other-plain"));
  struct Case {
    const char* path;
    bool other_hosts;           // https_only_redirects
    const char* body;           // null: refused
    // The ending tells which rule refused: the default one asks for the same origin, the wider one
    // only for https. The same path, such as /plain, is refused under both but with different
    // texts.
    const char* refusal = "";   // the end of the refusal's text
  } const cases[] = {
      {"/same", false, "chez soi"},
      {"/plain", false, nullptr, " : seule la même origine en https est permise"},
      {"/downgrade", false, nullptr, " : seule la même origine en https est permise"},
      {"/other", false, nullptr, " : seule la même origine en https est permise"},
      {"/same", true, "chez soi"},
      {"/other", true, "ailleurs"},
      {"/plain", true, nullptr, " : seul https est permis"},
      {"/downgrade", true, nullptr, " : seul https est permis"},
      {"/via-other", true, nullptr, " : seul https est permis"},
  };
  HttpClientOptions options;
  options.ca_file = home.ca_file();
  HttpClient client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.other_hosts ? " (other https hosts allowed)" : ""));
    HttpRequest request = get(home.base_url() + c.path);
    // False leaves the request at its default, so those rows show what happens when the caller
    // asks for nothing special.
    request.https_only_redirects = c.other_hosts;
    auto out = perform(client, std::move(request));
    if (c.body) {
      ASSERT_TRUE(out.response) << out.error;
      EXPECT_EQ(out.response->body, c.body);
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
      // Only the two ends of the message are compared, since ports between them change from run to
      // run.
      EXPECT_TRUE(out.error.starts_with("redirection refusée de ")) << out.error;
      EXPECT_TRUE(out.error.ends_with(c.refusal)) << out.error;
    }
  }
  // Checked once after the loop, so it covers the rows of both rules.
  EXPECT_EQ(plain.request_count(), 0u) << "plain http is never asked";
}

TEST(HttpClient, RedirectLeftUnfollowedIsTheAnswer) {
  FakeHttpServer fake;
  ScriptedResponse to_b;
  to_b.status = 307;
  to_b.headers = {{"Location", "/b"}};
  fake.on("/a", to_b);
  fake.on("/b", ok("b"));
  HttpClient client;
  HttpRequest request = get(fake.base_url() + "/a");
  // The 307 then counts as a normal response and not as an error; the caller gets its status and
  // Location and decides what to do.
  request.follow_redirects = false;
  auto out = perform(client, std::move(request));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->status, 307);
  EXPECT_EQ(out.response->header("Location").value_or(""), "/b");
  // No redirect was taken, so the final address is the one asked, and /b was not requested.
  EXPECT_EQ(out.response->final_url, fake.base_url() + "/a");
  EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace skarvel
