/*
 * Counts free permits and queues the callers that find none, each with a channel of its own. A
 * release sends the permit to the front waiter and raises the count only when no waiter takes it.
 * A newcomer therefore cannot overtake the queue.
 */
#include "terrain/routes/render_limiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace skarvel::terrain {

namespace asio = boost::asio;

struct RenderLimiter::Waiter {
  // Room for one message lets release() send the grant before acquire() has begun to receive,
  // since the mutex is dropped in between.
  explicit Waiter(const asio::any_io_executor& ex) : granted(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> granted;
};

asio::awaitable<void> RenderLimiter::acquire() {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      co_return;
    }
    waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
  }
  auto [ec] = co_await waiter->granted.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Not granted: leave the queue (a permit sent meanwhile is passed on).
    bool got_permit = false;
    {
      std::lock_guard lock(mutex_);
      std::erase(waiters_, waiter);
      got_permit = waiter->granted.ready();
    }
    // Called after the block because release() locks the same non-recursive mutex.
    if (got_permit) release();
    throw std::runtime_error(ec.message());
  }
}

void RenderLimiter::release() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->granted.try_send(boost::system::error_code{})) return;  // the permit moves on
  }
  ++free_;
}

std::size_t RenderLimiter::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t RenderLimiter::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace skarvel::terrain
