/*
 * Cleans and checks the keys that name weather archives and distribution objects. Both checks
 * share the same trimming, slash removal and segment test, then differ in the characters, length
 * and ending they accept. Work is done on views into the caller's text, and a copy is made only of
 * an accepted key or for the error.
 */
#include "weather/archive_key.hpp"

#include "core/text.hpp"
#include "weather/weather_error.hpp"

namespace skarvel::weather {
namespace {

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The key trimmed, then without its leading slashes.
std::string_view cleaned(std::string_view raw) noexcept {
  // Trimming comes first so that slashes behind white space are found; white space after the
  // slashes is kept.
  auto s = trim_unicode_space(raw);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// No empty, "." or ".." segment between the slashes.
bool segments_ok(std::string_view s) noexcept {
  // A slash at the end leaves an empty last segment, so "a/b/" is refused just as "a//b" is.
  std::size_t start = 0;
  for (;;) {
    auto slash = s.find('/', start);
    auto seg = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    auto c = text::next_code_point(s, at);
    if (!c || !is_unicode_space(*c)) break;
    pos = at;
  }
  s.remove_prefix(pos);
  // The end is decoded backwards: U+3000 is E3 80 80, so the start is found two bytes back. The
  // decoded character must finish exactly at the end of the text, otherwise bytes that are not
  // part of it would be cut off too.
  while (!s.empty()) {
    // Back to the start of the last code point (at most three continuation bytes).
    std::size_t start = s.size() - 1;
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++i) --start;
    std::size_t at = start;
    auto c = text::next_code_point(s, at);
    if (!c || at != s.size() || !is_unicode_space(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string validate_archive_key(std::string_view raw) {
  auto s = cleaned(raw);
  // The explicit length in the character set is needed because it starts with NUL, which would
  // otherwise end the literal.
  bool ok = !s.empty() && s.size() <= 512 && s.ends_with(".pmtiles") &&
            s.find_first_of(std::string_view("\0\\:", 3)) == std::string_view::npos && segments_ok(s);
  if (!ok) throw WeatherError(WeatherErrc::invalid_archive_key, std::string(raw));
  return std::string(s);
}

std::string clean_object_key(std::string_view raw) {
  auto s = cleaned(raw);
  // A lone ":" is accepted here, unlike in an archive key; only "://" is refused.
  bool ok = !s.empty() && s.find_first_of(std::string_view("\0\\", 2)) == std::string_view::npos &&
            s.find("://") == std::string_view::npos && segments_ok(s);
  if (!ok) throw WeatherError(WeatherErrc::invalid_object_key, std::string(raw));
  return std::string(s);
}

std::string weather_object_url(std::string_view base, std::string_view key) {
  auto k = clean_object_key(key);
  std::string url(base);
  url += '/';
  url += k;
  return url;
}

}  // namespace skarvel::weather
