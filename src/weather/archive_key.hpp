// Archive keys of the weather distribution: the cache's strict rules and the looser check of
// an object key. Pure functions.
#pragma once
#include <string>
#include <string_view>

namespace skarvel::weather {

/// `s` without the Unicode white space (the White_Space property) at both ends. noexcept.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view s) noexcept;

/// The cleaned archive key: trimmed, leading "/" dropped, 1 to 512 bytes, ending ".pmtiles",
/// without NUL, "\" or ":", no empty, "." or ".." segment. Throws
/// WeatherError(invalid_archive_key) quoting `raw` as received.
[[nodiscard]] std::string validate_archive_key(std::string_view raw);

/// The cleaned key of a distribution object: trimmed, leading "/" dropped, not empty, without
/// NUL, "\" or "://", no empty, "." or ".." segment. Throws WeatherError(invalid_object_key).
[[nodiscard]] std::string clean_object_key(std::string_view raw);

/// The object's address: `base`, "/" and the cleaned key, unescaped. Throws like
/// clean_object_key.
[[nodiscard]] std::string weather_object_url(std::string_view base, std::string_view key);

}  // namespace skarvel::weather
