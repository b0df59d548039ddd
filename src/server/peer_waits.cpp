/*
 * Orders waits on peers by last activity, across every register of the process. Tickets come from
 * one shared atomic counter, so the smallest ticket is the least recently active wait, within a
 * register or between them. enter starts a wait, active exchanges its ticket for a newer one, and
 * leave ends it with the latest ticket. The register list and each register have separate mutexes,
 * which are not held together here.
 */
#include "server/peer_waits.hpp"

#include "server/connection.hpp"

#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace skarvel::server {
namespace {

// Starts at 1 because oldest() answers 0 for an empty register.
std::atomic<std::uint64_t> g_next_ticket{1};
std::mutex g_registers_mutex;
std::vector<std::weak_ptr<PeerWaits>> g_registers;

}  // namespace

std::shared_ptr<PeerWaits> PeerWaits::make() {
  std::shared_ptr<PeerWaits> waits(new PeerWaits());
  std::lock_guard lock(g_registers_mutex);
  // Registers hold no link back to this list, so dead entries are dropped whenever a new one is
  // made.
  std::erase_if(g_registers, [](const auto& w) { return w.expired(); });
  g_registers.push_back(waits);
  return waits;
}

bool close_oldest_in_process() {
  // Strong references keep the registers alive once the list's mutex is released, so each can be
  // locked without holding that mutex.
  std::vector<std::shared_ptr<PeerWaits>> all;
  {
    std::lock_guard lock(g_registers_mutex);
    for (const auto& w : g_registers)
      if (auto r = w.lock()) all.push_back(std::move(r));
  }
  PeerWaits* oldest = nullptr;
  std::uint64_t ticket = 0;
  for (const auto& r : all) {
    const std::uint64_t t = r->oldest();
    // Zero means an empty register and is passed over: oldest tickets 12, 0 and 7 select the
    // register holding 7.
    if (t && (!ticket || t < ticket)) {
      ticket = t;
      oldest = r.get();
    }
  }
  return oldest && oldest->close_oldest();
}

std::pair<std::uint64_t, std::chrono::steady_clock::duration> PeerWaits::enter(
    const std::shared_ptr<Connection>& c, std::chrono::steady_clock::duration normal) {
  std::uint64_t ticket;
  std::size_t waiting;
  {
    std::lock_guard lock(mutex_);
    // Drawn under the mutex so that tickets enter this map in rising order. Relaxed ordering is
    // enough: only the counter's own sequence matters.
    ticket = g_next_ticket.fetch_add(1, std::memory_order_relaxed);
    waiting_.emplace(ticket, c);
    waiting = waiting_.size();
  }
  if (waiting > kLimit) close_oldest();
  return {ticket, waiting > kPressure ? std::min<std::chrono::steady_clock::duration>(normal, kPressureTimeout) : normal};
}

std::uint64_t PeerWaits::active(std::uint64_t ticket) noexcept {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(ticket);
  // close_oldest has already removed the entry; putting it back would revive a wait whose eviction
  // is on its way.
  if (it == waiting_.end()) return ticket;  // being closed
  auto weak = std::move(it->second);
  waiting_.erase(it);
  const std::uint64_t renewed = g_next_ticket.fetch_add(1, std::memory_order_relaxed);
  // The new ticket exceeds every key in the map, since tickets are drawn under this mutex, so the
  // end is the right hint.
  waiting_.emplace_hint(waiting_.end(), renewed, std::move(weak));
  return renewed;
}

void PeerWaits::leave(std::uint64_t ticket) noexcept {
  std::lock_guard lock(mutex_);
  waiting_.erase(ticket);
}

bool PeerWaits::close_oldest() {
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
    boost::asio::post(ex, [weak, ticket] {
      if (auto c = weak.lock()) c->evict(ticket);
    });
  }
  // True even if the connection was already destroyed, since its entry has been removed.
  return true;
}

std::size_t PeerWaits::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::uint64_t PeerWaits::oldest() const {
  std::lock_guard lock(mutex_);
  return waiting_.empty() ? 0 : waiting_.begin()->first;
}

std::size_t connection_budget() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 16;
  // A soft limit of 1024 gives 341; a limit of 30 would give 10 and is raised to 16.
  return std::max<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 3, 16);
}

}  // namespace skarvel::server
