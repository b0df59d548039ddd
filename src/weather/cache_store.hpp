// The disk store of weather archives: the cache folder, a key's two files (data ".bin" and
// block index ".idx"), reading and writing byte ranges, publishing an index. Every function
// here blocks on file I/O: callers run them on the blocking pool (or inline for small reads).
#pragma once
#include "weather/cache_index.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {
class AppContext;
}

namespace skarvel::weather {

namespace stdfs = std::filesystem;

/// The cache folder once set up, or nothing (before set-up, or after a failed one). Set at
/// most once per process; read without a lock.
[[nodiscard]] std::optional<stdfs::path> weather_cache_dir() noexcept;

/// Creates `dir` with its missing parents and stores it as the cache folder (a folder already
/// stored stays). Answers "création du cache météo impossible: {}" on failure.
[[nodiscard]] std::optional<std::string> init_weather_cache_dir_at(const stdfs::path& dir);

/// The set-up step: "weather-cache" under the application data folder.
[[nodiscard]] std::optional<std::string> init_weather_cache_dir(AppContext& ctx);

struct WeatherCachePaths {
  stdfs::path bin;  // data file, sized to the archive
  stdfs::path idx;  // block index
};

/// The files of a cleaned key under the cache folder. Throws WeatherError: cache_unset when
/// `dir` is nothing, invalid_archive_path when the key names no file in a folder.
[[nodiscard]] WeatherCachePaths weather_cache_paths(const std::optional<stdfs::path>& dir,
                                                    std::string_view key);

/// The index whose data file exists with exactly `total` bytes, or nothing (no error: an
/// absent, unreadable or malformed index, one of an archive above kMaxArchiveBytes, a missing
/// or mis-sized data file).
[[nodiscard]] std::optional<WeatherCacheIndex> load_weather_index(const WeatherCachePaths& paths);

/// Bytes first..last (inclusive) of the data file. Throws WeatherError (read, seek).
[[nodiscard]] std::string read_cached_range(const WeatherCachePaths& paths, std::uint64_t first,
                                            std::uint64_t last);

/// Writes `bytes` at `offset` into the existing data file (clipped to the archive's size),
/// flushes them to disk, then marks the blocks they cover whole in `index` (memory only).
/// Throws WeatherError (open_write, seek, write, flush); the index is then unchanged.
void write_cached_range(const WeatherCachePaths& paths, WeatherCacheIndex& index, std::uint64_t offset,
                        std::string_view bytes);

/// Writes the index through "<idx>.part" and renames it over the index file. Throws
/// WeatherError (index_write, index_publish); the old index file then stays.
void publish_weather_index(const WeatherCachePaths& paths, const WeatherCacheIndex& index);

/// A new archive's data file: folders created, the file created when absent (content kept)
/// and sized to `total`. An index file left from an earlier archive is removed first, so that
/// no reader pairs it with the new file. Throws WeatherError (create_dir, open_write, resize).
void create_data_file(const WeatherCachePaths& paths, std::uint64_t total);

/// Removes the index file, then the data file; failures ignored. noexcept.
void remove_archive_files(const WeatherCachePaths& paths) noexcept;

/// Closes the files that cache hits keep open, so that the space of removed archives is given
/// back. Called after every removal. noexcept.
void forget_open_archives() noexcept;

/// A range read while no lock is held, checked against the index on both sides of the read.
struct CheckedRead {
  std::string bytes;
  std::uint64_t first = 0, last = 0, total = 0;
};
enum class CheckedReadFault {
  none,
  absent,    // no usable index, a start past the end, or a block of the range missing
  changed,   // the index or the data file changed during the read
  io,        // the data file could not be read (detail in `error`)
};
struct CheckedReadResult {
  std::optional<CheckedRead> read;
  CheckedReadFault fault = CheckedReadFault::none;
  std::string error;  // French text for `io` and `changed`
};
/// Bytes start..min(end, total - 1) read from the data file only when the index file marks
/// every block of them present and is still the same file after the read. The parsed index
/// and both files stay open between calls (at most 64 archives), checked against the files at
/// their paths on every call. noexcept (allocation aside).
[[nodiscard]] CheckedReadResult read_present_range(const WeatherCachePaths& paths, std::uint64_t start,
                                                   std::optional<std::uint64_t> end);

}  // namespace skarvel::weather
