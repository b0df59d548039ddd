#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace skarvel::shell::single_instance {
namespace {

using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/skarvel-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    names_ = names(dir_, "fr.skarvel.test");
  }
  void TearDown() override {
    for (unsigned id : watches_) g_source_remove(id);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    for (int fd : fds_) ::close(fd);
    std::filesystem::remove_all(dir_);
  }
  Claim take_first() {
    Claim c = claim(names_, "", 1s);
    fds_.push_back(c.lock_fd);
    fds_.push_back(c.listen_fd);
    return c;
  }
  // Runs `client` on a thread while the main context serves; returns its result.
  template <class F>
  auto serve_while(F client, std::chrono::milliseconds limit = 5s) {
    auto result = std::async(std::launch::async, client);
    auto end = std::chrono::steady_clock::now() + limit;
    while (result.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    return result.get();
  }
  // Connects and sends raw bytes, then waits for the one-byte answer; true when it came.
  bool raw_peer(const std::string& bytes, std::chrono::milliseconds before_close = 0ms) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, names_.socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return ::close(fd), false;
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(before_close);
    ::shutdown(fd, SHUT_WR);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char ack = 0;
    bool got = ::recv(fd, &ack, 1, 0) == 1;
    ::close(fd);
    return got;
  }

  std::filesystem::path dir_;
  Names names_;
  std::vector<int> fds_;
  std::vector<unsigned> watches_;
};

TEST(HandOverText, EncodesAndSplitsAtEveryBar) {
  EXPECT_EQ(encode("/home/p", {"/bin/skarvel", "skarvel://x"}), "/home/p|/bin/skarvel|skarvel://x");
  struct Case {
    std::string text, cwd;
    std::vector<std::string> args;
  } cases[] = {
      {"/home/p|/bin/skarvel|skarvel://x", "/home/p", {"/bin/skarvel", "skarvel://x"}},
      {"/w|/bin/skarvel|a|b", "/w", {"/bin/skarvel", "a", "b"}},  // "a|b" arrives split
      {"/w|/bin/skarvel||", "/w", {"/bin/skarvel", "", ""}},
      {"/w", "/w", {}},
      {"/w|caf\xC3\xA9|bad\xFF", "/w", {"caf\xC3\xA9", "bad\xEF\xBF\xBD"}},  // invalid UTF-8 replaced
  };
  for (const auto& c : cases) {
    HandOver h = decode(c.text);
    EXPECT_EQ(h.cwd, c.cwd) << c.text;
    EXPECT_EQ(h.args, c.args) << c.text;
  }
}

TEST_F(SingleInstance, FirstTakesTheLockAndAPrivateSocket) {
  Claim c = take_first();
  ASSERT_EQ(c.outcome, Outcome::First);
  ASSERT_GE(c.listen_fd, 0);
  struct stat st {};
  ASSERT_EQ(::stat(names_.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::fcntl(c.lock_fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(c.listen_fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SingleInstance, SecondLaunchHandsOverAndIsAcknowledgedAfterTheHandler) {
  Claim first = take_first();
  ASSERT_EQ(first.outcome, Outcome::First);
  std::vector<HandOver> got;
  watches_.push_back(watch(first.listen_fd, [&](HandOver h) { got.push_back(std::move(h)); }));
  std::string message = encode("/work", {"/bin/skarvel", "skarvel://open", "a|b"});
  Outcome second = serve_while([&] { return claim(names_, message, 3s).outcome; });
  EXPECT_EQ(second, Outcome::HandedOver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, "/work");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"/bin/skarvel", "skarvel://open", "a", "b"}));
}

TEST_F(SingleInstance, StaleSocketOfADeadInstanceIsReplaced) {
  {
    Claim old = claim(names_, "", 1s);
    ASSERT_EQ(old.outcome, Outcome::First);
    ::close(old.listen_fd);  // the process died: its lock goes, its socket file stays
    ::close(old.lock_fd);
  }
  ASSERT_TRUE(std::filesystem::exists(names_.socket));
  Claim again = take_first();
  EXPECT_EQ(again.outcome, Outcome::First);
  EXPECT_GE(again.listen_fd, 0);
}

TEST_F(SingleInstance, LockHeldButNobodyListeningGoesOnSeparately) {
  Claim first = take_first();
  ASSERT_EQ(first.outcome, Outcome::First);
  ::unlink(names_.socket.c_str());  // the first instance is still before its socket
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(claim(names_, "/w|x", 3s).outcome, Outcome::Separate);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(SingleInstance, UnansweredHandOverStillCountsAfterTheBoundedWait) {
  Claim first = take_first();  // listens, but nobody serves the socket
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(claim(names_, "/w|x", 300ms).outcome, Outcome::HandedOver);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(SingleInstance, OversizedAndSlowAndEmptyMessagesAreDropped) {
  Claim first = take_first();
  int calls = 0;
  watches_.push_back(watch(first.listen_fd, [&](HandOver) { ++calls; }, Limits{1024, 300ms}));
  EXPECT_FALSE(serve_while([&] { return raw_peer(std::string(4096, 'x')); }));
  EXPECT_FALSE(serve_while([&] { return raw_peer("/w|x", 1s); }));  // too slow: timed out
  EXPECT_FALSE(serve_while([&] { return raw_peer(""); }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(serve_while([&] { return raw_peer("/w|x"); }));  // and the socket still serves
  EXPECT_EQ(calls, 1);
}

TEST(HandOverText, LongArgumentListsAreCutAtAWholeArgument) {
  struct Case {
    std::size_t max;
    std::string out;
  } cases[] = {
      {100, "/w|/bin/skarvel|skarvel://x|abc"},
      {30, "/w|/bin/skarvel|skarvel://x"},  // "|abc" would pass 30 bytes
      {27, "/w|/bin/skarvel|skarvel://x"},  // exactly full
      {26, "/w|/bin/skarvel"},
      {2, "/w"},
      {1, "/"},
  };
  for (const auto& c : cases) {
    const std::string m = encode("/w", {"/bin/skarvel", "skarvel://x", "abc"}, c.max);
    EXPECT_EQ(m, c.out) << c.max;
    EXPECT_LE(m.size(), c.max);
  }
}

// Once a running instance has answered the connection, the launch ends, whatever becomes of
// its message: it must never go on as a second instance beside the first.
TEST_F(SingleInstance, ARefusedOrCutHandOverStillEndsTheLaunch) {
  Claim first = take_first();
  ASSERT_EQ(first.outcome, Outcome::First);
  std::vector<HandOver> got;
  watches_.push_back(watch(first.listen_fd, [&](HandOver h) { got.push_back(std::move(h)); }));

  // Far more than the running instance reads: encode keeps it within the limit, and the first
  // instance still takes the hand-over, without the arguments that did not fit.
  std::vector<std::string> args = {"/bin/skarvel", "skarvel://ouvrir"};
  for (int i = 0; i < 200; ++i) args.push_back(std::string(1000, 'a' + i % 26));
  const std::string message = encode("/work", args);
  EXPECT_LE(message.size(), kMaxMessageBytes);
  EXPECT_EQ(serve_while([&] { return claim(names_, message, 3s).outcome; }), Outcome::HandedOver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args[1], "skarvel://ouvrir");
  const std::size_t head = std::string("/work|/bin/skarvel|skarvel://ouvrir").size();
  EXPECT_EQ(got[0].args.size(), 2 + (kMaxMessageBytes - head) / 1001);  // each filler: "|" + 1000

  // A message that the first instance refuses unread (over its limit): handed over all the same.
  EXPECT_EQ(serve_while([&] { return claim(names_, std::string(kMaxMessageBytes * 4, 'x'), 2s).outcome; }),
            Outcome::HandedOver);
  EXPECT_EQ(got.size(), 1u);

  // A listener that closes every connection at once, before reading anything.
  ::unlink(names_.socket.c_str());
  int cutter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, names_.socket.c_str());
  ASSERT_EQ(::bind(cutter, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(cutter, 4), 0);
  fds_.push_back(cutter);
  std::thread closer([cutter] {
    int peer = ::accept(cutter, nullptr, nullptr);
    struct linger l{1, 0};  // reset, not a clean end of stream
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(peer);
  });
  EXPECT_EQ(claim(names_, std::string(kMaxMessageBytes * 4, 'y'), 2s).outcome, Outcome::HandedOver);
  closer.join();
}

TEST_F(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Claim first = take_first();
  int calls = 0;
  watches_.push_back(watch(first.listen_fd, [&](HandOver) { ++calls; }));
  ::chmod(dir_.c_str(), 0755);
  ::chmod(names_.socket.c_str(), 0666);  // let the other user reach the socket at all
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(raw_peer("/w|intrus") ? 1 : 0);
  }
  int status = -1;
  serve_while([&] { return ::waitpid(pid, &status, 0); });
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no other user can be taken here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's peer got an answer";
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace skarvel::shell::single_instance
