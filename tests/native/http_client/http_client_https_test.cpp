// The client's https requests: trust, the certificate naming the host, kept connections and their checks, credentials kept to their origin.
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

#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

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

TEST(HttpClient, HttpsNeedsATrustedCertificate) {
  FakeHttpServer fake(fakes::FakeHttpServerOptions{.tls = true});
  fake.on("/secure", ok("chiffré"));
  // Makes sure the fake really speaks https; over plain http the trust checks below would prove
  // nothing.
  ASSERT_EQ(fake.base_url().rfind("https://", 0), 0u);
  {
    // Default options do not name the fake's CA, so the handshake fails. That counts as a failure
    // to connect, not as a protocol error.
    HttpClient untrusting;
    auto out = perform(untrusting, get(fake.base_url() + "/secure"));
    EXPECT_EQ(out.kind, HttpError::Kind::Connect) << out.error;
  }
  HttpClientOptions options;
  // The server and path stay the same, so the added CA alone explains why this client succeeds.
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
  // Short, so that /hang fails quickly below; the other answers come without a scripted delay.
  options.read_timeout = 300ms;
  HttpClient client(options);

  ASSERT_TRUE(perform(client, get(fake.base_url() + "/one")).response);
  auto two = perform(client, get(fake.base_url() + "/two"));
  ASSERT_TRUE(two.response) << two.error;
  EXPECT_EQ(two.response->body, "2");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Same id and a single accepted connection: the second request did without a new TLS handshake.
  EXPECT_EQ(reqs[0].connection_id, reqs[1].connection_id);
  EXPECT_EQ(fake.connections_accepted(), 1u);

  HttpRequest capped = get(fake.base_url() + "/big");
  // The body is 1000 bytes against a cap of 100. The cap belongs to the request, so the other
  // requests of this client keep their own.
  capped.max_body_bytes = 100;
  EXPECT_EQ(perform(client, capped).kind, HttpError::Kind::TooLarge);

  auto silent = perform(client, get(fake.base_url() + "/hang"));
  EXPECT_EQ(silent.kind, HttpError::Kind::Timeout) << silent.error;
  // The text is checked as well as the kind, to show that it was the read limit that ran out.
  EXPECT_NE(silent.error.find("délai de lecture dépassé"), std::string::npos) << silent.error;

  const std::size_t closed = fake.connections_closed();
  HttpClientOptions patient = options;
  // With the 300ms of the first client the request could time out before it is cancelled. Options
  // are given at construction, hence a second client.
  patient.read_timeout = 30s;
  HttpClient waiting(patient);
  asio::io_context io;
  asio::cancellation_signal signal;
  Outcome out;
  // Taken before the request is spawned. The earlier requests are already in the count, so the
  // arrival shows as one more.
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
  // Compared with the count taken earlier, as connections of the capped and timed-out requests may
  // be in it already.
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
  // Without this an https request is held to its own origin and the redirect would be refused,
  // leaving no second request to look at.
  req.https_only_redirects = true;
  // Two credentials that must be dropped on the way and one ordinary header that must survive, so
  // that dropping everything would fail too.
  req.headers = {{"Authorization", "Bearer k"}, {"Cookie", "s=1"}, {"X-Keep", "1"}};
  auto out = perform(client, req);
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "copie");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Shows that the credential was sent to the origin asked, so its absence from the second request
  // comes from the redirect.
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
    // A bare connect that sends nothing. It separates a host without IPv6 from a refusal by the
    // client: both would end as Connect below, and the test would pass for the wrong reason.
    const bool reachable = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    if (!reachable) GTEST_SKIP() << "no IPv6-mapped loopback here";
  }
  HttpClientOptions options;
  options.ca_file = fake.ca_file();
  HttpClient client(options);
  // Both names in use must work first. That proves the CA and the server are fine, so the refusal
  // that follows can only come from the address.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto out = perform(client, get("https://" + host + ":" + port + "/x"));
    ASSERT_TRUE(out.response) << host << ": " << out.error;
  }
  const std::size_t asked = fake.request_count();
  auto out = perform(client, get("https://[::ffff:127.0.0.1]:" + port + "/x"));
  EXPECT_EQ(out.kind, HttpError::Kind::Connect) << out.error;
  // An unchanged count shows that no request went out, neither on a new connection nor on one kept
  // from the two hosts above.
  EXPECT_EQ(fake.request_count(), asked);
}

}  // namespace
}  // namespace skarvel
