/*
 * Runs attempts side by side on one executor and hands back the first success, else the last
 * failure. race_attempts sleeps on a shared timer; an attempt that ends queues its outcome through
 * end(), which cancels that timer and so wakes the loop. The loop empties the queue before it
 * sleeps again, and starts the next attempt after a failure or an elapsed delay. The Race is held
 * by shared_ptr because cancelled attempts can still be finishing once race_attempts has returned.
 */
#include "proxies/overpass_race.hpp"

#include "core/log.hpp"
#include "proxies/upstream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>

namespace skarvel::proxies {
namespace {

namespace asio = boost::asio;

// What the race and its attempts share; touched on the race's executor only.
struct Race {
  Race(const asio::any_io_executor& ex, std::size_t count) : wake(ex), signals(count), running(count, false) {}
  asio::steady_timer wake;  // cancelled by every end of an attempt
  std::deque<std::optional<Outcome>> ended;  // nothing: ended without an outcome
  std::vector<asio::cancellation_signal> signals;
  std::vector<bool> running;
  bool over = false;  // the race has ended: what its attempts do now is no concern

  // An attempt counts once: the first call clears its running flag, so a second one for the same
  // index queues nothing.
  void end(std::size_t index, std::optional<Outcome> outcome) {
    if (!running[index]) return;
    running[index] = false;
    ended.push_back(std::move(outcome));
    wake.cancel();
  }
};

asio::awaitable<void> run_attempt(std::shared_ptr<Race> race, std::size_t index, Attempt attempt) {
  // If the attempt throws, the line below is skipped and the completion handler in race_attempts
  // calls end() instead.
  auto outcome = co_await attempt(index);
  race->end(index, std::move(outcome));
}

// Cancels the attempts still running when the race ends, however it ends.
struct AbandonRunning {
  std::shared_ptr<Race> race;
  ~AbandonRunning() {
    // Set before the signals go out, so that the exceptions they cause in the attempts are not
    // logged.
    race->over = true;
    for (std::size_t i = 0; i < race->signals.size(); ++i)
      if (race->running[i]) race->signals[i].emit(asio::cancellation_type::terminal);
  }
};

}  // namespace

asio::awaitable<std::optional<Outcome>> race_attempts(std::vector<std::string> names,
                                                      std::chrono::milliseconds stagger, Attempt attempt) {
  co_await accept_cancellation();
  auto ex = co_await asio::this_coro::executor;
  const std::size_t count = names.size();
  auto race = std::make_shared<Race>(ex, count);
  AbandonRunning abandon{race};
  std::size_t next = 0, in_flight = 0;
  std::optional<Outcome> last_failure;
  auto start_next = [&] {
    std::size_t i = next++;
    ++in_flight;
    race->running[i] = true;
    asio::co_spawn(ex, run_attempt(race, i, attempt),
                   asio::bind_cancellation_slot(race->signals[i].slot(), [race, i, name = names[i]](std::exception_ptr e) {
                     if (!e || race->over) return;
                     std::string what = "exception inconnue";
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       what = x.what();
                     } catch (...) {
                     }
                     log_err("[overpass proxy] appel de " + log_escape(name) + " interrompu : " + log_escape(what));
                     race->end(i, std::nullopt);
                   }));
  };

  if (count > 0) start_next();
  for (;;) {
    if (!race->ended.empty()) {  // an outcome is always taken before the delay is looked at
      std::optional<Outcome> outcome = std::move(race->ended.front());
      race->ended.pop_front();
      --in_flight;
      if (outcome && outcome->ok) co_return outcome;
      if (outcome) last_failure = std::move(outcome);
      // With a delay of 3 s: attempt 0 stays silent, so 1 starts at 3 s; 0 fails at 4 s, so 2
      // starts at once and the delay counts afresh, which brings in 3 at 7 s.
      if (next < count) start_next();
      continue;
    }
    if (in_flight == 0 && next == count) break;
    if (next < count)
      race->wake.expires_after(stagger);
    else
      race->wake.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!race->ended.empty()) continue;
    if (!ec) {
      if (next < count) start_next();
    } else {
      co_await end_if_cancelled();
    }
  }
  co_return last_failure;
}

}  // namespace skarvel::proxies
