/*
 * Lets one process win a lock and every later one pass it a message. claim tries the lock without
 * blocking: the winner gets a listening socket meant for watch, a loser sends its text there and
 * waits for one byte. On the winner's main loop, on_acceptable makes a Peer per connection and
 * on_peer_readable gathers its bytes. End of stream marks the end of a message, since no length is
 * sent. Reader and timer both release the Peer through drop.
 */
#include "shell/single_instance.hpp"

#include "core/text.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace skarvel::shell::single_instance {

namespace {

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  // Refused rather than cut, as a cut path would name another file. One byte is kept for the
  // terminating zero: a 108-byte sun_path takes 107 characters.
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE that would end the
    // process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int listen_on(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());  // a stale socket of a previous run (we hold the lock)
  // bind fails on a path that exists, hence the unlink before it. The mode is set before listen,
  // so nobody can connect while the umask's mode still applies.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Outcome send_message(const std::filesystem::path& path, std::string_view message,
                     std::chrono::milliseconds ack_wait) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) return Outcome::Separate;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Outcome::Separate;
  // 2500 ms becomes 2 s and 500000 µs. On Linux the send timeout also bounds a connect that waits
  // on a full backlog.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ack_wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ack_wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return Outcome::Separate;
  }
  // A running instance answered: from here on this launch never becomes a second one, even
  // when the message is refused or cut.
  if (!write_all(fd, message)) {
    ::close(fd);
    return Outcome::HandedOver;
  }
  ::shutdown(fd, SHUT_WR);
  // The shutdown above gives the reader the end of stream it needs before it decodes. poll also
  // wakes when the other side closes, so a dropped message does not use up the whole wait.
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(ack_wait.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc > 0) {
    char ack;
    (void)::recv(fd, &ack, 1, 0);
  }
  ::close(fd);
  return Outcome::HandedOver;
}

// One accepted peer, read on the main loop until end of stream.
struct Peer {
  int fd = -1;
  guint io_source = 0;
  guint timer_source = 0;
  std::string data;
  std::shared_ptr<std::function<void(HandOver)>> handler;
  Limits limits;
};

// Sources go before the descriptor and the Peer, so no callback can run on freed memory. A
// callback ending here first zeroes its own source id, because its G_SOURCE_REMOVE return removes
// that source.
void drop(Peer* peer) {
  if (peer->io_source) g_source_remove(peer->io_source);
  if (peer->timer_source) g_source_remove(peer->timer_source);
  ::close(peer->fd);
  delete peer;
}

gboolean on_peer_timeout(gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  peer->timer_source = 0;
  drop(peer);
  return G_SOURCE_REMOVE;
}

gboolean on_peer_readable(gint fd, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      peer->data.append(buf, static_cast<std::size_t>(n));
      // Tested after the append: exactly max_bytes passes, and the buffer never holds more than
      // max_bytes plus one 8192-byte read.
      if (peer->data.size() > peer->limits.max_bytes) break;  // too long: dropped unread
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // A peer that closes without sending anything skips this branch and is dropped with no handler
    // call and no acknowledgement.
    if (n == 0 && !peer->data.empty()) {
      peer->io_source = 0;
      auto handler = peer->handler;
      try {
        (*handler)(decode(peer->data));
      } catch (...) {
        // the launch is answered all the same; the handler logs its own failures
      }
      (void)::send(fd, "\x01", 1, MSG_NOSIGNAL);
      drop(peer);
      return G_SOURCE_REMOVE;
    }
    break;  // error
  }
  peer->io_source = 0;
  drop(peer);
  return G_SOURCE_REMOVE;
}

struct Listener {
  int fd;
  std::shared_ptr<std::function<void(HandOver)>> handler;
  Limits limits;
};

gboolean on_acceptable(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  for (;;) {
    int peer_fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer_fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return G_SOURCE_CONTINUE;  // EAGAIN, or a transient failure (EMFILE...)
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(peer_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(peer_fd);  // another user's process: nothing is read, nothing runs
      continue;
    }
    auto* peer = new Peer();
    peer->fd = peer_fd;
    peer->handler = listener->handler;
    peer->limits = listener->limits;
    peer->io_source = g_unix_fd_add(peer_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    on_peer_readable, peer);
    // Set once for the whole message: arriving bytes do not extend it, so a slow trickle is cut
    // too.
    peer->timer_source = g_timeout_add(static_cast<guint>(listener->limits.read_timeout.count()),
                                       on_peer_timeout, peer);
  }
}

}  // namespace

Names names(const std::filesystem::path& dir, std::string_view app_id) {
  std::string base(app_id);
  return Names{dir / (base + "-si.lock"), dir / (base + "-si.sock")};
}

std::string encode(const std::string& cwd, const std::vector<std::string>& args, std::size_t max_bytes) {
  std::string out = cwd.substr(0, max_bytes);
  for (const auto& a : args) {
    // The 1 counts the bar. With max_bytes 10 and cwd "/a", "bcd" brings the length to 6; "efghi"
    // would make it 12, which ends the loop even if a shorter argument follows.
    if (out.size() + 1 + a.size() > max_bytes) break;
    out += '|';
    out += a;
  }
  return out;
}

HandOver decode(std::string_view bytes) {
  const std::string valid = text::to_valid_utf8(bytes);
  HandOver out;
  std::size_t start = 0;
  bool first = true;
  // Empty pieces are kept: "/a||b" gives cwd "/a" and the arguments "" and "b".
  for (;;) {
    std::size_t bar = valid.find('|', start);
    std::string piece = valid.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.cwd = std::move(piece);
      first = false;
    } else {
      out.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

Claim claim(const Names& n, std::string_view message, std::chrono::milliseconds ack_wait) noexcept {
  Claim c;
  try {
    int fd = ::open(n.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return c;
    // The lock lasts while lock_fd is open and the kernel frees it when the process ends, so a
    // leftover file blocks nobody. First can come with listen_fd -1 when the socket could not be
    // set up.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      c.outcome = Outcome::First;
      c.lock_fd = fd;
      c.listen_fd = listen_on(n.socket);
      return c;
    }
    ::close(fd);
    c.outcome = send_message(n.socket, message, ack_wait);
  } catch (...) {
    c.outcome = Outcome::Separate;
  }
  return c;
}

unsigned watch(int listen_fd, std::function<void(HandOver)> handler, Limits limits) {
  if (listen_fd < 0) return 0;
  // The source owns the Listener and deletes it when removed. Peers share the handler, so one
  // still open by then can finish.
  auto* listener = new Listener{listen_fd, std::make_shared<std::function<void(HandOver)>>(std::move(handler)),
                                limits};
  return g_unix_fd_add_full(G_PRIORITY_DEFAULT, listen_fd, G_IO_IN, on_acceptable, listener,
                            [](gpointer p) { delete static_cast<Listener*>(p); });
}

}  // namespace skarvel::shell::single_instance
