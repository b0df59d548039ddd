/*
 * Derives the account and synchronisation status from stored data and writes both as JSON by hand,
 * with a fixed key order. The signed-in state is not read from a stored flag: it comes from
 * verifying the stored token again. account_status_body settles the unconfigured and rowless cases
 * itself and passes an existing row to compute_account_status, which also serves callers that have
 * just written a row.
 */
#include "account/status.hpp"

#include "account/backend.hpp"
#include "account/jwt.hpp"
#include "core/json.hpp"

namespace skarvel::account {
namespace {

void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) json::append_string(out, *v);
  else out += "null";
}

void append_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : "null";
}

}  // namespace

std::string account_status_json(const AccountStatus& s) {
  std::string out = "{\"configured\":";
  out += s.configured ? "true" : "false";
  out += ",\"signedIn\":";
  out += s.signed_in ? "true" : "false";
  out += ",\"email\":";
  append_opt_text(out, s.email);
  out += ",\"role\":";
  append_opt_text(out, s.role);
  out += ",\"lastOnlineMs\":";
  append_opt_int(out, s.last_online_ms);
  out += ",\"verificationRequired\":";
  out += s.verification_required ? "true" : "false";
  out += "}";
  return out;
}

std::string sync_report_json(const SyncReport& r) {
  std::string out = "{\"pushed\":" + std::to_string(r.pushed) + ",\"pulled\":" + std::to_string(r.pulled) +
                    ",\"deletionsSent\":" + std::to_string(r.deletions_sent) +
                    ",\"conflicts\":" + std::to_string(r.conflicts) + ",\"pending\":" + std::to_string(r.pending) +
                    ",\"lastOnlineMs\":";
  append_opt_int(out, r.last_online_ms);
  out += "}";
  return out;
}

std::optional<std::int64_t> read_last_online_ms(AppDb& db) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed read or parse
  // becomes an empty result.
  try {
    if (auto text = persistence::read_sync_state(db, "last_online_ms")) return persistence::parse_decimal_i64(*text);
  } catch (...) {
  }
  return std::nullopt;
}

AccountStatus compute_account_status(const Endpoints& endpoints, AppDb& db, const persistence::AuthState& row,
                                     std::int64_t now_ms) {
  std::optional<Claims> claims;
  // Without a key set, or when verification fails, claims stay empty: signed_in is false and role
  // absent, while email and last_online_ms are still reported.
  if (row.jwks_json) {
    try {
      claims = verify_session_token(row.access_token, *row.jwks_json, convex_site_url(endpoints), now_ms);
    } catch (...) {
    }
  }
  AccountStatus s;
  s.configured = true;
  s.email = row.email;
  s.last_online_ms = read_last_online_ms(db);
  if (claims) {
    // The leeway of the verification does not extend the signed-in time.
    const std::int64_t exp = claims->exp;
    // The range checks come before the multiplication, which could overflow. An expiry too large
    // for milliseconds counts as ahead, one too small as past; exp 1000 is signed in at 999,999 ms
    // and not at 1,000,000.
    s.signed_in = exp > INT64_MAX / 1000 || (exp >= INT64_MIN / 1000 && now_ms < exp * 1000);
    s.role = claims->skarvel_role ? claims->skarvel_role : row.role;
  }
  return s;
}

AccountStatus account_status_body(const Endpoints& endpoints, AppDb& db) {
  try {
    (void)convex_deployment_url(endpoints);
  } catch (const AccountError&) {
    // Without a deployment URL, configured stays false and the store is not read.
    return AccountStatus{};
  }
  const std::int64_t now = db.now_ms();
  std::optional<persistence::AuthState> row;
  try {
    row = persistence::read_auth_state(db);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, e.what());
  }
  if (!row) {
    AccountStatus s;
    s.configured = true;
    return s;
  }
  return compute_account_status(endpoints, db, *row, now);
}

SyncReport sync_status_body(AppDb& db) noexcept {
  SyncReport r;
  // The four exchange counters stay zero here.
  r.pending = persistence::count_pending_changes(db);
  r.last_online_ms = read_last_online_ms(db);
  return r;
}

}  // namespace skarvel::account
