// RFC 3339 texts of the document tables: UTC, offset +00:00, a fraction only when needed.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::persistence {

/// "2024-05-01T10:20:30+00:00"; with ".500", ".000250" or ".000000001" style fractions of 3,
/// 6 or 9 digits when the sub-second part is a whole number of ms, µs, or neither.
[[nodiscard]] std::string rfc3339_text(std::chrono::system_clock::time_point t);

/// The text of the instant `ms` milliseconds after 1970-01-01T00:00:00Z, or nothing when it
/// falls outside the years -262143 to 262142.
[[nodiscard]] std::optional<std::string> rfc3339_from_ms_checked(std::int64_t ms);

/// Milliseconds since 1970 of an RFC 3339 date-time ("T", "t" or a space between date and time,
/// "Z" or a numeric offset), digits below the millisecond dropped; nothing when it does not
/// parse. noexcept.
[[nodiscard]] std::optional<std::int64_t> ms_from_rfc3339(std::string_view text) noexcept;

/// rfc3339_from_ms_checked, falling back to the current system time out of range.
[[nodiscard]] std::string rfc3339_from_ms(std::int64_t ms);

}  // namespace skarvel::persistence
