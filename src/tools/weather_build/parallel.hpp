// Tasks of the weather build run on a few threads, the first failure by index reported.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace skarvel::weather_build {

// The failure of the task of the lowest index among those that failed.
struct IndexedError {
  std::size_t index;
  std::exception_ptr error;
};

// fn(0) .. fn(n - 1) on at most `jobs` threads; the first failure (by index) stops the
// tasks not yet started and is thrown as an IndexedError.
template <typename Fn>
void parallel_for(std::size_t n, unsigned jobs, Fn&& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::optional<IndexedError> first;
  auto work = [&] {
    for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard g(lock);
        if (!first || i < first->index) first = IndexedError{i, std::current_exception()};
        failed = true;
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max(1u, jobs), n);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (first) throw *first;
}

// Rethrows what an IndexedError carries.
template <typename Fn>
void parallel_for_rethrow(std::size_t n, unsigned jobs, Fn&& fn) {
  try {
    parallel_for(n, jobs, std::forward<Fn>(fn));
  } catch (const IndexedError& e) {
    std::rethrow_exception(e.error);
  }
}

}  // namespace skarvel::weather_build
