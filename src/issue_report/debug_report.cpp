/*
 * Writes a diagnostic text into a private folder under a given temporary directory. The name is
 * trimmed and checked and the size tested before the file system is touched; then the folder is
 * opened and verified, an old file removed and a new one created. File operations inside the
 * folder go through its descriptor rather than its path, so they stay in the directory that was
 * verified even if the path is later changed.
 */
#include "issue_report/debug_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace skarvel::issue_report {

namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr const char* kUnexpectedText = "Destination de rapport inattendue";

// Takes the error number as a parameter because a cleanup call such as close may overwrite errno
// before the throw.
[[noreturn]] void system_failure(int err) { throw std::runtime_error(std::generic_category().message(err)); }

// Matches the UTF-8 bytes of a white-space character starting at i, which must be inside the
// string, and sets len to its byte count.
bool is_unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return true;
  // Reads past the end give 0, so a sequence cut short at the end matches nothing.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return len = 2, true;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return len = 3, true;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return len = 3, true;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return len = 3, true;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
  return false;
}

std::string trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space_at(s, 0, len)) s.remove_prefix(len);
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      // Tries starts 1 to 3 bytes before the end; the length must reach exactly to the end. In "x
      // y" the space found at 2 bytes back has length 1, so the y stays. The bytes C2 A0 match at
      // 2 back and are removed together.
      if (is_unicode_space_at(s, s.size() - back, len) && len == back) {
        s.remove_suffix(back);
        again = true;
        break;
      }
    }
  }
  return std::string(s);
}

// The report folder, opened without following a link: ours, a directory, mode 0700.
int open_report_folder(const std::filesystem::path& temp_dir) {
  std::error_code ec;
  std::filesystem::create_directories(temp_dir, ec);
  if (ec) throw std::runtime_error(ec.message());
  const std::filesystem::path folder = temp_dir / kDebugFolder;
  // An existing entry is accepted for now; the open and the fstat below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) system_failure(errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw std::runtime_error("Dossier de rapports refusé: " + folder.string());
    system_failure(errno);
  }
  struct stat st {};
  // Examines the opened descriptor, not the path, so the result holds for the very directory used
  // later.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    throw std::runtime_error("Dossier de rapports refusé: " + folder.string());
  }
  // An existing folder may have other permissions, for example 0755, and is brought to 0700. The
  // mask also covers the set-id and sticky bits.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int err = errno;
    ::close(fd);
    system_failure(err);
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

}  // namespace

std::optional<std::string> check_report_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return std::string("Nom de rapport invalide: longueur hors limites");
  // The slash is outside the accepted characters, so an accepted name is always a single path
  // component.
  bool bad = name.front() == '.' || name.find("..") != std::string_view::npos;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) bad = true;
  }
  if (bad) return "Nom de rapport invalide: " + std::string(name);
  const std::size_t dot = name.rfind('.');
  // Only the part after the last dot counts, without regard to ASCII case: "trace.LOG" passes,
  // "log.gz" does not, and a name with no dot has an empty extension and is refused.
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "log" && ext != "txt" && ext != "json") return "Extension de rapport non autorisée: " + std::string(name);
  return std::nullopt;
}

std::string write_debug_report(const std::filesystem::path& temp_dir, std::string_view raw_name,
                               std::string_view content) {
  const std::string name = trim_unicode(raw_name);
  if (auto refused = check_report_name(name)) throw std::runtime_error(*refused);
  if (content.size() > kMaxReportBytes)
    throw std::runtime_error("Rapport trop volumineux: " + std::to_string(content.size()) + " octets (maximum " +
                             std::to_string(kMaxReportBytes) + ")");
  const int dir = open_report_folder(temp_dir);
  // Closes its descriptor on every exit, including the throws below.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_dir{dir};

  struct stat st {};
  // Looks at the entry itself instead of a link's target. If the call fails, for instance because
  // the name is free, the open below gives the verdict.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) throw std::runtime_error(kUnexpectedText);
    if (S_ISREG(st.st_mode) && ::unlinkat(dir, name.c_str(), 0) != 0) system_failure(errno);
  }
  // O_EXCL makes the open fail if the name is still taken, be it by a pipe or socket left in place
  // above or by an entry created since the removal.
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) system_failure(errno);
  Close close_file{fd};
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take fewer bytes than asked, so the loop resumes from the count done; an
    // interrupted call is retried.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      system_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return (temp_dir / kDebugFolder / name).string();
}

}  // namespace skarvel::issue_report
