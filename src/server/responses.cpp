/*
 * Builds the answers that several routes share and checks header lists before they are sent.
 * with_checked_headers runs check_headers on the added set and turns a fault into
 * internal_error_response. write_response applies the same check to the complete list, which also
 * covers answers built here without it.
 */
#include "server/responses.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstring>

namespace skarvel::server {
namespace {

bool is_content_type(std::string_view name) noexcept {
  return iequals_ascii(name, "content-type");
}

}  // namespace

Headers proxy_cors_headers(std::string_view content_type) {
  return {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", std::string(content_type)}};
}

Headers json_cors_headers() { return proxy_cors_headers("application/json; charset=utf-8"); }

Response cors_text(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers = proxy_cors_headers("text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response handle_cors_preflight() {
  // These literals pass the check, so the result is the 204. It has no body and so no
  // Content-Type.
  return with_checked_headers(Response::empty(204),
                              {{"access-control-allow-origin", "*"},
                               {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
                               {"access-control-allow-headers", "Range"},
                               {"access-control-max-age", "86400"}});
}

HeaderFault check_headers(const Headers& headers) noexcept {
  for (const auto& [name, value] : headers) {
    // all_of is true for an empty range, so an empty name needs its own test.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return text::is_token_char(static_cast<unsigned char>(c)); }))
      return HeaderFault::bad_name;
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      // Refusing CR and LF keeps a value from starting another header line. Bytes of UTF-8 text
      // are refused too: "é" is C3 A9, both above 126.
      if (c != '\t' && (c < 32 || c > 126)) return HeaderFault::bad_value;
    }
  }
  return HeaderFault::none;
}

Response with_checked_headers(Response ok, Headers pairs) {
  // Checked before `ok` is touched; on a fault the whole prepared answer is dropped, its status
  // and body included.
  if (auto fault = check_headers(pairs); fault != HeaderFault::none)
    return internal_error_response(fault == HeaderFault::bad_name);
  // Without a Content-Type in the set, the answer's own is kept. Other names are not replaced, so
  // a repeated one appears twice.
  if (std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return is_content_type(p.first); }))
    std::erase_if(ok.headers, [](const auto& p) { return is_content_type(p.first); });
  for (auto& p : pairs) ok.headers.push_back(std::move(p));
  return ok;
}

Response internal_error_response(bool bad_name) {
  return Response::text(500, bad_name ? "invalid HTTP header name" : "failed to parse header value");
}

// Carries no CORS header itself; write_response adds one to a 400 that lacks it.
Response invalid_path_parameter_response() { return Response::text(400, "paramètre de chemin invalide"); }

}  // namespace skarvel::server
