// One asynchronous lock per archive key, from a process-wide map that is never shrunk.
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace skarvel::weather {

/// A mutex for coroutines: waiters queue in arrival order and resume on their own executor.
/// A waiter is not woken by cancellation; it resumes when its turn comes (its next operation
/// then sees the cancellation) and releases the lock with its guard.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) noexcept : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() noexcept {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  /// Waits for the lock; the guard releases it (on every way out of the holder).
  boost::asio::awaitable<Guard> lock();
  /// Takes the lock when it is free. noexcept.
  [[nodiscard]] bool try_lock() noexcept;

 private:
  // A queued coroutine, resumed on its own executor.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void resume() override {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, std::move(handler));
    }
    Handler handler;
  };

  void unlock() noexcept;
  void enqueue(std::unique_ptr<Waiter> waiter);

  std::mutex m_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

/// The lock of an archive key (the exact string), created on first use. Never fails.
[[nodiscard]] std::shared_ptr<AsyncMutex> weather_key_lock(const std::string& key);

}  // namespace skarvel::weather
