// The weather commands: cache status, coverage, warm, retain, clear; JSON objects; NOAA reports.
#pragma once
#include "weather/routes/context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skarvel {
class CommandTable;
}

namespace skarvel::weather {

struct WeatherCacheSettings {
  bool available = false;
  std::string base_url;
  std::uint64_t block_size = kBlockSize;
  std::string proxy_url;
};

struct WeatherArchiveCoverage {
  std::string key;
  bool ready = false;
  std::uint64_t cached_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const WeatherArchiveCoverage&, const WeatherArchiveCoverage&) = default;
};

/// The answer of weather_cache_status. Looks at nothing on disk.
[[nodiscard]] WeatherCacheSettings weather_cache_settings(const WeatherCacheContext& ctx);
/// {"available","baseUrl","blockSize","proxyUrl"} in that order.
[[nodiscard]] std::string settings_json(const WeatherCacheSettings& s);

/// Per valid key (refused ones left out, duplicates repeated): what the index on disk holds.
[[nodiscard]] boost::asio::awaitable<std::vector<WeatherArchiveCoverage>> weather_cache_coverage(
    const WeatherCacheContext& ctx, std::vector<std::string> keys);
/// [{"key","ready","cachedBytes","totalBytes"}, ...] in that order.
[[nodiscard]] std::string coverage_json(const std::vector<WeatherArchiveCoverage>& items);

/// Fills bytes 0..n-1 of each valid key in turn (n = `bytes`, 65,536 when not given, at least
/// 1); answers how many succeeded. Never throws a fill failure.
[[nodiscard]] boost::asio::awaitable<std::uint64_t> warm_weather_archives(const WeatherCacheContext& ctx,
                                                                          std::vector<std::string> keys,
                                                                          std::optional<std::uint64_t> bytes);

/// Deletes everything outside the retained prefix; answers the bytes freed. Throws
/// WeatherError (cache_unset, invalid_prefix, prune_failed).
[[nodiscard]] boost::asio::awaitable<std::uint64_t> weather_cache_retain(const WeatherCacheContext& ctx,
                                                                         std::string prefix);

/// Empties the cache folder. Throws WeatherError (cache_unset, clear_failed).
[[nodiscard]] boost::asio::awaitable<void> weather_cache_clear(const WeatherCacheContext& ctx);

/// Registers the cache commands, weather_fetch_json and noaa_metar_taf, each on the program's
/// context for the app's endpoints.
void register_weather_commands(CommandTable& table);

}  // namespace skarvel::weather
