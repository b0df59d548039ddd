// A loopback stand-in for the account backend (a Convex deployment): the function API
// (/api/query|mutation|action), the key set (/.well-known/jwks.json) signed by an RSA key made
// at start, per-function scripted answers and a record of every call. The deployment and the
// site are the same server; other paths (HTTP actions such as the issue relay) are scripted on
// http() directly.
#pragma once
#include "tests/fakes/fake_http_server.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::fakes {

namespace bj = boost::json;

/// An RSA key pair for signing test tokens.
class RsaTestKey {
 public:
  /// A fresh key of `bits` bits. Throws std::runtime_error when OpenSSL fails.
  explicit RsaTestKey(int bits = 2048);
  ~RsaTestKey();
  RsaTestKey(const RsaTestKey&) = delete;
  RsaTestKey& operator=(const RsaTestKey&) = delete;

  /// {kty: "RSA", kid, n, e, alg: "RS256", use: "sig"}; kid omitted when empty.
  [[nodiscard]] bj::object jwk(std::string_view kid) const;
  /// RSASSA-PKCS1-v1_5 SHA-256 signature of `data`.
  [[nodiscard]] std::string sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Base64url without padding.
[[nodiscard]] std::string base64url(std::string_view bytes);

/// A compact JWS: base64url(header) "." base64url(claims) "." base64url(signature by `key`).
[[nodiscard]] std::string sign_jwt(const RsaTestKey& key, const bj::object& header, const bj::object& claims);

/// One function call as the backend received it.
struct BackendCall {
  std::string kind;  // "query", "mutation", "action"
  std::string path;  // "auth:signIn"
  bj::value args;
  std::optional<std::string> token;  // the bearer token, when sent
  std::string format;
};

class FakeConvex {
 public:
  /// Answers every function with {status: "error", errorMessage: "no script"} until scripted.
  explicit FakeConvex(FakeHttpServerOptions options = {});
  ~FakeConvex();

  /// The deployment URL, which is also the site URL ("http://127.0.0.1:<port>").
  [[nodiscard]] std::string url() const;
  [[nodiscard]] FakeHttpServer& http();

  /// The key id of the signing key ("k1", then "k2" after a rotation...).
  [[nodiscard]] std::string kid() const;
  /// A new signing key and id; the key set then holds only the new key.
  void rotate_key();
  /// The key set text served at /.well-known/jwks.json.
  [[nodiscard]] std::string jwks_text() const;
  /// Replaces the served key set text (a fixed answer until the next rotation).
  void set_jwks_text(std::string text);

  /// A token signed by the current key: header {alg: RS256, typ: JWT, kid}.
  [[nodiscard]] std::string token(const bj::object& claims) const;
  /// A token for `sub`: iss = url(), aud = "convex", iat = issued_s, exp = issued_s + ttl_s.
  [[nodiscard]] std::string token_for(std::string_view sub, std::int64_t issued_s, std::int64_t ttl_s = 3600,
                                      std::optional<std::string> role = std::nullopt) const;
  /// {tokens: {token, refreshToken: "refresh-<n>"}}, n counting from 1.
  [[nodiscard]] bj::object session_reply(std::string access_token);

  /// The reply of one function: the envelope {status: "success", value} or an error envelope,
  /// or any other value (sent as it is).
  using Handler = std::function<bj::value(const BackendCall&)>;
  void on_function(const std::string& path, Handler handler);
  /// The same with a whole HTTP answer (status, headers, body) of its own.
  void on_function_raw(const std::string& path, std::function<ScriptedResponse(const BackendCall&)> handler);
  /// Always this value as success.
  void answer(const std::string& path, bj::value value);
  /// Always this error reply.
  void answer_error(const std::string& path, std::string message, std::optional<std::string> code = std::nullopt);

  [[nodiscard]] static bj::value success(bj::value value);
  [[nodiscard]] static bj::value error(std::string_view message, std::optional<std::string> code = std::nullopt);

  [[nodiscard]] std::vector<BackendCall> calls() const;
  [[nodiscard]] std::vector<BackendCall> calls(std::string_view path) const;
  [[nodiscard]] std::size_t jwks_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace skarvel::fakes
