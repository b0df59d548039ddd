// Requests of one HTTP client side by side: connection reuse, many at once, cancellation.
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

TEST(HttpClient, SequentialRequestsReuseTheConnection) {
  FakeHttpServer fake;
  fake.on("/one", ok("1"));
  fake.on("/two", ok("2"));
  HttpClient client;
  // The first outcome is complete before the second request starts, so its connection is idle and
  // can be taken again.
  ASSERT_TRUE(perform(client, get(fake.base_url() + "/one")).response);
  ASSERT_TRUE(perform(client, get(fake.base_url() + "/two")).response);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection_id, reqs[1].connection_id);
  // Equal ids alone would not rule out a spare connection opened on the side; this count does.
  EXPECT_EQ(fake.connections_accepted(), 1u);
}

TEST(HttpClient, ManyRequestsRunAtOnce) {
  FakeHttpServer fake;
  ScriptedResponse slow = ok("ok");
  // Holds back each answer so that the requests overlap. With instant answers an early request
  // could finish and hand its connection to a later one, and fewer than 40 ids would be seen.
  slow.delay = 300ms;
  fake.otherwise(slow);
  HttpClient client;
  constexpr int kCount = 40;
  asio::io_context io;
  // Sized before the loop: each completion handler writes its own slot through a reference to this
  // vector. The handlers take i by value, since the loop variable is gone when they run.
  std::vector<Outcome> outs(kCount);
  for (int i = 0; i < kCount; ++i) {
    asio::co_spawn(io, client.send(get(fake.base_url() + "/r" + std::to_string(i))),
                   [&, i](std::exception_ptr ep, HttpResponse r) { testing::record(outs[i], ep, std::move(r)); });
  }
  // Returns when the 40 requests are done. The handlers ran on this thread, so outs can be read
  // without a lock.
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
  // The server takes the request and leaves it unanswered, so the transfer is still open when the
  // cancellation comes.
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
  // io gets its own thread because this one has to watch the server. The signal must wait until
  // the request has arrived, or the test would cancel something not yet sent.
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return fake.request_count() == 1; }));
  // A cancellation_signal is not thread-safe, so the emit is posted to the thread that runs the
  // coroutine and its slot.
  asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  // After the join the handler has run, and out can be read from this thread.
  runner.join();
  EXPECT_EQ(out.kind, HttpError::Kind::Cancelled) << out.error;
  // Polled, because the server notices the close on its own time, possibly after the client has
  // reported the cancellation.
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
        // Both lambdas are named locals because their coroutines reach the captures through the
        // closure object, which has to outlive them.
        auto loser = [&]() -> asio::awaitable<void> {
          try {
            co_await client.send(get(fake.base_url() + "/hang"));
          } catch (const HttpError& e) {
            // Recorded here because the || operator drops the loser's error once the other side
            // has succeeded. A time-out would leave Timeout instead of Cancelled.
            loser_kind = e.kind();
          }
        };
        auto winner = [&]() -> asio::awaitable<void> {
          co_await asio::steady_timer(io, 100ms).async_wait(asio::use_awaitable);  // the loser goes first
          winner_body = (co_await client.send(get(fake.base_url() + "/fast"))).body;
        };
        // The first side to succeed cancels the other, and the operator still waits for both to
        // end, so loser_kind is set before the coroutine returns.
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
  // Held by pointer so that the client can be destroyed while its request is in flight.
  auto client = std::make_unique<HttpClient>();
  asio::io_context io;
  Outcome out;
  asio::co_spawn(io, client->send(get(fake.base_url() + "/hang")),
                 [&](std::exception_ptr ep, HttpResponse r) { testing::record(out, ep, std::move(r)); });
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return fake.request_count() == 1; }));
  // Runs on this thread while io waits on the other. If destruction left the request pending, io
  // would still have work and the join below would block.
  client.reset();
  runner.join();
  EXPECT_EQ(out.kind, HttpError::Kind::Cancelled) << out.error;
}

}  // namespace
}  // namespace skarvel
