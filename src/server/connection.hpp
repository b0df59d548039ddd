// One accepted connection: its socket, read buffer and time limit, and the coroutine that
// serves its requests one after the other.
#pragma once
#include "server/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace skarvel::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class PeerWaits;

constexpr auto kIdleTimeout = std::chrono::seconds(60);  // for the next request's whole header
// A body or an answer is given this much, plus the time its bytes take at kMinTransferRate:
// a peer that sends or reads more slowly is closed, whatever the size of each piece.
constexpr auto kIoTimeout = std::chrono::seconds(30);
constexpr std::uint64_t kMinTransferRate = 16 * 1024;  // bytes per second
constexpr auto kDrainTimeout = std::chrono::seconds(2);  // reading what follows a refused body

/// State of one connection. Every member is used on the connection's own thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  /// `waits`: the server's register of connections waiting on their peer.
  Connection(tcp::socket socket, std::shared_ptr<PeerWaits> waits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  tcp::socket socket;
  boost::beast::flat_buffer buffer;
  std::string head;  // the answer's header block, reused from one answer to the next

  /// The socket operations started from now on must be over within `d`; past it, they are
  /// cancelled (they end with operation_aborted). Checked about once a second.
  void limit(std::chrono::steady_clock::duration d) noexcept {
    deadline_ = std::chrono::steady_clock::now() + d;
  }
  void limit_until(std::chrono::steady_clock::time_point t) noexcept { deadline_ = t; }
  /// No time limit (while a handler runs).
  void unlimited() noexcept { deadline_ = std::chrono::steady_clock::time_point::max(); }
  /// Starts the watchdog; stop_watchdog ends it.
  void start_watchdog();
  void stop_watchdog() noexcept;

  // Watching the peer while a handler runs. One read stays pending from just before the
  // handler until the peer sends something or closes: while the handler runs it reads ahead
  // what is pipelined (into `buffer`), and the peer closing its end emits cancellation into
  // the connection's coroutine, hence into the handler's pending operation. After the
  // handler, that same read is the wait for the next request.

  /// Starts watching (no effect when the buffer already holds a lot of read-ahead).
  void watch_begin();
  /// The handler is done: the pending read, if any, no longer cancels anything.
  void watch_handler_done() noexcept { in_handler_ = false; }
  bool watching() const noexcept { return watching_; }
  /// True once the peer closed or the connection failed while a handler ran.
  bool peer_gone() const noexcept { return peer_gone_; }
  /// Completes when the pending read is over (at once when there is none); with `cancel`,
  /// ends it first. True unless it ended by the time limit.
  asio::awaitable<bool> watch_end(bool cancel);
  /// The signal bound to the connection's coroutine.
  asio::cancellation_slot stop_slot() noexcept { return stop_.slot(); }

  /// The server's register of connections waiting on their peer.
  PeerWaits& waits() const noexcept { return *waits_; }
  /// Waiting on the peer under `ticket` of the server's PeerWaits (0: not waiting).
  void waiting_under(std::uint64_t ticket) noexcept { wait_ticket_ = ticket; }
  /// Closed to make room (PeerWaits): ends the wait of `ticket` if it is still going on.
  void evict(std::uint64_t ticket) noexcept;
  bool evicted() const noexcept { return evicted_; }

 private:
  void arm();
  void watch_read();
  void on_watch(const boost::system::error_code& ec, std::size_t n);

  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  asio::cancellation_signal stop_;
  asio::cancellation_signal watch_stop_;
  asio::steady_timer wake_;  // waited on, never expiring, until the pending read ends
  bool waiting_ = false;
  boost::system::error_code watch_error_;  // how the last watching read ended
  bool watching_ = false;
  bool in_handler_ = false;
  bool peer_gone_ = false;
  std::shared_ptr<PeerWaits> waits_;
  std::uint64_t wait_ticket_ = 0;
  bool evicted_ = false;
};

/// One wait of a connection on its peer (a header, the rest of a body, the reading of an
/// answer), entered in the server's PeerWaits for its duration. The socket operations of the
/// wait must end within its allowance (less under pressure); `paced`, each byte moved adds
/// 1/kMinTransferRate s to it. Used on the connection's own thread only.
class PeerWait {
 public:
  PeerWait(Connection& c, std::chrono::steady_clock::duration allowance, bool paced);
  ~PeerWait() { end(); }
  PeerWait(const PeerWait&) = delete;
  PeerWait& operator=(const PeerWait&) = delete;
  /// `bytes` went through: the deadline moves on (paced) and the wait becomes the most recently active.
  void moved(std::size_t bytes) noexcept;
  /// Leaves the register (no effect the second time).
  void end() noexcept;

 private:
  Connection& c_;
  std::uint64_t ticket_ = 0;
  bool paced_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t bytes_ = 0;
};

/// Writes all of `buffers` under `w`, piece by piece as the peer takes them. An error
/// (operation_aborted once the wait's deadline passed or the connection was closed to make
/// room) when it could not.
asio::awaitable<boost::system::error_code> write_paced(Connection& c, PeerWait& w,
                                                       std::array<asio::const_buffer, 2> buffers);

/// Connections open in the whole process (every server).
[[nodiscard]] std::size_t open_connections() noexcept;

/// Serves the requests of `socket` on its own executor until it closes. Failures end the
/// connection with a log line; nothing escapes.
void spawn_connection(std::shared_ptr<const ServerState> self, tcp::socket socket);

}  // namespace skarvel::server
