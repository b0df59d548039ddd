/*
 * Converts between numbers, times, names and the plain text that route files hold, and fills gaps
 * in a series of values. The functions share no state; numbers go through charconv, so the decimal
 * sign is a point whatever the locale.
 */
#include "route_formats/text_util.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

namespace skarvel::route_formats {

std::string fixed(double v, int decimals) {
  char buf[64];
  // A value that would round to zero loses its sign here: -0.0000004 with 6 decimals is under the
  // limit of 0.0000005 and gives 0.000000.
  if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // never "-0.000"
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::optional<std::vector<double>> filled_gaps(const std::vector<std::optional<double>>& values,
                                               const std::vector<double>& x) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i]) known.push_back(i);
  if (known.empty()) return std::nullopt;
  std::vector<double> out(values.size());
  std::size_t k = 0;  // the first known index at or after i
  for (std::size_t i = 0; i < values.size(); ++i) {
    while (k < known.size() && known[k] < i) ++k;
    if (values[i]) out[i] = *values[i];
    else if (k == 0) out[i] = *values[known.front()];
    else if (k == known.size()) out[i] = *values[known.back()];
    else {
      const std::size_t a = known[k - 1], b = known[k];
      const double span = x[b] - x[a];
      // Two known points at the same x would divide by zero; a gap between them takes the
      // midpoint.
      const double f = span > 0 ? (x[i] - x[a]) / span : 0.5;
      out[i] = *values[a] + f * (*values[b] - *values[a]);
    }
  }
  return out;
}

// Control characters count as blanks too. The unsigned comparison keeps UTF-8 bytes above 0x7F,
// which a signed char would make negative and so trim.
std::string trim_copy(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

std::optional<double> parse_number(std::string_view text) noexcept {
  std::string t = trim_copy(text);
  std::string_view s = t;
  // std::from_chars accepts a minus but no leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "12.5ft" and "12,5" are refused, as are inf and nan, which
  // from_chars itself accepts.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

namespace {

// Base letter of a Latin-1 supplement or Latin Extended-A code point, or 0.
const char* base_of(unsigned cp) {
  if (cp >= 0xC0 && cp <= 0xC5) return "A";
  if (cp == 0xC6) return "AE";
  if (cp == 0xC7) return "C";
  if (cp >= 0xC8 && cp <= 0xCB) return "E";
  if (cp >= 0xCC && cp <= 0xCF) return "I";
  if (cp == 0xD1) return "N";
  if ((cp >= 0xD2 && cp <= 0xD6) || cp == 0xD8) return "O";
  if (cp >= 0xD9 && cp <= 0xDC) return "U";
  if (cp == 0xDD) return "Y";
  if (cp == 0xDF) return "SS";
  if (cp >= 0xE0 && cp <= 0xE5) return "A";
  if (cp == 0xE6) return "AE";
  if (cp == 0xE7) return "C";
  if (cp >= 0xE8 && cp <= 0xEB) return "E";
  if (cp >= 0xEC && cp <= 0xEF) return "I";
  if (cp == 0xF1) return "N";
  if ((cp >= 0xF2 && cp <= 0xF6) || cp == 0xF8) return "O";
  if (cp >= 0xF9 && cp <= 0xFC) return "U";
  if (cp == 0xFD || cp == 0xFF) return "Y";
  if (cp == 0x152 || cp == 0x153) return "OE";
  if (cp == 0x178) return "Y";
  return nullptr;
}

}  // namespace

// Characters without a base letter become spaces; put drops leading ones and joins runs, and the
// end is trimmed last. "Saint-Cyr l'École" gives SAINT CYR L ECOLE.
std::string fold_upper_ascii(std::string_view s) {
  std::string out;
  auto put = [&](char c) {
    if (c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') put(static_cast<char>(c - 32));
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) put(static_cast<char>(c));
      else put(' ');
      ++i;
      continue;
    }
    unsigned cp = 0;
    std::size_t len = 1;
    // A sequence cut short by the end of the text keeps cp at 0 and len at 1, so its bytes become
    // spaces without a read past the end.
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) { cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F); len = 2; }
    else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) { cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); len = 3; }
    else if ((c & 0xF8) == 0xF0) len = 4;
    if (const char* b = base_of(cp)) for (const char* p = b; *p; ++p) put(*p);
    else put(' ');
    i += len;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string iso_utc(std::int64_t t_ms) {
  // Rounds down before 1970 as well: -1 ms gives second -1, where plain division would give 0.
  std::time_t t = static_cast<std::time_t>(t_ms >= 0 ? t_ms / 1000 : (t_ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace skarvel::route_formats
