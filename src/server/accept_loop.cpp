#include "server/accept_loop.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>

namespace skarvel::server {
namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

Listener::Listener(Router router, ServerOptions options)
    : state_(std::make_shared<const ServerState>(ServerState{std::move(router), std::move(options)})),
      io_(Runtime::get().io()),
      acceptor_(io_) {
  const auto& address = state_->options.address;
  auto addr = asio::ip::make_address_v4(address);
  if (!addr.is_loopback()) throw std::invalid_argument("only IPv4 loopback is served: " + address);
  // No SO_REUSEPORT: a second listener on the port must fail to bind, not share the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
  acceptor_.assign(tcp::v4(), fd);
  acceptor_.native_non_blocking(true);
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(tcp::endpoint(addr, state_->options.port));
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

void Listener::start() {
  asio::dispatch(io_, [self = shared_from_this()] {
    if (self->started_ || !self->acceptor_.is_open()) return;
    self->started_ = true;
    asio::co_spawn(self->io_, self->accept_loop(), [self](std::exception_ptr error) {
      // The loop never ends by itself: should it fail, the server task ends here.
      if (error) log_err("impossible de démarrer le proxy de tuiles: " + exception_text(error));
    });
  });
}

void Listener::close() {
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::dispatch(io_, [self = shared_from_this(), &closed] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
    closed.set_value();
  });
  done.wait();
}

// The new connection goes to the next runtime thread; its socket is served there only.
void Listener::hand_over(int fd) {
  auto& rt = Runtime::get();
  auto& io = rt.io(next_thread_++ % rt.threads());
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  spawn_connection(state_, std::move(socket));
}

asio::awaitable<void> Listener::accept_loop() {
  asio::steady_timer backoff(io_);
  for (;;) {
    auto [ec] = co_await acceptor_.async_wait(tcp::acceptor::wait_read, use_tuple);
    if (!acceptor_.is_open() || ec == asio::error::operation_aborted) co_return;
    for (;;) {
      // At the process's budget a connection waiting on its peer makes room first. The closing
      // runs on that connection's own thread: the new one is taken at once while few closings
      // are on their way, past that once they have landed, so that a burst never runs ahead of
      // them into the descriptors the store and the files need. With none waiting yet (every
      // one running its handler, or just accepted), the new ones wait in the backlog a moment.
      if (const std::size_t open = open_connections(), budget = connection_budget(); open >= budget) {
        const bool asked = close_oldest_in_process();
        if (!asked || open >= budget + kClosingsAhead) {
          backoff.expires_after(std::chrono::milliseconds(asked ? 2 : 20));
          co_await backoff.async_wait(use_tuple);
          break;
        }
      }
      // accept4 so that every accepted socket is close-on-exec from the start.
      int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {  // EMFILE, ENOBUFS...: wait a little
          // Out of descriptors: the least recently active connection waiting on its peer makes room.
          if (err == EMFILE || err == ENFILE) (void)close_oldest_in_process();
          backoff.expires_after(std::chrono::milliseconds(100));
          co_await backoff.async_wait(use_tuple);
        }
        break;
      }
      hand_over(fd);
    }
  }
}

}  // namespace skarvel::server
