// The client's own https:// connections: OpenSSL straight on the socket, the handshake with
// the certificate and the name checked, reads and writes (internal to the client).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace skarvel::http_detail {

inline constexpr std::size_t kReceiveBuffer = 64 * 1024;

struct SslFree {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
  void operator()(SSL_SESSION* s) const noexcept { SSL_SESSION_free(s); }
};
// The TLS session of an https:// origin, kept for the next connection to it.
using Session = std::unique_ptr<SSL_SESSION, SslFree>;

struct Connection {
  // A tile or a small document in one read.
  explicit Connection(const boost::asio::io_context::executor_type& ex) : socket(ex) { buffer.reserve(kReceiveBuffer); }
  boost::asio::ip::tcp::socket socket;
  // https://: OpenSSL straight on the socket (its descriptor, never closed by it).
  std::unique_ptr<SSL, SslFree> tls;
  boost::beast::flat_buffer buffer;
  std::chrono::steady_clock::time_point idle_since{};
};

/// Up to `into.size()` bytes of the answer over TLS.
boost::asio::awaitable<std::size_t> tls_read(Connection& c, boost::asio::mutable_buffer into, boost::system::error_code& ec);
/// All of `data` over TLS, or the failure in `ec`.
boost::asio::awaitable<void> tls_write(Connection& c, std::string_view data, boost::system::error_code& ec);
/// The TLS handshake on the connected `c` to `host`: the certificate must chain to a trusted CA
/// and name the host (or its address); `resume`, the origin's last session, is offered again.
/// `context` is null when its trust could not be set up.
boost::asio::awaitable<CURLcode> tls_handshake(Connection& c, boost::asio::ssl::context* context, const std::string& host,
                                               SSL_SESSION* resume, std::string& detail);

}  // namespace skarvel::http_detail
