// Request bodies of the local server: limits per route, 100-continue, chunked framing and memory.
#include "local_server.hpp"
#include "raw_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace skarvel::server {
namespace {

using testing::LocalServer;
using testing::RawClient;
using testing::request;
using testing::kSmallLimit;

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

}  // namespace
}  // namespace skarvel::server
