// The origin guard: only loopback Host names and the front end's own origins get through.
#pragma once
#include <string_view>

namespace skarvel::server {

/// The three origins under which the webview serves the front end.
inline constexpr std::string_view kWebviewOrigins[] = {
    "skarvel-app://localhost", "http://skarvel-app.localhost", "https://skarvel-app.localhost"};

[[nodiscard]] bool is_loopback_host(std::string_view host) noexcept;
[[nodiscard]] bool is_allowed_origin(std::string_view origin) noexcept;
/// Whole check of the two headers (absent = nullptr-like: pass has_* false).
[[nodiscard]] bool origin_guard_admits(bool has_host, std::string_view host, bool has_origin,
                                       std::string_view origin) noexcept;

}  // namespace skarvel::server
