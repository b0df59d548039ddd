/*
 * Checks that work sent to the main thread runs there in posting order, even from several threads
 * or after a callback that throws. The test thread plays the main thread and has to pump the GLib
 * default context itself.
 */
#include "shell/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace skarvel::shell {
namespace {

// Gives up silently after 5 seconds, so each caller checks the result again afterwards.
void iterate_until(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, KeepsTheOrderOfEveryThreadsPosts) {
  bind_main_thread();
  std::mutex m;
  std::vector<std::pair<int, int>> seen;  // (thread, index)
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        run_in_order_on_main([&, t, i] {
          EXPECT_TRUE(on_main_thread());
          std::lock_guard lock(m);
          seen.emplace_back(t, i);
        });
    });
  // Nothing is pumped before the join, so all 2000 callbacks are waiting by then.
  for (auto& th : threads) th.join();
  iterate_until([&] {
    std::lock_guard lock(m);
    return seen.size() == kThreads * kEach;
  });
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // next[t] is the index due from thread t: (2,0), (0,0), (2,1) passes, as threads may interleave,
  // but (2,1) before (2,0) fails.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MainQueue, RunsAtOnceOnlyWhenNothingIsQueuedAhead) {
  bind_main_thread();
  std::vector<int> order;
  run_in_order_on_main([&] { order.push_back(1); });  // empty queue, main thread: now
  EXPECT_EQ(order, std::vector<int>{1});
  post_to_main([&] { order.push_back(2); });
  run_in_order_on_main([&] { order.push_back(3); });  // behind 2
  EXPECT_EQ(order, std::vector<int>{1});
  iterate_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, AnExceptionDoesNotStopTheQueue) {
  bind_main_thread();
  bool ran = false;
  post_to_main([] { throw std::runtime_error("boom"); });
  post_to_main([&] { ran = true; });
  iterate_until([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace skarvel::shell
