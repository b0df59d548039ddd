// Requests and answers of the HTTP client: headers, bodies, charsets, its sockets, the shared client.
#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <thread>

namespace skarvel {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;
using testing::get;
using testing::ok;
using testing::perform;

// Drives an HttpClient against a loopback FakeHttpServer and compares both ends: the Outcome that
// perform() returns and the requests the server recorded. The usual order is to script a path with
// on(), build the request with get(), run it, then read the results. perform() runs its own
// io_context until the transfer has ended, so the assertions need no waiting. The socket test
// looks at the descriptors of the whole process instead, and the last test calls
// shared_http_client() from several threads.
TEST(HttpClient, UserAgentIsTheClientsUnlessTheRequestSetsOne) {
  FakeHttpServer fake;
  fake.on("/ua", ok("x"));
  HttpClient client;
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  } cases[] = {
      {{}, "Mozilla/5.0 (compatible; Skarvel/1.0)"},
      {{{"user-agent", "Mine/2"}}, "Mine/2"},
  };
  for (const auto& c : cases) {
    // Server and client outlive the loop, so the record is emptied for each case; the check for
    // exactly one request below depends on it.
    fake.clear_requests();
    HttpRequest req = get(fake.base_url() + "/ua");
    req.headers = c.headers;
    auto out = perform(client, req);
    ASSERT_TRUE(out.response) << out.error;
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    int count = 0;
    // Names are compared without case: a default "User-Agent" sent beside the caller's
    // "user-agent" would count as 2.
    for (const auto& [k, v] : reqs[0].headers) count += strcasecmp(k.c_str(), "User-Agent") == 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), c.expected);
  }
}

TEST(HttpClient, SendsMethodBodyAndHeadersAndReturnsAnyStatus) {
  FakeHttpServer fake;
  fake.on("/post", [](const fakes::RecordedRequest& r) {
    ScriptedResponse unavailable = ok("en panne " + r.method, {{"Content-Type", "text/plain"}, {"X-Trace", "t1"}});
    unavailable.status = 503;
    return unavailable;
  });
  HttpClient client;
  HttpRequest req = get(fake.base_url() + "/post?a=1&b=%C3%A9");
  req.method = "POST";
  // The explicit length of 7 keeps the NUL byte. Built from the literal alone, the string would
  // stop after the colon, at 5 bytes.
  req.body = std::string("{\"k\":\0}", 7);
  req.headers = {{"X-First", "1"}, {"X-Empty", ""}, {"X-Second", "2"}};
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  // An error status is still a response: record() fills kind only when send() throws, so callers
  // must look at status themselves.
  EXPECT_EQ(out.response->status, 503);
  EXPECT_EQ(out.response->body, "en panne POST");
  EXPECT_EQ(out.response->header("x-trace").value_or(""), "t1");
  EXPECT_FALSE(out.response->header("X-Missing"));

  auto r = fake.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/post");
  // Compared in percent-encoded form: the client must neither decode %C3%A9 nor encode its percent
  // signs again.
  EXPECT_EQ(r.query, "a=1&b=%C3%A9");
  EXPECT_EQ(r.body, std::string("{\"k\":\0}", 7));
  // The caller's headers in order; no form type or 100-continue added on the caller's behalf.
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    if (k.rfind("X-", 0) == 0) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"X-First", "X-Empty", "X-Second"}));
  // The "?" fallback tells a header that arrived empty from one that was dropped on the way.
  EXPECT_EQ(r.header("X-Empty").value_or("?"), "");
  EXPECT_FALSE(r.header("Content-Type"));
  EXPECT_FALSE(r.header("Expect"));
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedBeforeSending) {
  FakeHttpServer fake;
  HttpClient client;
  HttpRequest req = get(fake.base_url() + "/x");
  // The CR LF would end X-Note early and turn the rest of the value into a header of its own.
  req.headers = {{"X-Note", "a\r\nX-Injected: 1"}};
  auto out = perform(client, req);
  EXPECT_EQ(out.kind, HttpError::Kind::Other);
  // No accepted connection means the refusal came before connecting, not halfway through a
  // request.
  EXPECT_EQ(fake.connections_accepted(), 0u);
}

TEST(HttpClient, TextDecodesTheDeclaredCharset) {
  FakeHttpServer fake;
  // One ISO-8859-1 byte, E9, stands for é; text() must return it as the two UTF-8 bytes C3 A9.
  fake.on("/latin", ok("caf\xE9", {{"Content-Type", "application/json; charset=ISO-8859-1"}}));
  HttpClient client;
  auto out = perform(client, get(fake.base_url() + "/latin"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->text(), "caf\xC3\xA9");
}

TEST(HttpClient, BodyCapStopsTheTransfer) {
  FakeHttpServer fake;
  fake.on("/sized", ok(std::string(1000, 'a')));
  // Chunked transfer announces no total length, so here the cap can only be applied by counting
  // the bytes received.
  fake.on("/chunked", ok(std::string(1000, 'a'), {{"Transfer-Encoding", "chunked"}}));
  // The cap is inclusive: 100 bytes pass with max_body_bytes at 100.
  fake.on("/fits", ok(std::string(100, 'a')));
  HttpClient client;
  struct Case {
    const char* path;
    bool fits;
  } cases[] = {{"/sized", false}, {"/chunked", false}, {"/fits", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req = get(fake.base_url() + c.path);
    req.max_body_bytes = 100;
    auto out = perform(client, req);
    if (c.fits) {
      ASSERT_TRUE(out.response) << out.error;
      EXPECT_EQ(out.response->body.size(), 100u);
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::TooLarge) << out.error;
    }
  }
}

TEST(HttpClient, OnDataReceivesTheBodyInPieces) {
  FakeHttpServer fake;
  ScriptedResponse trickle = ok("0123456789");
  // Ten bytes in threes go out as 3, 3, 3 and 1. The network may still merge some, so the test
  // asks for more than one piece, not for four.
  trickle.trickle_bytes = 3;
  trickle.trickle_interval = 20ms;
  fake.on("/stream", trickle);
  HttpClient client;
  std::vector<std::string> pieces;
  HttpRequest req = get(fake.base_url() + "/stream");
  req.on_data = [&](std::string_view piece) { pieces.emplace_back(piece); };
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  // With on_data set, the body goes to the callback and the response's own body stays empty.
  EXPECT_TRUE(out.response->body.empty());
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "0123456789");
  EXPECT_GT(pieces.size(), 1u);

  // An exception from the callback must fail the request and keep its own text.
  req.on_data = [](std::string_view) { throw std::runtime_error("disque plein"); };
  out = perform(client, req);
  EXPECT_FALSE(out.response);
  EXPECT_EQ(out.error, "disque plein");
}

// Lists the open sockets of this process by walking /proc/self/fd and keeping the descriptors on
// which getsockname succeeds; it fails on files and pipes, including the directory being read.
std::set<int> socket_fds() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

// Close-on-exec is a descriptor flag, hence F_GETFD; without it a program started by exec would
// inherit the socket.
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(HttpClient, ItsSocketsAreCloseOnExec) {
  FakeHttpServer fake;
  fake.on("/x", ok("x"));
  // Taken once the fake is built, so that the sockets found next but missing here are those the
  // client opened.
  auto before = socket_fds();
  HttpClient client;
  auto with_client = socket_fds();
  std::size_t added = 0;
  for (int fd : with_client) {
    if (before.count(fd)) continue;
    ++added;
    EXPECT_TRUE(cloexec(fd)) << "socket " << fd << " of the client";
  }
  EXPECT_GT(added, 0u);  // the multi handle's wake-up pair

  ASSERT_TRUE(perform(client, get(fake.base_url() + "/x")).response);  // the connection stays open
  int found = 0;
  for (int fd : socket_fds()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The peer port picks out the client's end: the server's accepted end has the client's port as
    // its peer, and a listening socket has no peer at all.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == fake.port()) {
      ++found;
      EXPECT_TRUE(cloexec(fd)) << "connection socket " << fd;
    }
  }
  EXPECT_EQ(found, 1);
}

TEST(SharedHttpClient, ConcurrentFirstUseBuildsOneClient) {
  std::vector<std::shared_ptr<HttpClient>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector that is already at full size, so the slots
  // need no lock; i is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = shared_http_client(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& c : seen) EXPECT_EQ(c.get(), seen[0].get());
  EXPECT_EQ(shared_http_client().get(), seen[0].get());
  EXPECT_EQ(seen[0]->options().user_agent, "Mozilla/5.0 (compatible; Skarvel/1.0)");
  EXPECT_EQ(seen[0]->options().connect_timeout, 10s);
  EXPECT_EQ(seen[0]->options().read_timeout, 30s);
}

}  // namespace
}  // namespace skarvel
