/*
 * Turns a backend sign-in reply into a stored, verified account and keeps it usable by renewing
 * its tokens. A token pair is parsed, its access token checked against a key set, and the result
 * written as the account row, from which the status is computed. Renewal trades that row's refresh
 * token, stores the new pair, then repeats the same establishment. A one-permit channel keeps
 * renewals made through refresh_session from overlapping.
 */
#include "account/session.hpp"

#include "account/jwt.hpp"
#include "core/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace skarvel::account {
namespace {

namespace asio = boost::asio;
using persistence::AuthState;

constexpr std::int64_t kJwksMaxAgeMs = 86'400'000;

using Permit = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

Permit& session_permit() {
  // A channel of capacity 1 serves as an asynchronous mutex: a buffered message means the lock is
  // held, so a second send suspends its coroutine instead of blocking a thread.
  static Permit* permit = new Permit(Runtime::get().executor(), 1);  // never destroyed
  return *permit;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Overflow needs operands of opposite sign, so the sign of b alone gives the direction: 1 -
  // INT64_MIN becomes INT64_MAX, and INT64_MIN - 1 becomes INT64_MIN.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

std::int64_t saturating_ms(std::int64_t seconds) {
  if (seconds > INT64_MAX / 1000) return INT64_MAX;
  if (seconds < INT64_MIN / 1000) return INT64_MIN;
  return seconds * 1000;
}

AccountError db_error(const std::exception& e) { return AccountError(code::kServer, e.what()); }

std::optional<AuthState> read_row(AppDb& db) {
  try {
    return persistence::read_auth_state(db);
  } catch (const AccountError&) {
    // Rethrown as is, so that the next handler does not replace its code with kServer.
    throw;
  } catch (const std::exception& e) {
    throw db_error(e);
  }
}

}  // namespace

Tokens read_session_tokens(const bj::value& reply) {
  const bj::value* t = reply.is_object() ? reply.get_object().if_contains("tokens") : nullptr;
  if (!t || t->is_null()) throw AccountError(code::kNoTokens, "Convex n'a pas délivré de session");
  auto fail = [](const std::string& why) { return AccountError(code::kServer, "jetons illisibles: " + why); };
  if (const bj::object* o = t->if_object()) {
    const bj::value* token = o->if_contains("token");
    const bj::value* refresh = o->if_contains("refreshToken");
    if (!token) throw fail("missing field `token`");
    if (!refresh) throw fail("missing field `refreshToken`");
    if (!token->is_string() || !refresh->is_string()) throw fail("invalid type, expected a string");
    return {std::string(token->get_string()), std::string(refresh->get_string())};
  }
  if (const bj::array* a = t->if_array()) {
    if (a->size() != 2) throw fail("invalid length " + std::to_string(a->size()) + ", expected 2 elements");
    if (!(*a)[0].is_string() || !(*a)[1].is_string()) throw fail("invalid type, expected a string");
    return {std::string((*a)[0].get_string()), std::string((*a)[1].get_string())};
  }
  throw fail("invalid type, expected struct Tokens");
}

asio::awaitable<AccountStatus> refresh_profile(const BackendEnv& env, AppDb& db, const Tokens& tokens) {
  const std::string site = convex_site_url(env.endpoints);
  const std::int64_t now = db.now_ms();
  std::optional<AuthState> previous;
  try {
    // The old row only supplies a cached key set here, so a failed read costs a download and does
    // not stop the establishment.
    previous = persistence::read_auth_state(db);
  } catch (...) {
  }

  std::optional<Claims> claims;
  std::string jwks_text;
  std::int64_t jwks_fetched_at = now;
  if (previous && previous->jwks_json && saturating_sub(now, previous->jwks_fetched_at_ms) < kJwksMaxAgeMs) {
    try {
      claims = verify_session_token(tokens.token, *previous->jwks_json, site, now);
      jwks_text = *previous->jwks_json;
      // The original download time is kept; stamping the row with now would restart the 24 hours
      // at each reuse.
      jwks_fetched_at = previous->jwks_fetched_at_ms;
    } catch (const AccountError&) {
    }
  }
  // Reached without a stored key set, with one aged 86,400,000 ms or more, or when the cached one
  // rejected the token. A rejection by the fresh set propagates.
  if (!claims) {
    jwks_text = co_await fetch_jwks(env);
    claims = verify_session_token(tokens.token, jwks_text, site, now);
    jwks_fetched_at = now;
  }

  std::optional<std::string> email;
  try {
    bj::value me = co_await backend_call(env, "query", "users:me", bj::object(), tokens.token);
    if (const bj::object* o = me.if_object())
      if (const bj::value* e = o->if_contains("email"); e && e->is_string()) email = std::string(e->get_string());
  } catch (const std::exception&) {
  }

  AuthState row;
  row.user_id = claims->sub;
  row.email = email;
  row.access_token = tokens.token;
  row.refresh_token = tokens.refresh_token;
  row.jwt_exp_ms = saturating_ms(claims->exp);
  row.role = claims->skarvel_role;
  row.jwks_json = std::move(jwks_text);
  row.jwks_fetched_at_ms = jwks_fetched_at;
  try {
    persistence::upsert_auth_state(db, row);
  } catch (const std::exception& e) {
    throw db_error(e);
  }
  try {
    persistence::write_sync_state(db, "last_online_ms", std::to_string(now));
  } catch (...) {
  }
  co_return compute_account_status(env.endpoints, db, row, now);
}

asio::awaitable<AccountStatus> renew_tokens(const BackendEnv& env, AppDb& db) {
  // Read once the lock is held: a caller that waited behind another renewal finds the refresh
  // token which that renewal stored, not the one already spent.
  const std::optional<AuthState> row = read_row(db);
  if (!row) throw AccountError(code::kSignedOut, kSignedOutText);
  bj::object args;
  args["refreshToken"] = row->refresh_token;
  const bj::value reply = co_await backend_call(env, "action", "auth:signIn", args);
  const Tokens tokens = read_session_tokens(reply);
  // The backend has consumed the old refresh token: keep the new pair at once, so that a
  // failure below (key set offline, clock, disk) leaves a usable refresh token behind.
  try {
    persistence::replace_auth_tokens(db, tokens.token, tokens.refresh_token);
  } catch (const std::exception& e) {
    throw db_error(e);
  }
  co_return co_await refresh_profile(env, db, tokens);
}

SessionLockGuard::~SessionLockGuard() {
  // held_ is false in a default or moved-from guard, so one acquisition removes one message.
  // try_receive does not wait, which suits a destructor.
  if (held_) (void)session_permit().try_receive([](boost::system::error_code) {});
}

asio::awaitable<SessionLockGuard> acquire_session_lock() {
  co_await session_permit().async_send(boost::system::error_code{}, asio::use_awaitable);
  SessionLockGuard g;
  g.held_ = true;
  co_return g;
}

asio::awaitable<AccountStatus> refresh_session(const BackendEnv& env, AppDb& db) {
  SessionLockGuard lock = co_await acquire_session_lock();
  // Awaited here so that the guard in this coroutine's frame lives until the renewal ends.
  co_return co_await renew_tokens(env, db);
}

asio::awaitable<bj::value> authorized_backend_call(const BackendEnv& env, AppDb& db, std::string_view kind,
                                                   std::string_view path, const bj::value& args) {
  std::optional<AuthState> row = read_row(db);
  if (!row) throw AccountError(code::kSignedOut, kSignedOutText);
  std::optional<AccountError> refused;
  // co_await is not allowed inside a catch handler, so a refusal is only noted there and the
  // renewal runs after it.
  try {
    co_return co_await backend_call(env, kind, path, args, row->access_token);
  } catch (const AccountError& e) {
    if (e.code() != code::kTokenExpired && e.code() != code::kUnauthenticated) throw;
    refused = e;
  }
  // Takes the session lock, so a caller already holding it would wait forever on the single
  // permit.
  const AccountStatus status = co_await refresh_session(env, db);
  if (!status.signed_in) throw AccountError(code::kSignedOut, kSignedOutText);
  // The local row still holds the refused token; the renewal wrote the new one to the store.
  row = read_row(db);
  if (!row) throw AccountError(code::kSignedOut, kSignedOutText);
  co_return co_await backend_call(env, kind, path, args, row->access_token);
}

}  // namespace skarvel::account
