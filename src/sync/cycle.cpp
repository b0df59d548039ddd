/*
 * Runs one exchange with the backend in a fixed order: local changes go out, remote ones come in,
 * the session is renewed if it is due, and the time is stored. An exception from the push or the
 * pull ends the cycle there, whereas a failure to renew the session or to store the time is
 * swallowed.
 */
#include "sync/cycle.hpp"

#include "account/jwt.hpp"
#include "account/session.hpp"
#include "persistence/sync_store.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"

#include <string>

namespace skarvel::sync {

namespace asio = boost::asio;

bool session_needs_renewal(const Endpoints& endpoints, const persistence::AuthState& row,
                           std::int64_t now_ms) noexcept {
  if (!row.jwks_json) return true;
  try {
    const std::string site = account::convex_site_url(endpoints);
    const account::Claims claims = account::verify_session_token(row.access_token, *row.jwks_json, site, now_ms);
    std::int64_t issued_ms;
    if (__builtin_mul_overflow(claims.iat, std::int64_t{1000}, &issued_ms))
      issued_ms = claims.iat > 0 ? INT64_MAX : INT64_MIN;
    if (issued_ms <= 0) return false;
    std::int64_t age;
    if (__builtin_sub_overflow(now_ms, issued_ms, &age)) age = INT64_MIN;  // issued_ms > 0: only underflow
    // A token issued at 1,000 s is at 1,000,000 ms; at now_ms 4,600,000 its age is exactly
    // 3,600,000 and it is renewed, one millisecond earlier it is kept. A negative age keeps it
    // too.
    return age >= kTokenRenewAgeMs;
  } catch (...) {
    return true;  // no site URL, or a token that does not verify
  }
}

asio::awaitable<void> session_upkeep(const account::BackendEnv& env, AppDb& db) {
  // Taken before the row is read and held through the renewal, so that both rest on the same
  // session.
  account::SessionLockGuard lock = co_await account::acquire_session_lock();
  std::optional<persistence::AuthState> row;
  try {
    row = persistence::read_auth_state(db);
  } catch (...) {
  }
  if (!row || !session_needs_renewal(env.endpoints, *row, db.now_ms())) co_return;
  try {
    (void)co_await account::renew_tokens(env, db);
  } catch (...) {
    // The old token stays; the next authorised call renews it if the backend refuses it.
  }
}

asio::awaitable<account::SyncReport> run_sync_cycle(const account::BackendEnv& env, AppDb& db) {
  account::SyncReport report;
  PushCounters counters;
  co_await sync_push(env, db, counters);
  report.pushed = counters.pushed;
  report.deletions_sent = counters.deletions_sent;
  report.conflicts = counters.conflicts;
  report.pulled = co_await sync_pull(env, db);
  co_await session_upkeep(env, db);
  try {
    persistence::write_sync_state(db, "last_online_ms", std::to_string(db.now_ms()));
  } catch (...) {
  }
  // Counted last, so changes made while the calls were running are included.
  report.pending = persistence::count_pending_changes(db);
  report.last_online_ms = db.now_ms();
  co_return report;
}

}  // namespace skarvel::sync
