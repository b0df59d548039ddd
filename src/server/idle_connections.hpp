// The connections of one server that wait for a request's header, oldest first. Local
// processes can open as many as they like: past a bound the oldest waiting one is closed,
// and under pressure a new wait is given less time, so that waiting connections never use up
// the process's descriptors (the page's requests, the database and the caches need them).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace skarvel::server {

class Connection;

class IdleConnections {
 public:
  /// Waiting connections kept at most; the oldest is closed when one more starts to wait.
  static constexpr std::size_t kLimit = 256;
  /// From this many waiting connections on, a new wait is given kPressureTimeout.
  static constexpr std::size_t kPressure = 64;
  static constexpr std::chrono::seconds kPressureTimeout{5};

  /// `c` starts waiting for a header (from its own thread): answers its ticket and the time
  /// the wait may take (`normal` unless under pressure). Closes the oldest waiting one past
  /// the limit.
  std::pair<std::uint64_t, std::chrono::steady_clock::duration> enter(const std::shared_ptr<Connection>& c,
                                                                      std::chrono::steady_clock::duration normal);
  /// The wait of `ticket` is over (no effect when it was closed meanwhile). noexcept.
  void leave(std::uint64_t ticket) noexcept;
  /// Closes the oldest waiting connection (on its own thread); false when none waits.
  bool close_oldest();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::weak_ptr<Connection>> waiting_;  // by ticket: oldest first
};

}  // namespace skarvel::server
