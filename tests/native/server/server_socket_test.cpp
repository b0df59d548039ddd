// Sockets of the local server: close-on-exec, many idle connections, the address it binds, the tile proxy.
#include "local_server.hpp"
#include "raw_client.hpp"
#include "server/connection.hpp"
#include "server/peer_waits.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace skarvel::server {
namespace {

using boost::asio::awaitable;
using testing::LocalServer;
using testing::RawClient;
using testing::request;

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
// waiting connections are bounded and, under that pressure, given a short time. At no instant
// of the burst are more connections open than the budget and the few whose room is being made.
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

  const std::size_t budget = connection_budget();
  std::atomic<std::size_t> most{0};
  // Stopped and joined on every way out of the test, an early ASSERT's return included.
  std::jthread sampler([&](std::stop_token token) {
    while (!token.stop_requested()) {
      most = std::max(most.load(), open_connections());
      std::this_thread::yield();
    }
  });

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
  sampler.request_stop();
  sampler.join();
  EXPECT_LE(most.load(), budget + kClosingsAhead) << "connections open at once, budget " << budget;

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
