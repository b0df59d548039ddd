// One JSON object of the weather distribution (the manifest), fetched whole and parsed.
#pragma once
#include "weather/routes/context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

namespace skarvel::weather {

/// Largest object accepted, announced or received (exactly this many bytes pass).
inline constexpr std::uint64_t kMaxObjectBytes = 64ull * 1024 * 1024;

/// GET base/key with "Accept: application/json", no retry, nothing stored; answers the
/// parsed value whatever its kind. Throws WeatherError: invalid_object_key (nothing
/// requested), object_unreachable, object_http_status, object_too_large, object_body_read,
/// object_decoded_too_large, object_invalid_json.
[[nodiscard]] boost::asio::awaitable<boost::json::value> fetch_weather_json(const WeatherCacheContext& ctx,
                                                                            std::string key);

}  // namespace skarvel::weather
