// One accepted connection: its socket, read buffer and time limit, and the coroutine that
// serves its requests one after the other.
#pragma once
#include "server/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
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

 private:
  void arm();
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

/// Serves the requests of `socket` until it closes; never throws.
asio::awaitable<void> serve_connection(std::shared_ptr<const ServerState> self, tcp::socket socket);

}  // namespace skarvel::server
