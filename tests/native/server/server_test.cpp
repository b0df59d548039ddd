#include "raw_client.hpp"
#include "server/files.hpp"
#include "server/responses.hpp"
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace skarvel::server {
namespace {

using boost::asio::awaitable;
using testing::RawClient;
using testing::request;

constexpr std::size_t kSmallLimit = 1024;
constexpr std::size_t kLargeLimit = 64u << 20;

class LocalServer : public ::testing::Test {
 protected:
  Router routes() {
    Router r;
    r.get("/hello", [](Request&) -> awaitable<Response> {
      auto res = Response::text(200, "bonjour");
      res.headers.emplace_back("X-Kind", "greeting");
      co_return res;
    });
    r.get("/file/:name", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, std::string(req.param("name")));
    });
    r.get("/echo-query", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, req.query + "|" + req.path);
    });
    Route upload;
    upload.pattern = "/upload";
    upload.body_limit = kSmallLimit;
    upload.methods.emplace_back("POST", [this](Request& req) -> awaitable<Response> {
      ++uploads_;
      co_return Response::text(200, std::to_string(req.body.size()));
    });
    r.add(std::move(upload));
    Route echo;
    echo.pattern = "/echo-body";
    echo.body_limit = kLargeLimit;
    echo.methods.emplace_back("POST", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, std::to_string(req.body.size()) + ":" + req.body.substr(0, 64) + ":" +
                                        (req.body.size() > 64 ? req.body.substr(req.body.size() - 64) : ""));
    });
    r.add(std::move(echo));
    Route plain;  // no declared limit
    plain.pattern = "/plain";
    plain.methods.emplace_back("POST", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, std::to_string(req.body.size()));
    });
    r.add(std::move(plain));
    Route data;
    data.pattern = "/oaci-data/:file";
    data.methods.emplace_back("GET", [this](Request& req) -> awaitable<Response> {
      co_return file_response(req, file_, std::filesystem::file_size(file_),
                              proxy_cors_headers("application/octet-stream"));
    });
    data.methods.emplace_back("OPTIONS", [](Request&) -> awaitable<Response> {
      co_return handle_cors_preflight();
    });
    r.add(std::move(data));
    r.get("/bad-name", [](Request&) -> awaitable<Response> {
      co_return with_checked_headers(Response::text(200, "x"), {{"Bad Name", "v"}});
    });
    r.get("/bad-value", [](Request&) -> awaitable<Response> {
      std::string runtime_value = "a\r\nSet-Cookie: x=1";
      co_return with_checked_headers(Response::text(200, "x"), {{"X-Value", runtime_value}});
    });
    r.get("/raw-bad-value", [](Request&) -> awaitable<Response> {
      auto res = Response::text(200, "x");
      res.headers.emplace_back("X-Value", "caf\xC3\xA9");  // not checked by the handler
      co_return res;
    });
    r.get("/typed", [](Request&) -> awaitable<Response> {
      co_return with_checked_headers(Response::text(200, "{}"), json_cors_headers());
    });
    r.get("/throws", [](Request&) -> awaitable<Response> {
      throw std::runtime_error("boom");
      co_return Response::empty(200);
    });
    return r;
  }

  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("skarvel-server-test-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file_, std::ios::binary) << "0123456789";
    ServerOptions o;
    o.port = 0;
    server_ = std::make_unique<Server>(routes(), o);
    server_->start();
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::unique_ptr<Server> server_;
  std::filesystem::path file_;
  std::atomic<int> uploads_{0};
};

TEST_F(LocalServer, NotFoundAndMethodNotAllowed) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/nowhere"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "");
  a = c.send(request("POST", "/hello"));
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.header("Allow"), "GET, HEAD");
  EXPECT_EQ(a.body, "");
  a = c.send(request("GET", "/file/%FF"));
  EXPECT_EQ(a.status, 400);
  a = c.send(request("GET", "/file/a%20b%2Fc?x=1"));
  EXPECT_EQ(a.body, "a b/c");
}

TEST_F(LocalServer, AnswerBeforeTheBodyClosesTheConnection) {
  RawClient c(server_->port());
  auto a = c.send(request("POST", "/hello", "", "unread"));
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(LocalServer, HeadKeepsStatusHeadersAndLengthWithoutBody) {
  RawClient c(server_->port());
  auto get = c.send(request("GET", "/hello"));
  auto head = c.send(request("HEAD", "/hello"), /*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.header("Content-Length"), "7");
  // Were a body sent after the HEAD answer, this next answer would not parse.
  auto next = c.send(request("GET", "/hello"));
  EXPECT_EQ(next.body, "bonjour");
  head = c.send(request("HEAD", "/oaci-data/x"), true);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient c(server_->port());
  // Two requests written at once (pipelined), then a third.
  c.write(request("GET", "/file/one") + request("GET", "/file/two"));
  EXPECT_EQ(c.read().body, "one");
  EXPECT_EQ(c.read().body, "two");
  auto a = c.send(request("GET", "/file/three"));
  EXPECT_EQ(a.body, "three");
  EXPECT_TRUE(a.keep_alive);
  EXPECT_FALSE(a.header("Connection"));
}

TEST_F(LocalServer, ClosesWhenAskedTo) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/hello", "Connection: close\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(c.closed_by_peer());
  RawClient old(server_->port());
  a = old.send("GET /hello HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(a.body, "bonjour");
  EXPECT_TRUE(old.closed_by_peer());
}

TEST_F(LocalServer, BodyLimitIsExactPerRoute) {
  {
    RawClient c(server_->port());
    auto a = c.send(request("POST", "/upload", "", std::string(kSmallLimit, 'a')));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "1024");
    EXPECT_EQ(uploads_, 1);
  }
  {
    RawClient c(server_->port());
    auto a = c.send(request("POST", "/upload", "", std::string(kSmallLimit + 1, 'a')));
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(uploads_, 1);  // refused before the handler
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    // Chunked: no length up front, refused while reading.
    RawClient c(server_->port());
    std::string chunk(600, 'b');
    auto a = c.send(request("POST", "/upload", "Transfer-Encoding: chunked\r\n") + "258\r\n" + chunk +
                    "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(uploads_, 1);
  }
  {
    // A route without a declared limit takes the default one.
    RawClient c(server_->port());
    EXPECT_EQ(c.send(request("POST", "/plain", "", std::string(kDefaultBodyLimit, 'c'))).status, 200);
    RawClient d(server_->port());
    EXPECT_EQ(d.send(request("POST", "/plain", "", std::string(kDefaultBodyLimit + 1, 'c'))).status, 413);
  }
}

TEST_F(LocalServer, ExpectContinueGetsAnInterimAnswer) {
  RawClient c(server_->port());
  c.write("POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.read().status, 100);
  c.write("abc");
  EXPECT_EQ(c.read().body, "3");
}

TEST_F(LocalServer, PreflightHasExactlyTheFourHeaders) {
  RawClient c(server_->port());
  auto a = c.send(request("OPTIONS", "/oaci-data/france.pmtiles",
                          "Origin: skarvel-app://localhost\r\nAccess-Control-Request-Method: GET\r\n"
                          "Access-Control-Request-Headers: range, x-custom\r\n"));
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"access-control-allow-origin", "*"},
      {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
      {"access-control-allow-headers", "Range"},
      {"access-control-max-age", "86400"}};
  EXPECT_EQ(a.headers, want);
  EXPECT_EQ(c.send(request("GET", "/hello")).status, 200);  // connection still in step
}

TEST_F(LocalServer, HeaderFailuresBecome500) {
  struct Case {
    const char* path;
    const char* body;
  };
  for (auto [path, body] : {Case{"/bad-name", "invalid HTTP header name"},
                            Case{"/bad-value", "failed to parse header value"},
                            Case{"/raw-bad-value", "failed to parse header value"}}) {
    SCOPED_TRACE(path);
    RawClient c(server_->port());
    auto a = c.send(request("GET", path));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(a.header("Set-Cookie"));
  }
}

TEST_F(LocalServer, HeaderSetCarriesTheOnlyContentType) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/typed"));
  int content_types = 0;
  for (const auto& [n, v] : a.headers) content_types += n == "Content-Type";
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(LocalServer, ThrowingHandlerAnswers500AndKeepsTheConnection) {
  RawClient c(server_->port());
  ::testing::internal::CaptureStderr();
  auto a = c.send(request("GET", "/throws?secret=1"));
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(logged.find("secret"), std::string::npos);  // no query string in the log
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, FileBodiesWithRanges) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "/oaci-data/x"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "0123456789");
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=2-5\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "2345");
  EXPECT_EQ(a.header("Content-Range"), "bytes 2-5/10");
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=-3\r\n"));
  EXPECT_EQ(a.body, "789");
  a = c.send(request("GET", "/oaci-data/x", "Range: bytes=10-\r\n"));
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.header("Content-Range"), "bytes */10");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(c.send(request("GET", "/hello")).body, "bonjour");
}

TEST_F(LocalServer, AbsoluteFormTargetUsesItsPath) {
  RawClient c(server_->port());
  auto a = c.send(request("GET", "http://127.0.0.1:14300/echo-query?a=b%20c"));
  EXPECT_EQ(a.body, "a=b%20c|/echo-query");
}

TEST_F(LocalServer, MalformedRequestIsAnswered400AndClosed) {
  RawClient c(server_->port());
  auto a = c.send("GET /hello HTTP/1.1\r\nHost localhost\r\n\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << "the page can read why";
  EXPECT_TRUE(c.closed_by_peer());
}

// A fault in the chunked framing of a body is answered like a bad header, never a bare close.
TEST_F(LocalServer, BadChunkFramingIsAnswered400AndClosed) {
  const char* bodies[] = {
      "zz\r\nabc\r\n0\r\n\r\n",                  // size not hexadecimal
      "-3\r\nabc\r\n0\r\n\r\n",                  // negative size
      "3\r\nabcX\r\n0\r\n\r\n",                  // chunk longer than its size
      "fffffffffffffffffff\r\nabc\r\n0\r\n\r\n",  // size beyond 64 bits
      "3;\x01\r\nabc\r\n0\r\n\r\n",              // control byte in an extension
  };
  for (const char* body : bodies) {
    RawClient c(server_->port());
    auto a = c.send(request("POST", "/upload", "Transfer-Encoding: chunked\r\n") + body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "requête invalide") << body;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << body;
    EXPECT_TRUE(c.closed_by_peer()) << body;
  }
  EXPECT_EQ(uploads_, 0);
}

// Chunks of every size and boundary arrive whole and in order.
TEST_F(LocalServer, ChunkedBodyArrivesWhole) {
  std::string body;
  for (std::size_t i = 0; body.size() < (9u << 20); ++i) body += static_cast<char>('a' + i % 26) + std::to_string(i);
  std::string framed;
  const std::size_t sizes[] = {1, 7, 4096, 65536, 1u << 20, 3u << 20};
  for (std::size_t at = 0, k = 0; at < body.size(); ++k) {
    const std::size_t n = std::min(sizes[k % 6], body.size() - at);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx\r\n", n);
    framed += hex + body.substr(at, n) + "\r\n";
    at += n;
  }
  framed += "0\r\n\r\n";
  RawClient c(server_->port());
  auto a = c.send(request("POST", "/echo-body", "Transfer-Encoding: chunked\r\n") + framed);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, std::to_string(body.size()) + ":" + body.substr(0, 64) + ":" + body.substr(body.size() - 64));
}

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A chunked body past the route's limit is refused holding about the limit in memory, not
// up to twice as much while a string regrows.
TEST_F(LocalServer, ChunkedUploadPastTheLimitStaysNearTheLimitInMemory) {
  const long before = max_rss_kib();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::thread sender([fd] {
    const std::string head = request("POST", "/echo-body", "Transfer-Encoding: chunked\r\n");
    const std::string chunk = "100000\r\n" + std::string(1u << 20, 'p') + "\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    for (int i = 0; i < 96; ++i)  // 96 MiB offered, 64 MiB allowed
      for (std::size_t at = 0; at < chunk.size();) {
        ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;  // refused and closed
        at += static_cast<std::size_t>(n);
      }
  });
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find("\r\n\r\n") != std::string::npos) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  const long grown_mib = (max_rss_kib() - before) / 1024;
  EXPECT_LT(grown_mib, 64 + 16) << "the limit is 64 MiB";
}

// ---- sockets ----

bool is_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Descriptors of this process that are TCP sockets bound to 127.0.0.1:port.
std::vector<int> sockets_on_port(std::uint16_t port) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port)
      out.push_back(fd);
  }
  return out;
}

TEST_F(LocalServer, ListeningAndAcceptedSocketsAreCloseOnExec) {
  RawClient c(server_->port());
  ASSERT_EQ(c.send(request("GET", "/hello")).status, 200);
  auto fds = sockets_on_port(server_->port());
  ASSERT_GE(fds.size(), 2u);  // the listener and the accepted connection
  for (int fd : fds) EXPECT_TRUE(is_cloexec(fd)) << fd;
}

// ---- idle connections ----

template <class Fn>
bool eventually(Fn fn, std::chrono::seconds bound) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fn();
}

// Another local process opens many connections and sends nothing, the program keeping the
// desktop's soft limit of 1024 descriptors: a normal request still gets its answer, the
// waiting connections are bounded and, under that pressure, given a short time.
TEST_F(LocalServer, ManyIdleConnectionsNeverCutOffANormalRequest) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048) GTEST_SKIP() << "hard limit " << saved.rlim_max;
  rlimit desktop = saved;
  desktop.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
  struct Restore {
    rlimit l;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &l); }
  } restore{saved};

  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const std::uint16_t port = server_->port();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // raw system calls only
    rlimit mine = saved;
    mine.rlim_cur = saved.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &mine);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int opened = 0;
    for (int i = 0; i < 1200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++opened;
    }
    char c = opened >= 1100 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(stop[0], &c, 1);  // until the test ends
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y') << "the neighbour could not open its connections";

  RawClient normal(port);
  auto a = normal.send(request("GET", "/hello"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "bonjour");
  // The listener, the waiting ones, ours (closings of the oldest are on their way meanwhile).
  EXPECT_TRUE(eventually([&] { return sockets_on_port(port).size() <= 256u + 8u; }, std::chrono::seconds(20)))
      << sockets_on_port(port).size() << " server sockets";

  // Under pressure the waits are short: the neighbour's connections go within seconds, not a minute.
  // Those the server takes from its backlog once fewer than 64 wait are no longer under pressure
  // and keep the idle minute: at most 64 of them stay, beside the listener and ours.
  EXPECT_TRUE(eventually([&] { return sockets_on_port(port).size() <= 64u + 8u; }, std::chrono::seconds(40)))
      << sockets_on_port(port).size() << " server sockets";
  RawClient later(port);
  EXPECT_EQ(later.send(request("GET", "/hello")).status, 200);

  (void)!::write(stop[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

TEST(ServerBinding, OnlyIpv4LoopbackIsServed) {
  ServerOptions o;
  o.port = 0;
  o.address = "0.0.0.0";
  EXPECT_THROW(Server(Router{}, o), std::invalid_argument);
  o.address = "127.0.0.1";
  Server s(Router{}, o);
  s.start();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address("::1"), s.port()}, ec);
  EXPECT_TRUE(ec);  // nothing on the IPv6 loopback
}

TEST(ServerBinding, TakenPortIsReportedOnceAndNotRetried) {
  ServerOptions o;
  o.port = 0;
  Server holder(Router{}, o);
  ::testing::internal::CaptureStderr();
  start_tile_proxy(Router{}, holder.port());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "impossible de démarrer le proxy de tuiles: Address already in use\n");
}

TEST(ServerBinding, TileProxyLogsItsAddressAndServes) {
  Router r;
  r.get("/ping", [](Request&) -> awaitable<Response> { co_return Response::text(200, "pong"); });
  ::testing::internal::CaptureStderr();
  start_tile_proxy(std::move(r), 0);  // serves until the test process ends
  std::string log = ::testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex("\\[tile proxy\\] écoute sur http://127\\.0\\.0\\.1:(\\d+)\n")))
      << log;
  RawClient c(static_cast<std::uint16_t>(std::stoi(m[1])));
  EXPECT_EQ(c.send(request("GET", "/ping")).body, "pong");
}

}  // namespace
}  // namespace skarvel::server
