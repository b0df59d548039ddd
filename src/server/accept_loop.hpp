// The listening socket of a server and the loop that accepts its connections and hands each
// one to a runtime thread, in turn.
#pragma once
#include "server/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace skarvel::server {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  /// Binds and listens at once; throws std::system_error (or std::invalid_argument for an
  /// address that is not IPv4 loopback).
  Listener(Router router, ServerOptions options);
  std::uint16_t port() const noexcept { return port_; }
  /// Starts the accept loop once; returns at once.
  void start();
  /// Closes the listening socket (accepted connections go on); returns when it is closed.
  void close();

 private:
  boost::asio::awaitable<void> accept_loop();
  void hand_over(int fd);

  std::shared_ptr<const ServerState> state_;
  boost::asio::io_context& io_;  // the accept loop's thread
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  std::size_t next_thread_ = 0;
};

}  // namespace skarvel::server
