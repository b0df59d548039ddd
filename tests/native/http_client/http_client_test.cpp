#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace skarvel {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;
using testing::eventually;
using testing::get;
using testing::ok;
using testing::Outcome;
using testing::perform;
namespace asio = boost::asio;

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
    fake.clear_requests();
    HttpRequest req = get(fake.base_url() + "/ua");
    req.headers = c.headers;
    auto out = perform(client, req);
    ASSERT_TRUE(out.response) << out.error;
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    int count = 0;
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
  req.body = std::string("{\"k\":\0}", 7);
  req.headers = {{"X-First", "1"}, {"X-Empty", ""}, {"X-Second", "2"}};
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->status, 503);
  EXPECT_EQ(out.response->body, "en panne POST");
  EXPECT_EQ(out.response->header("x-trace").value_or(""), "t1");
  EXPECT_FALSE(out.response->header("X-Missing"));

  auto r = fake.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/post");
  EXPECT_EQ(r.query, "a=1&b=%C3%A9");
  EXPECT_EQ(r.body, std::string("{\"k\":\0}", 7));
  // The caller's headers in order; no form type or 100-continue added on the caller's behalf.
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    if (k.rfind("X-", 0) == 0) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"X-First", "X-Empty", "X-Second"}));
  EXPECT_EQ(r.header("X-Empty").value_or("?"), "");
  EXPECT_FALSE(r.header("Content-Type"));
  EXPECT_FALSE(r.header("Expect"));
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedBeforeSending) {
  FakeHttpServer fake;
  HttpClient client;
  HttpRequest req = get(fake.base_url() + "/x");
  req.headers = {{"X-Note", "a\r\nX-Injected: 1"}};
  auto out = perform(client, req);
  EXPECT_EQ(out.kind, HttpError::Kind::Other);
  EXPECT_EQ(fake.connections_accepted(), 0u);
}

TEST(HttpClient, TextDecodesTheDeclaredCharset) {
  FakeHttpServer fake;
  fake.on("/latin", ok("caf\xE9", {{"Content-Type", "application/json; charset=ISO-8859-1"}}));
  HttpClient client;
  auto out = perform(client, get(fake.base_url() + "/latin"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->text(), "caf\xC3\xA9");
}

TEST(HttpClient, ReadTimeoutCountsOnlySilence) {
  FakeHttpServer fake;
  ScriptedResponse hang;
  hang.hang = true;
  ScriptedResponse late_head = ok("x");
  late_head.delay = 900ms;
  ScriptedResponse silent_body = ok("abcd");
  silent_body.trickle_bytes = 2;
  silent_body.trickle_interval = 900ms;
  ScriptedResponse trickle = ok(std::string(24, 'z'));  // 12 pieces, 100 ms apart: 1.2 s in all
  trickle.trickle_bytes = 2;
  trickle.trickle_interval = 100ms;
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
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(s);
    }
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
  ScriptedResponse truncated = ok("0123456789", {{"Content-Length", "100"}});
  fake.on("/closes", closes);
  fake.on("/truncated", truncated);
  std::string refused_url;
  {
    FakeHttpServer gone;
    refused_url = gone.base_url() + "/";
  }
  HttpClient client;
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

TEST(HttpClient, FollowsRedirectsOnlyToHttp) {
  FakeHttpServer fake;
  ScriptedResponse to_b;
  to_b.status = 302;
  to_b.headers = {{"Location", "/b"}};
  ScriptedResponse to_ftp;
  to_ftp.status = 301;
  to_ftp.headers = {{"Location", "ftp://127.0.0.1:1/x"}};
  ScriptedResponse loop;
  loop.status = 302;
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

  fake.clear_requests();
  out = perform(client, get(fake.base_url() + "/loop"));
  EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
  EXPECT_EQ(fake.request_count(), 11u);  // the first request and 10 redirects
}

TEST(HttpClient, SameOriginRedirectsStayOnHttpsAtHome) {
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
      EXPECT_NE(out.error.find("redirection refusée de 127.0.0.1:" + port), std::string::npos) << out.error;
    }
  }
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(other.request_count(), 0u);

  // A form post answered 307 at home is sent again there, with its body.
  home.on("/post", redirect(307, "/b"));
  HttpRequest post = get(home.base_url() + "/post");
  post.method = "POST";
  post.body = "a=1";
  post.same_origin_redirects = true;
  ASSERT_TRUE(perform(client, std::move(post)).response);
  auto seen = home.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().path, "/b");
  EXPECT_EQ(seen.back().body, "a=1");

  // A plain http request has no https home.
  plain.on("/self", redirect(302, "/b"));
  HttpRequest on_plain = get(plain.base_url() + "/self");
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
  plain.on("/b", ok("en clair"));
  home.on("/same", redirect("/b"));
  home.on("/plain", redirect(plain.base_url() + "/b"));
  home.on("/downgrade", redirect("http://127.0.0.1:" + port + "/b"));
  home.on("/other", redirect(other + "/elsewhere"));
  home.on("/other-plain", redirect(plain.base_url() + "/b"));
  home.on("/via-other", redirect(other + "/other-plain"));
  struct Case {
    const char* path;
    bool other_hosts;           // https_only_redirects
    const char* body;           // null: refused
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
    request.https_only_redirects = c.other_hosts;
    auto out = perform(client, std::move(request));
    if (c.body) {
      ASSERT_TRUE(out.response) << out.error;
      EXPECT_EQ(out.response->body, c.body);
    } else {
      EXPECT_EQ(out.kind, HttpError::Kind::Protocol) << out.error;
      EXPECT_TRUE(out.error.starts_with("redirection refusée de ")) << out.error;
      EXPECT_TRUE(out.error.ends_with(c.refusal)) << out.error;
    }
  }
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
  request.follow_redirects = false;
  auto out = perform(client, std::move(request));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->status, 307);
  EXPECT_EQ(out.response->header("Location").value_or(""), "/b");
  EXPECT_EQ(out.response->final_url, fake.base_url() + "/a");
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST(HttpClient, BodyCapStopsTheTransfer) {
  FakeHttpServer fake;
  fake.on("/sized", ok(std::string(1000, 'a')));
  fake.on("/chunked", ok(std::string(1000, 'a'), {{"Transfer-Encoding", "chunked"}}));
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
  trickle.trickle_bytes = 3;
  trickle.trickle_interval = 20ms;
  fake.on("/stream", trickle);
  HttpClient client;
  std::vector<std::string> pieces;
  HttpRequest req = get(fake.base_url() + "/stream");
  req.on_data = [&](std::string_view piece) { pieces.emplace_back(piece); };
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_TRUE(out.response->body.empty());
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "0123456789");
  EXPECT_GT(pieces.size(), 1u);

  req.on_data = [](std::string_view) { throw std::runtime_error("disque plein"); };
  out = perform(client, req);
  EXPECT_FALSE(out.response);
  EXPECT_EQ(out.error, "disque plein");
}

TEST(HttpClient, SequentialRequestsReuseTheConnection) {
  FakeHttpServer fake;
  fake.on("/one", ok("1"));
  fake.on("/two", ok("2"));
  HttpClient client;
  ASSERT_TRUE(perform(client, get(fake.base_url() + "/one")).response);
  ASSERT_TRUE(perform(client, get(fake.base_url() + "/two")).response);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection_id, reqs[1].connection_id);
  EXPECT_EQ(fake.connections_accepted(), 1u);
}

TEST(HttpClient, ManyRequestsRunAtOnce) {
  FakeHttpServer fake;
  ScriptedResponse slow = ok("ok");
  slow.delay = 300ms;
  fake.otherwise(slow);
  HttpClient client;
  constexpr int kCount = 40;
  asio::io_context io;
  std::vector<Outcome> outs(kCount);
  for (int i = 0; i < kCount; ++i) {
    asio::co_spawn(io, client.send(get(fake.base_url() + "/r" + std::to_string(i))),
                   [&, i](std::exception_ptr ep, HttpResponse r) { testing::record(outs[i], ep, std::move(r)); });
  }
  io.run();
  for (const auto& o : outs) ASSERT_TRUE(o.response) << o.error;
  // All in flight together: none could wait for another's connection.
  std::set<int> connections;
  for (const auto& r : fake.requests()) connections.insert(r.connection_id);
  EXPECT_EQ(connections.size(), static_cast<std::size_t>(kCount));
}

TEST(HttpClient, CancellationAbortsTheTransferAndClosesTheConnection) {
  FakeHttpServer fake;
  ScriptedResponse hang;
  hang.hang = true;
  fake.on("/hang", hang);
  HttpClient client;
  asio::io_context io;
  asio::cancellation_signal signal;
  Outcome out;
  asio::co_spawn(io, client.send(get(fake.base_url() + "/hang")),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr ep, HttpResponse r) {
                   testing::record(out, ep, std::move(r));
                 }));
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return fake.request_count() == 1; }));
  asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  runner.join();
  EXPECT_EQ(out.kind, HttpError::Kind::Cancelled) << out.error;
  EXPECT_TRUE(eventually([&] { return fake.connections_closed() == 1; }));
}

TEST(HttpClient, TheLoserOfARaceIsCancelled) {
  FakeHttpServer fake;
  ScriptedResponse hang;
  hang.hang = true;
  fake.on("/hang", hang);
  fake.on("/fast", ok("gagné"));
  HttpClientOptions options;
  options.read_timeout = 2s;  // without cancellation the loser would end by time-out
  HttpClient client(options);
  asio::io_context io;
  std::optional<HttpError::Kind> loser_kind;
  std::string winner_body;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto loser = [&]() -> asio::awaitable<void> {
          try {
            co_await client.send(get(fake.base_url() + "/hang"));
          } catch (const HttpError& e) {
            loser_kind = e.kind();
          }
        };
        auto winner = [&]() -> asio::awaitable<void> {
          co_await asio::steady_timer(io, 100ms).async_wait(asio::use_awaitable);  // the loser goes first
          winner_body = (co_await client.send(get(fake.base_url() + "/fast"))).body;
        };
        co_await (loser() || winner());
      },
      asio::detached);
  io.run();
  EXPECT_EQ(winner_body, "gagné");
  EXPECT_EQ(loser_kind, HttpError::Kind::Cancelled);
  EXPECT_TRUE(eventually([&] { return fake.connections_closed() >= 1; }));
}

TEST(HttpClient, DestroyingTheClientCompletesItsRequests) {
  FakeHttpServer fake;
  ScriptedResponse hang;
  hang.hang = true;
  fake.on("/hang", hang);
  auto client = std::make_unique<HttpClient>();
  asio::io_context io;
  Outcome out;
  asio::co_spawn(io, client->send(get(fake.base_url() + "/hang")),
                 [&](std::exception_ptr ep, HttpResponse r) { testing::record(out, ep, std::move(r)); });
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return fake.request_count() == 1; }));
  client.reset();
  runner.join();
  EXPECT_EQ(out.kind, HttpError::Kind::Cancelled) << out.error;
}

TEST(HttpClient, HttpsNeedsATrustedCertificate) {
  FakeHttpServer fake(fakes::FakeHttpServerOptions{.tls = true});
  fake.on("/secure", ok("chiffré"));
  ASSERT_EQ(fake.base_url().rfind("https://", 0), 0u);
  {
    HttpClient untrusting;
    auto out = perform(untrusting, get(fake.base_url() + "/secure"));
    EXPECT_EQ(out.kind, HttpError::Kind::Connect) << out.error;
  }
  HttpClientOptions options;
  options.ca_file = fake.ca_file();
  HttpClient trusting(options);
  auto out = perform(trusting, get(fake.base_url() + "/secure"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "chiffré");
}

// The https path keeps its connections and every check of the plain one: body cap, read
// time-out, cancellation closing the connection.
TEST(HttpClient, HttpsKeepsItsConnectionAndItsChecks) {
  FakeHttpServer fake(fakes::FakeHttpServerOptions{.tls = true});
  fake.on("/one", ok("1"));
  fake.on("/two", ok("2"));
  fake.on("/big", ok(std::string(1000, 'a')));
  ScriptedResponse hang;
  hang.hang = true;
  fake.on("/hang", hang);
  HttpClientOptions options;
  options.ca_file = fake.ca_file();
  options.read_timeout = 300ms;
  HttpClient client(options);

  ASSERT_TRUE(perform(client, get(fake.base_url() + "/one")).response);
  auto two = perform(client, get(fake.base_url() + "/two"));
  ASSERT_TRUE(two.response) << two.error;
  EXPECT_EQ(two.response->body, "2");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection_id, reqs[1].connection_id);
  EXPECT_EQ(fake.connections_accepted(), 1u);

  HttpRequest capped = get(fake.base_url() + "/big");
  capped.max_body_bytes = 100;
  EXPECT_EQ(perform(client, capped).kind, HttpError::Kind::TooLarge);

  auto silent = perform(client, get(fake.base_url() + "/hang"));
  EXPECT_EQ(silent.kind, HttpError::Kind::Timeout) << silent.error;
  EXPECT_NE(silent.error.find("délai de lecture dépassé"), std::string::npos) << silent.error;

  const std::size_t closed = fake.connections_closed();
  HttpClientOptions patient = options;
  patient.read_timeout = 30s;
  HttpClient waiting(patient);
  asio::io_context io;
  asio::cancellation_signal signal;
  Outcome out;
  const std::size_t asked = fake.request_count();
  asio::co_spawn(io, waiting.send(get(fake.base_url() + "/hang")),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr ep, HttpResponse r) {
                   testing::record(out, ep, std::move(r));
                 }));
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return fake.request_count() == asked + 1; }));
  asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  runner.join();
  EXPECT_EQ(out.kind, HttpError::Kind::Cancelled) << out.error;
  EXPECT_TRUE(eventually([&] { return fake.connections_closed() > closed; }));
}

// An https request allowed to go to another https host takes no credentials there.
TEST(HttpClient, HttpsCredentialsStayWithTheOriginAsked) {
  FakeHttpServer fake(fakes::FakeHttpServerOptions{.tls = true});
  const std::string port = std::to_string(fake.port());
  ScriptedResponse away;
  away.status = 302;
  away.headers = {{"Location", "https://localhost:" + port + "/mirror"}};
  fake.on("/file", away);
  fake.on("/mirror", ok("copie"));
  HttpClientOptions options;
  options.ca_file = fake.ca_file();
  HttpClient client(options);
  HttpRequest req = get(fake.base_url() + "/file");
  req.https_only_redirects = true;
  req.headers = {{"Authorization", "Bearer k"}, {"Cookie", "s=1"}, {"X-Keep", "1"}};
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "copie");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer k");
  EXPECT_FALSE(reqs[1].header("Authorization"));
  EXPECT_FALSE(reqs[1].header("Cookie"));
  EXPECT_EQ(reqs[1].header("X-Keep").value_or(""), "1");
}

// The certificate must name the host asked for: the same server under an address it does
// not name is refused before anything is sent.
TEST(HttpClient, HttpsNeedsTheCertificateToNameTheHost) {
  FakeHttpServer fake(fakes::FakeHttpServerOptions{.tls = true});
  fake.on("/x", ok("x"));
  const std::string port = std::to_string(fake.port());
  {
    // The IPv4 listener reached through its IPv6-mapped address, when this host has IPv6.
    int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(fake.port());
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    const bool reachable = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    if (!reachable) GTEST_SKIP() << "no IPv6-mapped loopback here";
  }
  HttpClientOptions options;
  options.ca_file = fake.ca_file();
  HttpClient client(options);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto out = perform(client, get("https://" + host + ":" + port + "/x"));
    ASSERT_TRUE(out.response) << host << ": " << out.error;
  }
  const std::size_t asked = fake.request_count();
  auto out = perform(client, get("https://[::ffff:127.0.0.1]:" + port + "/x"));
  EXPECT_EQ(out.kind, HttpError::Kind::Connect) << out.error;
  EXPECT_EQ(fake.request_count(), asked);
}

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

bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(HttpClient, ItsSocketsAreCloseOnExec) {
  FakeHttpServer fake;
  fake.on("/x", ok("x"));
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
