/*
 * Reads the program path and arguments from /proc once, keeps them, and uses them to replace the
 * process with a fresh run of the same program. The first call to launch should come early,
 * because the text of /proc/self/exe changes if the file is later moved or deleted. A restart
 * flushes stdio and marks descriptors before execv, since a successful exec discards buffered text
 * and runs no destructors.
 */
#include "shell/process.hpp"

#include "core/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace skarvel::shell {

namespace {

std::string read_exe_path() {
  std::string buf(4096, '\0');
  // readlink adds no terminator, so the returned length sets the size. A failure gives an empty
  // path, which restart_process refuses.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string read_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> split_cmdline(std::string_view block) noexcept {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\0', start);
    // A last piece without a NUL still counts, and empty arguments are kept: "a", NUL, NUL, "b",
    // NUL gives "a", "" and "b", with nothing after the final NUL.
    if (end == std::string_view::npos) end = block.size();
    out.emplace_back(block.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const Launch& launch() {
  static const Launch l = [] {
    Launch v;
    v.exe = read_exe_path();
    v.argv = split_cmdline(read_cmdline());
    return v;
  }();
  return l;
}

void mark_descriptors_cloexec() noexcept {
  // Where the kernel lacks this call or its flag it fails, and the folder listing below takes
  // over.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int self = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", the standard streams, and the listing's own descriptor, which closedir
    // closes.
    if (end == e->d_name || *end != '\0' || fd < 3 || fd == self) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

void restart_process() noexcept {
  const Launch& l = launch();
  if (l.exe.empty()) {
    log_err("[shell] redémarrage impossible: chemin du programme inconnu");
    return;
  }
  std::vector<std::string> args = l.argv.empty() ? std::vector<std::string>{l.exe} : l.argv;
  // These pointers lead into the strings of args, which must stay unchanged until execv.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  mark_descriptors_cloexec();
  ::execv(l.exe.c_str(), argv.data());
  // Reached only when execv failed: the process goes on, with its descriptors still marked
  // close-on-exec.
  log_err(std::string("[shell] redémarrage impossible: ") + std::strerror(errno));
}

}  // namespace skarvel::shell
