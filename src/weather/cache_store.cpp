#include "weather/cache_store.hpp"

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "weather/weather_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace skarvel::weather {
namespace {

// Written once under the mutex before readers look; read without locking afterwards.
std::mutex g_dir_mutex;
stdfs::path g_dir;
std::atomic<bool> g_dir_set{false};

std::string os_text(int err) { return std::system_category().message(err); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> slurp(const stdfs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() + 4096);  // grew since fstat
    ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// Reads exactly `length` bytes at `offset`; the errno of the failure, EIO for a short file.
int pread_exact(int fd, char* out, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint64_t last_byte(std::uint64_t total, std::optional<std::uint64_t> end) {
  return end && *end <= total - 1 ? *end : total - 1;
}

}  // namespace

std::optional<stdfs::path> weather_cache_dir() noexcept {
  if (!g_dir_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_dir;
}

std::optional<std::string> init_weather_cache_dir_at(const stdfs::path& dir) {
  try {
    fs::create_private_dirs(dir);
  } catch (const std::system_error& e) {
    return "création du cache météo impossible: " + e.code().message();
  }
  std::lock_guard lock(g_dir_mutex);
  if (!g_dir_set.load(std::memory_order_relaxed)) {
    g_dir = dir;
    g_dir_set.store(true, std::memory_order_release);
  }
  return std::nullopt;
}

std::optional<std::string> init_weather_cache_dir(AppContext&) {
  return init_weather_cache_dir_at(paths::app_data_dir() / "weather-cache");
}

WeatherCachePaths weather_cache_paths(const std::optional<stdfs::path>& dir, std::string_view key) {
  if (!dir) throw WeatherError(WeatherErrc::cache_unset);
  stdfs::path full = *dir / stdfs::path(std::string(key));
  auto name = full.filename().native();
  auto folder = full.parent_path();
  if (name.empty() || !text::valid_utf8(name) || folder.empty()) throw WeatherError(WeatherErrc::invalid_archive_path);
  return {folder / (name + ".bin"), folder / (name + ".idx")};
}

std::optional<WeatherCacheIndex> load_weather_index(const WeatherCachePaths& paths) {
  auto bytes = slurp(paths.idx);
  if (!bytes) return std::nullopt;
  auto index = read_weather_index(*bytes);
  if (!index || index->total > kMaxArchiveBytes) return std::nullopt;
  struct stat st {};
  if (::stat(paths.bin.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != index->total)
    return std::nullopt;
  return index;
}

std::string read_cached_range(const WeatherCachePaths& paths, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t length = last < first ? 1 : last - first + 1;
  Fd f(::open(paths.bin.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throw WeatherError(WeatherErrc::read, os_text(errno));
  if (::lseek(f.fd, static_cast<off_t>(first), SEEK_SET) < 0) throw WeatherError(WeatherErrc::seek, os_text(errno));
  std::string out(static_cast<std::size_t>(length), '\0');
  if (int err = pread_exact(f.fd, out.data(), out.size(), first)) throw WeatherError(WeatherErrc::read, os_text(err));
  return out;
}

void write_cached_range(const WeatherCachePaths& paths, WeatherCacheIndex& index, std::uint64_t offset,
                        std::string_view bytes) {
  // Bytes past the archive's end would grow the data file beyond its size, which voids the index.
  if (offset >= index.total) bytes = {};
  else if (bytes.size() > index.total - offset) bytes = bytes.substr(0, static_cast<std::size_t>(index.total - offset));
  Fd f(::open(paths.bin.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.fd < 0) throw WeatherError(WeatherErrc::open_write, os_text(errno));
  if (::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) throw WeatherError(WeatherErrc::seek, os_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(f.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WeatherError(WeatherErrc::write, os_text(errno));
    if (n == 0) throw WeatherError(WeatherErrc::write, os_text(EIO));
    done += static_cast<std::size_t>(n);
  }
  // On disk before any index that marks these blocks is published.
  if (!bytes.empty() && ::fdatasync(f.fd) != 0) throw WeatherError(WeatherErrc::flush, os_text(errno));
  mark_written(index, offset, bytes.size());
}

void publish_weather_index(const WeatherCachePaths& paths, const WeatherCacheIndex& index) {
  const std::string data = encode_weather_index(index);
  stdfs::path part = paths.idx;
  part += ".part";
  {
    Fd f(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (f.fd < 0) throw WeatherError(WeatherErrc::index_write, os_text(errno));
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WeatherError(WeatherErrc::index_write, os_text(n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw WeatherError(WeatherErrc::index_write, os_text(errno));
  }
  if (::rename(part.c_str(), paths.idx.c_str()) != 0) throw WeatherError(WeatherErrc::index_publish, os_text(errno));
}

void create_data_file(const WeatherCachePaths& paths, std::uint64_t total) {
  ::unlink(paths.idx.c_str());
  try {
    fs::create_private_dirs(paths.bin.parent_path());
  } catch (const std::system_error& e) {
    throw WeatherError(WeatherErrc::create_dir, e.code().message());
  }
  Fd f(::open(paths.bin.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (f.fd < 0) throw WeatherError(WeatherErrc::open_write, os_text(errno));
  if (::ftruncate(f.fd, static_cast<off_t>(total)) != 0) throw WeatherError(WeatherErrc::resize, os_text(errno));
}

void remove_archive_files(const WeatherCachePaths& paths) noexcept {
  ::unlink(paths.idx.c_str());
  ::unlink(paths.bin.c_str());
}

CheckedReadResult read_present_range(const WeatherCachePaths& paths, std::uint64_t start,
                                     std::optional<std::uint64_t> end) {
  CheckedReadResult out;
  auto fault = [&](CheckedReadFault f, std::string error = {}) {
    out.fault = f;
    out.error = std::move(error);
    return std::move(out);
  };
  // The data file first: whatever happens at its path afterwards, these are the bytes read.
  Fd f(::open(paths.bin.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fault(CheckedReadFault::absent);
  struct stat bin {};
  if (::fstat(f.fd, &bin) != 0) return fault(CheckedReadFault::absent);
  auto bytes = slurp(paths.idx);
  auto index = bytes ? read_weather_index(*bytes) : std::nullopt;
  if (!index || index->total > kMaxArchiveBytes || static_cast<std::uint64_t>(bin.st_size) != index->total ||
      start >= index->total)
    return fault(CheckedReadFault::absent);
  const std::uint64_t last = last_byte(index->total, end);
  if (!range_present(*index, start, last)) return fault(CheckedReadFault::absent);

  CheckedRead read;
  read.first = start;
  read.last = last;
  read.total = index->total;
  read.bytes.resize(static_cast<std::size_t>(last - start + 1));
  if (int err = pread_exact(f.fd, read.bytes.data(), read.bytes.size(), start))
    return fault(CheckedReadFault::io, weather_error_text(WeatherErrc::read, os_text(err)));

  // The same archive still: same revision and size, the blocks still marked, and the data
  // file read still the one at its path (not removed and made again meanwhile).
  auto again = slurp(paths.idx);
  auto after = again ? read_weather_index(*again) : std::nullopt;
  struct stat now {};
  if (!after || after->total != index->total || after->tag != index->tag ||
      !range_present(*after, start, last) || ::stat(paths.bin.c_str(), &now) != 0 ||
      now.st_dev != bin.st_dev || now.st_ino != bin.st_ino)
    return fault(CheckedReadFault::changed,
                 weather_error_text(WeatherErrc::read, "archive modifiée pendant la lecture"));
  out.read = std::move(read);
  return out;
}

}  // namespace skarvel::weather
