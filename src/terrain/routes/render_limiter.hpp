// A fair asynchronous semaphore: permits go to waiters in arrival order. Thread-safe.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace skarvel::terrain {

class RenderLimiter {
 public:
  explicit RenderLimiter(std::size_t permits) : free_(permits) {}

  /// Waits for a permit, first come first served. Throws std::runtime_error when the wait
  /// fails (the limiter refused).
  [[nodiscard]] boost::asio::awaitable<void> acquire();
  /// Hands the permit to the oldest waiter, or returns it.
  void release();

  [[nodiscard]] std::size_t available() const;
  [[nodiscard]] std::size_t waiting() const;

  struct Waiter;

 private:
  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace skarvel::terrain
