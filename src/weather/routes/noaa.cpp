/*
 * Turns a list of aerodrome identifiers into two NOAA requests and one JSON text. The identifiers
 * are checked and normalised before anything is sent, then joined with commas into one query per
 * report kind, METAR first and TAF second. Each answer is collected through callbacks, decoded to
 * UTF-8 and parsed. HTTP, status and JSON failures become a NoaaError with French text, so a
 * caller gets both reports or an error.
 */
#include "weather/routes/noaa.hpp"

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "weather/archive_key.hpp"
#include "weather/json_text.hpp"

#include <boost/json/array.hpp>

#include <algorithm>

namespace skarvel::weather {
namespace {

constexpr std::size_t kMaxDetailChars = 240;
constexpr std::size_t kMaxAnswerBytes = 64u * 1024 * 1024;

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// application/x-www-form-urlencoded, as a browser's form writes a value.
std::string form_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      // High four bits, then low four: the comma that joins identifiers, 0x2C, becomes "%2C".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The first `n` characters (code points) of valid UTF-8.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    if (!text::next_code_point(s, pos)) break;
  }
  return std::string(s.substr(0, pos));
}

// What an error answer says: its JSON "message", else its "error", else the trimmed body.
std::string error_detail(const std::string& body) {
  std::string detail;
  try {
    auto v = json::parse(body);
    if (const auto* o = v.if_object()) {
      if (const auto* m = o->if_contains("message"); m && m->is_string()) detail = m->get_string();
      else if (const auto* e = o->if_contains("error"); e && e->is_string()) detail = e->get_string();
      else detail = std::string(trim_unicode_space(body));
    } else {
      detail = std::string(trim_unicode_space(body));
    }
  } catch (const std::exception&) {
    // An error page need not be JSON; the parse failure is swallowed so that the HTTP status is
    // still reported, with the raw body as its detail.
    detail = std::string(trim_unicode_space(body));
  }
  // Cut by code points, not bytes, so that a multibyte character is not split in the message.
  return first_chars(detail, kMaxDetailChars);
}

}  // namespace

std::vector<std::string> normalize_noaa_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& raw : ids) {
    std::string id(trim_unicode_space(raw));
    for (auto& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Tested after trimming and upper-casing, so " lfpg " passes as "LFPG". One bad identifier
    // refuses the whole batch, and the message quotes it as the caller wrote it.
    if (id.size() != 4 || !std::all_of(id.begin(), id.end(), is_ascii_alnum))
      throw NoaaError("Identifiant NOAA invalide: " + raw);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  if (out.empty()) throw NoaaError("Aucun identifiant NOAA à requêter.");
  // The limit counts distinct identifiers: 300 entries naming 200 aerodromes pass, 251 different
  // ones do not.
  if (out.size() > kMaxNoaaIds)
    throw NoaaError("Lot NOAA trop grand: " + std::to_string(out.size()) + " identifiants, limite " +
                    std::to_string(kMaxNoaaIds) + ".");
  return out;
}

boost::asio::awaitable<boost::json::value> fetch_noaa_reports(const NoaaContext& ctx, std::string kind,
                                                              std::vector<std::string> ids) {
  std::string joined;
  for (const auto& id : ids) {
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  HttpRequest req;
  req.url = ctx.base_url + "/" + kind + "?ids=" + form_encode(joined) + "&format=json";
  req.headers.emplace_back("Accept", "application/json");
  req.max_body_bytes = kMaxAnswerBytes;
  // Shared with the callbacks, which move away inside the request while this coroutine still needs
  // both values after the send, even a failed one.
  auto head_seen = std::make_shared<bool>(false);
  auto body = std::make_shared<std::string>();
  req.on_head = [head_seen](int, const std::vector<std::pair<std::string, std::string>>&) { *head_seen = true; };
  req.on_data = [body](std::string_view piece) { body->append(piece); };

  HttpResponse res;
  try {
    auto client = ctx.client();
    res = co_await client->send(std::move(req));
  } catch (const HttpError& e) {
    // Once the head has arrived the service was reachable, so the failure is one of reading. An
    // answer over the size cap counts as reading too, whatever the flag says.
    if (*head_seen || e.kind() == HttpError::Kind::TooLarge)
      throw NoaaError(std::string("Lecture réponse NOAA AWC impossible: ") + e.what());
    throw NoaaError(std::string("NOAA AWC inaccessible: ") + e.what());
  } catch (const std::exception& e) {
    throw NoaaError(std::string("NOAA AWC inaccessible: ") + e.what());
  }
  // Handled before parsing, because 204 comes without a body and empty text is not valid JSON.
  if (res.status == 204) co_return boost::json::array();
  const std::string text = decode_to_utf8(std::move(*body), charset_of(res.header("Content-Type").value_or("")));
  if (res.status >= 200 && res.status <= 299) {
    try {
      co_return parse_json_reporting_position(text);
    } catch (const std::runtime_error& e) {
      throw NoaaError("JSON NOAA AWC " + kind + " invalide: " + e.what());
    }
  }
  throw NoaaError("NOAA AWC " + kind + " HTTP " + http_status_code_text(res.status) + ": " + error_detail(text));
}

boost::asio::awaitable<MetarTafResult> noaa_metar_taf(const NoaaContext& ctx, std::vector<std::string> ids) {
  // Throws before the first request, so a bad batch costs no network traffic; both requests then
  // use the same checked list.
  auto checked = normalize_noaa_ids(ids);
  MetarTafResult out;
  out.metars = co_await fetch_noaa_reports(ctx, "metar", checked);
  out.tafs = co_await fetch_noaa_reports(ctx, "taf", checked);
  co_return out;
}

std::string metar_taf_json(const MetarTafResult& result) {
  std::string out;
  {
    // Lives in its own block so that the writer is gone before the string it writes to is
    // returned.
    json::ObjectWriter w(out);
    json::append(w.key("metars"), result.metars);
    json::append(w.key("tafs"), result.tafs);
  }
  return out;
}

}  // namespace skarvel::weather
