// Small text helpers shared by every module: trimming, HTTP token characters, UTF-8 walking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::text {

/// Optional white space of HTTP headers.
inline constexpr std::string_view kHttpSpace = " \t";
/// ASCII white space of the WHATWG encoding and MIME rules.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f";

/// `s` without the leading and trailing characters found in `space`. noexcept.
[[nodiscard]] std::string_view trim(std::string_view s, std::string_view space = kHttpSpace) noexcept;

/// ASCII case-insensitive equality (header names, labels). noexcept.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

/// An HTTP token character (RFC 9110 tchar). noexcept.
[[nodiscard]] bool is_token_char(unsigned char c) noexcept;

/// A decimal number of digits only (a leading "+" too when `allow_plus`) within 64 bits;
/// nothing for an empty text, another character or an overflow. noexcept.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view s, bool allow_plus = false) noexcept;

/// The one UTF-8 walker. Decodes the code point that starts at `pos` and moves `pos` past it;
/// nothing when the bytes there are not strict UTF-8 (truncated, overlong, a surrogate or
/// beyond U+10FFFF): `pos` is then unchanged and `invalid_length`, when given, receives the
/// length of the maximal invalid subpart (at least 1), the unit that a decoder replaces by
/// one U+FFFD. noexcept.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos,
                                                      std::size_t* invalid_length = nullptr) noexcept;

/// True when the whole text is strict UTF-8. noexcept.
[[nodiscard]] bool valid_utf8(std::string_view s) noexcept;

/// The text with each maximal invalid subpart replaced by U+FFFD (the WHATWG UTF-8 decoder).
[[nodiscard]] std::string to_valid_utf8(std::string_view s);

}  // namespace skarvel::text
