/*
 * Decides from a request's Host and Origin headers whether it may be served. origin_guard_admits
 * refuses values with bytes outside printable ASCII and tab, then passes the host to
 * is_loopback_host and the origin to is_allowed_origin. The functions are pure tests on views and
 * share no state.
 */
#include "server/guard.hpp"

namespace skarvel::server {
namespace {

bool visible_ascii_or_tab(std::string_view v) noexcept {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// "<prefix>" followed by one or more ASCII digits.
bool prefix_then_digits(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  for (char c : text.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) noexcept {
  std::string_view name;
  // An IPv6 address holds colons itself, hence the brackets: "[::1]:8080" gives "::1", while
  // "localhost:3000" is cut at its first colon.
  if (!host.empty() && host.front() == '[') {
    auto rest = host.substr(1);
    name = rest.substr(0, rest.find(']'));
  } else {
    name = host.substr(0, host.find(':'));
  }
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool is_allowed_origin(std::string_view origin) noexcept {
  if (origin == "http://127.0.0.1" || origin == "http://localhost") return true;
  for (auto o : kWebviewOrigins)
    if (origin == o) return true;
  return prefix_then_digits(origin, "http://127.0.0.1:") ||
         prefix_then_digits(origin, "http://localhost:");
}

bool origin_guard_admits(bool has_host, std::string_view host, bool has_origin,
                         std::string_view origin) noexcept {
  if (!has_host || !visible_ascii_or_tab(host) || !is_loopback_host(host)) return false;
  // An absent Origin passes, whereas an absent Host was refused above.
  if (has_origin && (!visible_ascii_or_tab(origin) || !is_allowed_origin(origin))) return false;
  return true;
}

}  // namespace skarvel::server
