// Timestamps of the layer metadata and status: RFC 3339 UTC, whole seconds, "Z".
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::geojson_data {

/// "2026-03-19T08:05:00Z" (instants are kept in whole seconds: any file date fits).
[[nodiscard]] std::string format_timestamp(std::chrono::sys_seconds t);

/// The current time in that form.
[[nodiscard]] std::string now_rfc3339();

/// Reads an RFC 3339 date-time ("T" or "t", optional fraction, "Z", "z" or a numeric offset),
/// or nothing. Fractions are dropped after the offset is applied. noexcept.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) noexcept;

}  // namespace skarvel::geojson_data
