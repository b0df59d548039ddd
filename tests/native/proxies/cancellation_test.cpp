// A relay whose handler coroutine is cancelled (its browser went away) drops its upstream
// requests: the upstream sees its connections closed, and nothing is logged.
#include "proxy_fixture.hpp"

#include "core/runtime.hpp"
#include "proxies/upstream.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <thread>

namespace skarvel::proxies::testing {
namespace {

using namespace std::chrono_literals;
using Handle = boost::asio::awaitable<server::Response> (*)(const ProxyContext&, const server::Request&);

// Polls every 5 ms and tests the predicate before the deadline, so a condition that already holds
// returns at once. False means that the limit passed without it.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One relay to cancel. Handlers are called directly, without a router, so each case supplies what
// a route would have extracted: `z`, `x` and `y` in `params`, or the raw `query`.
struct CancelCase {
  const char* name;
  Handle handle;
  std::string query;
  std::map<std::string, std::string, std::less<>> params;
  bool overpass;  // four instances raced, all started before the cancellation
  asio::cancellation_type type;
};

class RelayCancellation : public ProxyTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(RelayCancellation, ClosesEveryUpstreamConnection) {
  const auto& c = GetParam();
  // An upstream that never answers keeps the relay waiting, so the cancellation cannot lose
  // against a normal end.
  fakes::ScriptedResponse hang;
  hang.hang = true;
  upstream.otherwise(hang);
  for (auto& f : overpass) f.otherwise(hang);
  ProxyContext ctx = context();
  // No instance fails here, so the stagger alone brings in the next ones; a short one gets all
  // four started quickly.
  ctx.overpass_stagger = 20ms;
  server::Request req;
  req.method = "GET";
  req.query = c.query;
  req.params = c.params;

  // A cancellation signal is not thread-safe. The coroutine and the later `emit` share this strand
  // so that they never run at the same time.
  auto strand = asio::make_strand(Runtime::get().io());
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> done;
  ::testing::internal::CaptureStderr();
  // The handler takes `ctx` and `req` by reference, so both must outlive the coroutine.
  asio::co_spawn(strand, c.handle(ctx, req),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, server::Response) {
                   done.set_value(e);
                 }));
  std::vector<fakes::FakeHttpServer*> hosts;
  if (c.overpass)
    for (auto& f : overpass) hosts.push_back(&f);
  else
    hosts.push_back(&upstream);
  // Cancelling before every expected host holds a request would leave some connections untested.
  ASSERT_TRUE(eventually([&] {
    for (auto* h : hosts)
      if (h->request_count() != 1) return false;
    return true;
  }));
  asio::post(strand, [&] { signal.emit(c.type); });

  auto ended = done.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  std::exception_ptr e = ended.get();
  // A null exception would mean that the relay produced an answer despite the cancellation.
  ASSERT_TRUE(e);
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& x) {
    EXPECT_EQ(x.code(), asio::error::operation_aborted);
  } catch (const std::exception& x) {
    ADD_FAILURE() << "ended with " << x.what();
  }
  // The close is polled because the fake may notice it after the coroutine has ended. One accepted
  // connection in total also rules out a retry.
  for (auto* h : hosts) {
    EXPECT_TRUE(eventually([&] { return h->connections_closed() == 1; })) << "upstream port " << h->port();
    EXPECT_EQ(h->connections_accepted(), 1u);
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");
}

using T = asio::cancellation_type;
// A coroutine started by `co_spawn` reacts only to terminal cancellation by default, so the
// partial and total cases fail unless the relay enables those types itself.
INSTANTIATE_TEST_SUITE_P(
    Relays, RelayCancellation,
    ::testing::Values(CancelCase{"ign", handle_ign, "LAYER=x", {}, false, T::terminal},
                      CancelCase{"sat", handle_sat, "", {{"z", "3"}, {"y", "2"}, {"x", "5"}}, false, T::partial},
                      CancelCase{"otm", handle_otm, "", {{"z", "1"}, {"x", "0"}, {"y", "2"}}, false, T::total},
                      CancelCase{"ban", handle_ban, "q=paris", {}, false, T::terminal},
                      CancelCase{"overpass", handle_overpass, "data=x", {}, true, T::terminal},
                      CancelCase{"overpass_total", handle_overpass, "data=x", {}, true, T::total}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skarvel::proxies::testing
