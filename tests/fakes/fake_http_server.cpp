#include "tests/fakes/fake_http_server.hpp"

#include "tests/fakes/test_tls.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace skarvel::fakes {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Only the value is lowered, so `token` must be given in lower case. It is a substring search:
// "gzip, Chunked" contains "chunked".
bool contains_token(std::string_view value, std::string_view token) {
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v.find(token) != std::string::npos;
}

// Chunk sizes are written in hexadecimal: 26 bytes give "1a".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

struct FakeHttpServer::Impl {
  // Declared first, destroyed last: sessions destroyed with the io_context still use it.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string ca_path;
  std::vector<std::thread> threads;

  mutable std::mutex mutex;
  std::map<std::string, ScriptedResponse> scripts;
  std::map<std::string, std::function<ScriptedResponse(const RecordedRequest&)>> functions;
  ScriptedResponse fallback = [] {
    ScriptedResponse r;
    r.status = 404;
    return r;
  }();
  std::vector<RecordedRequest> requests;
  int next_connection = 0;
  std::size_t accepted = 0;
  std::size_t closed = 0;
  std::size_t active = 0, max_active = 0;

  // TLS is set up before the first accept because each session reads `tls`. Binding to port 0 lets
  // the system choose a free port, which is read back afterwards. The accept loop is spawned
  // before the threads start, since io.run() returns at once when there is no work.
  explicit Impl(FakeHttpServerOptions options) {
    if (options.tls) setup_tls();
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  // Stopping makes io.run() return without waiting for open sessions, so a hanging answer does not
  // block the join. The threads must be joined before the members they use go away. The error code
  // keeps a failed removal from throwing out of the destructor.
  ~Impl() {
    io.stop();
    for (auto& t : threads) t.join();
    if (!ca_path.empty()) {
      std::error_code ec;
      std::filesystem::remove(ca_path, ec);
    }
  }

  void setup_tls() {
    TestCertificates certs = make_test_certificates();
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(certs.cert_pem));
    tls->use_private_key(asio::buffer(certs.key_pem), asio::ssl::context::pem);
    static std::atomic<int> counter{0};
    // The process id separates test processes running in parallel, the counter several servers
    // within one process.
    ca_path = (std::filesystem::temp_directory_path() /
               ("skarvel-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem"))
                  .string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a client can open it.
    std::ofstream(ca_path, std::ios::binary) << certs.ca_pem;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      int id;
      {
        std::lock_guard lock(mutex);
        id = ++next_connection;
        ++accepted;
      }
      // Detached, so a slow or hanging session does not hold up the next accept.
      asio::co_spawn(io, session(std::move(socket), id), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket, int id) {
    try {
      // Without this, small trickled pieces could be held back and merged into one segment.
      socket.set_option(tcp::no_delay(true));
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream, id);
      } else {
        co_await serve(socket, id);
      }
    } catch (const std::exception&) {
      // the peer went away or the handshake failed: the connection simply ends
    }
    // Reached after a normal return, a failed handshake and a read that failed because the peer
    // closed, so each of these counts as a closed connection.
    std::lock_guard lock(mutex);
    ++closed;
  }

  // A function for the path wins over a fixed response, and the fallback comes last.
  ScriptedResponse pick(const RecordedRequest& rec) {
    std::function<ScriptedResponse(const RecordedRequest&)> fn;
    {
      std::lock_guard lock(mutex);
      if (auto f = functions.find(rec.path); f != functions.end()) {
        fn = f->second;
      } else if (auto s = scripts.find(rec.path); s != scripts.end()) {
        return s->second;
      } else {
        return fallback;
      }
    }
    // Called on a copy and after unlocking, so a handler may itself call on() or requests(). If it
    // throws a std::exception, session() ends the connection without an answer.
    return fn(rec);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, int id) {
    // Kept across requests because a read may take in bytes of the next one. The parser, in
    // contrast, handles a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies, 1 MB, to 256 MiB so that large uploads
      // get through.
      parser.body_limit(256u * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      auto q = rec.target.find('?');
      // "/a?b=1" gives path "/a" and query "b=1". Without '?', q is npos and substr takes the
      // whole target.
      rec.path = rec.target.substr(0, q);
      rec.query = q == std::string::npos ? std::string() : rec.target.substr(q + 1);
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection_id = id;
      {
        // Recorded before the answer is chosen, so requests that are delayed, dropped or left
        // hanging show up too.
        std::lock_guard lock(mutex);
        requests.push_back(rec);
      }
      ScriptedResponse resp = pick(rec);
      // Counts this answer as active until the loop turn ends, by whichever exit, including an
      // exception. It starts before the delay, so delayed and hanging answers overlap in
      // max_active, while an idle kept-alive connection does not count.
      struct Active {
        Impl* self;
        explicit Active(Impl* s) : self(s) {
          std::lock_guard lock(self->mutex);
          self->max_active = std::max(self->max_active, ++self->active);
        }
        ~Active() {
          std::lock_guard lock(self->mutex);
          --self->active;
        }
      } active_answer(this);

      // The delay comes first and so applies to dropped and hanging answers as well. It waits on a
      // timer and leaves the thread free for other connections.
      if (resp.delay.count() > 0) co_await sleep(resp.delay);
      if (resp.close_without_answer) co_return;
      if (resp.hang) {
        // Never answer; read until the peer closes.
        char sink[1024];
        // The loop ends only when the read throws, which session() catches.
        for (;;) co_await stream.async_read_some(asio::buffer(sink), asio::use_awaitable);
      }
      bool keep = true;
      // Raw bytes carry their own framing, so the connection stays open unless close_after is set
      // or the client asked to close.
      if (!resp.raw.empty())
        co_await asio::async_write(stream, asio::buffer(resp.raw), asio::use_awaitable);
      else
        keep = co_await answer(stream, resp, req.method() == http::verb::head);
      if (!keep || resp.close_after || !req.keep_alive()) {
        beast::error_code ec;
        // Ends the sending side at the TCP layer, under TLS too, where no closing TLS message is
        // sent. An error is ignored because the peer may already be gone.
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Writes the answer; returns whether the connection may carry another request.
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const ScriptedResponse& resp, bool head_only) {
    bool keep = true;
    // A view without a copy; `resp` lives in serve() until the writes are done. The length is cut
    // at the end of the text, but an offset beyond it throws and ends the connection.
    const std::string_view body = resp.shared_body
                                      ? std::string_view(*resp.shared_body).substr(resp.shared_offset, resp.shared_length)
                                      : std::string_view(resp.body);
    auto declared = find_header(resp.headers, "Content-Length");
    auto encoding = find_header(resp.headers, "Transfer-Encoding");
    bool chunked = encoding && contains_token(*encoding, "chunked");
    if (auto c = find_header(resp.headers, "Connection"); c && contains_token(*c, "close")) keep = false;
    // With 100 declared and 10 bytes of body, the client would wait for 90 more or take the next
    // answer for them, so the connection must close.
    if (declared && !chunked && std::strtoull(declared->c_str(), nullptr, 10) != body.size()) keep = false;

    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                      std::string(http::obsolete_reason(static_cast<http::status>(resp.status))) + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    bool no_body = head_only || resp.status == 204 || resp.status == 304 || (resp.status >= 100 && resp.status < 200);
    // A HEAD answer still states the length of the body it leaves out. With chunked encoding the
    // chunks mark the end, so no length is added.
    if (!declared && !chunked && resp.status != 204 && resp.status != 304)
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    if (no_body) {
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      co_return keep;
    }
    // Chunked, "hello" becomes 5, CRLF, hello, CRLF. An empty piece must give nothing, since a
    // chunk of size zero ends the body.
    auto frame = [chunked](std::string_view piece) {
      if (!chunked) return std::string(piece);
      if (piece.empty()) return std::string();
      return hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
    };
    if (resp.trickle_bytes == 0) {
      if (!chunked) {
        // Head and body go out in one gathered write, which saves copying a large body.
        std::array<asio::const_buffer, 2> pieces{asio::buffer(out), asio::buffer(body.data(), body.size())};
        co_await asio::async_write(stream, pieces, asio::use_awaitable);
        co_return keep;
      }
      out += frame(body);
      out += "0\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      co_return keep;
    }
    co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
    // Ten bytes with trickle_bytes 4 go out as 4, 4 and 2, each after its own wait; substr
    // shortens the last piece.
    for (std::size_t at = 0; at < body.size(); at += resp.trickle_bytes) {
      co_await sleep(resp.trickle_interval);
      std::string piece = frame(body.substr(at, resp.trickle_bytes));
      co_await asio::async_write(stream, asio::buffer(piece), asio::use_awaitable);
    }
    // The zero-size chunk tells the client that the body is complete.
    if (chunked) co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
    co_return keep;
  }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(FakeHttpServerOptions{}) {}
FakeHttpServer::FakeHttpServer(FakeHttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {}
FakeHttpServer::~FakeHttpServer() = default;

// Needs no lock: the port is set before the threads start and does not change afterwards.
std::uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeHttpServer::ca_file() const { return impl_->ca_path; }

// Replaces an earlier fixed response for the path, but has no effect while a function is
// registered there.
void FakeHttpServer::on(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path] = std::move(response);
}

void FakeHttpServer::on(const std::string& path, std::function<ScriptedResponse(const RecordedRequest&)> fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->functions[path] = std::move(fn);
}

void FakeHttpServer::otherwise(ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(response);
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

// Drops only the recorded requests; connection ids, the connection counts and the peak of active
// answers carry on.
void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::size_t FakeHttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t FakeHttpServer::max_concurrent_answers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->max_active;
}

// Grows when the session notices the end, which can be a little after the client closed, so a test
// may have to wait for the value.
std::size_t FakeHttpServer::connections_closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

}  // namespace skarvel::fakes
