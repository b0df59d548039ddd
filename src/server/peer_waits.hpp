// The connections of one server that wait on their peer: for a request's header, for the rest
// of a body, or for the peer to read an answer. Local processes can open as many as they
// like and send or read as slowly as they like: past a bound the least recently active
// waiting one is closed, and under pressure a new wait is given less time, so that slow
// connections never use up the process's descriptors (the page's requests, the database and
// the caches need them). A connection running its handler is not waiting on its peer.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace skarvel::server {

class Connection;

class PeerWaits {
 public:
  /// A new register, known to close_oldest_in_process.
  static std::shared_ptr<PeerWaits> make();

  /// Waiting connections kept at most; the least recently active is closed when one more
  /// starts to wait.
  static constexpr std::size_t kLimit = 256;
  /// From this many waiting connections on, a new wait is given kPressureTimeout.
  static constexpr std::size_t kPressure = 64;
  static constexpr std::chrono::seconds kPressureTimeout{5};

  /// `c` starts waiting (from its own thread): answers its ticket and the time the wait may
  /// take (`normal` unless under pressure). Closes the least recently active past the limit.
  std::pair<std::uint64_t, std::chrono::steady_clock::duration> enter(const std::shared_ptr<Connection>& c,
                                                                      std::chrono::steady_clock::duration normal);
  /// Bytes moved on the wait of `ticket`: it becomes the most recently active. Answers its
  /// new ticket; the same one when it is being closed meanwhile. noexcept.
  std::uint64_t active(std::uint64_t ticket) noexcept;
  /// The wait of `ticket` is over (no effect when it was closed meanwhile). noexcept.
  void leave(std::uint64_t ticket) noexcept;
  /// Closes the least recently active waiting connection (on its own thread); false when
  /// none waits.
  bool close_oldest();
  std::size_t size() const;
  /// The ticket of the least recently active wait (0 when none); tickets of every register
  /// of the process are in one sequence.
  std::uint64_t oldest() const;

 private:
  PeerWaits() = default;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> waiting_;  // by ticket: least recently active first
};

/// Closes the least recently active waiting connection of every server of the process;
/// false when none waits.
bool close_oldest_in_process();

/// The most connections the process keeps open (every server): a third of the soft limit
/// on descriptors, so that what connections hold (their sockets, the files they answer)
/// never takes the descriptors the rest of the program needs (the database, the page).
[[nodiscard]] std::size_t connection_budget() noexcept;

/// Connections taken past the budget while the closings that make room for them are on their
/// way (each runs on its connection's thread); beyond that the accept loop waits for them. Under
/// a flood the page's connection waits in the backlog behind every neighbour's, and on a busy
/// machine closings land late: with 8 ahead, that wait passed 2 s (1,100 neighbours, 1,024
/// descriptors); with 64 it stayed near 1 s, and the descriptors in use stayed near half.
inline constexpr std::size_t kClosingsAhead = 64;

}  // namespace skarvel::server
