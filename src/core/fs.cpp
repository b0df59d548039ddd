#include "core/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace skarvel::fs {

namespace {
std::system_error sys_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

stdfs::path temp_beside(const stdfs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(rng() % 1000000000) + ".tmp");
}

void write_temp(const stdfs::path& tmp, std::string_view data) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw sys_error(tmp.string());
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = sys_error(tmp.string());
      ::close(fd);
      ::unlink(tmp.c_str());
      throw err;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto err = sys_error(tmp.string());
    ::unlink(tmp.c_str());
    throw err;
  }
}
}  // namespace

void write_file_atomic(const stdfs::path& target, std::string_view data) {
  auto tmp = temp_beside(target);
  write_temp(tmp, data);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto err = sys_error(target.string());
    ::unlink(tmp.c_str());
    throw err;
  }
}

void replace_file_keep_previous(const stdfs::path& target, std::string_view data) {
  auto tmp = temp_beside(target);
  write_temp(tmp, data);
  auto previous = target.parent_path() / ("." + target.filename().string() + ".previous");
  bool had_target = ::access(target.c_str(), F_OK) == 0;
  if (had_target && ::rename(target.c_str(), previous.c_str()) != 0) {
    auto err = sys_error(target.string());
    ::unlink(tmp.c_str());
    throw err;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto err = sys_error(target.string());
    if (had_target) ::rename(previous.c_str(), target.c_str());
    ::unlink(tmp.c_str());
    throw err;
  }
  if (had_target) ::unlink(previous.c_str());
}

std::string read_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw sys_error(path.string());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = sys_error(path.string());
      ::close(fd);
      throw err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_plain_file_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return true;
}

void create_private_dirs(const stdfs::path& dir) {
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sys_error(dir.string());
}

}  // namespace skarvel::fs
