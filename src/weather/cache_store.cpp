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
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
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
  forget_open_archives();
}

namespace {

// What tells one file from another at a path: a replaced index or data file has another inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  static FileId of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
  bool same_file(const FileId& o) const noexcept { return dev == o.dev && ino == o.ino && size == o.size; }
  bool same_content(const FileId& o) const noexcept {
    return same_file(o) && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// An archive's index as parsed, with both files held open: while the index file is held its
// inode cannot be reused, so an index file at the path with the same identity is this very
// file, whose content never changes (indexes are replaced by a rename, never rewritten).
struct OpenArchive {
  Fd idx_fd{-1}, bin_fd{-1};
  FileId idx_id, bin_id;
  WeatherCacheIndex index;
};

constexpr std::size_t kMaxOpenArchives = 64;
std::shared_mutex g_open_mutex;  // hits only read the map: they never wait on one another
std::unordered_map<std::string, std::shared_ptr<const OpenArchive>> g_open;

std::shared_ptr<const OpenArchive> open_archive(const WeatherCachePaths& paths, const FileId& idx_seen,
                                                const FileId& bin_seen) {
  auto a = std::make_shared<OpenArchive>();
  a->idx_fd.fd = ::open(paths.idx.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (a->idx_fd.fd < 0 || ::fstat(a->idx_fd.fd, &st) != 0) return nullptr;
  a->idx_id = FileId::of(st);
  if (!a->idx_id.same_content(idx_seen) || st.st_size > (1 << 24)) return nullptr;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  if (pread_exact(a->idx_fd.fd, bytes.data(), bytes.size(), 0) != 0) return nullptr;
  auto index = read_weather_index(bytes);
  if (!index || index->total > kMaxArchiveBytes) return nullptr;
  a->index = std::move(*index);
  a->bin_fd.fd = ::open(paths.bin.c_str(), O_RDONLY | O_CLOEXEC);
  if (a->bin_fd.fd < 0 || ::fstat(a->bin_fd.fd, &st) != 0) return nullptr;
  a->bin_id = FileId::of(st);
  if (!a->bin_id.same_file(bin_seen) || static_cast<std::uint64_t>(st.st_size) != a->index.total) return nullptr;
  std::shared_ptr<const OpenArchive> shared = std::move(a);
  std::lock_guard lock(g_open_mutex);
  if (g_open.size() >= kMaxOpenArchives) g_open.clear();
  g_open[paths.idx.native()] = shared;
  return shared;
}

// The archive held for this index file, opened (with its data file) when not held yet.
std::shared_ptr<const OpenArchive> held_archive(const WeatherCachePaths& paths, const FileId& idx_seen) {
  {
    std::shared_lock lock(g_open_mutex);
    auto it = g_open.find(paths.idx.native());
    if (it != g_open.end() && it->second->idx_id.same_content(idx_seen)) return it->second;
  }
  struct stat bin_st {};
  if (::stat(paths.bin.c_str(), &bin_st) != 0) return nullptr;
  return open_archive(paths, idx_seen, FileId::of(bin_st));
}

}  // namespace

void forget_open_archives() noexcept {
  std::unordered_map<std::string, std::shared_ptr<const OpenArchive>> dropped;
  std::lock_guard lock(g_open_mutex);
  dropped.swap(g_open);
}

CheckedReadResult read_present_range(const WeatherCachePaths& paths, std::uint64_t start,
                                     std::optional<std::uint64_t> end) {
  CheckedReadResult out;
  auto fault = [&](CheckedReadFault f, std::string error = {}) {
    out.fault = f;
    out.error = std::move(error);
    return std::move(out);
  };
  // The index file decides: every removal of a data file removes its index file first, and a
  // data file is never made again while an index file of its former archive is in place
  // (create_data_file removes it), so the data file held with this index file is its own.
  struct stat idx_st {};
  if (::stat(paths.idx.c_str(), &idx_st) != 0) return fault(CheckedReadFault::absent);
  const FileId idx_seen = FileId::of(idx_st);
  auto archive = held_archive(paths, idx_seen);
  if (!archive) return fault(CheckedReadFault::absent);
  const WeatherCacheIndex& index = archive->index;
  // The index counts only with a data file of exactly `total` bytes, on every hit: one cut or
  // grown while held would serve short reads or bytes the index does not mark.
  struct stat bin_st {};
  if (::fstat(archive->bin_fd.fd, &bin_st) != 0 || static_cast<std::uint64_t>(bin_st.st_size) != index.total)
    return fault(CheckedReadFault::absent);
  if (start >= index.total) return fault(CheckedReadFault::absent);
  const std::uint64_t last = last_byte(index.total, end);
  if (!range_present(index, start, last)) return fault(CheckedReadFault::absent);

  CheckedRead read;
  read.first = start;
  read.last = last;
  read.total = index.total;
  read.bytes.resize(static_cast<std::size_t>(last - start + 1));
  if (int err = pread_exact(archive->bin_fd.fd, read.bytes.data(), read.bytes.size(), start))
    return fault(CheckedReadFault::io, weather_error_text(WeatherErrc::read, os_text(err)));

  // The same index file still in place after the read: no removal, re-creation or revision
  // change of the archive happened meanwhile, so the bytes read are the ones it marks.
  struct stat again {};
  if (::stat(paths.idx.c_str(), &again) != 0 || !FileId::of(again).same_content(idx_seen))
    return fault(CheckedReadFault::changed,
                 weather_error_text(WeatherErrc::read, "archive modifiée pendant la lecture"));
  out.read = std::move(read);
  return out;
}

}  // namespace skarvel::weather
