// The account status and the sync status, both answered from the store alone (no network).
#pragma once
#include "account/account_error.hpp"
#include "core/endpoints.hpp"
#include "persistence/sync_store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace skarvel::account {

struct AccountStatus {
  bool configured = false;
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<std::int64_t> last_online_ms;
  bool verification_required = false;
};

/// {configured, signedIn, email, role, lastOnlineMs, verificationRequired}, in that order.
[[nodiscard]] std::string account_status_json(const AccountStatus& s);

struct SyncReport {
  std::uint64_t pushed = 0, pulled = 0, deletions_sent = 0, conflicts = 0, pending = 0;
  std::optional<std::int64_t> last_online_ms;
};

/// {pushed, pulled, deletionsSent, conflicts, pending, lastOnlineMs}, in that order.
[[nodiscard]] std::string sync_report_json(const SyncReport& r);

/// `last_online_ms` of sync_state as an integer; nothing when absent, unreadable or not a
/// signed 64-bit decimal. noexcept.
[[nodiscard]] std::optional<std::int64_t> read_last_online_ms(AppDb& db) noexcept;

/// The status of a stored account row at `now_ms`: signed in when its token verifies against the
/// stored key set (issuer: the site URL) and `now_ms` is before its expiry. Never fails.
[[nodiscard]] AccountStatus compute_account_status(const Endpoints& endpoints, AppDb& db,
                                                   const persistence::AuthState& row, std::int64_t now_ms);

/// The answer of account_status. Throws AccountError server when the row cannot be read.
[[nodiscard]] AccountStatus account_status_body(const Endpoints& endpoints, AppDb& db);

/// The answer of sync_status: pending changes and the last exchange. Never fails.
[[nodiscard]] SyncReport sync_status_body(AppDb& db) noexcept;

}  // namespace skarvel::account
