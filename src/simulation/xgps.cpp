#include "simulation/xgps.hpp"

#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace skarvel::simulation {
namespace {

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// General category Cc.
constexpr bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `s` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    auto c = text::next_code_point(s, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto c = text::next_code_point(s, pos);
    if (!c || !is_white_space(*c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A decimal number: sign, digits with an optional point (at least one digit), an optional
// exponent. "inf", "infinity" and "nan" are numbers that are not finite: refused here like
// every other non-finite value. A value too large for a double is refused; one too small
// reads as zero.
std::optional<double> read_finite(std::string_view s) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view unsigned_part = s.substr(i);
  std::size_t int_digits = 0, frac_digits = 0;
  // Decimal order of magnitude of the first significant digit, before the exponent.
  long long magnitude = 0;
  bool significant = false;
  while (i < s.size() && is_digit(s[i])) {
    if (s[i] != '0' && !significant) significant = true;
    if (significant) ++magnitude;
    ++int_digits, ++i;
  }
  if (significant) --magnitude;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (!significant) {
        --magnitude;
        if (s[i] != '0') significant = true;
      }
      ++frac_digits, ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;  // also "inf", "nan", "."
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++exp_digits, ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (!significant || magnitude + exponent >= 0) return std::nullopt;  // overflow
    value = 0;                                                            // underflow
  } else if (ec != std::errc() || end != unsigned_part.data() + unsigned_part.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<SimulationPosition> parse_xgps_datagram(std::span<const std::uint8_t> bytes) noexcept {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::valid_utf8(raw)) return std::nullopt;
  const std::string_view whole = trim_white_space(raw);

  std::array<std::string_view, 6> fields;
  std::size_t count = 0, start = 0;
  for (;;) {
    const std::size_t comma = whole.find(',', start);
    if (count == fields.size()) return std::nullopt;  // a seventh field
    fields[count++] = whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != fields.size()) return std::nullopt;

  const std::string_view head = fields[0];
  if (head.size() < 5 || head.substr(0, 4) != "XGPS") return std::nullopt;
  for (std::size_t pos = 4; pos < head.size();) {
    auto c = text::next_code_point(head, pos);
    if (!c || is_control(*c)) return std::nullopt;
  }

  std::array<double, 5> v{};
  for (std::size_t k = 0; k < v.size(); ++k) {
    auto number = read_finite(trim_white_space(fields[k + 1]));
    if (!number) return std::nullopt;
    v[k] = *number;
  }
  const double longitude = v[0], latitude = v[1], altitude = v[2], track = v[3], speed = v[4];
  if (std::fabs(longitude) > 180 || std::fabs(latitude) > 90) return std::nullopt;
  if (!(track >= 0 && track <= 360) || !(speed >= 0)) return std::nullopt;
  // No aircraft flies there or that fast: such a fix would silence the alerts downstream.
  if (altitude < kMinAltitudeM || altitude > kMaxAltitudeM || speed > kMaxSpeedMps) return std::nullopt;
  return SimulationPosition{latitude, longitude, altitude, std::fmod(track, 360.0), speed};
}

}  // namespace skarvel::simulation
