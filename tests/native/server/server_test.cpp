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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  EXPECT_TRUE(c.closed_by_peer());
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
