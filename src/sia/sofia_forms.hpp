// The pieces of a SOFIA exchange that need no network: form encoding, the session cookie
// jar, the message element of the service's answer pages, request identifiers.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarvel::sia {

/// Ordered (name, value) pairs; a name may occur several times.
using Form = std::vector<std::pair<std::string, std::string>>;

/// Cookie name to value, for one exchange.
using CookieJar = std::map<std::string, std::string, std::less<>>;

/// Every UTF-8 byte but ASCII letters, digits and "-._~" as "%XX" (uppercase; a space is %20).
[[nodiscard]] std::string percent_encode(std::string_view text);

/// One "name=value" item per pair, both percent-encoded, in the form's order.
[[nodiscard]] std::vector<std::string> encode_form_pairs(const Form& form);

/// The items of encode_form_pairs joined with "&": the body of a form post.
[[nodiscard]] std::string encode_form_body(const Form& form);

/// Adds the name and value of every usable Set-Cookie header (in order) to the jar; a later
/// value replaces an earlier one. Values holding a byte outside tab and 0x20-0x7E, or
/// without "=", are skipped; attributes after the first ";" are ignored.
void collect_session_cookies(CookieJar& jar, const std::vector<std::pair<std::string, std::string>>& headers);

/// "name=value" entries joined with "; ".
[[nodiscard]] std::string cookie_header_value(const CookieJar& jar);

/// The text between the first `<div id="Message">` and the next "</div>", trimmed and
/// unescaped; nothing when either mark is missing.
[[nodiscard]] std::optional<std::string> extract_message_div(std::string_view body);

/// &quot; &apos; &#39; &#039; &lt; &gt; then &amp; replaced, each in one pass over the text.
[[nodiscard]] std::string html_unescape(std::string_view text);

/// The five common PIB pairs: valid_from, duration, traffic, uuid, isFromSofia "true".
[[nodiscard]] Form notam_common_fields(std::string valid_from, std::string duration, std::string traffic,
                                       std::string uuid);

/// `form` with the nine pairs of the session preparation appended.
[[nodiscard]] Form route_session_form(Form form, std::string operation, std::string href,
                                      std::string type_vol, std::string route_val);

/// Request identifier in the layout of a version-4 UUID, made from `nanos_since_epoch`.
[[nodiscard]] std::string uuid_from_nanos(unsigned __int128 nanos_since_epoch);
/// The same from the system clock (0 before the epoch).
[[nodiscard]] std::string time_based_uuid();

/// `now` plus 300 s as "YYYY-MM-DDTHH:MM:SSZ" (UTC); the epoch itself when `now` is before it.
[[nodiscard]] std::string valid_from_text(std::chrono::system_clock::time_point now);
/// The same from the system clock.
[[nodiscard]] std::string default_valid_from();

}  // namespace skarvel::sia
