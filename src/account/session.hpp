// Sessions of the account: the token pair of a sign-in reply, the establishment that turns a
// pair into the stored account, the renewal of the pair under the process-wide session lock,
// and the authorised call that renews once when the backend refuses an expired session.
#pragma once
#include "account/backend.hpp"
#include "account/status.hpp"

#include <boost/asio/awaitable.hpp>

namespace skarvel::account {

struct Tokens {
  std::string token;          // the access token (RS256 JWT)
  std::string refresh_token;  // accepted once by the backend
};

/// The pair under `tokens` of an auth:signIn reply: an object {token, refreshToken} or an array
/// of two texts. Throws AccountError noTokens (absent or null) or server ("jetons illisibles: ").
[[nodiscard]] Tokens read_session_tokens(const bj::value& reply);

/// Verifies the access token (cached key set when younger than 24 h and it accepts the token,
/// else one download), asks users:me for the address, writes the account row and
/// last_online_ms, and answers the status. Nothing is written before the token verified.
/// Throws AccountError.
[[nodiscard]] boost::asio::awaitable<AccountStatus> refresh_profile(const BackendEnv& env, AppDb& db,
                                                                   const Tokens& tokens);

/// Trades the stored refresh token for a new pair and establishes it. The new pair is stored
/// as soon as the backend has issued it, so that a failure of the establishment never leaves
/// the consumed refresh token in the row. Callers hold the session lock. Throws AccountError.
[[nodiscard]] boost::asio::awaitable<AccountStatus> renew_tokens(const BackendEnv& env, AppDb& db);

/// The one session lock of the process: a single permit, released on every path (also when
/// the waiting or holding task is abandoned).
class SessionLockGuard {
 public:
  SessionLockGuard() = default;
  SessionLockGuard(SessionLockGuard&& o) noexcept : held_(o.held_) { o.held_ = false; }
  SessionLockGuard& operator=(SessionLockGuard&&) = delete;
  ~SessionLockGuard();

 private:
  friend boost::asio::awaitable<SessionLockGuard> acquire_session_lock();
  bool held_ = false;
};
[[nodiscard]] boost::asio::awaitable<SessionLockGuard> acquire_session_lock();

/// renew_tokens under the session lock.
[[nodiscard]] boost::asio::awaitable<AccountStatus> refresh_session(const BackendEnv& env, AppDb& db);

/// backend_call with the stored access token; on tokenExpired or unauthenticated, one renewal
/// and one more call. Throws AccountError (signedOut without an account row, no traffic).
[[nodiscard]] boost::asio::awaitable<bj::value> authorized_backend_call(const BackendEnv& env, AppDb& db,
                                                                       std::string_view kind, std::string_view path,
                                                                       const bj::value& args);

}  // namespace skarvel::account
