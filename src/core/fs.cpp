/*
 * Replaces files through a temporary in the same folder, checks names and UTF-8, reads whole files
 * and creates private folders. The writing functions share write_temp, which leaves a complete,
 * flushed file or removes it and throws; a rename then gives it the target's name.
 * replace_file_keep_previous combines that step with replace_with_backup, which sets the old
 * target aside until the new one is in place. Failures of system calls become std::system_error
 * built from errno.
 */
#include "core/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace skarvel::fs {

namespace {
// Reads errno when called, so call it before any cleanup: close and unlink may overwrite the
// cause.
std::system_error sys_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

stdfs::path temp_beside(const stdfs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The same folder means the same file system in ordinary cases, which rename requires. For
  // "/d/a.json" the result looks like "/d/.a.json.4321-87.tmp"; the process number and the
  // per-thread generator keep concurrent writers apart.
  return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                 "-" + std::to_string(rng() % 1000000000) + ".tmp");
}

stdfs::path previous_of(const stdfs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".previous");
}

// Creates `tmp` (never an existing file), writes `data` whole and flushes it to disk.
void write_temp(const stdfs::path& tmp, std::string_view data, bool exclusive = true) {
  // O_EXCL makes open fail if the name exists, even as a symbolic link. Without it, a leftover
  // temporary is emptied and reused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0644);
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
    // write may accept only part of the data: after 5 of 8 bytes, the next turn sends the
    // remaining 3.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the caller renames, so that the target's name is not given to data still
  // waiting in memory.
  if (::fsync(fd) != 0) {
    auto err = sys_error(tmp.string());
    ::close(fd);
    ::unlink(tmp.c_str());
    throw err;
  }
  // close can report a late write error, so the file is not renamed unless it succeeds.
  if (::close(fd) != 0) {
    auto err = sys_error(tmp.string());
    ::unlink(tmp.c_str());
    throw err;
  }
}

bool exists_no_follow(const stdfs::path& p) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose destination is missing still counts as a
  // target to set aside.
  return ::lstat(p.c_str(), &st) == 0;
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

void write_file_atomic(const stdfs::path& target, std::string_view data, const stdfs::path& temp) {
  write_temp(temp, data, false);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto err = sys_error(target.string());
    ::unlink(temp.c_str());
    throw err;
  }
}

void replace_with_backup(const stdfs::path& source, const stdfs::path& target) {
  const auto previous = previous_of(target);
  const bool had_target = exists_no_follow(target);
  if (had_target && ::rename(target.c_str(), previous.c_str()) != 0) throw sys_error(target.string());
  if (::rename(source.c_str(), target.c_str()) != 0) {
    auto err = sys_error(target.string());
    // Puts the old file back under its name. The source stays where it was, and removing it is
    // left to the caller.
    if (had_target) ::rename(previous.c_str(), target.c_str());
    throw err;
  }
  if (had_target) ::unlink(previous.c_str());
}

void replace_file_keep_previous(const stdfs::path& target, std::string_view data) {
  auto tmp = temp_beside(target);
  write_temp(tmp, data);
  try {
    replace_with_backup(tmp, target);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned cp;
    // The lead byte gives the length and the first bits. C0 and C1 could only start overlong
    // forms, and F5 and above would pass U+10FFFF, so they fall outside the ranges.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses what the lead byte alone cannot exclude: E0 80 80 decodes to 0, below 0x800, and ED
    // A0 80 to the surrogate 0xD800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

bool is_plain_file_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  // A drive prefix ("C:name") names another folder on some systems.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  return is_valid_utf8(name);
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
    // Reads until end of file instead of asking for the size first, so a file that grows meanwhile
    // is still read to its end.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void create_private_dirs(const stdfs::path& dir) {
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return;
  // Parents come first, since mkdir creates one level. The root is its own parent, so the
  // comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  // EEXIST can mean that another thread or process created the folder after the test above; that
  // is accepted if it is a directory.
  if (errno != EEXIST) throw sys_error(dir.string());
  // Something else under that name (a plain file) is no folder.
  if (!stdfs::is_directory(dir, ec)) {
    errno = ENOTDIR;
    throw sys_error(dir.string());
  }
}

}  // namespace skarvel::fs
