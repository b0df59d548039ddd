// A handler still running when its client goes away is cancelled; one that finishes keeps
// the connection and whatever the client pipelined meanwhile.
#include "raw_client.hpp"
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skarvel::server {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using testing::RawClient;
using testing::request;
using namespace std::chrono_literals;

// What the waiting handlers saw, shared with the test thread.
class Probe {
 public:
  // Filled in by a handler after its wait ends, then handed over whole through finished().
  struct Outcome {
    bool aborted = false;          // the awaited operation ended with operation_aborted
    bool state_cancelled = false;  // this_coro::cancellation_state reported it
    bool next_await_threw = false; // a later co_await threw at once
  };
  void started() {
    std::lock_guard l(m_);
    // Counts handlers over the whole test and is never reset, so callers wait for a running total.
    ++started_;
    cv_.notify_all();
  }
  void finished(Outcome o) {
    std::lock_guard l(m_);
    outcomes_.push_back(o);
    cv_.notify_all();
  }
  // Returns false after 10 s. The predicate tests the count rather than the notification, so a
  // handler that started before this call is not missed.
  bool wait_started(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 10s, [&] { return started_ >= n; });
  }
  // Returns a copy of what has arrived, even after a timeout, so callers must check its size
  // before using an element.
  std::vector<Outcome> wait_finished(std::size_t n) {
    std::unique_lock l(m_);
    cv_.wait_for(l, 10s, [&] { return outcomes_.size() >= n; });
    return outcomes_;
  }

 private:
  // Guards both started_ and outcomes_, which handlers write while the test thread waits on them.
  std::mutex m_;
  std::condition_variable cv_;
  int started_ = 0;
  std::vector<Outcome> outcomes_;
};

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  // The timer lives in this coroutine's frame, so it lasts as long as the wait on it.
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);  // throws when cancelled
}

class HandlerCancellation : public ::testing::Test {
 protected:
  void SetUp() override {
    Router r;
    // Waits on a timer of its own, reading the error code.
    r.get("/wait/:ms", [this](Request& req) -> awaitable<Response> {
      probe_.started();
      asio::steady_timer t(co_await asio::this_coro::executor,
                           std::chrono::milliseconds(std::stoi(std::string(req.param("ms")))));
      // as_tuple returns the error as a value instead of throwing it, so the handler keeps running
      // after a cancellation and can report what it saw.
      auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      Probe::Outcome o;
      o.aborted = ec == asio::error::operation_aborted;
      // The timer's error alone could come from the timer being cancelled; the coroutine's own
      // state tells whether the handler as a whole was.
      o.state_cancelled =
          (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
      // Once a coroutine is cancelled, awaiting another one throws by default. A handler that
      // ignores the first error therefore stops at its next co_await.
      try {
        co_await sleep_for(1ms);
      } catch (const boost::system::system_error&) {
        o.next_await_threw = true;
      }
      // Reported before co_return, so the outcome reaches the test even when no client is left to
      // read the answer.
      probe_.finished(o);
      co_return Response::text(200, "fini");
    });
    // Waits inside a nested coroutine, which throws.
    r.get("/nested/:ms", [this](Request& req) -> awaitable<Response> {
      probe_.started();
      Probe::Outcome o;
      try {
        // The cancellation has to pass through this frame to the timer inside sleep_for, and comes
        // back out as an exception.
        co_await sleep_for(std::chrono::milliseconds(std::stoi(std::string(req.param("ms")))));
      } catch (const boost::system::system_error& e) {
        o.aborted = e.code() == asio::error::operation_aborted;
      }
      o.state_cancelled =
          (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
      probe_.finished(o);
      co_return Response::text(200, "fini");
    });
    r.get("/hello", [](Request&) -> awaitable<Response> { co_return Response::text(200, "bonjour"); });
    ServerOptions o;
    o.port = 0;
    server_ = std::make_unique<Server>(std::move(r), o);
    server_->start();
  }

  // Declared before server_, so it is destroyed after it: handlers reach the probe through the
  // captured `this`.
  Probe probe_;
  std::unique_ptr<Server> server_;
};

TEST_F(HandlerCancellation, ClientThatGoesAwayCancelsItsHandler) {
  struct Case {
    const char* path;
    // The waits last 60 s but the probe gives up after 10 s, so an outcome that arrives in time
    // can only come from a cancellation.
    bool pipelined_first;  // another request already waits behind it
  } cases[] = {{"/wait/60000", false}, {"/nested/60000", false}, {"/wait/60000", true}};
  std::size_t n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    {
      RawClient c(server_->port());
      // The third case leaves unread bytes behind the running request, so the server must notice
      // the close with data still pending.
      c.write(request("GET", k.path) + (k.pipelined_first ? request("GET", "/hello") : ""));
      // The handler must be running before the client leaves, or there would be nothing to cancel.
      // `n` grows with each case because the probe's totals do.
      ASSERT_TRUE(probe_.wait_started(static_cast<int>(++n)));
    }  // the client closes its connection here
    auto outcomes = probe_.wait_finished(n);
    ASSERT_EQ(outcomes.size(), n) << "the handler was not cancelled";
    EXPECT_TRUE(outcomes.back().aborted);
    EXPECT_TRUE(outcomes.back().state_cancelled);
  }
  // Looks at the first outcome, from a /wait handler, since the /nested handler leaves this flag
  // false.
  EXPECT_TRUE(probe_.wait_finished(n)[0].next_await_threw);
  // The server goes on serving.
  RawClient c(server_->port());
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(HandlerCancellation, FinishedHandlerKeepsTheConnectionAndWhatWasPipelined) {
  RawClient c(server_->port());
  c.write(request("GET", "/wait/300"));
  ASSERT_TRUE(probe_.wait_started(1));
  c.write(request("GET", "/hello"));  // arrives while the handler waits
  // Separates the two writes, so that the third request arrives on its own while the 300 ms wait
  // is meant to be still going on.
  std::this_thread::sleep_for(50ms);
  c.write(request("GET", "/nested/10"));
  auto first = c.read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "fini");
  // Answers come in the order of the requests: /hello, ready at once, still waits behind
  // /wait/300.
  EXPECT_EQ(c.read().body, "bonjour");
  EXPECT_EQ(c.read().body, "fini");
  auto outcomes = probe_.wait_finished(2);
  // Two outcomes for three requests, because /hello does not report to the probe.
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    EXPECT_FALSE(o.aborted);
    EXPECT_FALSE(o.state_cancelled);
  }
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

}  // namespace
}  // namespace skarvel::server
