/*
 * Turns a raw query string into a map of decoded pairs and checks the shape of the values taken
 * from it. The checks look at form alone: they accept well-shaped codes, points and durations
 * without knowing whether they exist. Character tests are plain ASCII comparisons, so the locale
 * has no influence.
 */
#include "sia/query.hpp"

#include "core/text.hpp"

namespace skarvel::sia {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      // Both digits must be present: "%2B" gives 2 * 16 + 11 = 43, a "+" that is not turned into a
      // space, while "%4" at the end stays as written.
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Repaired only after the whole string is decoded, since one UTF-8 character may span several
  // escapes.
  return text::to_valid_utf8(out);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Splits on "&" and the first "=" before decoding, so an escaped "%26" or "%3D" stays inside its
// value.
Query parse_query(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    q.insert_or_assign(std::move(key), std::move(value));
  }
  return q;
}

std::string query_param_or_default(const Query& query, std::string_view key, std::string_view fallback) {
  auto it = query.find(key);
  if (it != query.end() && !text::trim(it->second, kWhitespace).empty()) return it->second;
  return std::string(fallback);
}

std::vector<std::string> code_list(std::string_view value) {
  std::vector<std::string> items;
  while (true) {
    auto comma = value.find(',');
    std::string_view piece = text::trim(value.substr(0, comma), kWhitespace);
    if (!piece.empty()) {
      std::string item(piece);
      for (char& c : item)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      items.push_back(std::move(item));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return items;
}

bool is_code(std::string_view s) noexcept {
  if (s.size() < 4 || s.size() > 6) return false;
  for (char c : s)
    if (!is_alnum(c)) return false;
  return true;
}

// For example 4812N00215E: 11 characters, with the letters at indexes 4 and 10 and digits
// everywhere else.
bool is_valid_route_point(std::string_view s) noexcept {
  if (is_code(s)) return true;
  if (s.size() != 11) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8, 9})
    if (!is_digit(s[i])) return false;
  return (s[4] == 'N' || s[4] == 'S') && (s[10] == 'E' || s[10] == 'W');
}

bool is_valid_duration(std::string_view s) noexcept {
  if (s.size() != 4) return false;
  int n = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    n = n * 10 + (c - '0');
  }
  // "0000" and "9601" fail here although they are four digits.
  return n >= 1 && n <= 9600;
}

}  // namespace skarvel::sia
