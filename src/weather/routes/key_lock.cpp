/*
 * Lets coroutines wait for a per-key lock without blocking a thread. lock() takes a free lock at
 * once; otherwise it suspends and parks its handler through enqueue(), and each unlock() resumes
 * the oldest waiter. m_ guards the flag and the queue and is let go before a waiter is resumed.
 */
#include "weather/routes/key_lock.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unordered_map>

namespace skarvel::weather {

namespace asio = boost::asio;

bool AsyncMutex::try_lock() noexcept {
  std::lock_guard lk(m_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::enqueue(std::unique_ptr<Waiter> waiter) {
  std::unique_lock lk(m_);
  if (locked_) {
    waiters_.push_back(std::move(waiter));
    return;
  }
  // The holder may have released between the failed try_lock() and this call; queued here, the
  // waiter would have nobody left to wake it.
  locked_ = true;
  lk.unlock();
  waiter->resume();
}

void AsyncMutex::unlock() noexcept {
  std::unique_lock lk(m_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Handed over directly: the lock stays taken for the next waiter.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lk.unlock();
  next->resume();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (!try_lock()) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          enqueue(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)));
        },
        asio::use_awaitable);
  }
  co_return Guard(this);
}

std::shared_ptr<AsyncMutex> weather_key_lock(const std::string& key) {
  static std::mutex mutex;
  // Not destroyed at exit, so code running during static destruction still finds the map.
  static auto* locks = new std::unordered_map<std::string, std::shared_ptr<AsyncMutex>>();
  std::lock_guard lk(mutex);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_shared<AsyncMutex>();
  return slot;
}

}  // namespace skarvel::weather
