#include "server/connection.hpp"

#include "core/log.hpp"
#include "server/guard.hpp"
#include "server/piece_body.hpp"
#include "server/response_writer.hpp"
#include "server/responses.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>

namespace skarvel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kWatchdogTick = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// While a handler runs, pipelined bytes are read ahead up to this much; past it the
// connection is no longer watched for the peer going away.
constexpr std::size_t kReadAheadLimit = 64 * 1024;
constexpr std::size_t kReadAheadChunk = 4 * 1024;

using HeaderParser = http::request_parser<http::empty_body>;

Response refusal() { return Response::text(403, "origine refusée"); }

bool quiet_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::broken_pipe ||
         ec == http::error::partial_message;
}

// What becomes of the connection after an answer.
struct Flow {
  bool keep = true;          // keep-alive
  bool unread_body = false;  // answered before (all of) the body was read
  bool peer_gone = false;    // the peer closed while the handler ran: nothing to answer
};

// The handler with its failures turned into the 500 answer. A failure caused by the
// cancellation that follows the peer going away is not logged.
asio::awaitable<Response> run_handler(const ServerState& self, const Handler& handler,
                                      Request& req) {
  std::exception_ptr failure;
  try {
    co_return co_await handler(req);
  } catch (...) {
    failure = std::current_exception();
  }
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() == asio::cancellation_type::none)
    log_err(self.options.log_tag + " erreur interne sur " + req.method + " " +
            log_escape(req.path) + ": " + exception_text(failure));
  co_return handler_failure();
}

// A fault of the request's own framing (a bad chunk size...), not of the transport.
bool malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

// Reads the rest of the body after its header into `out`; an answer when it is refused
// (too large, or malformed). A transport failure throws.
template <class Body>
asio::awaitable<std::optional<Response>> read_body(Connection& c, HeaderParser& hp, std::uint64_t limit,
                                                   std::string& out) {
  http::request_parser<Body> bp(std::move(hp));
  bp.body_limit(limit);
  // The whole body within its allowance plus the time its bytes take at the minimum rate: a
  // trickle is not given a fresh time limit by each byte.
  PeerWait wait(c, kIoTimeout, true);
  while (!bp.is_done()) {
    auto [ec, n] = co_await http::async_read_some(c.socket, c.buffer, bp, use_tuple);
    wait.moved(n);
    if (ec == http::error::body_limit) co_return Response::text(413, "corps de requête trop volumineux");
    if (ec && malformed(ec)) co_return Response::text(400, "requête invalide");
    if (ec) throw beast::system_error(ec);
  }
  out = std::move(bp.get().body());
  co_return std::nullopt;
}

// One request after its header: guard, route, body, handler.
asio::awaitable<Response> answer(Connection& c, const ServerState& self, HeaderParser& hp,
                                 Flow& flow) {
  const auto& h = hp.get();
  // Answering before the body is read leaves the stream out of step: close afterwards.
  const bool body_pending = !hp.is_done();
  auto early = [&](Response r) {
    if (body_pending) flow = {false, true};
    return r;
  };
  Request req;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.headers.reserve(static_cast<std::size_t>(std::distance(h.begin(), h.end())));
  for (const auto& f : h) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));

  std::string_view target = req.target;
  // Absolute form ("http://host/path"): keep the path.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

  if (self.options.origin_guard) {
    auto host = req.header("Host");
    auto origin = req.header("Origin");
    if (!origin_guard_admits(host.has_value(), host.value_or(""), origin.has_value(),
                             origin.value_or("")))
      co_return early(refusal());
  }

  auto m = self.router.match(req.method, req.path);
  if (!m.route) co_return early(Response::empty(404));
  if (!m.handler) {
    auto r = Response::empty(405);
    r.headers.emplace_back("Allow", m.allow);
    co_return early(std::move(r));
  }
  if (m.bad_encoding) co_return early(invalid_path_parameter_response());
  req.params = std::move(m.params);

  const std::uint64_t limit = m.route->body_limit;
  if (auto len = hp.content_length(); len && *len > limit) {
    flow = {false, true};
    co_return Response::text(413, "corps de requête trop volumineux");
  }
  if (body_pending) {
    const bool expect_continue =
        h.version() >= 11 && beast::iequals(h[http::field::expect], "100-continue");
    if (expect_continue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      c.limit(kIoTimeout);
      auto [ec, n] = co_await asio::async_write(c.socket, asio::buffer(kContinue), use_tuple);
      if (ec) throw beast::system_error(ec);
    }
    // A known length is reserved at once; an unknown one is gathered in pieces.
    auto refused = hp.content_length() ? co_await read_body<http::string_body>(c, hp, limit, req.body)
                                       : co_await read_body<PieceBody>(c, hp, limit, req.body);
    if (refused) {  // `h` is gone from here on
      flow = {false, true};
      co_return std::move(*refused);
    }
  }
  c.unlimited();
  c.watch_begin();
  Response r = co_await run_handler(self, *m.handler, req);
  c.watch_handler_done();
  if (c.peer_gone()) flow = {false, false, true};
  co_return r;
}

// Closing with unread input would reset the connection and could destroy the answer
// before the peer reads it: read a bounded amount of what is still coming first.
asio::awaitable<void> drain(Connection& c) {
  constexpr std::size_t kScratch = 16 * 1024;
  auto scratch = std::make_unique<char[]>(kScratch);
  std::size_t total = 0;
  c.limit(kDrainTimeout);
  while (total < kDrainLimit) {
    auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(scratch.get(), kScratch), use_tuple);
    if (ec) break;
    total += n;
  }
}

}  // namespace

namespace {
std::atomic<std::size_t> g_open_connections{0};
}  // namespace

std::size_t open_connections() noexcept { return g_open_connections.load(std::memory_order_relaxed); }

Connection::Connection(tcp::socket s, std::shared_ptr<PeerWaits> waits)
    : socket(std::move(s)), timer_(socket.get_executor()), wake_(socket.get_executor()), waits_(std::move(waits)) {
  g_open_connections.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() { g_open_connections.fetch_sub(1, std::memory_order_relaxed); }

PeerWait::PeerWait(Connection& c, std::chrono::steady_clock::duration allowance, bool paced)
    : c_(c), paced_(paced), start_(std::chrono::steady_clock::now()) {
  auto [ticket, given] = c.waits().enter(c.shared_from_this(), allowance);
  ticket_ = ticket;
  start_ += given;
  c.waiting_under(ticket_);
  c.limit_until(start_);
}

void PeerWait::moved(std::size_t bytes) noexcept {
  if (!ticket_ || bytes == 0) return;
  if (paced_) {
    bytes_ += bytes;
    c_.limit_until(start_ + std::chrono::microseconds(bytes_ * 1'000'000 / kMinTransferRate));
  }
  ticket_ = c_.waits().active(ticket_);
  c_.waiting_under(ticket_);
}

void PeerWait::end() noexcept {
  if (!ticket_) return;
  c_.waits().leave(ticket_);
  c_.waiting_under(0);
  ticket_ = 0;
}

// Head and body go out together (one gathered write, one segment for a small answer); what
// the socket took is counted against the pace after each write.
asio::awaitable<boost::system::error_code> write_paced(Connection& c, PeerWait& w,
                                                       std::array<asio::const_buffer, 2> buffers) {
  std::size_t first = 0;
  for (;;) {
    while (first < buffers.size() && buffers[first].size() == 0) ++first;
    if (first == buffers.size()) co_return boost::system::error_code{};
    if (c.evicted()) co_return asio::error::operation_aborted;
    auto [ec, n] = co_await c.socket.async_write_some(std::span<const asio::const_buffer>(buffers).subspan(first),
                                                      use_tuple);
    if (ec) co_return ec;
    w.moved(n);
    for (std::size_t i = first; i < buffers.size() && n > 0; ++i) {
      const std::size_t take = std::min(n, buffers[i].size());
      buffers[i] += take;
      n -= take;
    }
  }
}

void Connection::start_watchdog() { arm(); }

void Connection::stop_watchdog() noexcept { timer_.cancel(); }

void Connection::arm() {
  auto now = std::chrono::steady_clock::now();
  timer_.expires_at(std::min(deadline_, now + kWatchdogTick));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    if (std::chrono::steady_clock::now() >= self->deadline_) {
      self->deadline_ = std::chrono::steady_clock::time_point::max();
      boost::system::error_code ignored;
      self->socket.cancel(ignored);  // the pending operations end with operation_aborted
    }
    self->arm();
  });
}

void Connection::watch_begin() {
  if (buffer.size() >= kReadAheadLimit) return;
  in_handler_ = true;
  if (watching_) return;
  watching_ = true;
  watch_read();
}

void Connection::watch_read() {
  socket.async_read_some(
      buffer.prepare(kReadAheadChunk),
      asio::bind_cancellation_slot(watch_stop_.slot(),
                                   [self = shared_from_this()](const boost::system::error_code& ec,
                                                               std::size_t n) { self->on_watch(ec, n); }));
}

void Connection::on_watch(const boost::system::error_code& ec, std::size_t n) {
  buffer.commit(n);
  if (!ec && in_handler_ && buffer.size() < kReadAheadLimit) {
    watch_read();  // pipelined bytes: keep watching while the handler runs
    return;
  }
  watching_ = false;
  watch_error_ = ec;
  if (ec && ec != asio::error::operation_aborted && in_handler_) {
    peer_gone_ = true;
    stop_.emit(asio::cancellation_type::terminal);
  }
  if (waiting_) wake_.cancel();
}

asio::awaitable<bool> Connection::watch_end(bool cancel) {
  if (watching_) {
    if (cancel) watch_stop_.emit(asio::cancellation_type::terminal);
    waiting_ = true;
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(use_tuple);
    waiting_ = false;
    if (watch_error_ == asio::error::operation_aborted && !cancel) co_return false;
  }
  co_return true;
}

void Connection::evict(std::uint64_t ticket) noexcept {
  if (ticket == 0 || ticket != wait_ticket_) return;  // no longer waiting: busy or gone
  evicted_ = true;
  boost::system::error_code ignored;
  socket.cancel(ignored);  // the wait ends with operation_aborted
}

namespace {

asio::awaitable<void> serve_connection(std::shared_ptr<const ServerState> self,
                                       std::shared_ptr<Connection> conn) {
  Connection& c = *conn;
  beast::error_code ignored;
  c.start_watchdog();
  bool drain_input = false;
  try {
    for (;;) {
      PeerWait wait(c, kIdleTimeout, false);  // the whole header within its time
      if (c.watching()) {
        // The read left pending by the last handler waits for the next request, unless
        // one is already buffered.
        if (!co_await c.watch_end(c.buffer.size() > 0) || c.evicted()) break;  // timed out or closed
      }
      HeaderParser hp;
      hp.header_limit(kHeaderLimit);
      hp.body_limit(boost::none);  // each route's own limit applies when the body is read
      auto [ec, n] = co_await http::async_read_header(c.socket, c.buffer, hp, use_tuple);
      wait.end();
      if (c.evicted()) break;
      if (ec) {
        if (!quiet_end(ec))
          co_await write_response(c, Response::text(400, "requête invalide"), 11, false, false);
        break;
      }
      const unsigned version = hp.get().version();
      const bool head = hp.get().method() == http::verb::head;
      Flow flow{hp.get().keep_alive(), false};
      Response r = co_await answer(c, *self, hp, flow);
      if (flow.peer_gone) break;
      if (auto wec = co_await write_response(c, std::move(r), version, flow.keep, head); wec)
        break;
      if (!flow.keep) {
        drain_input = flow.unread_body;
        break;
      }
    }
  } catch (const beast::system_error&) {
    // The peer went away or timed out while sending its body.
  } catch (const std::exception& e) {
    log_err(self->options.log_tag + " connexion interrompue: " + log_escape(e.what()));
  }
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (drain_input && co_await c.watch_end(true)) co_await drain(c);
  c.stop_watchdog();
  c.socket.close(ignored);
}

}  // namespace

void spawn_connection(std::shared_ptr<const ServerState> self, tcp::socket socket) {
  auto conn = std::make_shared<Connection>(std::move(socket), self->waits);
  auto ex = conn->socket.get_executor();
  auto slot = conn->stop_slot();
  std::string tag = self->options.log_tag;
  asio::co_spawn(ex, serve_connection(std::move(self), std::move(conn)),
                 asio::bind_cancellation_slot(slot, [tag](std::exception_ptr error) {
                   if (error) log_err(tag + " connexion interrompue: " + exception_text(error));
                 }));
}

}  // namespace skarvel::server
