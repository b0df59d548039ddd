// The account backend (a Convex deployment): its two base URLs, the account HTTP client, the
// function call envelope and the classification of its error replies.
#pragma once
#include "account/account_error.hpp"
#include "core/endpoints.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {
class HttpClient;
class AppContext;
}

namespace skarvel::account {

namespace bj = boost::json;

/// The deployment URL: the configured value (SKARVEL_CONVEX_URL) trimmed of Unicode white space
/// and of every trailing "/", else the built-in default treated alike. Only https URLs are
/// taken, and plain http for a loopback host (127.0.0.0/8, ::1, localhost). Throws
/// AccountError notConfigured.
[[nodiscard]] std::string convex_deployment_url(const Endpoints& endpoints);

/// The site URL (key set, HTTP actions): SKARVEL_CONVEX_SITE_URL, else the built-in site URL,
/// else the deployment URL with a final ".cloud" turned into ".site". Same scheme rule.
/// Throws AccountError notConfigured.
[[nodiscard]] std::string convex_site_url(const Endpoints& endpoints);

/// The HTTP client of every account exchange: 20 s for a whole request, redirects never
/// followed, no user agent of its own. Built once. Throws std::runtime_error("client HTTP").
[[nodiscard]] std::shared_ptr<HttpClient> account_http_client();

/// Where account operations find their client: a registered AccountClient state (tests give
/// one trusting their CA), else account_http_client().
struct AccountClient {
  std::shared_ptr<HttpClient> http;
};
[[nodiscard]] std::shared_ptr<HttpClient> account_client_of(const AppContext& ctx);

/// What one account operation works with.
struct BackendEnv {
  Endpoints endpoints;
  std::shared_ptr<HttpClient> http;
};
[[nodiscard]] BackendEnv backend_env(const AppContext& ctx);

/// Calls one backend function: POST {deployment}/api/{kind} with {path, args, format: "json"},
/// the bearer token when given. Answers the reply's `value` (null when absent). Throws
/// AccountError (offline, server, or the classified backend error). The secrets of the call
/// (password, newPassword, code, refreshToken, token and the bearer token) never appear in a
/// message: they are masked.
[[nodiscard]] boost::asio::awaitable<bj::value> backend_call(const BackendEnv& env, std::string_view kind,
                                                             std::string_view path, const bj::value& args,
                                                             std::optional<std::string> token = std::nullopt);

/// The AccountError of a reply that is not a success.
[[nodiscard]] AccountError classify_backend_error(std::string_view path, const bj::value& reply);

/// GET {site}/.well-known/jwks.json: the key set text as received. Throws AccountError.
[[nodiscard]] boost::asio::awaitable<std::string> fetch_jwks(const BackendEnv& env);

/// "404 Not Found": the status and its standard reason phrase.

/// `message` with every non-empty secret (and its JSON-escaped form) replaced by "***".
[[nodiscard]] std::string mask_secrets(std::string message, const std::vector<std::string>& secrets);

}  // namespace skarvel::account
