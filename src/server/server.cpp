#include "server/server.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "server/guard.hpp"
#include "server/responses.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace skarvel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kIdleTimeout = std::chrono::seconds(60);  // for the next request's header
constexpr auto kIoTimeout = std::chrono::seconds(30);    // for each body read and each write
constexpr auto kDrainTimeout = std::chrono::seconds(2);  // reading what follows a refused body
constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

// A body that sends `length` bytes of an open file from `offset`.
struct FileRangeBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  static std::uint64_t size(const value_type& v) noexcept { return v.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      remain_ = body_.length;
      buf_ = std::make_unique<char[]>(kFileChunk);
      body_.file.seek(body_.offset, ec);
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      if (remain_ == 0) {
        ec = {};
        return boost::none;
      }
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, kFileChunk));
      auto got = body_.file.read(buf_.get(), want, ec);
      if (ec) return boost::none;
      if (got == 0) {  // the file shrank under us
        ec = http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return {{const_buffers_type(buf_.get(), got), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_ = 0;
    std::unique_ptr<char[]> buf_;
  };
};

bool status_without_body(int status) noexcept {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

Response refusal() { return Response::text(403, "origine refusée"); }
Response handler_failure() { return Response::text(500, "erreur interne du serveur"); }

template <class Body>
void fill_header(http::response<Body>& m, const Response& r, unsigned version, bool keep,
                 std::uint64_t length) {
  m.version(version);
  m.result(static_cast<unsigned>(r.status));
  for (const auto& [name, value] : r.headers) {
    // Framing is the server's.
    if (boost::algorithm::iequals(name, "content-length") ||
        boost::algorithm::iequals(name, "transfer-encoding") ||
        boost::algorithm::iequals(name, "connection"))
      continue;
    m.insert(name, value);
  }
  if (!status_without_body(r.status)) m.content_length(length);
  m.keep_alive(keep);
}

template <class Body>
asio::awaitable<beast::error_code> send(beast::tcp_stream& stream, http::response<Body>& m) {
  http::response_serializer<Body> sr(m);
  while (!sr.is_done()) {
    stream.expires_after(kIoTimeout);
    auto [ec, n] = co_await http::async_write_some(stream, sr, use_tuple);
    if (ec) co_return ec;
  }
  co_return beast::error_code{};
}

// Sends `r`; for HEAD only its header, with the Content-Length of the body it would carry.
asio::awaitable<beast::error_code> write_response(beast::tcp_stream& stream, Response r,
                                                  unsigned version, bool keep, bool head) {
  if (r.status < 100 || r.status > 999) r = handler_failure();
  if (auto fault = check_headers(r.headers); fault != HeaderFault::none)
    r = internal_error_response(fault == HeaderFault::bad_name);

  beast::file file;
  if (r.file && !status_without_body(r.status)) {
    beast::error_code ec;
    file.open(r.file->path.c_str(), beast::file_mode::scan, ec);
    if (ec) r = handler_failure();
  }
  bool with_file = r.file && !status_without_body(r.status);
  std::uint64_t length = with_file ? r.file->length : r.body.size();

  if (head || status_without_body(r.status)) {
    http::response<http::empty_body> m;
    fill_header(m, r, version, keep, length);
    co_return co_await send(stream, m);
  }
  if (with_file) {
    http::response<FileRangeBody> m;
    fill_header(m, r, version, keep, length);
    m.body().file = std::move(file);
    m.body().offset = r.file->offset;
    m.body().length = r.file->length;
    co_return co_await send(stream, m);
  }
  http::response<http::string_body> m;
  fill_header(m, r, version, keep, length);
  m.body() = std::move(r.body);
  co_return co_await send(stream, m);
}

bool quiet_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::broken_pipe ||
         ec == http::error::partial_message;
}

}  // namespace

namespace {

// The shared state of one server: its router, options and listening socket.
struct State {
  State(Router r, ServerOptions o)
      : router(std::move(r)),
        options(std::move(o)),
        strand(asio::make_strand(Runtime::get().io())),
        acceptor(strand) {}

  Router router;
  ServerOptions options;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  bool started = false;
};

// What becomes of the connection after an answer.
struct Flow {
  bool keep = true;          // keep-alive
  bool unread_body = false;  // answered before (all of) the body was read
};

// One request after its header: guard, route, body, handler.
asio::awaitable<Response> answer(const State& self, beast::tcp_stream& stream,
                                 beast::flat_buffer& buffer,
                                 http::request_parser<http::empty_body>& hp, Flow& flow) {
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
  if (m.bad_encoding) co_return early(Response::text(400, "paramètre de chemin invalide"));
  req.params = std::move(m.params);

  const std::uint64_t limit = m.route->body_limit;
  if (auto len = hp.content_length(); len && *len > limit) {
    flow = {false, true};
    co_return Response::text(413, "corps de requête trop volumineux");
  }
  if (body_pending) {
    const bool expect_continue =
        h.version() >= 11 && boost::algorithm::iequals(h[http::field::expect], "100-continue");
    http::request_parser<http::string_body> bp(std::move(hp));  // `h` is gone from here on
    bp.body_limit(limit);
    if (expect_continue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(kIoTimeout);
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
      if (ec) throw beast::system_error(ec);
    }
    while (!bp.is_done()) {
      stream.expires_after(kIoTimeout);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, bp, use_tuple);
      if (ec == http::error::body_limit) {
        flow = {false, true};
        co_return Response::text(413, "corps de requête trop volumineux");
      }
      if (ec) throw beast::system_error(ec);
    }
    req.body = std::move(bp.get().body());
  }

  try {
    co_return co_await (*m.handler)(req);
  } catch (const std::exception& e) {
    log_err(self.options.log_tag + " erreur interne sur " + req.method + " " + req.path + ": " +
            e.what());
  } catch (...) {
    log_err(self.options.log_tag + " erreur interne sur " + req.method + " " + req.path);
  }
  co_return handler_failure();
}

asio::awaitable<void> serve_connection(std::shared_ptr<const State> self, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool drain = false;
  try {
    for (;;) {
      http::request_parser<http::empty_body> hp;
      hp.header_limit(kHeaderLimit);
      hp.body_limit(boost::none);  // each route's own limit applies when the body is read
      stream.expires_after(kIdleTimeout);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, hp, use_tuple);
      if (ec) {
        if (!quiet_end(ec))
          co_await write_response(stream, Response::text(400, "requête invalide"), 11, false, false);
        break;
      }
      const unsigned version = hp.get().version();
      const bool head = hp.get().method() == http::verb::head;
      Flow flow{hp.get().keep_alive(), false};
      Response r = co_await answer(*self, stream, buffer, hp, flow);
      if (auto wec = co_await write_response(stream, std::move(r), version, flow.keep, head); wec)
        break;
      if (!flow.keep) {
        drain = flow.unread_body;
        break;
      }
    }
  } catch (const beast::system_error&) {
    // The peer went away or timed out while sending its body.
  } catch (const std::exception& e) {
    log_err(self->options.log_tag + " connexion interrompue: " + e.what());
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (drain) {
    // Closing with unread input would reset the connection and could destroy the answer
    // before the peer reads it: read a bounded amount of what is still coming first.
    constexpr std::size_t kScratch = 16 * 1024;
    auto scratch = std::make_unique<char[]>(kScratch);
    std::size_t total = 0;
    stream.expires_after(kDrainTimeout);
    while (total < kDrainLimit) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch.get(), kScratch), use_tuple);
      if (ec) break;
      total += n;
    }
  }
  stream.socket().close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> self) {
  auto& acceptor = self->acceptor;
  asio::steady_timer backoff(self->strand);
  for (;;) {
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    for (;;) {
      // accept4 so that every accepted socket is close-on-exec from the start.
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {  // EMFILE, ENOBUFS...: wait a little
          backoff.expires_after(std::chrono::milliseconds(100));
          co_await backoff.async_wait(use_tuple);
        }
        break;
      }
      tcp::socket socket(asio::make_strand(Runtime::get().io()));
      beast::error_code aec;
      socket.assign(tcp::v4(), fd, aec);
      if (aec) {
        ::close(fd);
        continue;
      }
      socket.set_option(tcp::no_delay(true), aec);
      auto exec = socket.get_executor();
      asio::co_spawn(exec, serve_connection(self, std::move(socket)), [](std::exception_ptr) {});
    }
  }
}

}  // namespace

struct Server::Impl : State {
  using State::State;
};

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), std::move(options))) {
  auto addr = asio::ip::make_address_v4(impl_->options.address);
  if (!addr.is_loopback()) throw std::invalid_argument("only IPv4 loopback is served: " + impl_->options.address);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
  auto& acc = impl_->acceptor;
  acc.assign(tcp::v4(), fd);
  acc.native_non_blocking(true);
  acc.set_option(tcp::acceptor::reuse_address(true));
  acc.bind(tcp::endpoint(addr, impl_->options.port));
  acc.listen(asio::socket_base::max_listen_connections);
  impl_->port = acc.local_endpoint().port();
}

Server::~Server() {
  if (!impl_) return;
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::dispatch(impl_->strand, [impl = impl_, &closed] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    closed.set_value();
  });
  done.wait();
}

std::uint16_t Server::port() const noexcept { return impl_->port; }

void Server::start() {
  asio::dispatch(impl_->strand, [impl = impl_] {
    if (impl->started || !impl->acceptor.is_open()) return;
    impl->started = true;
    asio::co_spawn(impl->strand, accept_loop(impl), [](std::exception_ptr) {});
  });
}

void start_tile_proxy(Router router, std::uint16_t port) {
  ServerOptions options;
  options.port = port;
  try {
    auto* server = new Server(std::move(router), options);  // serves for the life of the process
    log_err(options.log_tag + " écoute sur http://" + options.address + ":" +
            std::to_string(server->port()));
    server->start();
  } catch (const boost::system::system_error& e) {
    log_err("impossible de démarrer le proxy de tuiles: " + e.code().message());
  } catch (const std::system_error& e) {
    log_err("impossible de démarrer le proxy de tuiles: " + e.code().message());
  } catch (const std::exception& e) {
    log_err(std::string("impossible de démarrer le proxy de tuiles: ") + e.what());
  }
}

}  // namespace skarvel::server
