/*
 * Replaces the program file with a new package: the bytes go to a private folder beside the
 * target, are flushed and read back for a hash comparison, and only then take the target's place.
 * Runtime errors reach the caller with one common prefix, after the folder, if already made, is
 * removed.
 */
#include "app_update/updater.hpp"

#include "core/crypto.hpp"
#include "core/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel::app_update {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("failed to install the update: " + what);
}

[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

// Writes the bytes to a new file and flushes them to disk.
void write_new_file(const stdfs::path& path, std::string_view data, mode_t mode) {
  // O_EXCL refuses an existing file. The file stays 0600 while it is written; fchmod sets the
  // final mode afterwards, which the umask cannot alter.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail_errno(path.string());
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, so the cause is saved and put back for the message.
      int err = errno;
      ::close(fd);
      errno = err;
      fail_errno(path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    fail_errno(path.string());
  }
  if (::close(fd) != 0) fail_errno(path.string());
}

// Flushes the folder entry, so that the rename itself can survive a power cut. A failure is
// ignored because the program is already replaced.
void sync_dir(const stdfs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void install_package(const std::string& target_text, std::string_view package) {
  const stdfs::path target(target_text);
  if (target.empty() || !target.is_absolute() || !target.has_filename()) fail("no absolute program path");
  const stdfs::path dir = target.parent_path();

  // The mode of the program being replaced (a symbolic link is replaced by its target).
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) fail(target.string() + " is not a regular file");
    // Keeps the permission bits but drops set-user and set-group: 04755 becomes 0755.
    mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  } else if (errno != ENOENT) {
    fail_errno(target.string());
  }

  // A private folder beside the target: same file system, so the final step is one rename.
  std::string templ = (dir / ".skarvel-update-XXXXXX").string();
  if (!::mkdtemp(templ.data())) fail_errno(dir.string());
  const stdfs::path staging(templ);
  try {
    const stdfs::path staged = staging / target.filename();
    write_new_file(staged, package, mode);
    if (crypto::sha256_file(staged) != crypto::sha256_hex(package)) fail("the written package differs from the verified one");
    fs::replace_with_backup(staged, target);
    sync_dir(dir);
  } catch (const std::runtime_error& e) {
    std::error_code ec;
    stdfs::remove_all(staging, ec);
    // Errors raised by fail already carry the prefix; other runtime errors from the steps above
    // get it here.
    if (std::string_view(e.what()).rfind("failed to install the update", 0) == 0) throw;
    fail(e.what());
  }
  std::error_code ec;
  stdfs::remove_all(staging, ec);
}

}  // namespace skarvel::app_update
