// The client's own http:// and https:// path: keep-alive pools per runtime thread and one
// request with its answer on a connection, redirects between http:// addresses included
// (internal to the client).
#include "core/http_client_plain.hpp"

#include "core/http_client_answer.hpp"
#include "core/http_client_errors.hpp"
#include "core/http_client_tls.hpp"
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

// This bounds the whole pool, not one origin: idle_count sums the lists of all keys, and
// give_back() closes a connection that would be the 65th.
constexpr std::size_t kMaxIdleConnections = 64;
constexpr std::size_t kHeaderLimit = 300 * 1024;  // curl's bound on a response head
// Upper end of the tick period, and so about how late a long time-out can be noticed.
constexpr std::chrono::milliseconds kMaxTick{250};

// Runs an asynchronous operation, its error in `ec`, cancellation left to the caller's checks.
constexpr auto kWithError = [](error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

// A kept connection that the peer has closed, or that holds bytes nobody asked for, is not
// used again (one peek, as curl's check before reuse).
bool still_open(tcp::socket& s) {
  char byte;
  // On an idle open connection the peek fails with EAGAIN. A return of 0 means the peer closed, 1
  // means stray bytes, and any other error a broken socket; all three refuse the connection.
  // MSG_PEEK leaves the byte in place and MSG_DONTWAIT keeps the pool's thread from blocking.
  ssize_t n = ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Why a request was stopped from outside. The socket error that follows looks the same in every
// case, so run() chooses the exception from this value and not from the error.
enum class Stop { None, Cancelled, ConnectTimeout, ReadTimeout, TotalTimeout, ClientStopped };

// One running request, registered with its pool while it runs (it lives in its coroutine).
struct Exchange {
  Exchange* prev = nullptr;
  Exchange* next = nullptr;
  // Must be null whenever the connection it points to is about to be destroyed or given to the
  // pool, as halt() closes whatever it finds here.
  tcp::socket* socket = nullptr;      // the connection in use, closed to stop the request
  tcp::resolver* resolver = nullptr;  // while a name is resolved
  // Stays true when connect() fails, which lets run() tell a total time-out before the request was
  // sent from a later one.
  bool connecting = false;
  bool armed = false;  // request being sent: the read time-out counts
  Clock::time_point connect_start{};
  Clock::time_point last_activity{};
  std::optional<Clock::time_point> total_deadline;
  Stop stop = Stop::None;
  asio::cancellation_signal handoff;  // a request continued on curl

  void touch() { last_activity = Clock::now(); }
  // Stops the request without ending it: the closed socket or cancelled lookup makes the pending
  // operation fail, and the coroutine then reads `stop`. The first reason wins, so a cancellation
  // that comes after a time-out does not change the error the caller gets.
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
    // A quarter of the shorter time-out, within 5 ms and 250 ms: time-outs of 400 ms and 1 s give
    // a tick of 100 ms, 10 s for both gives 250 ms, and 8 ms gives 5 ms instead of 2.
    tick_period = std::clamp(std::min(options.read_timeout, options.connect_timeout) / 4,
                             std::chrono::milliseconds(5), kMaxTick);
  }

  const HttpClientOptions options;
  CurlHandoff handoff;
  // Declared before `tick`, whose initializer uses it; members are initialized in declaration
  // order.
  asio::io_context::executor_type ex;
  asio::steady_timer tick;
  std::chrono::milliseconds tick_period;
  bool ticking = false;
  bool closed = false;
  // Linked through prev and next of objects living in coroutine frames; the list owns none of
  // them.
  Exchange* active = nullptr;  // intrusive list of the running requests
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle;
  // Total length of the lists in `idle`; each change to a list has to adjust it, or the limit in
  // give_back() drifts.
  std::size_t idle_count = 0;
  // https://: the peer's certificate is checked against the system's store (and the
  // options' CA file) and its name; made on first use.
  std::optional<asio::ssl::context> tls_context;
  // Stays false when the system's store or the CA file could not be loaded. That result is kept
  // for the pool's life, and connect() then hands tls_handshake() a null context.
  bool tls_context_usable = false;
  std::unordered_map<std::string, Session> sessions;

  asio::ssl::context& tls() {
    if (!tls_context) {
      tls_context.emplace(asio::ssl::context::tls_client);
      SSL_CTX* ctx = tls_context->native_handle();
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      // With this flag a handshake fails when the peer's chain does not verify. The host name is a
      // separate matter: connect() passes it to tls_handshake().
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

  // Puts the request at the head of the list and starts the ticks if they were at rest.
  void enlist(Exchange& e) {
    e.next = active;
    if (active) active->prev = &e;
    active = &e;
    keep_ticking();
  }
  void unlist(Exchange& e) {
    // Without a predecessor the request is the head, so the list itself has to move on.
    if (e.prev) e.prev->next = e.next;
    else active = e.next;
    if (e.next) e.next->prev = e.prev;
    e.prev = e.next = nullptr;
  }

  void keep_ticking() {
    // At most one wait is pending, and none once no request runs or the pool is closed. Idle
    // connections are then not swept by a tick, which is why take() checks their age itself.
    if (ticking || !active || closed) return;
    ticking = true;
    tick.expires_after(tick_period);
    // The handler holds a shared_ptr, so the state outlives the pool object while a wait is
    // pending. The error code can be ignored, because shut_down() sets `closed` before it cancels
    // the timer.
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
      // The total deadline is tested first, so it names the error when several limits have passed
      // at once. The connect limit counts only while `connecting`, the read limit only while
      // `armed`.
      if (e->total_deadline && now >= *e->total_deadline) e->halt(Stop::TotalTimeout);
      else if (e->connecting && now - e->connect_start > options.connect_timeout) e->halt(Stop::ConnectTimeout);
      else if (e->armed && now - e->last_activity > options.read_timeout) e->halt(Stop::ReadTimeout);
    }
    drop_expired_idle(now);
  }

  void drop_expired_idle(Clock::time_point now) {
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      // remove_if moves the connections still young enough to the front; the count is corrected
      // from the length of the tail before erase() closes those connections.
      auto old = std::remove_if(list.begin(), list.end(),
                                [&](const auto& c) { return now - c->idle_since > options.idle_connection_keep; });
      idle_count -= static_cast<std::size_t>(list.end() - old);
      list.erase(old, list.end());
      // Drops a key whose list is empty, including one that take() emptied, so origins no longer
      // used do not pile up in the map.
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
      // The newest is at the back and the least likely to have been closed by its server. Each
      // candidate leaves the list before it is tested, so one that is too old or closed is
      // destroyed here and the next is tried.
      auto c = std::move(list.back());
      list.pop_back();
      --idle_count;
      if (now - c->idle_since <= options.idle_connection_keep && still_open(c->socket)) return c;
    }
    return nullptr;
  }

  void give_back(const std::string& key, std::unique_ptr<Connection> c) {
    // Returning early destroys `c` and so closes the connection. Bytes left in the buffer would be
    // read as the start of the next answer, and after shut_down() nothing would clear the pool
    // again.
    if (closed || idle_count >= kMaxIdleConnections || c->buffer.size() != 0) return;
    c->idle_since = Clock::now();
    idle[key].push_back(std::move(c));
    ++idle_count;
  }

  void shut_down() {
    // Set first, so that the cancelled tick does not start another and run() refuses requests that
    // begin or redirect from now on.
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
  // Tells transport_error() whether the request may already have reached the server.
  bool request_sent = false;
  std::string detail;  // as curl words it, when not its code's own text
};

// Decides whether a request may be sent a second time: after a broken connection nobody knows if
// the server acted on the first. Any method but these two counts as repeatable.
bool is_idempotent(std::string_view method) { return method != "POST" && method != "PATCH"; }

std::string key_of(const PlainUrl& url) {
  return (url.tls ? "https://" : "http://") + url.host + ':' + std::to_string(url.port);
}

// A new connection to `url`, or the curl code of the failure.
asio::awaitable<std::unique_ptr<Connection>> connect(State& pool, Exchange& ex, const PlainUrl& url,
                                                     CURLcode& failure, std::string& detail) {
  ex.connecting = true;
  ex.connect_start = Clock::now();
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  // An address literal skips the resolver; only a host that does not parse as an address is looked
  // up.
  auto address = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, url.port);
  } else {
    tcp::resolver resolver(pool.ex);
    // Lets halt() cancel the lookup. It points to a local of this block, so it is cleared right
    // after the wait, before the resolver goes out of scope.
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
    // halt() makes the current attempt fail like a refused one; without this check the loop would
    // go on to the next address.
    if (ex.stop != Stop::None) break;
    auto c = std::make_unique<Connection>(pool.ex);
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) continue;
    // The socket owns the descriptor only once assign() succeeds; until then it has to be closed
    // by hand.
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
      asio::ssl::context& context = pool.tls();
      auto resumed = pool.sessions.find(key_of(url));
      // The previous session of this origin, if there is one, is offered for resumption. A failed
      // handshake ends the whole connect with its own code and detail, whereas a failed TCP
      // connect moves on to the next address.
      failure = co_await tls_handshake(*c, pool.tls_context_usable ? &context : nullptr, url.host,
                                       resumed != pool.sessions.end() ? resumed->second.get() : nullptr, detail);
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
  // Two rounds at most: the first may take a kept connection, the second always opens a new one.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> c = attempt == 0 ? pool.take(key) : nullptr;
    const bool reused = c != nullptr;
    // On a retry this is still set from the first round; the read time-out must not run while
    // connecting.
    ex.armed = false;
    if (!c) {
      CURLcode code = CURLE_OK;
      std::string detail;
      c = co_await connect(pool, ex, url, code, detail);
      if (!c) {
        // The code is only a filler here: run() looks at ex.stop first and throws by that reason.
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
        // Each answer needs a fresh parser, but it has to outlive the inner loop for the
        // keep-alive test below. A 103 followed by a 200 goes round twice; a 101 is taken as the
        // final answer.
        parser.emplace(round.response, req.max_body_bytes);
        parser->header_limit(kHeaderLimit);
        // An answer to HEAD may announce a length and yet carries no body; without skip() the
        // parser would wait for those bytes.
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
            // SSL_get1_session() returns a counted reference: it either goes to a Session,
            // replacing the origin's former one, or is freed here.
            if (SSL_SESSION_is_resumable(session)) pool.sessions[key] = Session(session);
            else SSL_SESSION_free(session);
          }
        }
        // A connection not given back is closed when `c` goes out of scope.
        if (keep) pool.give_back(key, std::move(c));
        co_return round;
      }
    }
    // `c` is destroyed on both ways out of here, so the pointer has to go first.
    ex.socket = nullptr;
    // The server may close a kept connection just after still_open() found it alive. The request
    // is repeated only if not a byte of an answer came, nobody stopped it, and repeating is
    // harmless.
    const bool retry = attempt == 0 && reused && !got_some && ex.stop == Stop::None && is_idempotent(req.method) &&
                       (code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR);
    if (retry && !pool.closed) continue;
    // Counted as sent even when the write failed, since part of the head may have left.
    round.failure = Failure{code, true, {}};
    co_return round;
  }
}

asio::awaitable<HttpResponse> run(std::shared_ptr<State> pool, HttpRequest req, PlainUrl url,
                                  std::shared_ptr<PlainCancel> cancel) {
  // Both flags are checked before the request is listed, because shut_down() and cancel() can only
  // halt a request they can reach through the list or the token.
  if (pool->closed) throw cancelled_error(req.url, kClientStopped);
  if (cancel->requested) throw cancelled_error(req.url, "");
  Exchange ex;
  // Set once, so it spans all redirects; the connect time-out starts again for each connection.
  if (req.total_timeout) ex.total_deadline = Clock::now() + *req.total_timeout;
  struct Enlisted {
    State& pool;
    Exchange& ex;
    PlainCancel& cancel;
    // Declared after `ex` and so destroyed before it, also when an exception leaves the coroutine.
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
    // A stop can arrive after the last read of a successful answer, when exchange_once() reports
    // no failure. It is caught here before the redirect is sent.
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
        // The flag is false only when time ran out while connecting: `armed` is then off and
        // `connecting` still on.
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
    // A redirect status without a Location, or with following switched off, is an ordinary answer
    // for the caller.
    if (!req.follow_redirects || !is_redirect(response.status) || !location) {
      response.final_url = std::move(url.url);
      co_return std::move(response);
    }
    // A negative limit means none. With 0 the first redirect fails; with 3 the fourth does, as
    // `followed` is then 3.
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
        // Removed from the request itself, so a later redirect back to the first origin goes
        // without them too.
        return text::iequals_ascii(h.first, "Authorization") || text::iequals_ascii(h.first, "Cookie");
      });
    auto plain = parse_plain_url(*next);
    // Redirects to or from https:// go on curl (its own checks at every further step).
    if (!plain || plain->tls || url.tls || proxy_may_apply(plain->host)) {
      if (next->rfind("http://", 0) != 0 && next->rfind("https://", 0) != 0)
        throw transport_error({CURLE_UNSUPPORTED_PROTOCOL, *next, {}, true}, pool->options, req.max_body_bytes);
      if (pool->closed) throw cancelled_error(*next, kClientStopped);
      req.url = std::move(*next);
      // The limit covers both paths: with 5 allowed and 2 followed, counting this one, curl gets
      // 3. A negative limit is passed on as -1.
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
  // The coroutine gets its own shared_ptr to the state, so it can finish after the PlainPool is
  // gone.
  return run(state_, std::move(request), std::move(url), std::move(cancel));
}

void PlainPool::cancel(const asio::io_context::executor_type& ex, std::shared_ptr<PlainCancel> cancel) {
  asio::dispatch(ex, [cancel = std::move(cancel)] {
    // The flag serves a request that has not started, the pointer one that is running; run()
    // clears the pointer at its end, so a late cancel does nothing.
    cancel->requested = true;
    if (cancel->exchange) static_cast<Exchange*>(cancel->exchange)->halt(Stop::Cancelled);
  });
}

void PlainPool::close() {
  std::promise<void> done;
  // Capturing `done` by reference holds because close() waits below. The io_context must still be
  // running, or the wait does not end. Halted requests may still be unwinding when it returns.
  asio::dispatch(state_->ex, [this, &done] {
    state_->shut_down();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace skarvel::http_detail
