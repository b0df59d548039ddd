// Hostile local neighbours of the local server, the test host keeping the desktop's limit of
// 1,024 descriptors: about 1,100 connections that send a valid upload header and then trickle
// its body, or ask for a large data file and read it a byte at a time. Meanwhile the page's
// requests (a setting written and read back through the bridge, a file of the local server)
// are still answered, and the host never runs short of descriptors.
#include "core/json.hpp"
#include "tests/native/app/testhost_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace skarvel {
namespace {

namespace stdfs = std::filesystem;
using namespace testhost_process;
using Clock = std::chrono::steady_clock;

constexpr const char* kOrigin = "skarvel-app://localhost";

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n > 2 ? n - 2 : 0;  // "." and ".."
}

// The neighbours, on a thread of the test: each connection that the server closes is opened
// again, so the pressure lasts as long as the test.
class Neighbours {
 public:
  Neighbours(std::uint16_t port, int bodies, int readers) : port_(port) {
    for (int i = 0; i < bodies + readers; ++i) conns_.push_back({-1, i >= bodies, {}});
    for (auto& c : conns_) open(c);
    thread_ = std::thread([this] { run(); });
  }
  ~Neighbours() {
    stop_ = true;
    thread_.join();
    for (auto& c : conns_)
      if (c.fd >= 0) ::close(c.fd);
  }
  std::size_t held() const { return held_; }
  std::size_t closed_by_server() const { return closed_; }

 private:
  struct Conn {
    int fd;
    bool reader;
    Clock::time_point next;
  };

  void open(Conn& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return;
    if (c.reader) {  // a small window: the server's writes soon wait on us
      int small = 4096;
      ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nOrigin: " + kOrigin + "\r\n";
    const std::string head =
        c.reader ? "GET /oaci-data/big.geojson HTTP/1.1\r\n" + host + "\r\n"
                 : "POST /pdf-staging HTTP/1.1\r\n" + host +
                       "Content-Type: application/pdf\r\nContent-Length: 1000000\r\n\r\n%PDF-";
    (void)!::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
    c.next = Clock::now() + (c.reader ? std::chrono::seconds(12) : std::chrono::seconds(8));
  }

  // One step of a connection: a byte sent every 8 s, or read every 12 s; false once the
  // server has closed it (or answered the trickled upload).
  bool step(Conn& c, Clock::time_point now) {
    char byte = '0';
    if (!c.reader) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return false;  // an answer or the end: the server gave up on us
      if (now < c.next) return true;
      c.next = now + std::chrono::seconds(8);
      return ::send(c.fd, &byte, 1, MSG_NOSIGNAL) == 1;
    }
    if (now < c.next) {
      pollfd p{c.fd, POLLRDHUP, 0};
      return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
    }
    c.next = now + std::chrono::seconds(12);
    const ssize_t n = ::recv(c.fd, &byte, 1, 0);
    return n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  void run() {
    while (!stop_) {
      const auto now = Clock::now();
      std::size_t held = 0;
      for (auto& c : conns_) {
        if (c.fd >= 0 && !step(c, now)) {
          ::close(c.fd);
          c.fd = -1;
          ++closed_;
        }
        if (c.fd < 0) open(c);
        if (c.fd >= 0) ++held;
      }
      held_ = std::max<std::size_t>(held_, held);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::uint16_t port_;
  std::vector<Conn> conns_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> closed_{0};
};

HttpResponse ipc(const std::string& base, const char* command, const std::string& args) {
  HttpRequest r;
  r.method = "POST";
  r.url = base + "/__ipc/" + command;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = args;
  r.total_timeout = std::chrono::seconds(3);
  return send(std::move(r));
}

TEST(LocalServerNeighbours, SlowBodiesAndSlowReadersNeverHoldBackThePage) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max < 2500) GTEST_SKIP() << "hard limit " << mine.rlim_max;
  mine.rlim_cur = mine.rlim_max;  // the neighbours' 1,100 connections
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);

  const stdfs::path root = stdfs::temp_directory_path() / ("skarvel-neighbours-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const stdfs::path data = root / "data" / "fr.skarvel.vfr" / "data";
  stdfs::create_directories(data);
  stdfs::permissions(root / "data" / "fr.skarvel.vfr", stdfs::perms::owner_all);
  {
    std::ofstream big(data / "big.geojson", std::ios::binary);  // far more than the sockets' buffers
    const std::string line(1023, ' ');
    for (int i = 0; i < 4096; ++i) big << line << '\n';
  }
  std::ofstream(data / "small.geojson") << R"({"type":"FeatureCollection","features":[]})";
  std::ofstream(root / "endpoints.json") << "{}";

  const std::uint16_t server_port = free_port();
  TestHost host(root, root / "endpoints.json", server_port, 1024, root / "host.err");
  const std::string base = host.ready();
  ASSERT_FALSE(base.empty());
  const std::string local = "http://127.0.0.1:" + std::to_string(server_port);

  Neighbours neighbours(server_port, 550, 550);
  std::size_t failures = 0, rounds = 0, most_descriptors = 0;
  std::string first_failure;
  auto fail = [&](const std::string& what) {
    if (failures++ == 0) first_failure = what;
  };
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    ++rounds;
    const std::string value = std::to_string(rounds);
    try {
      auto put = ipc(base, "db_put_setting", R"({"key":"essai.voisin","value":)" + value + "}");
      if (put.status != 200 || put.body.find("\"err\"") != std::string::npos) fail("setting written: " + put.body);
      auto all = ipc(base, "db_get_settings", "{}");
      if (all.body.find("\"essai.voisin\":" + value) == std::string::npos) fail("setting read back: " + all.body);
      HttpRequest page;
      page.url = local + "/oaci-data/small.geojson";
      page.headers = {{"Origin", kOrigin}};
      page.total_timeout = std::chrono::seconds(3);
      auto file = send(std::move(page));
      if (file.status != 200 || file.body.find("FeatureCollection") == std::string::npos)
        fail("page request: HTTP " + std::to_string(file.status) + " " + file.body);
    } catch (const std::exception& e) {
      fail(std::string("no answer: ") + e.what());
    }
    most_descriptors = std::max(most_descriptors, open_descriptors(host.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  EXPECT_GE(neighbours.held(), 1000u) << "the neighbours could not open their connections";
  EXPECT_EQ(failures, 0u) << failures << " failures in " << rounds << " rounds; first: " << first_failure;
  EXPECT_GT(neighbours.closed_by_server(), 0u) << "slow connections are closed to make room";
  EXPECT_LT(most_descriptors, 1024u - 128u) << "a reserve of descriptors stays free";
  std::ifstream err(root / "host.err");
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said.find("unable to open database file"), std::string::npos) << said.substr(0, 2000);
  EXPECT_EQ(said.find("Too many open files"), std::string::npos) << said.substr(0, 2000);
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel
