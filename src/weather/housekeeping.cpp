/*
 * Keeps the on-disk weather cache within bounds by walking its folder tree and deleting files.
 * Eviction measures the archives and unlinks them from the oldest data file on, while pruning
 * walks the same tree but chooses by relative path alone. No state lives here. Evicting, pruning
 * and clearing each drop the descriptors held by the cache store once they have deleted, because
 * an unlinked file keeps its disk space until its last descriptor closes.
 */
#include "weather/housekeeping.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"
#include "weather/archive_key.hpp"
#include "weather/cache_index.hpp"
#include "weather/cache_store.hpp"
#include "weather/weather_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace skarvel::weather {
namespace {

namespace stdfs = std::filesystem;

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<stdfs::path> list(const stdfs::path& folder) {
  // Collected in full before returning, so callers can delete entries without disturbing a live
  // iterator. An error midway ends the loop and keeps the entries read so far.
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
  }
  return out;
}

std::optional<std::string> read_whole(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool older(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

std::uint64_t sum_cached(const stdfs::path& folder) {
  std::vector<WeatherCacheEntry> entries;
  scan_weather_cache_entries(folder, entries);
  std::uint64_t sum = 0;
  for (const auto& e : entries) sum += e.cached_bytes;
  return sum;
}

}  // namespace

void scan_weather_cache_entries(const stdfs::path& folder, std::vector<WeatherCacheEntry>& out) {
  for (const auto& path : list(folder)) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is never entered and cannot make the
    // recursion loop.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      scan_weather_cache_entries(path, out);
      continue;
    }
    if (path.extension() != ".bin") continue;
    WeatherCacheEntry e;
    e.path = path;
    e.modified = st.st_mtim;
    e.cached_bytes = static_cast<std::uint64_t>(st.st_size);
    auto idx = path;
    idx.replace_extension(".idx");
    // create_data_file sizes the data file to the whole archive at once, so its length can
    // overstate what was fetched; the index tells how much is really held.
    if (auto bytes = read_whole(idx))
      if (auto index = read_weather_index(*bytes)) e.cached_bytes = cached_bytes(*index);
    out.push_back(std::move(e));
  }
}

void evict_weather_cache(const stdfs::path& cache_dir, std::uint64_t budget) noexcept {
  try {
    std::vector<WeatherCacheEntry> entries;
    scan_weather_cache_entries(cache_dir, entries);
    std::uint64_t sum = 0;
    for (const auto& e : entries) sum += e.cached_bytes;
    if (sum <= budget) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WeatherCacheEntry& a, const WeatherCacheEntry& b) { return older(a.modified, b.modified); });
    // Stopping below the budget leaves room before the next run must delete again: a budget of
    // 1000 gives a target of 800, so 1100 held bytes shrink to 800 or less.
    const std::uint64_t target = eviction_target(budget);
    for (const auto& e : entries) {
      if (sum <= target) break;
      auto idx = e.path;
      idx.replace_extension(".idx");
      ::unlink(idx.c_str());
      // The sum drops only when the unlink succeeds, so a file that stays makes the loop go on to
      // the next oldest.
      if (::unlink(e.path.c_str()) == 0) sum -= std::min(sum, e.cached_bytes);
    }
    forget_open_archives();
  } catch (...) {
    // Eviction is best effort: an archive left behind is evicted by a later run.
  }
}

void prune_weather_cache(const stdfs::path& cache_dir, const stdfs::path& folder, std::string_view prefix,
                         std::uint64_t& freed) {
  for (const auto& path : list(folder)) {
    std::string rel = path.lexically_relative(cache_dir).generic_string();
    if (!text::valid_utf8(rel)) continue;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(path.c_str()) == 0) freed += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    // The prefix lies deeper than this folder, so only part of it may go. With prefix "a/b/", the
    // folders "a" and "a/b" are entered, "a/b/x" is kept by the test above and "c" is removed
    // whole.
    if (prefix.starts_with(rel + "/")) {
      prune_weather_cache(cache_dir, path, prefix, freed);
      continue;
    }
    // Measured first, since nothing is left to measure after remove_all.
    const std::uint64_t held = sum_cached(path);
    std::error_code ec;
    stdfs::remove_all(path, ec);
    if (!ec) freed += held;
  }
  forget_open_archives();
}

std::string clean_retained_prefix(std::string_view raw) {
  auto p = trim_unicode_space(raw);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // An empty prefix would match every path, so pruning with it would remove nothing.
  if (p.empty() || p.find("..") != std::string_view::npos || p.find('\0') != std::string_view::npos)
    throw WeatherError(WeatherErrc::invalid_prefix);
  return std::string(p);
}

void clear_weather_cache(const stdfs::path& cache_dir) noexcept {
  std::error_code ec;
  stdfs::remove_all(cache_dir, ec);
  forget_open_archives();
  try {
    fs::create_private_dirs(cache_dir);
  } catch (...) {
    // Not reported: the next first fetch creates what it needs.
  }
}

}  // namespace skarvel::weather
