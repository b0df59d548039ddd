// Texts of the shared HTTP client's transport failures (internal to the client).
#pragma once
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>

namespace skarvel::http_detail {

inline constexpr char kBuildFailure[] = "impossible de créer le client HTTP";

/// "host" or "host:port" of a URL, for error texts (never the path or query, which may
/// carry keys); "?" when the URL does not parse.
[[nodiscard]] std::string host_of(const std::string& url);

/// "300 ms", "10 s".
[[nodiscard]] std::string duration_text(std::chrono::milliseconds d);

/// What curl reports at the end of a transfer.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  std::string url;            // effective URL (after redirects) or the one asked
  std::string_view detail;    // curl's error buffer, empty when curl wrote none
  bool request_sent = false;  // the connection was made and the request about to go
};

/// The error a failed transfer throws to its caller.
[[nodiscard]] HttpError transport_error(const CurlFailure& f, const HttpClientOptions& options,
                                        std::size_t max_body_bytes);
[[nodiscard]] HttpError too_large_error(const std::string& url, std::size_t max_body_bytes);
[[nodiscard]] HttpError read_timeout_error(const std::string& url, std::chrono::milliseconds read_timeout);
/// `why` follows "annulée" (empty, or " : client HTTP arrêté").
[[nodiscard]] HttpError cancelled_error(const std::string& url, std::string_view why);

inline constexpr std::string_view kClientStopped = " : client HTTP arrêté";

/// "https://host:port" of an absolute URL, `location` resolved against `base` when given;
/// scheme and host lower-cased, the scheme's port made explicit. Empty when it does not parse.
[[nodiscard]] std::string origin_of(const std::string& url, const char* location = nullptr);

/// True when following `location` (answered to `current`) keeps a request to `first` on
/// https at the origin of `first`.
[[nodiscard]] bool redirect_stays_home(const std::string& first, const std::string& current, const std::string& location);

/// The failure of a redirect that leaves https or the request's origin.
[[nodiscard]] HttpError refused_redirect_error(const std::string& current, const std::string& location,
                                               bool same_origin = true);

/// True when following `location` (answered to `current`) keeps the request on https.
[[nodiscard]] bool redirect_stays_https(const std::string& current, const std::string& location);

/// The redirects a request may follow. An https request stays on https at its origin unless
/// it allows other https hosts (https_only_redirects); a plain http one follows its flags.
struct RedirectRule {
  bool same_origin = false;  // only to an https address of the first URL's origin
  bool https_only = false;   // only to an https address
};
[[nodiscard]] RedirectRule redirect_rule(const HttpRequest& r) noexcept;

}  // namespace skarvel::http_detail
