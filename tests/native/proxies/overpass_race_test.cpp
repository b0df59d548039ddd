// The Overpass race with scripted attempts: attempts that end without an outcome, and the
// cancellation of the whole race.
#include "proxies/overpass_race.hpp"

#include "core/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace skarvel::proxies {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// One attempt per name: the race passes the index to the attempt and uses the name in its log
// lines.
const std::vector<std::string> kNames = {"e0", "e1", "e2", "e3"};

// The race's answer (or its exception), waited for a bounded time.
struct Finished {
  // While this is false the other two fields mean nothing. When it is true and both are empty, the
  // race ended normally without any outcome.
  bool in_time = false;
  std::optional<Outcome> outcome;
  std::exception_ptr error;
};

// Runs one race on a strand and blocks the test thread until it ends or 10 s pass. With a signal,
// the order is fixed: start the race, run `meanwhile`, then cancel.
Finished run(std::chrono::milliseconds stagger, Attempt attempt, asio::cancellation_signal* signal = nullptr,
             std::function<void()> meanwhile = {}) {
  auto strand = asio::make_strand(Runtime::get().io());
  std::promise<std::pair<std::exception_ptr, std::optional<Outcome>>> done;
  auto handler = [&](std::exception_ptr e, std::optional<Outcome> o) { done.set_value({e, std::move(o)}); };
  if (signal)
    asio::co_spawn(strand, race_attempts(kNames, stagger, attempt), asio::bind_cancellation_slot(signal->slot(), handler));
  else
    asio::co_spawn(strand, race_attempts(kNames, stagger, attempt), handler);
  // Runs on the test thread and may block, which lets a test hold back the cancellation until its
  // attempts are under way.
  if (meanwhile) meanwhile();
  // Posted to the race's strand because emitting from the test thread could collide with the
  // coroutine using the same slot.
  if (signal) asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  auto f = done.get_future();
  Finished out;
  out.in_time = f.wait_for(10s) == std::future_status::ready;
  // `get` is called only on a ready future; otherwise it would block past the time limit.
  if (out.in_time) std::tie(out.error, out.outcome) = f.get();
  return out;
}

// The ways an attempt can end without giving the race anything to answer.
enum class Ending { Throws, ThrowsNonStandard, NoOutcome };

struct EndingCase {
  const char* name;
  Ending ending;
  std::string log;  // expected on standard error ("" = nothing)
};

class AttemptWithoutOutcome : public ::testing::TestWithParam<EndingCase> {};

// With a stagger of an hour the next attempt can only start at once: the race neither waits
// for the lost attempt nor stops.
TEST_P(AttemptWithoutOutcome, StartsTheNextAtOnce) {
  const auto& c = GetParam();
  // A coroutine lambda reads its captures through the lambda object, not from its own frame, so
  // that object has to live as long as the attempt.
  Attempt attempt = [&c](std::size_t i) -> asio::awaitable<std::optional<Outcome>> {
    if (i == 0) {
      if (c.ending == Ending::Throws) throw std::runtime_error("panne\ninjectée");
      // An `int` does not derive from `std::exception`, so only a catch-all handler can stop it.
      if (c.ending == Ending::ThrowsNonStandard) throw 42;
      co_return std::nullopt;
    }
    co_return Outcome{true, 200, "réponse " + std::to_string(i)};
  };
  ::testing::internal::CaptureStderr();
  // The hour of stagger far exceeds the 10 s that `run` waits, so a race that relied on the timer
  // fails as late.
  auto done = run(1h, attempt);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.in_time) << "the race kept waiting";
  ASSERT_FALSE(done.error);
  ASSERT_TRUE(done.outcome);
  EXPECT_TRUE(done.outcome->ok);
  EXPECT_EQ(done.outcome->text, "réponse 1");
  EXPECT_EQ(log, c.log);
}

// The line break in the thrown message is expected as a backslash and an `n`, which keeps one
// failure on one log line. An attempt that merely returns nothing is not logged.
INSTANTIATE_TEST_SUITE_P(
    Endings, AttemptWithoutOutcome,
    ::testing::Values(EndingCase{"Throws", Ending::Throws,
                                 "[overpass proxy] appel de e0 interrompu : panne\\ninjectée\n"},
                      EndingCase{"ThrowsNonStandard", Ending::ThrowsNonStandard,
                                 "[overpass proxy] appel de e0 interrompu : exception inconnue\n"},
                      EndingCase{"NoOutcome", Ending::NoOutcome, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Lost attempts never erase an earlier failure: {503, 0, -1, 0} answers 503. A later failure
// replaces an earlier one: {0, 429, -1, 500} answers 500. With no failure to report, the race
// returns an empty outcome and does not throw.
TEST(OverpassRace, EndsWhenNoAttemptGivesAnOutcome) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // per attempt: 0 throws, -1 no outcome, else a failure status
    std::optional<int> answered;
  } cases[] = {
      {"none", {0, -1, 0, -1}, std::nullopt},
      {"failure kept", {503, 0, -1, 0}, 503},
      {"last failure", {0, 429, -1, 500}, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt attempt = [&c](std::size_t i) -> asio::awaitable<std::optional<Outcome>> {
      int s = c.statuses[i];
      if (s == 0) throw std::runtime_error("panne");
      if (s < 0) co_return std::nullopt;
      co_return Outcome{false, s, "échec " + std::to_string(i)};
    };
    ::testing::internal::CaptureStderr();
    // With such a stagger, each attempt starts only when the previous one has ended, which makes
    // "last failure" predictable.
    auto done = run(1h, attempt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.in_time) << "the race kept waiting";
    ASSERT_FALSE(done.error);
    ASSERT_EQ(done.outcome.has_value(), c.answered.has_value());
    if (c.answered) {
      EXPECT_FALSE(done.outcome->ok);
      EXPECT_EQ(done.outcome->status, *c.answered);
    }
  }
}

TEST(OverpassRace, CancellingTheCallerCancelsEveryAttempt) {
  // Atomic because the runtime increments them while the test thread polls.
  std::atomic<int> started{0}, cancelled{0};
  Attempt attempt = [&](std::size_t) -> asio::awaitable<std::optional<Outcome>> {
    ++started;
    // The timer practically never expires, so cancellation is the way out of the wait.
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    try {
      co_await forever.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) ++cancelled;
      // Rethrown so that the attempt ends as cancelled and not as one without an outcome.
      throw;
    }
    co_return std::nullopt;
  };
  asio::cancellation_signal signal;
  ::testing::internal::CaptureStderr();
  auto done = run(10ms, attempt, &signal, [&] {
    // Waits up to 2.5 s for all four attempts; a cancellation sent earlier would leave some never
    // started.
    for (int i = 0; i < 500 && started < 4; ++i) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(done.in_time);
  EXPECT_EQ(started, 4);
  ASSERT_TRUE(done.error);
  try {
    std::rethrow_exception(done.error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  // Polled, since the caller may learn of the cancellation before every attempt has unwound.
  for (int i = 0; i < 500 && cancelled < 4; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cancelled, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // abandoned attempts are not failures
}

}  // namespace
}  // namespace skarvel::proxies
