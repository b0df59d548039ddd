// One accepted connection: its socket, read buffer and time limit, and the coroutine that
// serves its requests one after the other.
#pragma once
#include "server/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace skarvel::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(60);  // for the next request's header
constexpr auto kIoTimeout = std::chrono::seconds(30);    // for each body read and each write
constexpr auto kDrainTimeout = std::chrono::seconds(2);  // reading what follows a refused body

/// State of one connection. Every member is used on the connection's own thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(tcp::socket socket);

  tcp::socket socket;
  boost::beast::flat_buffer buffer;
  std::string head;  // the answer's header block, reused from one answer to the next

  /// The socket operations started from now on must be over within `d`; past it, they are
  /// cancelled (they end with operation_aborted). Checked about once a second.
  void limit(std::chrono::steady_clock::duration d) noexcept {
    deadline_ = std::chrono::steady_clock::now() + d;
  }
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

  /// Waiting for a header under `ticket` of the server's IdleConnections (0: not waiting).
  void waiting_under(std::uint64_t ticket) noexcept { idle_ticket_ = ticket; }
  /// Closed to make room (IdleConnections): ends the wait of `ticket` if it is still going on.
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
  std::uint64_t idle_ticket_ = 0;
  bool evicted_ = false;
};

/// Serves the requests of `socket` on its own executor until it closes. Failures end the
/// connection with a log line; nothing escapes.
void spawn_connection(std::shared_ptr<const ServerState> self, tcp::socket socket);

}  // namespace skarvel::server
