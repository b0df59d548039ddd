// Which requests the client's own path carries: URLs it sends without rewriting, and no proxy
// from the environment for their host; the request head it writes and where a redirect leads
// (internal to the client).
#include "core/http_client_plain.hpp"

#include "core/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

namespace skarvel::http_detail {
namespace {

// Capitals are left out, since a name like Example.com would need rewriting; so is '@', which
// keeps URLs with a user name off this path.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Printable ASCII without the space. Control characters fail, so a target cannot break the request
// line, and bytes above 0x7f fail whether char is signed or not.
bool target_char(char c) { return c > 0x20 && c < 0x7f && c != '#'; }

bool has_dot_segment(std::string_view path) {
  auto q = path.find('?');
  // Dots in the query are data: /a?x=/../b passes, /a/../b does not.
  if (q != std::string_view::npos) path = path.substr(0, q);
  for (std::string_view seg : {std::string_view("/./"), std::string_view("/../")})
    if (path.find(seg) != std::string_view::npos) return true;
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  // A final /a/.. has no slash after the dots, so the search above misses it.
  return ends("/.") || ends("/..");
}

// Whether a no_proxy list covers `host` (names and domains; "*" covers all).
bool no_proxy_covers(std::string_view list, std::string_view host) {
  while (!list.empty()) {
    auto comma = list.find(',');
    // Without a comma, substr() takes the whole rest and the list ends after this entry.
    std::string_view entry = text::trim(list.substr(0, comma), " \t");
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (text::iequals_ascii(entry, host)) return true;
    // A domain covers its subdomains, but only at a dot: for "corp.local" and "api.corp.local" the
    // character at 14 - 10 - 1 = 3 is '.', so it matches, while "xcorp.local" has 'x' there and
    // does not.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        text::iequals_ascii(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

const char* env(const char* name) {
  // A variable set to nothing counts as unset, so the caller goes on to the next name.
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::optional<PlainUrl> parse_plain_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://", kTlsScheme = "https://";
  const bool tls = url.substr(0, kTlsScheme.size()) == kTlsScheme;
  if (!tls && url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(tls ? kTlsScheme.size() : kScheme.size());
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty()) return std::nullopt;
  PlainUrl out;
  out.tls = tls;
  if (tls) out.port = 443;
  std::string_view host, port;
  // "[::1]:8080" gives the host "::1" and the port "8080". Only digits, lower-case hex, ':' and
  // '.' are taken between the brackets, so a zone suffix is refused.
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        }))
      return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 address without brackets fails here: "fe80::1" splits into "fe80" and ":1", which is
    // no number. "user:pw@host" fails the same way.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
  }
  if (!port.empty()) {
    // Five digits at most keep strtoul() far from overflow; 99999 still gets through and is
    // refused by the range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // strtoul() needs a terminated string, which a string_view into the URL is not.
    unsigned long p = std::strtoul(std::string(port).c_str(), nullptr, 10);
    if (p == 0 || p > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(p);
  }
  if (!target.empty() && target.front() != '/') return std::nullopt;  // "?q" or "#f" right after the authority
  // This refuses fragments too, as target_char() excludes '#'.
  if (!std::all_of(target.begin(), target.end(), target_char) || has_dot_segment(target)) return std::nullopt;
  out.host = std::string(host);
  out.authority = std::string(authority);
  out.target = target.empty() ? std::string("/") : std::string(target);
  out.url = std::string(url);
  if (target.empty()) out.url += '/';
  return out;
}

bool proxy_may_apply(std::string_view host, bool tls) {
  // The scheme's own variable goes before all_proxy, lower case before upper. curl reads
  // http_proxy in lower case only; counting HTTP_PROXY as well merely sends more requests to curl.
  const char* proxy = tls ? env("https_proxy") : env("http_proxy");
  if (!proxy) proxy = tls ? env("HTTPS_PROXY") : env("HTTP_PROXY");
  if (!proxy) proxy = env("all_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy) return false;
  const char* no_proxy = env("no_proxy");
  if (!no_proxy) no_proxy = env("NO_PROXY");
  // An entry in a form no_proxy_covers() does not match, such as an address range, leaves the
  // answer true, and curl decides.
  return !(no_proxy && no_proxy_covers(no_proxy, host));
}

std::optional<PlainUrl> plain_route(const HttpRequest& r) {
  if (r.on_data || r.on_head || !r.body.empty()) return std::nullopt;
  // POST, PUT and PATCH go to curl even with an empty body, so request_head() never has to
  // announce a length.
  if (r.method != "GET" && r.method != "HEAD" && r.method != "DELETE" && r.method != "OPTIONS") return std::nullopt;
  auto url = parse_plain_url(r.url);
  if (!url || proxy_may_apply(url->host, url->tls)) return std::nullopt;
  return url;
}

// 304 is not among them, so run() returns it to the caller as the answer.
bool is_redirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request head as curl sends it: Host, User-Agent and Accept unless the caller gives
// them, then the caller's headers in order.
std::string request_head(const HttpRequest& r, const PlainUrl& url, const HttpClientOptions& options) {
  bool own_host = false, own_agent = false, own_accept = false;
  // An estimate to get by with one allocation: 96 covers the fixed text, and the 4 added per
  // header its ": " and line end. A wrong size would cost time, not correctness.
  std::size_t size = 96 + r.method.size() + url.target.size() + url.authority.size() + options.user_agent.size();
  for (const auto& [name, value] : r.headers) {
    own_host |= text::iequals_ascii(name, "Host");
    own_agent |= text::iequals_ascii(name, "User-Agent");
    own_accept |= text::iequals_ascii(name, "Accept");
    size += name.size() + value.size() + 4;
  }
  std::string head;
  head.reserve(size);
  head.append(r.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  if (!own_host) head.append("Host: ").append(url.authority).append("\r\n");
  if (!own_agent) head.append("User-Agent: ").append(options.user_agent).append("\r\n");
  if (!own_accept) head.append("Accept: */*\r\n");
  for (const auto& [name, value] : r.headers) {
    head.append(name).append(":");
    // An empty value is written as "Name:" with no space after the colon.
    if (!value.empty()) head.append(" ").append(value);
    head.append("\r\n");
  }
  // The empty line ends the head and also the request, as plain_route() lets no body through.
  head.append("\r\n");
  return head;
}

// Where the Location of `from` leads, as curl writes a URL, or nothing when it does not parse.
std::optional<std::string> resolve_location(const std::string& from, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      // The text is copied before curl_free(), as the buffer belongs to libcurl's allocator.
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace skarvel::http_detail
