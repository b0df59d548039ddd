// The client's own path for plain http:// upstreams: answer framings, kept connections that
// the peer closed, redirects between hosts and on to https.
#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace skarvel {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;
using testing::eventually;
using testing::get;
using testing::ok;
using testing::perform;

// An answer spelled out byte by byte, so that a case decides its own framing. close_after is for
// answers whose end, or whose failure, is the close of the connection.
ScriptedResponse raw(std::string bytes, bool close_after = false) {
  ScriptedResponse r;
  r.raw = std::move(bytes);
  r.close_after = close_after;
  return r;
}

TEST(HttpClientPlain, ReadsEveryFramingOfAnAnswer) {
  // In the chunked row the sizes 5 and 6 join to "hello world", the extension x=1 is skipped, and
  // the trailer has to be read to its end or it would spoil the next answer on that connection.
  // The head and 304 rows announce 10 and 100 bytes that do not come; a client waiting for them
  // would stall.
  struct Case {
    const char* name;
    std::string method;
    ScriptedResponse answer;
    int status;        // 0: the request fails
    std::string body;  // or the error kind's absence
    bool reusable;     // the next request goes on the same connection
  } cases[] = {
      {"length", "GET", raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 200, "hello", true},
      {"chunked", "GET",
       raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"),
       200, "hello world", true},
      {"until close", "GET", raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close", true), 200,
       "until close", false},
      {"http/1.0", "GET", raw("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold"), 200, "old", false},
      {"head", "HEAD", raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"), 200, "", true},
      {"interim 100", "GET",
       raw("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: 1\r\n\r\nok"),
       200, "ok", true},
      {"204", "GET", raw("HTTP/1.1 204 No Content\r\n\r\n"), 204, "", true},
      {"304 with a length", "GET", raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"), 304, "", true},
      {"truncated chunk", "GET", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true), 0, "",
       false},
      {"garbage", "GET", raw("SMTP ready\r\n\r\n", true), 0, "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each row, so the counts start at zero and no kept connection
    // carries over.
    FakeHttpServer fake;
    fake.on("/x", c.answer);
    fake.on("/next", ok("suivant"));
    HttpClient client;
    HttpRequest req = get(fake.base_url() + "/x");
    req.method = c.method;
    auto out = perform(client, req);
    if (c.status == 0) {
      // A broken answer is a Protocol error even though the connection itself worked, and the
      // message names the peer by host and port.
      EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
      EXPECT_NE(out.error.find("127.0.0.1:" + std::to_string(fake.port())), std::string::npos) << out.error;
      // The failed rows end here: there is no response to look at, and their connection is not
      // tried again.
      continue;
    }
    ASSERT_TRUE(out.response) << out.error;
    EXPECT_EQ(out.response->status, c.status);
    EXPECT_EQ(out.response->body, c.body);
    // Headers of the 100 answer must not be merged into those of the final one.
    EXPECT_FALSE(out.response->header("X-Interim"));
    EXPECT_FALSE(out.response->header("X-Trailer"));  // trailers are not headers
    if (c.status == 200 && c.method == "GET" && std::string(c.name) == "interim 100")
      EXPECT_EQ(out.response->header("X-Final").value_or(""), "1");

    // Waits for the close so that the next request does not race it. The http/1.0 row has no close
    // in its script: that version does not keep connections unless asked.
    if (!c.reusable) ASSERT_TRUE(eventually([&] { return fake.connections_closed() == 1; }));
    auto next = perform(client, get(fake.base_url() + "/next"));
    ASSERT_TRUE(next.response) << next.error;
    EXPECT_EQ(next.response->body, "suivant");
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Checks both directions: a reusable row must show the same id twice, and the others must show
    // two different ids.
    EXPECT_EQ(reqs[0].connection_id == reqs[1].connection_id, c.reusable);
  }
}

TEST(HttpClientPlain, AKeptConnectionClosedByThePeerIsRetriedOnceOnAFreshOne) {
  FakeHttpServer fake;
  ScriptedResponse then_close = ok("premier");
  then_close.close_after = true;  // announced as kept, closed right after
  ScriptedResponse nothing;
  // The server reads the request and closes without a byte of answer.
  nothing.close_without_answer = true;
  fake.on("/first", then_close);
  fake.on("/second", ok("second"));
  fake.on("/nothing", nothing);
  HttpClient client;

  ASSERT_TRUE(perform(client, get(fake.base_url() + "/first")).response);
  // The close must have happened before the next request, or that request might still find the old
  // connection open and the case would not arise.
  ASSERT_TRUE(eventually([&] { return fake.connections_closed() == 1; }));
  auto out = perform(client, get(fake.base_url() + "/second"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "second");
  // One connection for /first and a fresh one for /second; the caller sees no error from the dead
  // one.
  EXPECT_EQ(fake.connections_accepted(), 2u);

  // On a kept connection that answers nothing: one retry, then the failure.
  fake.clear_requests();
  out = perform(client, get(fake.base_url() + "/nothing"));
  EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
  auto reqs = fake.requests();
  // The first try goes out on the connection kept from /second and the retry on a new one. A
  // single request would mean no retry, and three would mean that the fresh connection was retried
  // as well.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].connection_id, reqs[1].connection_id);
}

TEST(HttpClientPlain, RedirectsToAnotherHostAndOnToHttps) {
  FakeHttpServer first, second;
  FakeHttpServer secure(fakes::FakeHttpServerOptions{.tls = true});
  auto redirect = [](int status, std::string location) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  // The two plain servers share a host and differ by port. That is enough to make the target
  // another origin, and Authorization is dropped.
  first.on("/away", redirect(301, second.base_url() + "/landed?x=1"));
  second.on("/landed", ok("ailleurs"));
  // A chain of two redirects: a relative one that stays on the first server, then an absolute one
  // that moves from http to https.
  first.on("/secure", redirect(302, "/hop"));
  first.on("/hop", redirect(307, secure.base_url() + "/end"));
  secure.on("/end", ok("chiffré"));
  HttpClientOptions options;
  // Needed although the first request is plain: the TLS server at the end of the chain is checked
  // like one asked directly.
  options.ca_file = secure.ca_file();
  HttpClient client(options);

  HttpRequest req = get(first.base_url() + "/away");
  req.headers = {{"Authorization", "Bearer k"}, {"X-Keep", "1"}};
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "ailleurs");
  // The address after the redirect, with its query, and not the one asked for.
  EXPECT_EQ(out.response->final_url, second.base_url() + "/landed?x=1");
  EXPECT_EQ(first.requests().at(0).header("Authorization").value_or(""), "Bearer k");
  auto landed = second.requests().at(0);
  EXPECT_FALSE(landed.header("Authorization"));  // credentials stay with the host asked
  EXPECT_EQ(landed.header("X-Keep").value_or(""), "1");
  EXPECT_EQ(landed.query, "x=1");

  out = perform(client, get(first.base_url() + "/secure"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "chiffré");
  EXPECT_EQ(out.response->final_url, secure.base_url() + "/end");

  // The redirect budget holds across the change of path: 2 hops left of 2 is enough, 1 is not.
  for (long max : {2L, 1L}) {
    HttpClientOptions limited = options;
    // /secure takes two redirects, to /hop and then to /end. With a limit of 1 the first uses up
    // the budget and the second is refused. If the count began again at the switch to https, the
    // limit of 1 would wrongly pass.
    limited.max_redirects = max;
    HttpClient capped(limited);
    out = perform(capped, get(first.base_url() + "/secure"));
    if (max == 2) {
      EXPECT_TRUE(out.response) << out.error;
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
      EXPECT_NE(out.error.find("trop de redirections"), std::string::npos) << out.error;
    }
  }
}

}  // namespace
}  // namespace skarvel
