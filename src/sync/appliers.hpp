// Received records (pulled, or the winners of push conflicts) turned into the store's remote
// writes. Each applier answers whether it changed the store; a record it cannot use is
// skipped (false), a store failure throws AccountError "server" with the store's text.
#pragma once
#include "account/account_error.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>

namespace skarvel {
class AppDb;
}

namespace skarvel::sync {

namespace bj = boost::json;

/// Runs a store step; its failure becomes AccountError "server" with the store's text.
template <class Fn>
auto store_step(Fn fn) {
  try {
    return fn();
  } catch (const account::AccountError&) {
    throw;
  } catch (const std::exception& e) {
    throw account::AccountError(account::code::kServer, e.what());
  }
}

/// A time or order field: a finite number rounded half away from zero, saturating at the ends
/// of the signed 64-bit range; absent, null, non-finite or any other type gives 0. noexcept.
[[nodiscard]] std::int64_t record_number(const bj::value* field) noexcept;

/// Skips (with a line on standard error) a `doc` present but not an object; an absent one is stored as null.
[[nodiscard]] bool apply_pulled_navigation(AppDb& db, const bj::value& record);
[[nodiscard]] bool apply_pulled_aircraft(AppDb& db, const bj::value& record);
/// Also skips (with a line on standard error) a document whose `id` is not the `waypointId`.
[[nodiscard]] bool apply_pulled_waypoint(AppDb& db, const bj::value& record);
[[nodiscard]] bool apply_pulled_track(AppDb& db, const bj::value& record);
[[nodiscard]] bool apply_pulled_setting(AppDb& db, const bj::value& record);

/// One {entity, winner} element of a push reply, given to the applier of its entity
/// ("navigation", "aircraft", "waypoint", "track", "setting"); false for any other.
[[nodiscard]] bool apply_conflict(AppDb& db, const bj::value& element);

}  // namespace skarvel::sync
