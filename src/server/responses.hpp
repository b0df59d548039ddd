// Shared answer pieces: CORS header sets, the byte-range preflight, header-failure answers.
#pragma once
#include "server/http.hpp"

#include <string_view>

namespace skarvel::server {

/// Access-Control-Allow-Origin "*", then the given Content-Type.
[[nodiscard]] Headers proxy_cors_headers(std::string_view content_type);
/// Access-Control-Allow-Origin "*", Content-Type "application/json; charset=utf-8".
[[nodiscard]] Headers json_cors_headers();
/// 204 with the four preflight headers of the byte-range routes.
[[nodiscard]] Response handle_cors_preflight();
/// Validates header pairs built at run time; on a bad name or value answers the 500 text
/// ("invalid HTTP header name" / "failed to parse header value") instead of `ok`.
[[nodiscard]] Response with_checked_headers(Response ok, Headers pairs);
/// The 500 answer for a header failure.
[[nodiscard]] Response internal_error_response(bool bad_name);

}  // namespace skarvel::server
