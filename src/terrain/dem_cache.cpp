/*
 * Serves decoded elevation tiles by cell, from memory when possible and otherwise from a file in
 * the data folder. A load looks in the cache, works out the path, reads and decodes without the
 * lock, then takes the lock again to store the result. The mutex guards the cache, whose own
 * methods do not lock, and slow disk work for one cell does not hold up hits on another.
 */
#include "terrain/dem_cache.hpp"

#include "oaci_data/data_dir.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel::terrain {
namespace {

// The whole file, or nothing on any error (a missing file included).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    bool ok = true;
    while (ok) {
      // A full buffer must grow before the next read, because a read of zero bytes would look like
      // the end of the file. Once a 100-byte file is read, the buffer grows to 65,636, the next
      // read gives 0 and the size is cut back to 100.
      if (done == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);  // the file grew
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      else if (n == 0) break;
      else done += static_cast<std::size_t>(n);
    }
    if (ok) {
      bytes.resize(done);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

DemTileCache::DemTileCache(std::function<std::optional<std::filesystem::path>()> data_dir, std::uint64_t budget)
    : data_dir_(std::move(data_dir)), lru_(budget, dem_tile_cost) {}

std::variant<std::filesystem::path, std::string> DemTileCache::dem_tile_path(CellKey cell) const {
  auto dir = data_dir_();
  if (!dir) return std::string("dossier DATA OACI non initialisé");
  return *dir / "terrain" / dem_tile_file_name(cell.lat, cell.lon);
}

std::shared_ptr<const DemTile> DemTileCache::load(CellKey cell) {
  {
    std::lock_guard lock(mutex_);
    if (auto hit = lru_.get(cell)) return hit;
  }
  auto path = dem_tile_path(cell);
  if (!std::holds_alternative<std::filesystem::path>(path)) return nullptr;
  // Counts attempts, so a missing file counts too.
  disk_reads_.fetch_add(1, std::memory_order_relaxed);
  auto bytes = read_file(std::get<std::filesystem::path>(path));
  if (!bytes) return nullptr;
  auto decoded = decode_dem_tile(*bytes);
  if (!decoded) return nullptr;
  auto tile = std::make_shared<const DemTile>(std::move(*decoded));
  std::lock_guard lock(mutex_);
  // Another thread may have stored this cell during the decoding; its tile is then returned and
  // this one dropped, so both callers share one copy.
  if (auto stored = lru_.get(cell)) return stored;
  lru_.put(cell, tile);
  return tile;
}

void DemTileCache::clear() {
  std::lock_guard lock(mutex_);
  lru_.clear();
}

std::uint64_t DemTileCache::used() const {
  std::lock_guard lock(mutex_);
  return lru_.used();
}

std::size_t DemTileCache::size() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

DemTileCache& dem_tile_cache() {
  static DemTileCache cache(oaci_data::oaci_data_dir_cell);
  return cache;
}

}  // namespace skarvel::terrain
