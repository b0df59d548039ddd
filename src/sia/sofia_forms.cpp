/*
 * Builds and reads the data of the briefing exchange: form bodies, the cookie jar and its header,
 * the message element of an answer, identifiers and start times. Forms keep their fields in
 * insertion order and are encoded only when the body is written, so values are stored here
 * unescaped. Apart from the two functions that read the system clock, results depend on the
 * arguments alone.
 */
#include "sia/sofia_forms.hpp"

#include "core/text.hpp"

#include <ctime>
#include <cstdio>

namespace skarvel::sia {
namespace {

// Everything else is escaped, so a space becomes %20 and not "+".
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A single pass from left to right: inserted text is not scanned again. `from` must not be empty,
// or the search would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that bytes above 0x7F index the hex table correctly: "é" in UTF-8 is C3 A9 and
  // becomes "%C3%A9".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> encode_form_pairs(const Form& form) {
  std::vector<std::string> items;
  items.reserve(form.size());
  for (const auto& [name, value] : form) items.push_back(percent_encode(name) + "=" + percent_encode(value));
  return items;
}

std::string encode_form_body(const Form& form) {
  std::string body;
  for (const auto& item : encode_form_pairs(form)) {
    if (!body.empty()) body += '&';
    body += item;
  }
  return body;
}

// Adds to the jar across calls, the latest value of a name winning. "A=1; Path=/" stores A with
// value 1; the attributes after the first ";" are dropped.
void collect_session_cookies(CookieJar& jar, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!text::iequals_ascii(name, "Set-Cookie")) continue;
    bool visible = true;
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) visible = false;
    if (!visible) continue;
    std::string_view pair(value);
    pair = pair.substr(0, pair.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    jar.insert_or_assign(std::string(text::trim(pair.substr(0, eq), kWhitespace)),
                         std::string(text::trim(pair.substr(eq + 1), kWhitespace)));
  }
}

std::string cookie_header_value(const CookieJar& jar) {
  std::string out;
  for (const auto& [name, value] : jar) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// The opening tag must match to the letter, and the text stops at the first "</div>" after it.
// Nothing is returned if either is absent; an empty element gives an empty string.
std::optional<std::string> extract_message_div(std::string_view body) {
  static constexpr std::string_view kOpen = "<div id=\"Message\">";
  auto start = body.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(start + kOpen.size());
  auto end = rest.find("</div>");
  if (end == std::string_view::npos) return std::nullopt;
  return html_unescape(text::trim(rest.substr(0, end), kWhitespace));
}

std::string html_unescape(std::string_view text) {
  std::string s(text);
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&#039;", "'");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  // Last on purpose: "&amp;lt;" must become the text "&lt;", and decoding "&amp;" earlier would
  // turn it into "<".
  replace_all(s, "&amp;", "&");
  return s;
}

Form notam_common_fields(std::string valid_from, std::string duration, std::string traffic, std::string uuid) {
  return {{"valid_from", std::move(valid_from)},
          {"duration", std::move(duration)},
          {"traffic", std::move(traffic)},
          {"uuid", std::move(uuid)},
          {"isFromSofia", "true"}};
}

// Appends the session fields after those the caller already put in `form`, so the caller's come
// first in the body.
Form route_session_form(Form form, std::string operation, std::string href, std::string type_vol,
                        std::string route_val) {
  form.emplace_back(":operation", "postsaveinsessionprepa");
  form.emplace_back("operation", std::move(operation));
  form.emplace_back("target", "#id_zone_result");
  form.emplace_back("href", std::move(href));
  form.emplace_back("typeVol", std::move(type_vol));
  form.emplace_back("departure_date", "");
  form.emplace_back("departure_time", "");
  form.emplace_back("lang", "fr");
  form.emplace_back("routeVal", std::move(route_val));
  return form;
}

// Lays the bits of `n` out as a version 4 UUID: bits 0-31, 32-47, 48-59 under the version digit 4,
// and 60-73 under the variant bits 10. The last group is the low 48 bits of a product of `n`.
// Nothing is random: equal inputs give equal identifiers, and 0 gives
// 00000000-0000-4000-8000-000000000000.
std::string uuid_from_nanos(unsigned __int128 n) {
  auto a = static_cast<std::uint32_t>(n);
  auto b = static_cast<std::uint32_t>((n >> 32) & 0xFFFF);
  auto c = static_cast<std::uint32_t>(((n >> 48) & 0x0FFF) | 0x4000);
  auto d = static_cast<std::uint32_t>(((n >> 60) & 0x3FFF) | 0x8000);
  std::uint64_t e = (static_cast<std::uint64_t>(n) * 0xF42D4C957F2DULL) & 0xFFFFFFFFFFFFULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", a, b, c, d, static_cast<unsigned long long>(e));
  return buf;
}

std::string time_based_uuid() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 falls back to zero, as a negative count would wrap when converted to
  // unsigned.
  if (since.count() < 0) return uuid_from_nanos(0);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  unsigned __int128 n = static_cast<unsigned __int128>(secs.count()) * 1'000'000'000u +
                        static_cast<unsigned __int128>(nanos.count());
  return uuid_from_nanos(n);
}

std::string valid_from_text(std::chrono::system_clock::time_point now) {
  std::int64_t secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The start lies 300 seconds ahead: 12:58:30 gives "13:03:30Z". A time before the epoch gives
  // the epoch itself, without the added minutes.
  std::time_t t = now.time_since_epoch().count() < 0 ? 0 : static_cast<std::time_t>(secs + 300);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string default_valid_from() { return valid_from_text(std::chrono::system_clock::now()); }

}  // namespace skarvel::sia
