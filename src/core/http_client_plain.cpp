// The client's own http:// and https:// path: keep-alive pools per runtime thread and one
// request with its answer on a connection, redirects between http:// addresses included
// (internal to the client).
#include "core/http_client_plain.hpp"

#include "core/http_client_errors.hpp"
#include "core/text.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <future>
#include <unordered_map>
#include <vector>

namespace skarvel::http_detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIdleConnections = 64;
constexpr std::size_t kReceiveBuffer = 64 * 1024;
constexpr std::size_t kUsualFields = 12;  // room for a usual head in one allocation
constexpr std::size_t kHeaderLimit = 300 * 1024;  // curl's bound on a response head
constexpr std::chrono::milliseconds kMaxTick{250};

// Runs an asynchronous operation, its error in `ec`, cancellation left to the caller's checks.
constexpr auto kWithError = [](error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

struct SslFree {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
  void operator()(SSL_SESSION* s) const noexcept { SSL_SESSION_free(s); }
};
// The TLS session of an https:// origin, kept for the next connection to it.
using Session = std::unique_ptr<SSL_SESSION, SslFree>;

struct Connection {
  // A tile or a small document in one read.
  explicit Connection(const asio::io_context::executor_type& ex) : socket(ex) { buffer.reserve(kReceiveBuffer); }
  tcp::socket socket;
  // https://: OpenSSL straight on the socket (its descriptor, never closed by it).
  std::unique_ptr<SSL, SslFree> tls;
  boost::beast::flat_buffer buffer;
  Clock::time_point idle_since{};
};

// OpenSSL's own socket BIO writes with write(): a peer gone would raise SIGPIPE. This one
// sends with MSG_NOSIGNAL; the descriptor stays the socket's.
int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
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
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Waits for what OpenSSL asked (`code` from SSL_get_error), or sets `ec` to the failure.
asio::awaitable<bool> tls_wait(tcp::socket& socket, int code, error_code& ec) {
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
  ERR_clear_error();
  co_return false;
}

// Up to `into.size()` bytes of the answer over TLS.
asio::awaitable<std::size_t> tls_read(Connection& c, asio::mutable_buffer into, error_code& ec) {
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(c.tls.get(), into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)));
    if (n > 0) co_return static_cast<std::size_t>(n);
    if (!co_await tls_wait(c.socket, SSL_get_error(c.tls.get(), n), ec)) co_return 0;
  }
}

asio::awaitable<void> tls_write(Connection& c, std::string_view data, error_code& ec) {
  while (!data.empty()) {
    ERR_clear_error();
    int n = SSL_write(c.tls.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (!co_await tls_wait(c.socket, SSL_get_error(c.tls.get(), n), ec)) co_return;
  }
}

// A kept connection that the peer has closed, or that holds bytes nobody asked for, is not
// used again (one peek, as curl's check before reuse).
bool still_open(tcp::socket& s) {
  char byte;
  ssize_t n = ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

enum class Stop { None, Cancelled, ConnectTimeout, ReadTimeout, TotalTimeout, ClientStopped };

// One running request, registered with its pool while it runs (it lives in its coroutine).
struct Exchange {
  Exchange* prev = nullptr;
  Exchange* next = nullptr;
  tcp::socket* socket = nullptr;      // the connection in use, closed to stop the request
  tcp::resolver* resolver = nullptr;  // while a name is resolved
  bool connecting = false;
  bool armed = false;  // request being sent: the read time-out counts
  Clock::time_point connect_start{};
  Clock::time_point last_activity{};
  std::optional<Clock::time_point> total_deadline;
  Stop stop = Stop::None;
  asio::cancellation_signal handoff;  // a request continued on curl

  void touch() { last_activity = Clock::now(); }
  void halt(Stop why) {
    if (stop != Stop::None) return;
    stop = why;
    error_code ec;
    if (socket) socket->close(ec);
    if (resolver) resolver->cancel();
    handoff.emit(asio::cancellation_type::terminal);
  }
};

}  // namespace

struct PlainPool::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, const HttpClientOptions& o, CurlHandoff h)
      : options(o), handoff(std::move(h)), ex(io.get_executor()), tick(ex) {
    tick_period = std::clamp(std::min(options.read_timeout, options.connect_timeout) / 4,
                             std::chrono::milliseconds(5), kMaxTick);
  }

  const HttpClientOptions options;
  CurlHandoff handoff;
  asio::io_context::executor_type ex;
  asio::steady_timer tick;
  std::chrono::milliseconds tick_period;
  bool ticking = false;
  bool closed = false;
  Exchange* active = nullptr;  // intrusive list of the running requests
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle;
  std::size_t idle_count = 0;
  // https://: the peer's certificate is checked against the system's store (and the
  // options' CA file) and its name; made on first use.
  std::optional<asio::ssl::context> tls_context;
  bool tls_context_usable = false;
  std::unordered_map<std::string, Session> sessions;

  asio::ssl::context& tls() {
    if (!tls_context) {
      tls_context.emplace(asio::ssl::context::tls_client);
      SSL_CTX* ctx = tls_context->native_handle();
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      error_code ec;
      tls_context->set_default_verify_paths(ec);
      tls_context_usable = !ec;
      if (tls_context_usable && !options.ca_file.empty()) {
        tls_context->load_verify_file(options.ca_file, ec);
        tls_context_usable = !ec;
      }
    }
    return *tls_context;
  }

  void enlist(Exchange& e) {
    e.next = active;
    if (active) active->prev = &e;
    active = &e;
    keep_ticking();
  }
  void unlist(Exchange& e) {
    if (e.prev) e.prev->next = e.next;
    else active = e.next;
    if (e.next) e.next->prev = e.prev;
    e.prev = e.next = nullptr;
  }

  void keep_ticking() {
    if (ticking || !active || closed) return;
    ticking = true;
    tick.expires_after(tick_period);
    tick.async_wait([self = shared_from_this()](error_code) {
      self->ticking = false;
      if (self->closed) return;
      self->check_deadlines();
      self->keep_ticking();
    });
  }

  void check_deadlines() {
    auto now = Clock::now();
    for (Exchange* e = active; e; e = e->next) {
      if (e->total_deadline && now >= *e->total_deadline) e->halt(Stop::TotalTimeout);
      else if (e->connecting && now - e->connect_start > options.connect_timeout) e->halt(Stop::ConnectTimeout);
      else if (e->armed && now - e->last_activity > options.read_timeout) e->halt(Stop::ReadTimeout);
    }
    drop_expired_idle(now);
  }

  void drop_expired_idle(Clock::time_point now) {
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      auto old = std::remove_if(list.begin(), list.end(),
                                [&](const auto& c) { return now - c->idle_since > options.idle_connection_keep; });
      idle_count -= static_cast<std::size_t>(list.end() - old);
      list.erase(old, list.end());
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
  }

  // A kept connection to `key` (the newest), or nothing.
  std::unique_ptr<Connection> take(const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    auto now = Clock::now();
    while (!list.empty()) {
      auto c = std::move(list.back());
      list.pop_back();
      --idle_count;
      if (now - c->idle_since <= options.idle_connection_keep && still_open(c->socket)) return c;
    }
    return nullptr;
  }

  void give_back(const std::string& key, std::unique_ptr<Connection> c) {
    if (closed || idle_count >= kMaxIdleConnections || c->buffer.size() != 0) return;
    c->idle_since = Clock::now();
    idle[key].push_back(std::move(c));
    ++idle_count;
  }

  void shut_down() {
    closed = true;
    for (Exchange* e = active; e; e = e->next) e->halt(Stop::ClientStopped);
    idle.clear();
    idle_count = 0;
    sessions.clear();
    tick.cancel();
  }
};

namespace {

using State = PlainPool::State;

struct Failure {
  CURLcode code = CURLE_OK;
  bool request_sent = false;
  std::string detail;  // as curl words it, when not its code's own text
};

bool is_redirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_idempotent(std::string_view method) { return method != "POST" && method != "PATCH"; }

// The request head as curl sends it: Host, User-Agent and Accept unless the caller gives
// them, then the caller's headers in order.
std::string request_head(const HttpRequest& r, const PlainUrl& url, const HttpClientOptions& options) {
  bool own_host = false, own_agent = false, own_accept = false;
  std::size_t size = 96 + r.method.size() + url.target.size() + url.authority.size() + options.user_agent.size();
  for (const auto& [name, value] : r.headers) {
    own_host |= text::iequals_ascii(name, "Host");
    own_agent |= text::iequals_ascii(name, "User-Agent");
    own_accept |= text::iequals_ascii(name, "Accept");
    size += name.size() + value.size() + 4;
  }
  std::string head;
  head.reserve(size);
  head.append(r.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  if (!own_host) head.append("Host: ").append(url.authority).append("\r\n");
  if (!own_agent) head.append("User-Agent: ").append(options.user_agent).append("\r\n");
  if (!own_accept) head.append("Accept: */*\r\n");
  for (const auto& [name, value] : r.headers) {
    head.append(name).append(":");
    if (!value.empty()) head.append(" ").append(value);
    head.append("\r\n");
  }
  head.append("\r\n");
  return head;
}

std::string key_of(const PlainUrl& url) {
  return (url.tls ? "https://" : "http://") + url.host + ':' + std::to_string(url.port);
}

// The TLS handshake on the connected `c` to `url`: the certificate must chain to a trusted CA
// and name the host (or its address); the origin's last session is offered again.
asio::awaitable<CURLcode> secure(State& pool, Connection& c, const PlainUrl& url, std::string& detail) {
  asio::ssl::context& context = pool.tls();
  if (!pool.tls_context_usable) {
    detail = "error setting certificate verify locations";
    co_return CURLE_SSL_CACERT_BADFILE;
  }
  c.tls.reset(SSL_new(context.native_handle()));
  SSL* ssl = c.tls.get();
  BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
  if (!bio) co_return CURLE_OUT_OF_MEMORY;
  BIO_set_fd(bio, c.socket.native_handle(), BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  error_code ec;
  asio::ip::make_address(url.host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1) co_return CURLE_SSL_CONNECT_ERROR;
  } else {
    // The name is sent (SNI) and must be the certificate's.
    if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 || SSL_set1_host(ssl, url.host.c_str()) != 1)
      co_return CURLE_SSL_CONNECT_ERROR;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (auto it = pool.sessions.find(key_of(url)); it != pool.sessions.end()) SSL_set_session(ssl, it->second.get());
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl);
    if (r == 1) co_return CURLE_OK;
    if (!co_await tls_wait(c.socket, SSL_get_error(ssl, r), ec)) break;
  }
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    detail = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
    co_return CURLE_PEER_FAILED_VERIFICATION;
  }
  detail = "TLS connect error: " + ec.message();
  co_return CURLE_SSL_CONNECT_ERROR;
}

// A new connection to `url`, or the curl code of the failure.
asio::awaitable<std::unique_ptr<Connection>> connect(State& pool, Exchange& ex, const PlainUrl& url,
                                                     CURLcode& failure, std::string& detail) {
  ex.connecting = true;
  ex.connect_start = Clock::now();
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  auto address = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, url.port);
  } else {
    tcp::resolver resolver(pool.ex);
    ex.resolver = &resolver;
    auto results = co_await resolver.async_resolve(url.host, std::to_string(url.port), kWithError(ec));
    ex.resolver = nullptr;
    if (ec) {
      failure = CURLE_COULDNT_RESOLVE_HOST;
      co_return nullptr;
    }
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  failure = CURLE_COULDNT_CONNECT;
  for (const auto& endpoint : endpoints) {
    if (ex.stop != Stop::None) break;
    auto c = std::make_unique<Connection>(pool.ex);
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) continue;
    c->socket.assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    c->socket.set_option(tcp::no_delay(true), ec);
    ex.socket = &c->socket;
    co_await c->socket.async_connect(endpoint, kWithError(ec));
    if (!ec && url.tls) {
      // The connect time-out covers the handshake; halt() closes the socket under it.
      failure = co_await secure(pool, *c, url, detail);
      ex.socket = nullptr;
      if (failure != CURLE_OK) co_return nullptr;
    }
    ex.socket = nullptr;
    if (!ec) {
      ex.connecting = false;
      failure = CURLE_OK;
      co_return c;
    }
  }
  co_return nullptr;
}

CURLcode read_failure(const error_code& ec) {
  if (ec == http::error::end_of_stream) return CURLE_GOT_NOTHING;
  if (ec == http::error::partial_message) return CURLE_PARTIAL_FILE;
  if (ec == http::error::body_limit) return CURLE_FILESIZE_EXCEEDED;
  if (ec.category() == error_code(http::error::end_of_stream).category()) return CURLE_WEIRD_SERVER_REPLY;  // beast's own
  return CURLE_RECV_ERROR;
}

// An answer parsed straight into the client's response: the head's fields in order (not the
// trailers of a chunked body), the body into one string of the announced size.
class AnswerParser final : public http::basic_parser<false> {
 public:
  AnswerParser(HttpResponse& out, std::size_t max_body) : out_(out), max_body_(max_body) {
    out_.status = 0;
    out_.headers.clear();
    out_.headers.reserve(kUsualFields);
    out_.body.clear();
    body_limit(max_body);
  }

 private:
  using sv = boost::beast::string_view;
  void on_request_impl(http::verb, sv, sv, int, error_code&) override {}
  void on_response_impl(int code, sv, int, error_code&) override { out_.status = code; }
  void on_field_impl(http::field, sv name, sv value, error_code&) override {
    if (!in_trailers_) out_.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override { in_trailers_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && *length <= max_body_) out_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(sv piece, error_code&) override {
    out_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, sv piece, error_code&) override {
    out_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(error_code&) override {}

  HttpResponse& out_;
  std::size_t max_body_;
  bool in_trailers_ = false;
};

// One read over TLS into the connection's buffer and the parsing of what came, as Beast's
// read_some does for a stream: the peer's end is the answer's end only where it may be.
asio::awaitable<void> tls_read_some(Connection& c, AnswerParser& parser, error_code& ec) {
  ec = {};
  for (;;) {
    if (c.buffer.size() != 0) {
      const std::size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      if (ec != http::error::need_more) co_return;
      ec = {};
    }
    const std::size_t room = std::clamp<std::size_t>(c.buffer.capacity() - c.buffer.size(), 4096, kReceiveBuffer);
    const std::size_t n = co_await tls_read(c, c.buffer.prepare(room), ec);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) {
        ec = http::error::end_of_stream;
        co_return;
      }
      ec = {};
      parser.put_eof(ec);
      co_return;
    }
    if (ec) co_return;
    c.buffer.commit(n);
  }
}

struct Round {
  HttpResponse response;
  std::optional<Failure> failure;
};

// One request and its answer on one connection (with one retry on a fresh connection when a
// kept one turns out closed before answering anything).
asio::awaitable<Round> exchange_once(State& pool, Exchange& ex, const HttpRequest& req, const PlainUrl& url,
                                     const std::string& head) {
  const std::string key = key_of(url);
  Round round;
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> c = attempt == 0 ? pool.take(key) : nullptr;
    const bool reused = c != nullptr;
    ex.armed = false;
    if (!c) {
      CURLcode code = CURLE_OK;
      std::string detail;
      c = co_await connect(pool, ex, url, code, detail);
      if (!c) {
        if (ex.stop != Stop::None) round.failure = Failure{CURLE_OPERATION_TIMEDOUT, false, {}};
        else round.failure = Failure{code, false, std::move(detail)};
        co_return round;
      }
    }
    ex.socket = &c->socket;
    ex.armed = true;
    ex.touch();
    error_code ec;
    if (c->tls) co_await tls_write(*c, head, ec);
    else co_await asio::async_write(c->socket, asio::buffer(head), kWithError(ec));
    bool got_some = false;
    CURLcode code = CURLE_OK;
    if (ec) {
      code = CURLE_SEND_ERROR;
    } else {
      ex.touch();
      std::optional<AnswerParser> parser;
      for (;;) {  // interim 1xx answers are read and passed over
        parser.emplace(round.response, req.max_body_bytes);
        parser->header_limit(kHeaderLimit);
        if (req.method == "HEAD") parser->skip(true);
        while (!parser->is_done()) {
          if (c->tls) co_await tls_read_some(*c, *parser, ec);
          else co_await http::async_read_some(c->socket, c->buffer, *parser, kWithError(ec));
          got_some |= parser->got_some();
          if (ec) break;
          ex.touch();
        }
        if (ec) break;
        int status = round.response.status;
        if (status < 100 || status > 199 || status == 101) break;
      }
      if (ec) {
        code = read_failure(ec);
      } else {
        // Over TLS, bytes decrypted past the answer are as stray as bytes left in the buffer.
        const bool keep = parser->keep_alive() && !parser->need_eof() && !(c->tls && SSL_has_pending(c->tls.get()));
        ex.socket = nullptr;
        if (c->tls && !reused) {
          // The origin's session (TLS 1.3 tickets come after the handshake) for the next connection.
          if (SSL_SESSION* session = SSL_get1_session(c->tls.get())) {
            if (SSL_SESSION_is_resumable(session)) pool.sessions[key] = Session(session);
            else SSL_SESSION_free(session);
          }
        }
        if (keep) pool.give_back(key, std::move(c));
        co_return round;
      }
    }
    ex.socket = nullptr;
    const bool retry = attempt == 0 && reused && !got_some && ex.stop == Stop::None && is_idempotent(req.method) &&
                       (code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR);
    if (retry && !pool.closed) continue;
    round.failure = Failure{code, true, {}};
    co_return round;
  }
}

// Where the Location of `from` leads, as curl writes a URL, or nothing when it does not parse.
std::optional<std::string> resolve_location(const std::string& from, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

asio::awaitable<HttpResponse> run(std::shared_ptr<State> pool, HttpRequest req, PlainUrl url,
                                  std::shared_ptr<PlainCancel> cancel) {
  if (pool->closed) throw cancelled_error(req.url, kClientStopped);
  if (cancel->requested) throw cancelled_error(req.url, "");
  Exchange ex;
  if (req.total_timeout) ex.total_deadline = Clock::now() + *req.total_timeout;
  struct Enlisted {
    State& pool;
    Exchange& ex;
    PlainCancel& cancel;
    ~Enlisted() {
      pool.unlist(ex);
      cancel.exchange = nullptr;
    }
  } enlisted{*pool, ex, *cancel};
  pool->enlist(ex);
  cancel->exchange = &ex;

  const std::string first_url = req.url;
  long followed = 0;
  for (;;) {
    if (ex.stop == Stop::ClientStopped || pool->closed) throw cancelled_error(url.url, kClientStopped);
    if (ex.stop == Stop::Cancelled) throw cancelled_error(url.url, "");
    if (ex.stop == Stop::TotalTimeout)
      throw transport_error({CURLE_OPERATION_TIMEDOUT, url.url, {}, true}, pool->options, req.max_body_bytes);
    const std::string head = request_head(req, url, pool->options);
    Round round = co_await exchange_once(*pool, ex, req, url, head);
    if (round.failure) switch (ex.stop) {
      case Stop::Cancelled: throw cancelled_error(url.url, "");
      case Stop::ClientStopped: throw cancelled_error(url.url, kClientStopped);
      case Stop::ReadTimeout: throw read_timeout_error(url.url, pool->options.read_timeout);
      case Stop::ConnectTimeout:
        throw transport_error({CURLE_OPERATION_TIMEDOUT, url.url, {}, false}, pool->options, req.max_body_bytes);
      case Stop::TotalTimeout:
        throw transport_error({CURLE_OPERATION_TIMEDOUT, url.url, {}, ex.armed || !ex.connecting}, pool->options,
                              req.max_body_bytes);
      case Stop::None: break;
    }
    if (round.failure) {
      if (round.failure->code == CURLE_FILESIZE_EXCEEDED) throw too_large_error(url.url, req.max_body_bytes);
      throw transport_error({round.failure->code, url.url, round.failure->detail, round.failure->request_sent},
                            pool->options, req.max_body_bytes);
    }
    HttpResponse& response = round.response;
    auto location = response.header("Location");
    if (!req.follow_redirects || !is_redirect(response.status) || !location) {
      response.final_url = std::move(url.url);
      co_return std::move(response);
    }
    if (pool->options.max_redirects >= 0 && followed >= pool->options.max_redirects)
      throw transport_error({CURLE_TOO_MANY_REDIRECTS, url.url, {}, true}, pool->options, req.max_body_bytes);
    auto next = resolve_location(url.url, *location);
    if (!next) throw transport_error({CURLE_URL_MALFORMAT, url.url, {}, true}, pool->options, req.max_body_bytes);
    // An https request stays on https at its origin unless it allows other https hosts; a
    // plain http one follows its flags (its address is no https home).
    const RedirectRule rule = redirect_rule(req);
    if (rule.same_origin && !redirect_stays_home(first_url, url.url, *next))
      throw refused_redirect_error(url.url, *next);
    if (rule.https_only && !redirect_stays_https(url.url, *next))
      throw refused_redirect_error(url.url, *next, false);
    ++followed;
    // Credentials go only to the origin that was asked, on this path or on curl's.
    if (origin_of(url.url) != origin_of(*next))
      std::erase_if(req.headers, [](const auto& h) {
        return text::iequals_ascii(h.first, "Authorization") || text::iequals_ascii(h.first, "Cookie");
      });
    auto plain = parse_plain_url(*next);
    // Redirects to or from https:// go on curl (its own checks at every further step).
    if (!plain || plain->tls || url.tls || proxy_may_apply(plain->host)) {
      if (next->rfind("http://", 0) != 0 && next->rfind("https://", 0) != 0)
        throw transport_error({CURLE_UNSUPPORTED_PROTOCOL, *next, {}, true}, pool->options, req.max_body_bytes);
      if (pool->closed) throw cancelled_error(*next, kClientStopped);
      req.url = std::move(*next);
      long left = pool->options.max_redirects < 0 ? -1 : pool->options.max_redirects - followed;
      co_return co_await asio::co_spawn(pool->ex, pool->handoff(std::move(req), left),
                                        asio::bind_cancellation_slot(ex.handoff.slot(), asio::use_awaitable));
    }
    req.url = *next;
    url = std::move(*plain);
  }
}

}  // namespace

PlainPool::PlainPool(asio::io_context& io, const HttpClientOptions& options, CurlHandoff handoff)
    : state_(std::make_shared<State>(io, options, std::move(handoff))) {}

PlainPool::~PlainPool() = default;

asio::io_context::executor_type PlainPool::executor() const noexcept { return state_->ex; }

asio::awaitable<HttpResponse> PlainPool::send(HttpRequest request, PlainUrl url,
                                              std::shared_ptr<PlainCancel> cancel) {
  return run(state_, std::move(request), std::move(url), std::move(cancel));
}

void PlainPool::cancel(const asio::io_context::executor_type& ex, std::shared_ptr<PlainCancel> cancel) {
  asio::dispatch(ex, [cancel = std::move(cancel)] {
    cancel->requested = true;
    if (cancel->exchange) static_cast<Exchange*>(cancel->exchange)->halt(Stop::Cancelled);
  });
}

void PlainPool::close() {
  std::promise<void> done;
  asio::dispatch(state_->ex, [this, &done] {
    state_->shut_down();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace skarvel::http_detail
