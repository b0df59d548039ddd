// Answers of the local server: routing, HEAD, keep-alive and close, CORS, header faults, ranges.
#include "local_server.hpp"
#include "raw_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace skarvel::server {
namespace {

using testing::LocalServer;
using testing::RawClient;
using testing::request;

// The four requests share one connection, so each error answer here must leave it open and in step
// for the next. None of them carries a body, unlike the 405 in the next test.
TEST_F(LocalServer, NotFoundAndMethodNotAllowed) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/nowhere"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "");
  a = c.send(request("POST", "/hello"));
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.header("Allow"), "GET, HEAD");
  EXPECT_EQ(a.body, "");
  // 0xFF occurs nowhere in valid UTF-8, so this well-formed escape is still expected to be
  // refused.
  a = c.send(request("GET", "/file/%FF"));
  EXPECT_EQ(a.status, 400);
  // The answer holds the decoded rest of the path: %20 becomes a space, %2F a slash, and ?x=1 is
  // no part of it.
  a = c.send(request("GET", "/file/a%20b%2Fc?x=1"));
  EXPECT_EQ(a.body, "a b/c");
}

// The 405 comes without the six bytes of "unread" being consumed. On a connection kept open they
// would be taken for the start of the next request, hence the close.
TEST_F(LocalServer, AnswerBeforeTheBodyClosesTheConnection) {
  RawClient c(server_->port());
  auto a = c.send(request("POST", "/hello", "", "unread"));
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(LocalServer, HeadKeepsStatusHeadersAndLengthWithoutBody) {
  RawClient c(server_->port());
  auto get = c.send(request("GET", "/hello"));
  auto head = c.send(request("HEAD", "/hello"), /*head=*/true);
  EXPECT_EQ(head.status, 200);
  // The whole header lists are compared, so a header added, lost or changed for HEAD fails the
  // test.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.header("Content-Length"), "7");
  // Were a body sent after the HEAD answer, this next answer would not parse.
  auto next = c.send(request("GET", "/hello"));
  EXPECT_EQ(next.body, "bonjour");
  // The same rule for a file body: ten bytes are announced and none follow, which the next GET
  // proves.
  head = c.send(request("HEAD", "/oaci-data/x"), true);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient c(server_->port());
  // Two requests written at once (pipelined), then a third.
  c.write(request("GET", "/file/one") + request("GET", "/file/two"));
  // Answers must come back in the order the requests were written.
  EXPECT_EQ(c.read().body, "one");
  EXPECT_EQ(c.read().body, "two");
  auto a = c.send(request("GET", "/file/three"));
  EXPECT_EQ(a.body, "three");
  EXPECT_TRUE(a.keep_alive);
  // HTTP/1.1 connections persist by default, so nothing needs to be announced.
  EXPECT_FALSE(a.header("Connection"));
}

TEST_F(LocalServer, ClosesWhenAskedTo) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/hello", "Connection: close\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(c.closed_by_peer());
  RawClient old(server_->port());
  // HTTP/1.0 closes by default, so the same result is expected here without a Connection header.
  a = old.send("GET /hello HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(a.body, "bonjour");
  EXPECT_TRUE(old.closed_by_peer());
}

TEST_F(LocalServer, PreflightHasExactlyTheFourHeaders) {
  RawClient c(server_->port());
  auto a = c.send(request("OPTIONS", "/oaci-data/france.pmtiles",
                          "Origin: skarvel-app://localhost\r\nAccess-Control-Request-Method: GET\r\n"
                          "Access-Control-Request-Headers: range, x-custom\r\n"));
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  // The full list is compared, names in lower case and in this order, so even an extra
  // Content-Length would fail. The x-custom header asked for is not granted.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"access-control-allow-origin", "*"},
      {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
      {"access-control-allow-headers", "Range"},
      {"access-control-max-age", "86400"}};
  EXPECT_EQ(a.headers, want);
  EXPECT_EQ(c.send(request("GET", "/hello")).status, 200);  // connection still in step
}

TEST_F(LocalServer, HeaderFailuresBecome500) {
  struct Case {
    const char* path;
    const char* body;
  };
  for (auto [path, body] : {Case{"/bad-name", "invalid HTTP header name"},
                            Case{"/bad-value", "failed to parse header value"},
                            Case{"/raw-bad-value", "failed to parse header value"}}) {
    SCOPED_TRACE(path);
    // A new connection for each case keeps one failure from disturbing the next.
    RawClient c(server_->port());
    auto a = c.send(request("GET", path));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    // The error answer must not carry a cookie.
    EXPECT_FALSE(a.header("Set-Cookie"));
  }
}

TEST_F(LocalServer, HeaderSetCarriesTheOnlyContentType) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/typed"));
  int content_types = 0;
  // Counting over the list shows a duplicate that a lookup by name could hide.
  for (const auto& [n, v] : a.headers) content_types += n == "Content-Type";
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(LocalServer, ThrowingHandlerAnswers500AndKeepsTheConnection) {
  RawClient c(server_->port());
  ::testing::internal::CaptureStderr();
  auto a = c.send(request("GET", "/throws?secret=1"));
  // The capture ends only after the answer has arrived, so it covers the handling of the request.
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(logged.find("secret"), std::string::npos);  // no query string in the log
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, FileBodiesWithRanges) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/oaci-data/x"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "0123456789");
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  // Both ends of a range are inclusive: 2-5 is four bytes, and the 10 after the slash is the full
  // size.
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=2-5\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "2345");
  EXPECT_EQ(a.header("Content-Range"), "bytes 2-5/10");
  // A range without a start counts from the end: the last three of ten bytes are 7 to 9.
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=-3\r\n"));
  EXPECT_EQ(a.body, "789");
  // The last offset is 9, so a range starting at 10 selects nothing; the 416 gives the size in
  // place of a range.
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=10-\r\n"));
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.header("Content-Range"), "bytes */10");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, AbsoluteFormTargetUsesItsPath) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "http://127.0.0.1:14300/echo-query?a=b%20c"));
  // The scheme and host are dropped, and the query stays encoded: %20 is not turned into a space.
  EXPECT_EQ(a.body, "a=b%20c|/echo-query");
}

TEST_F(LocalServer, MalformedRequestIsAnswered400AndClosed) {
  RawClient c(server_->port());
  // The colon after Host is missing, so the line is no valid header and the connection is not
  // reused.
  auto a = c.send("GET /hello HTTP/1.1\r\nHost localhost\r\n\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << "the page can read why";
  EXPECT_TRUE(c.closed_by_peer());
}

}  // namespace
}  // namespace skarvel::server
