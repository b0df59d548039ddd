/*
 * Runs the text helper as a child process whose standard input and output are two socket pairs.
 * One poll loop both feeds the document and drains the text, so neither side can block the other
 * when a socket buffer fills up. The loop ends at the helper's end of output, at a hard error, at
 * the size cap or at the wall-time limit. The child is then reaped, and its exit status decides
 * between text, refusal message and the generic failure. Once the helper has started, every
 * failure comes back as a result rather than an exception.
 */
#include "sia/pdf_text.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace skarvel::sia {
namespace {

constexpr const char* kUnsupported = "Lecture du PDF impossible (format non pris en charge).";

// Sole owner of one descriptor, with -1 meaning none. A move leaves -1 behind, so each descriptor
// is closed exactly once, on early throws too.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Sockets rather than pipes, because the parent relies on send() with MSG_NOSIGNAL and on
// shutdown() of one direction. Close-on-exec keeps the ends out of other programs this process
// starts; the dup2 copies made for the helper do not carry the flag.
std::pair<Fd, Fd> socket_pair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error(std::string("socketpair : ") + std::strerror(errno));
  return {Fd(sv[0]), Fd(sv[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits for the child until `deadline`, then kills it; answers its wait status.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // No status could be obtained; the caller treats a negative answer as a failed extraction.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon, and it must run or the child
      // would stay a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string default_pdf_text_helper() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "skarvel-pdftext";
  auto beside = exe.parent_path() / "skarvel-pdftext";
  auto libexec = exe.parent_path().parent_path() / "libexec" / "skarvel" / "skarvel-pdftext";
  // For a program at /opt/x/bin/app this tries /opt/x/bin first, then /opt/x/libexec/skarvel.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(libexec, ec)) return libexec.string();
  return beside.string();
}

PdfText extract_pdf_text(std::string_view pdf, const std::string& helper, const PdfTextLimits& limits) {
  auto [in_parent, in_child] = socket_pair();
  auto [out_parent, out_child] = socket_pair();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the helper inherits nothing else
  std::string memory = std::to_string(limits.memory_bytes), cpu = std::to_string(limits.cpu_seconds);
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>("--memory-bytes"), memory.data(),
                             const_cast<char*>("--cpu-seconds"), cpu.data(), nullptr};
  // The helper starts with an empty environment, so its settings come from its arguments alone.
  char* envp[] = {nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("extracteur de texte introuvable (" + helper + " : " + std::strerror(rc) + ")");
  // The parent must drop its copies of the child's ends: while one stays open, read() below would
  // not report end of file after the helper exits.
  in_child.reset();
  out_child.reset();

  const auto deadline = std::chrono::steady_clock::now() + limits.wall;
  set_nonblocking(in_parent.get());
  set_nonblocking(out_parent.get());
  std::string out;
  std::size_t written = 0;
  bool too_long = false, timed_out = false;
  // With nothing to send the loop never polls the input side, so the end of input has to be
  // signalled here.
  if (pdf.empty()) ::shutdown(in_parent.get(), SHUT_WR);
  for (;;) {
    pollfd fds[2] = {{out_parent.get(), POLLIN, 0}, {in_parent.get(), POLLOUT, 0}};
    // Once everything is written, or the input side is closed, only the output is polled; a socket
    // that stays writable would otherwise wake the loop without pause.
    const nfds_t n = in_parent.get() >= 0 && written < pdf.size() ? 2 : 1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(in_parent.get(), pdf.data() + written, pdf.size() - written, MSG_NOSIGNAL);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A real send error closes the input but keeps reading: the helper may have quit early and
      // left a refusal message to collect.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_parent.reset();  // the helper stopped reading
      else if (written == pdf.size()) ::shutdown(in_parent.get(), SHUT_WR);
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[65536];
      ssize_t r = ::read(out_parent.get(), buf, sizeof buf);
      if (r == 0) break;
      if (r < 0 && errno != EAGAIN && errno != EINTR) break;
      if (r > 0) {
        // Tested before appending, so the text never grows past the cap; a text of exactly the cap
        // is accepted.
        if (out.size() + static_cast<std::size_t>(r) > limits.max_text_bytes) {
          too_long = true;
          break;
        }
        out.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  in_parent.reset();
  out_parent.reset();
  // Killed before reaping, so that an abandoned helper does not use up the five seconds of grace
  // given to one that ended its output normally.
  if (too_long || timed_out) ::kill(pid, SIGKILL);
  const int status = reap(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5));

  if (too_long) return {false, "Lecture du PDF impossible : texte trop volumineux."};
  // A helper ended by a signal, such as one over its processor limit, did not exit by itself and
  // lands here.
  if (timed_out || status < 0 || !WIFEXITED(status)) return {false, kUnsupported};
  const int code = WEXITSTATUS(status);
  if (code == 0 && text::valid_utf8(out)) return {true, std::move(out)};
  if (code == kPdfTextRefused) {
    std::string_view why = text::trim(out, " \t\r\n");
    if (!why.empty() && text::valid_utf8(why)) return {false, "Lecture du PDF impossible : " + std::string(why)};
  }
  return {false, kUnsupported};
}

}  // namespace skarvel::sia
