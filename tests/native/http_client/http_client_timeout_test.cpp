// Time-outs of the HTTP client (silence, whole request, connect) and transport failures.
#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace skarvel {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;
using testing::get;
using testing::ok;
using testing::perform;

// Checks how an HttpClient ends requests that stall or break: silence longer than read_timeout, a
// total_timeout on the request, a connect without an answer, and transport failures. Delays
// scripted in the loopback fake play the slow server, and limits of 300 ms keep the failing cases
// short. A listener with a full queue provides the connect that gets no answer. The time-out tests
// check the text as well as the kind, because all three limits share Kind::Timeout and only the
// text tells which one ran out.
TEST(HttpClient, ReadTimeoutCountsOnlySilence) {
  FakeHttpServer fake;
  ScriptedResponse hang;
  hang.hang = true;
  ScriptedResponse late_head = ok("x");
  // Three times the 300 ms limit set below, which leaves a wide margin on a slow machine.
  late_head.delay = 900ms;
  ScriptedResponse silent_body = ok("abcd");
  silent_body.trickle_bytes = 2;
  // Here the 900 ms pause falls in the body: having received the head does not lift the limit.
  silent_body.trickle_interval = 900ms;
  ScriptedResponse trickle = ok(std::string(24, 'z'));  // 12 pieces, 100 ms apart: 1.2 s in all
  trickle.trickle_bytes = 2;
  // Each gap of 100 ms stays under the 300 ms limit although the whole takes four times as long; a
  // limit counted from the start would fail this case.
  trickle.trickle_interval = 100ms;
  // Copied after the body and the pace are set, so that only the framing differs from trickle.
  ScriptedResponse chunked_trickle = trickle;
  chunked_trickle.headers = {{"Transfer-Encoding", "chunked"}};
  fake.on("/hang", hang);
  fake.on("/late", late_head);
  fake.on("/silent", silent_body);
  fake.on("/trickle", trickle);
  fake.on("/chunked", chunked_trickle);

  HttpClientOptions options;
  options.read_timeout = 300ms;
  HttpClient client(options);
  struct Case {
    const char* path;
    bool succeeds;
  } cases[] = {{"/hang", false}, {"/late", false}, {"/silent", false}, {"/trickle", true}, {"/chunked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = perform(client, get(fake.base_url() + c.path));
    if (c.succeeds) {
      ASSERT_TRUE(out.response) << out.error;
      EXPECT_EQ(out.response->body, std::string(24, 'z'));
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::Timeout);
      EXPECT_NE(out.error.find("délai de lecture dépassé"), std::string::npos) << out.error;
      EXPECT_NE(out.error.find("300 ms"), std::string::npos) << out.error;
    }
  }
}

TEST(HttpClient, TotalTimeoutOfTheRequestStopsAStreamThatKeepsGoing) {
  FakeHttpServer fake;
  ScriptedResponse trickle = ok(std::string(40, 'z'));
  trickle.trickle_bytes = 1;
  // 40 bytes at 50 ms each would take 2 s. The gaps are far below the default read limit of 30 s,
  // so only the 300 ms total can end this transfer.
  trickle.trickle_interval = 50ms;
  fake.on("/long", trickle);
  HttpClient client;
  HttpRequest req = get(fake.base_url() + "/long");
  req.total_timeout = 300ms;
  auto out = perform(client, req);
  EXPECT_EQ(out.kind, HttpError::Kind::Timeout);
  EXPECT_NE(out.error.find("délai total"), std::string::npos) << out.error;
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so
// a connect to it never completes.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 0);
    // The address was bound with port 0, so the kernel chose a free port; getsockname writes it
    // back into addr, which the fillers below then connect to.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Linux still queues a connection with a backlog of 0, so several attempts are made to fill
    // it. Nothing calls accept, so the queue does not drain. The sockets are non-blocking because
    // a connect the kernel drops would otherwise block the constructor.
    for (int i = 0; i < 3; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(s);
    }
    // Gives the loopback handshakes time to take their places before the test connects.
    std::this_thread::sleep_for(50ms);
  }
  ~FullBacklogListener() {
    for (int s : fillers_) ::close(s);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Owned here until the destructor closes them together with the listener.
  std::vector<int> fillers_;
};

TEST(HttpClient, ConnectTimeoutWhenTheHostDoesNotAnswer) {
  FullBacklogListener listener;
  HttpClientOptions options;
  options.connect_timeout = 300ms;
  HttpClient client(options);
  auto out = perform(client, get("http://127.0.0.1:" + std::to_string(listener.port()) + "/"));
  EXPECT_EQ(out.kind, HttpError::Kind::Timeout);
  EXPECT_NE(out.error.find("délai de connexion dépassé (300 ms)"), std::string::npos) << out.error;
}

TEST(HttpClient, TransportFailuresAreErrors) {
  FakeHttpServer fake;
  ScriptedResponse closes;
  closes.close_without_answer = true;
  // Announces 100 bytes but holds 10: a body cut short must be an error, not a shorter success.
  ScriptedResponse truncated = ok("0123456789", {{"Content-Length", "100"}});
  fake.on("/closes", closes);
  fake.on("/truncated", truncated);
  std::string refused_url;
  {
    // Destroyed at the end of this block, which leaves an address where nothing listens any more,
    // so the connect is refused.
    FakeHttpServer gone;
    refused_url = gone.base_url() + "/";
  }
  HttpClient client;
  // Connect means that no connection was made, Protocol that the exchange broke. The file: address
  // must give Protocol too, not the content of the file.
  struct Case {
    std::string url;
    HttpError::Kind kind;
  } cases[] = {
      {fake.base_url() + "/closes", HttpError::Kind::Protocol},
      {fake.base_url() + "/truncated", HttpError::Kind::Protocol},
      {refused_url, HttpError::Kind::Connect},
      {"file:///etc/passwd", HttpError::Kind::Protocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto out = perform(client, get(c.url));
    ASSERT_FALSE(out.response);
    EXPECT_EQ(out.kind, c.kind) << out.error;
    EXPECT_FALSE(out.error.empty());
  }
}

}  // namespace
}  // namespace skarvel
