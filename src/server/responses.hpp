// Shared answer pieces: CORS header sets, the byte-range preflight, header-failure answers.
#pragma once
#include "server/http.hpp"

#include <string>
#include <string_view>

namespace skarvel::server {

/// Access-Control-Allow-Origin "*", then the given Content-Type.
[[nodiscard]] Headers proxy_cors_headers(std::string_view content_type);
/// Access-Control-Allow-Origin "*", Content-Type "application/json; charset=utf-8".
[[nodiscard]] Headers json_cors_headers();
/// A plain-text answer (an error of a relay) that the page can read: Access-Control-Allow-Origin
/// "*" and Content-Type "text/plain; charset=utf-8".
[[nodiscard]] Response cors_text(int status, std::string body);
/// 204 with the four preflight headers of the byte-range routes.
[[nodiscard]] Response handle_cors_preflight();

enum class HeaderFault { none, bad_name, bad_value };
/// The first fault of a header list: a name that is not an HTTP token, or a value holding a
/// character outside visible ASCII and tab.
[[nodiscard]] HeaderFault check_headers(const Headers& headers) noexcept;
/// Applies a header set to `ok` after its own headers (a Content-Type in the set replaces
/// the answer's own, so the result carries exactly one). On a bad name or value answers the
/// 500 text ("invalid HTTP header name" / "failed to parse header value") instead.
[[nodiscard]] Response with_checked_headers(Response ok, Headers pairs);
/// The 500 answer for a header failure.
[[nodiscard]] Response internal_error_response(bool bad_name);
/// The 400 answer "paramètre de chemin invalide": a path parameter that does not decode or
/// is not of its route's form.
[[nodiscard]] Response invalid_path_parameter_response();

}  // namespace skarvel::server
