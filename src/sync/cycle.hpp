// The synchronisation cycle: push, pull passes, session upkeep, exchange time, report.
#pragma once
#include "account/status.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace skarvel::account {
struct BackendEnv;
}

namespace skarvel::sync {

/// A session token younger than this is kept by the upkeep; an older one is renewed.
inline constexpr std::int64_t kTokenRenewAgeMs = 3'600'000;

/// Whether the upkeep renews the stored session at `now_ms`: yes without a cached key set,
/// without a site URL, for a token that does not verify, or one issued an hour ago or more
/// (a token without issue time is kept). noexcept.
[[nodiscard]] bool session_needs_renewal(const Endpoints& endpoints, const persistence::AuthState& row,
                                         std::int64_t now_ms) noexcept;

/// Under the session lock: renews the stored session when it needs it, ignoring the
/// outcome. Nothing without an account row. Never fails.
[[nodiscard]] boost::asio::awaitable<void> session_upkeep(const account::BackendEnv& env, AppDb& db);

/// sync_now. Throws AccountError; a failed push pulls nothing and records no time.
[[nodiscard]] boost::asio::awaitable<account::SyncReport> run_sync_cycle(const account::BackendEnv& env, AppDb& db);

}  // namespace skarvel::sync
