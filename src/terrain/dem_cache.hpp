// The DEM tile cache: decoded relief tiles of the data folder's `terrain` folder, shared by
// reference between the cache (128 MiB, least recently used out) and the renders.
#pragma once
#include "terrain/byte_budget_lru.hpp"
#include "terrain/relief_format.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace skarvel::terrain {

/// South-west corner of a 1° cell, in whole degrees.
struct CellKey {
  std::int32_t lat = 0, lon = 0;
  friend bool operator==(const CellKey&, const CellKey&) = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(std::uint64_t(std::uint32_t(k.lat)) << 32 | std::uint32_t(k.lon));
  }
};

inline constexpr std::uint64_t kDemCacheBudget = 128ull * 1024 * 1024;

/// 2 bytes per sample plus 72 bytes of bookkeeping.
[[nodiscard]] inline std::uint64_t dem_tile_cost(const DemTile& t) noexcept { return 2 * t.samples.size() + 72; }

class DemTileCache {
 public:
  /// `data_dir` gives the data folder, or nothing before set-up.
  explicit DemTileCache(std::function<std::optional<std::filesystem::path>()> data_dir,
                        std::uint64_t budget = kDemCacheBudget);

  /// The path of the cell's tile file, or "dossier DATA OACI non initialisé". No disk access.
  [[nodiscard]] std::variant<std::filesystem::path, std::string> dem_tile_path(CellKey cell) const;

  /// The cell's tile from the cache, else read and decoded from disk (lock released
  /// meanwhile) and stored; the first stored copy wins. Null when the cell has no usable
  /// tile (nothing is remembered then). Never throws (std::bad_alloc aside).
  [[nodiscard]] std::shared_ptr<const DemTile> load(CellKey cell);

  void clear();
  [[nodiscard]] std::uint64_t used() const;
  [[nodiscard]] std::size_t size() const;
  /// Files read so far (tests).
  [[nodiscard]] std::uint64_t disk_reads() const noexcept { return disk_reads_.load(); }

 private:
  std::function<std::optional<std::filesystem::path>()> data_dir_;
  mutable std::mutex mutex_;
  ByteBudgetLru<CellKey, DemTile, CellKeyHash> lru_;
  std::atomic<std::uint64_t> disk_reads_{0};
};

/// The process-wide cache over the data folder cell, built once.
[[nodiscard]] DemTileCache& dem_tile_cache();

}  // namespace skarvel::terrain
