/*
 * Drives the `/overpass` route against four fake instances and checks which ones are contacted,
 * when, and whose answer reaches the client. The query goes to the first instance; the next joins
 * when the stagger elapses or an attempt fails, and the first success ends the race. If all fail,
 * the failure that arrived last is answered. Tests that need their own delays, limits or endpoints
 * start the proxy before calling `get`, because `get` otherwise starts it with the defaults.
 */
#include "proxy_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace skarvel::proxies::testing {
namespace {

using namespace std::chrono_literals;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using ::testing::HasSubstr;

// Already percent-encoded: the tests expect these exact bytes as the body of the upstream POST.
const std::string kQuery = "data=%5Bout%3Ajson%5D%3Bway%5Baeroway%3Drunway%5D%2844%2C1%2C45%2C2%29%3Bout%3B";
// Indexed like `overpass`. The context holds only base URLs, so the proxy adds these paths itself,
// and the third differs from the others.
const std::string kPaths[4] = {"/api/interpreter", "/api/interpreter", "/osm/tools/overpass/api/interpreter",
                               "/api/interpreter"};

class Overpass : public ProxyTest {
 protected:
  // Has to precede the first `get`, which would otherwise start a server with the default stagger
  // and timeout.
  void start_with(std::chrono::milliseconds stagger, std::chrono::milliseconds timeout = 30s) {
    auto ctx = context();
    ctx.overpass_stagger = stagger;
    ctx.overpass_timeout = timeout;
    start(ctx);
  }
  std::string url(int i) const { return overpass[i].base_url() + kPaths[i]; }
  std::size_t contacted(int i) const { return overpass[i].request_count(); }
};

TEST_F(Overpass, EmptyQueryIsRefusedWithoutUpstreamCall) {
  // A missing query and an empty one after `?` count as the same error.
  for (const char* target : {"/overpass", "/overpass?"}) {
    SCOPED_TRACE(target);
    auto answer = get(target);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "Requête Overpass vide.");
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(contacted(i), 0u);
}

// Every instance refuses at once: each next one starts at once (a 30 s stagger would stall
// the test), each receives the same form post, and the failure that came last is answered.
TEST_F(Overpass, RefusalsStartTheNextInstanceAtOnceAndTheLastFailureIsAnswered) {
  start_with(30s);
  overpass[0].otherwise({429, {{"Content-Type", "text/plain"}}, "trop de requêtes"});
  overpass[1].otherwise({500, {}, "e2"});
  overpass[2].otherwise({503, {}, "e3"});
  // The last failure keeps its own status, 404, while its text is converted from the declared
  // charset (E9 becomes C3 A9) and its type is replaced by plain text.
  overpass[3].otherwise({404, {{"Content-Type", "text/html; charset=iso-8859-1"}}, "introuvable \xE9"});
  ::testing::internal::CaptureStderr();
  auto answer = get("/overpass?" + kQuery);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "introuvable \xC3\xA9");
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto seen = overpass[i].requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, kPaths[i]);
    // The query string of the incoming GET becomes the form body, so the upstream target carries
    // no query.
    EXPECT_EQ(seen[0].body, kQuery);
    EXPECT_EQ(seen[0].header("User-Agent"), "SKARVEL/0.34.3 (VFR flight planning app)");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
  }
  EXPECT_THAT(log, HasSubstr("[overpass proxy] " + url(0) + " a répondu HTTP 429 Too Many Requests\n"));
  EXPECT_THAT(log, HasSubstr("[overpass proxy] " + url(3) + " a répondu HTTP 404 Not Found\n"));
}

TEST_F(Overpass, FirstSuccessIsRelayedAsJsonAndNoOtherInstanceIsContacted) {
  start_with(500ms);
  // The status alone decides success: a body that is not JSON is still relayed, and labelled as
  // JSON.
  overpass[0].otherwise({200, {{"Content-Type", "text/html"}}, "<pas du json>"});
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<pas du json>");
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  std::this_thread::sleep_for(1200ms);  // two more staggers: the race is over
  EXPECT_EQ(contacted(0), 1u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(contacted(i), 0u);
}

// The second instance starts at about 400 ms and answers at once, while the first stays silent
// until 2 s. The later sleep runs to about 1400 ms, past the 800 and 1200 ms marks at which the
// third and fourth would have started had the race gone on.
TEST_F(Overpass, SilentInstanceIsJoinedAfterTheStaggerAndTheFirstSuccessWins) {
  start_with(400ms);
  ScriptedResponse slow{200, {}, "lent"};
  slow.delay = 2s;
  overpass[0].otherwise(slow);
  overpass[1].otherwise({200, {}, "rapide"});
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "rapide");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(contacted(2), 0u);
  EXPECT_EQ(contacted(3), 0u);
}

// Outcomes are taken as they complete: the slow refusal of the first instance arrives after
// the quick ones of the others and is the one answered.
TEST_F(Overpass, LastFailureIsTheLastToArriveNotTheLastEndpoint) {
  // The second instance starts at 100 ms and its refusal brings in the third, then the fourth, all
  // long before the first answers at 1500 ms. The answer is therefore 502, not the 404 of the last
  // endpoint.
  start_with(100ms);
  ScriptedResponse slow{502, {}, "premier, lent"};
  slow.delay = 1500ms;
  overpass[0].otherwise(slow);
  overpass[1].otherwise({503, {}, "e2"});
  overpass[2].otherwise({429, {}, "e3"});
  overpass[3].otherwise({404, {}, "e4"});
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "premier, lent");
}

TEST_F(Overpass, TransportFailuresAnswerTheClientErrorOfTheLastRequest) {
  // The instances start one after another and share the same 400 ms timeout, so they expire in
  // starting order and the fourth gives the last error.
  start_with(150ms, 400ms);
  ScriptedResponse silent;
  silent.hang = true;
  for (auto& f : overpass) f.otherwise(silent);
  ::testing::internal::CaptureStderr();
  auto answer = get("/overpass?" + kQuery);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  EXPECT_THAT(answer.body, HasSubstr("127.0.0.1:" + std::to_string(overpass[3].port())));
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  for (int i = 0; i < 4; ++i) EXPECT_THAT(log, HasSubstr("[overpass proxy] appel de " + url(i) + " impossible : "));
  // The error text and the log may name the host but must not repeat the user's query.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("data=")));
}

TEST_F(Overpass, OversizedAnswerIsAReadingFailure) {
  auto ctx = context();
  ctx.limits.overpass = 1000;
  // Empty entries are skipped. With a single instance left, its failure is necessarily the one
  // answered.
  ctx.endpoints.overpass = {overpass[0].base_url(), "", "", ""};
  start(ctx);
  overpass[0].otherwise({200, {}, std::string(3000, 'x'), {}, 600, 1ms});
  ::testing::internal::CaptureStderr();
  auto answer = get("/overpass?" + kQuery);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  EXPECT_THAT(answer.body, HasSubstr("trop volumineuse"));
  // The wording differs from that of a failed call: the instance did answer 200, and it was the
  // reading of the body that broke off.
  EXPECT_THAT(log, HasSubstr("[overpass proxy] lecture de " + url(0) + " impossible : "));
}

TEST_F(Overpass, NoInstanceConfigured) {
  auto ctx = context();
  ctx.endpoints.overpass = {"", "", "", ""};
  start(ctx);
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.status, 502);
  // With nothing to race, the proxy answers with a text of its own instead of an upstream error.
  EXPECT_EQ(answer.body, "Aucune instance Overpass disponible.");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
}

// An upstream that reads the request, never answers and reports when its peer hangs up.
class SilentUpstream {
 public:
  // The port in `a` is zero, so the kernel picks a free one and `getsockname` reads it back. The
  // socket already listens before the thread starts, so a client can connect as soon as the
  // constructor returns.
  SilentUpstream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("silent upstream");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // Serves a single connection. A failed `accept`, as when the destructor shuts the socket
      // down, ends the thread without reporting a hang-up.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // `recv` gives 0 on an orderly close and a negative value on a reset; both end the loop and
      // count as a hang-up.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
      hung_up_.set_value();
    });
  }
  // The shutdown wakes a thread still blocked in `accept`, which closing the descriptor alone
  // would not do on Linux. The join has to come after it.
  ~SilentUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// True once the peer has closed the connection (within `wait`).
  bool hung_up(std::chrono::milliseconds wait) { return done_.wait_for(wait) == std::future_status::ready; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::promise<void> hung_up_;
  // Initialised from `hung_up_`, so it must stay declared after it. Keeping the future as a member
  // allows repeated waits, because `wait_for` does not consume the result.
  std::future<void> done_ = hung_up_.get_future();
  std::thread thread_;
};

// The silent instance goes first and the winner joins after 100 ms, so one request is certainly
// still open when the race is won.
TEST_F(Overpass, LosersAreCancelled) {
  SilentUpstream silent;
  auto ctx = context();
  // Only the silent instance and the winner: a third one started while the winner is slow to
  // answer (a loaded machine) would fail on its own and be logged, as it should.
  ctx.endpoints.overpass = {silent.base_url(), overpass[1].base_url(), "", ""};
  ctx.overpass_stagger = 100ms;
  start(ctx);
  overpass[1].otherwise({200, {}, "gagnant"});
  ::testing::internal::CaptureStderr();
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.body, "gagnant");
  // Waiting for the hang-up before reading the log gives a wrongly reported cancellation the time
  // to appear.
  EXPECT_TRUE(silent.hung_up(5s));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");  // an abandoned request is not a failure
}

// With the real 3 s stagger: the second instance is contacted only once the first has been
// silent for 3 s, and the first success is relayed.
TEST_F(Overpass, RealStaggerIsThreeSeconds) {
  start(context());
  // A promise can be set only once, so these record the moment of each instance's single request.
  std::promise<std::chrono::steady_clock::time_point> first, second;
  overpass[0].on(kPaths[0], [&](const RecordedRequest&) {
    first.set_value(std::chrono::steady_clock::now());
    ScriptedResponse slow{200, {}, "lent"};
    // Twice the stagger, so the first instance is still silent when the second is contacted.
    slow.delay = 6s;
    return slow;
  });
  overpass[1].on(kPaths[1], [&](const RecordedRequest&) {
    second.set_value(std::chrono::steady_clock::now());
    return ScriptedResponse{200, {}, "second"};
  });
  auto answer = get("/overpass?" + kQuery);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "second");
  auto gap = second.get_future().get() - first.get_future().get();
  // The 100 ms of tolerance is needed because the first time is taken when the request reaches the
  // fake, slightly after the race began counting.
  EXPECT_GE(gap, 2900ms);
  EXPECT_EQ(contacted(2), 0u);
}

}  // namespace
}  // namespace skarvel::proxies::testing
