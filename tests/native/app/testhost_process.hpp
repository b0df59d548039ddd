// The test host run as a child process on its own folders, for the tests that drive it from
// outside as the page and other local processes would.
#pragma once
#include "core/http_client.hpp"
#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

namespace skarvel::testhost_process {

namespace stdfs = std::filesystem;

inline const bool kNoProxy = (::setenv("no_proxy", "*", 1), ::setenv("NO_PROXY", "*", 1), true);

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The test host on its own folders, until the test ends.
class TestHost {
 public:
  /// `nofile`: the host's soft and hard limit on descriptors (it cannot raise it further).
  /// `stderr_file`: where its standard error goes (else the test's own).
  TestHost(const stdfs::path& root, const stdfs::path& endpoints, std::uint16_t server_port,
           std::optional<rlim_t> nofile = std::nullopt, const stdfs::path& stderr_file = {}) {
    for (const char* d : {"data", "cache", "config", "run"}) stdfs::create_directories(root / d);
    stdfs::permissions(root / "run", stdfs::perms::owner_all);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string port = std::to_string(server_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (!stderr_file.empty()) {
        int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
      }
      if (nofile) {
        rlimit l{*nofile, *nofile};
        ::setrlimit(RLIMIT_NOFILE, &l);
      }
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
      ::execl(SKARVEL_TESTHOST, SKARVEL_TESTHOST, "--port", "0", "--server-port", port.c_str(), "--endpoints",
              endpoints.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~TestHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  pid_t pid() const noexcept { return pid_; }
  /// The host's base address once it says it is ready (a generous bound: loaded machines).
  std::string ready() {
    std::string seen;
    const std::regex line("testhost ready on (http://127\\.0\\.0\\.1:[0-9]+)");
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         std::chrono::steady_clock::now() < end;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, line)) return m[1];
    }
    ADD_FAILURE() << "test host not ready; said: " << seen;
    return {};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline HttpResponse send(HttpRequest r) {
  static auto client = std::make_shared<HttpClient>();
  return boost::asio::co_spawn(Runtime::get().executor(), client->send(std::move(r)), boost::asio::use_future).get();
}

}  // namespace skarvel::testhost_process
