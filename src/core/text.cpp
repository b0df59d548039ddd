/*
 * Locale-free helpers over byte views that keep no state between calls. next_code_point holds all
 * the UTF-8 rules: valid_utf8 stops at its first refusal, while to_valid_utf8 uses the length it
 * reports to step over the bad bytes and go on. The remaining helpers look at single bytes and
 * know only ASCII.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

namespace skarvel::text {

std::string_view trim(std::string_view s, std::string_view space) noexcept {
  const std::size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool is_token_char(unsigned char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos, std::size_t* invalid_length) noexcept {
  if (pos >= s.size()) {
    if (invalid_length) *invalid_length = 0;
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return static_cast<char32_t>(s[pos++]);
  // Lead bytes and the range of the first continuation byte, which rules out overlong forms,
  // surrogates and values beyond U+10FFFF.
  std::size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t k = 1;
  if (extra > 0) {
    for (; k <= extra && pos + k < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[pos + k]);
      if (b < low || b > high) break;
      // The narrowed range binds the first continuation byte alone; later ones may be anything
      // from 80 to BF.
      low = 0x80;
      high = 0xBF;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k == extra + 1) {
      pos += k;
      return cp;
    }
  }
  // k counts the lead and the continuation bytes accepted before the break: 2 for E2 82 41, and 1
  // for a byte that cannot lead.
  if (invalid_length) *invalid_length = k;
  return std::nullopt;
}

bool valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII runs eight bytes at a time.
    if (s.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      // No byte has its top bit set, whatever the machine's byte order.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (!next_code_point(s, pos)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    std::size_t bad = 0;
    if (next_code_point(s, pos, &bad)) {
      out.append(s.substr(start, pos - start));
    } else {
      out += "\xEF\xBF\xBD";
      // The walker left pos alone; bad is at least 1 here, so the loop moves on.
      pos += bad;
    }
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s, bool allow_plus) noexcept {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: after 1844674407370955161 a final 5 still fits,
    // a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace skarvel::text
