// The local server's route "/weather-cache/*key": byte ranges of weather archives from the
// disk cache, missing blocks fetched first.
#pragma once
#include "server/http.hpp"
#include "server/router.hpp"
#include "weather/routes/context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace skarvel::weather {

struct RangeRequest {
  bool seen = false;  // a Range header was present, whatever its value
  struct Span {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;  // inclusive, never below start
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::optional<Span> range;  // the usable range, or nothing
};

/// The strict reading of one Range header: "bytes=a-b" or "bytes=a-" (lower case, blanks
/// around the numbers, an optional "+"); anything else is no usable range. Pure.
[[nodiscard]] RangeRequest parse_range_header(const server::Headers& headers);

/// 206 (range seen, with Content-Range "bytes first-last/total") or 200, with the CORS and
/// range headers of the route and the bytes as body. Pure.
[[nodiscard]] server::Response weather_range_response(std::string body, std::uint64_t first, std::uint64_t last,
                                                      std::uint64_t total, bool range_seen);

/// The handler: the route key as decoded by the router, the request's headers.
[[nodiscard]] boost::asio::awaitable<server::Response> serve_weather_cache(const WeatherCacheContext& ctx,
                                                                           std::string key,
                                                                           const server::Headers& headers);

/// Adds "/weather-cache/*key" (GET, OPTIONS): row 9 of the route table.
void add_weather_cache_route(server::Router& router, const WeatherCacheContext& ctx);

}  // namespace skarvel::weather
