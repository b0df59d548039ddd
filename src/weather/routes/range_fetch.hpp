// Filling the cache from the weather distribution with HTTP Range requests.
#pragma once
#include "weather/cache_index.hpp"
#include "weather/routes/context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skarvel::weather {

struct WeatherRangeFetch {
  std::string body;
  std::string tag;          // revision tag: a strong ETag whole, else empty
  std::uint64_t total = 0;  // archive size (Content-Range total, else the body's length)
};

/// The revision tag of an ETag value: the value whole when it is printable ASCII (and tabs)
/// and not weak ("W/"), else empty. noexcept.
[[nodiscard]] std::string revision_tag(const std::optional<std::string>& etag);

struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};
/// "bytes first-last/total" (each part trimmed, optional "+"); nothing for any other form.
[[nodiscard]] std::optional<ContentRange> parse_content_range(const std::optional<std::string>& value);

/// How a fetch asks: bytes start..start+length-1, bytes start- (open), or the whole object.
struct FetchSpan {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> length;  // none: no Range header unless `open`
  bool open = false;                    // "bytes=start-"
};

/// One GET of an archive. Throws WeatherError: invalid_object_key, empty_range, unreachable,
/// inaccessible, http_status, body_read, incoherent_range, archive_too_large.
[[nodiscard]] boost::asio::awaitable<WeatherRangeFetch> fetch_weather_range(const WeatherCacheContext& ctx,
                                                                            std::string key, FetchSpan span);

/// Makes every block of start..end (or to the archive's end) present on disk, under the key's
/// lock, and answers the index afterwards. `key` passed validate_archive_key. Throws
/// WeatherError (fetch, store and range failures; revision_changed after removing the files).
[[nodiscard]] boost::asio::awaitable<WeatherCacheIndex> ensure_weather_range(const WeatherCacheContext& ctx,
                                                                             std::string key, std::uint64_t start,
                                                                             std::optional<std::uint64_t> end);

}  // namespace skarvel::weather
