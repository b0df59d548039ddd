// Local verification of the backend's RS256 session tokens against its JSON Web Key Set.
#pragma once
#include "account/account_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::account {

/// The claims read from a verified token.
struct Claims {
  std::string sub;
  std::int64_t exp = 0;  // seconds since 1970
  std::int64_t iat = 0;  // 0 when absent
  std::optional<std::string> skarvel_role;
};

inline constexpr std::int64_t kExpiryLeewaySeconds = 60;
inline constexpr const char* kAudience = "convex";
/// RSA keys shorter than this are refused.
inline constexpr int kMinRsaBits = 2048;

/// Verifies `token` with the RSA keys of `jwks_text` whose `kid` matches: algorithm RS256 only
/// (checked before any key is used), signature, `sub` and `exp` present, `exp` not earlier than
/// now minus 60 s, `iss` (when present) equal to `issuer`, `aud` (when present) "convex" or an
/// array holding it. No network, no state. Throws AccountError invalidToken, tokenExpired or
/// server ("JWKS invalide: ...").
[[nodiscard]] Claims verify_session_token(std::string_view token, std::string_view jwks_text,
                                          std::string_view issuer, std::int64_t now_ms);

/// Base64url without padding (RFC 7515) to bytes; nothing on any other character or a
/// length that no encoding gives. noexcept.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text) noexcept;

}  // namespace skarvel::account
