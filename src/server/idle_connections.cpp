/*
 * Tracks waiting connections in a map keyed by rising tickets, so that its first entry is the
 * oldest wait. The ticket given by enter is what leave takes to end the wait. close_oldest removes
 * an entry under the mutex, then posts the eviction to the connection's own executor.
 */
#include "server/idle_connections.hpp"

#include "server/connection.hpp"

#include <boost/asio/post.hpp>

namespace skarvel::server {

std::pair<std::uint64_t, std::chrono::steady_clock::duration> IdleConnections::enter(
    const std::shared_ptr<Connection>& c, std::chrono::steady_clock::duration normal) {
  std::uint64_t ticket;
  std::size_t waiting;
  {
    std::lock_guard lock(mutex_);
    ticket = next_++;
    waiting_.emplace(ticket, c);
    waiting = waiting_.size();
  }
  // Must run after the lock is released, because close_oldest takes the same non-recursive mutex.
  // The 257th wait is the first to trigger it.
  if (waiting > kLimit) close_oldest();
  return {ticket, waiting > kPressure ? std::min<std::chrono::steady_clock::duration>(normal, kPressureTimeout) : normal};
}

void IdleConnections::leave(std::uint64_t ticket) noexcept {
  std::lock_guard lock(mutex_);
  waiting_.erase(ticket);
}

bool IdleConnections::close_oldest() {
  std::uint64_t ticket;
  std::weak_ptr<Connection> weak;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    auto oldest = waiting_.begin();
    ticket = oldest->first;
    weak = std::move(oldest->second);
    waiting_.erase(oldest);
  }
  if (auto c = weak.lock()) {
    auto ex = c->socket.get_executor();
    // Only the weak pointer is captured, so a queued eviction does not keep its connection alive.
    boost::asio::post(ex, [weak, ticket] {
      if (auto c = weak.lock()) c->evict(ticket);
    });
  }
  return true;
}

std::size_t IdleConnections::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace skarvel::server
