// A mutex that coroutines wait for without holding a thread, and a one-time event.
// Waiters resume on their own executor, in arrival order.
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace skarvel::simulation {

namespace detail {
// Wraps a use_awaitable handler as a copyable "resume on your executor" function.
template <class Handler>
std::function<void()> resumer(Handler&& handler) {
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  return [h] {
    auto ex = boost::asio::get_associated_executor(*h);
    boost::asio::post(ex, [h] { (*h)(); });
  };
}
}  // namespace detail

class AsyncMutex {
 public:
  /// Holds the mutex until destroyed or moved from.
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) noexcept : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  /// Waits for the mutex (first come, first served).
  boost::asio::awaitable<Guard> lock() {
    auto initiation = [this](auto handler) {
      auto resume = detail::resumer(std::move(handler));
      {
        std::lock_guard l(m_);
        if (locked_) {
          waiters_.push_back(std::move(resume));
          return;
        }
        locked_ = true;
      }
      resume();
    };
    auto pending = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        std::move(initiation), boost::asio::use_awaitable);
    co_await std::move(pending);
    co_return Guard(this);
  }

 private:
  // Hands the mutex to the next waiter, or frees it.
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard l(m_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

  std::mutex m_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

class AsyncEvent {
 public:
  /// Marks the event; every waiter, present or future, resumes. Callable from any thread.
  void set() {
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard l(m_);
      set_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w();
  }
  [[nodiscard]] bool is_set() {
    std::lock_guard l(m_);
    return set_;
  }
  /// Resumes once the event is set.
  boost::asio::awaitable<void> wait() {
    auto initiation = [this](auto handler) {
      auto resume = detail::resumer(std::move(handler));
      {
        std::lock_guard l(m_);
        if (!set_) {
          waiters_.push_back(std::move(resume));
          return;
        }
      }
      resume();
    };
    auto pending = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        std::move(initiation), boost::asio::use_awaitable);
    co_await std::move(pending);
  }

 private:
  std::mutex m_;
  bool set_ = false;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace skarvel::simulation
