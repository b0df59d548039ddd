// The client's own https:// connections (internal to the client).
#include "core/http_client_tls.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace skarvel::http_detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Completion token for the awaits below: a failure lands in `ec` instead of being thrown, so the
// TLS functions can report it through their own return path.
constexpr auto kWithError = [](error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

// OpenSSL's own socket BIO writes with write(): a peer gone would raise SIGPIPE. This one
// sends with MSG_NOSIGNAL; the descriptor stays the socket's.
int bio_write(BIO* b, const char* data, int len) {
  // Flags left from an earlier call would make a real failure look like one to try again, so they
  // are cleared first.
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  // With the retry flag SSL_get_error answers WANT_WRITE and tls_wait waits; without it the same
  // -1 counts as a broken connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<std::size_t>(len), 0);
  if (n == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);  // the peer's end, told apart from a failure
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

// The socket BIO's method with the write above; made once.
const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "skarvel socket");
    const BIO_METHOD* base = BIO_s_socket();
    if (!m) return m;
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    // The stock control, create and destroy functions keep the descriptor where BIO_set_fd and
    // BIO_get_fd expect it, and honour BIO_NOCLOSE when the BIO is freed.
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Waits for what OpenSSL asked (`code` from SSL_get_error), or sets `ec` to the failure.
asio::awaitable<bool> tls_wait(tcp::socket& socket, int code, error_code& ec) {
  // The direction is OpenSSL's, not the caller's: a read may have to wait until the socket is
  // writable, and a write until it is readable. True tells the caller to repeat the same call.
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    co_await socket.async_wait(code == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
                               kWithError(ec));
    co_return !ec;
  }
  if (code == SSL_ERROR_ZERO_RETURN) ec = asio::error::eof;  // the peer's close_notify
  else if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    ec = asio::ssl::error::stream_truncated;
  else if (code == SSL_ERROR_SYSCALL && errno != 0) ec = error_code(errno, boost::system::system_category());
  else ec = asio::error::connection_reset;
  // The error queue belongs to the thread, not to the connection. It is emptied only after the
  // reason was read above.
  ERR_clear_error();
  co_return false;
}

}  // namespace

asio::awaitable<std::size_t> tls_read(Connection& c, asio::mutable_buffer into, error_code& ec) {
  for (;;) {
    // Cleared on each turn, not once: other coroutines may use OpenSSL on this thread during the
    // wait, and a stale entry would make SSL_get_error report a failure where WANT_READ was meant.
    ERR_clear_error();
    int n = SSL_read(c.tls.get(), into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)));
    if (n > 0) co_return static_cast<std::size_t>(n);
    if (!co_await tls_wait(c.socket, SSL_get_error(c.tls.get(), n), ec)) co_return 0;
  }
}

asio::awaitable<void> tls_write(Connection& c, std::string_view data, error_code& ec) {
  while (!data.empty()) {
    ERR_clear_error();
    // After a wait `data` is unchanged, so the retry passes the same pointer and length, as
    // OpenSSL demands of a repeated SSL_write. The length is an int there, hence the cap; larger
    // data goes out in several turns.
    int n = SSL_write(c.tls.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (!co_await tls_wait(c.socket, SSL_get_error(c.tls.get(), n), ec)) co_return;
  }
}

asio::awaitable<CURLcode> tls_handshake(Connection& c, asio::ssl::context* context, const std::string& host,
                                        SSL_SESSION* resume, std::string& detail) {
  if (!context) {
    detail = "error setting certificate verify locations";
    co_return CURLE_SSL_CACERT_BADFILE;
  }
  // Replaces any SSL object the connection still held. On failure the new one stays in `c` and is
  // freed with it.
  c.tls.reset(SSL_new(context->native_handle()));
  SSL* ssl = c.tls.get();
  BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
  if (!bio) co_return CURLE_OUT_OF_MEMORY;
  BIO_set_fd(bio, c.socket.native_handle(), BIO_NOCLOSE);
  // One BIO serves both directions and now belongs to `ssl`, so the early returns below leak
  // nothing.
  SSL_set_bio(ssl, bio, bio);
  error_code ec;
  // Parsing serves as the test: success means `host` is a literal address, which is matched
  // against the certificate's addresses and sent without SNI.
  asio::ip::make_address(host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) co_return CURLE_SSL_CONNECT_ERROR;
  } else {
    // The name is sent (SNI) and must be the certificate's.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
      co_return CURLE_SSL_CONNECT_ERROR;
  }
  // A pattern such as w*.example is refused; a * that fills a whole label still matches.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // OpenSSL takes its own reference, so the caller keeps `resume`. If the server declines it, a
  // full handshake follows.
  if (resume) SSL_set_session(ssl, resume);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl);
    if (r == 1) co_return CURLE_OK;
    if (!co_await tls_wait(c.socket, SSL_get_error(ssl, r), ec)) break;
  }
  // A refused certificate leaves the loop as a general SSL error; the verify result tells it from
  // other failures and gives `detail` its precise reason.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    detail = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
    co_return CURLE_PEER_FAILED_VERIFICATION;
  }
  detail = "TLS connect error: " + ec.message();
  co_return CURLE_SSL_CONNECT_ERROR;
}

}  // namespace skarvel::http_detail
