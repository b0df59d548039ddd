// Bounds on the weather cache folder: eviction of the least recently written archives,
// retention of one published revision, clearing. Blocking: run on the blocking pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

namespace skarvel::weather {

struct WeatherCacheEntry {
  std::filesystem::path path;   // the data file
  std::uint64_t cached_bytes = 0;
  struct timespec modified {};  // last write of the data file, as listed
};

/// Appends the archives (".bin" files) under `folder`, depth first in listing order. A folder
/// that cannot be listed adds nothing; a symbolic link counts as a file. Cached bytes come
/// from the index beside each data file, or the data file's listed size without a valid one.
void scan_weather_cache_entries(const std::filesystem::path& folder, std::vector<WeatherCacheEntry>& out);

/// (budget / 10) * 8: what eviction goes down to.
[[nodiscard]] constexpr std::uint64_t eviction_target(std::uint64_t budget) noexcept { return budget / 10 * 8; }

/// When the archives hold more than `budget` bytes, removes the oldest written ones (index,
/// then data file) until at most the target remains. Failures are ignored. noexcept.
void evict_weather_cache(const std::filesystem::path& cache_dir, std::uint64_t budget) noexcept;

/// Removes everything under `folder` whose path relative to `cache_dir` does not begin with
/// `prefix`, adding the bytes freed to `freed`. Failures to remove are ignored.
void prune_weather_cache(const std::filesystem::path& cache_dir, const std::filesystem::path& folder,
                         std::string_view prefix, std::uint64_t& freed);

/// The retained prefix cleaned (trimmed, leading "/" dropped). Throws
/// WeatherError(invalid_prefix) when empty or holding ".." or NUL.
[[nodiscard]] std::string clean_retained_prefix(std::string_view raw);

/// Removes the cache folder with its content and creates it again; failures ignored. noexcept.
void clear_weather_cache(const std::filesystem::path& cache_dir) noexcept;

}  // namespace skarvel::weather
