// AccountError: the {code, message} failure of every account and sync operation.
#pragma once
#include "core/errors.hpp"

#include <stdexcept>
#include <string>

namespace skarvel::account {

namespace code {
inline constexpr const char* kNotConfigured = "notConfigured";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kServer = "server";
inline constexpr const char* kInvalidCredentials = "invalidCredentials";
inline constexpr const char* kInvalidCode = "invalidCode";
inline constexpr const char* kRateLimited = "rateLimited";
inline constexpr const char* kEmailTaken = "emailTaken";
inline constexpr const char* kInvalidToken = "invalidToken";
inline constexpr const char* kTokenExpired = "tokenExpired";
inline constexpr const char* kUnauthenticated = "unauthenticated";
inline constexpr const char* kSignedOut = "signedOut";
inline constexpr const char* kNoTokens = "noTokens";
inline constexpr const char* kPendingChanges = "pendingChanges";
}  // namespace code

inline constexpr const char* kSignedOutText = "Aucun compte connecté sur cette installation";

/// Thrown by the account operations; the command layer hands it on as {code, message}.
class AccountError : public std::runtime_error {
 public:
  AccountError(std::string code, std::string message)
      : std::runtime_error(message), code_(std::move(code)), message_(std::move(message)) {}
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  /// The rejection of a command: the JSON object {code, message}, in that order.
  [[nodiscard]] CommandError to_command_error() const { return account_error(code_, message_); }

 private:
  std::string code_, message_;
};

[[nodiscard]] inline AccountError make_account_error(std::string code, std::string message) {
  return AccountError(std::move(code), std::move(message));
}

}  // namespace skarvel::account
