// The AIRAC calendar: 28-day cycles counted from 2020-01-02 00:00 UTC (cycle "2001"), the
// same on both sides of the epoch. Identifier: year of the cycle's start modulo 100, then the
// rank of the cycle among the cycles starting in that year, two digits each.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace skarvel::airac {

inline constexpr std::chrono::sys_days kEpoch{std::chrono::year{2020} / 1 / 2};
inline constexpr std::chrono::days kPeriod{28};

/// The cycle in force at an instant: its signed index from the epoch, its start and the
/// next cycle's start (both 00:00 UTC, Thursdays).
struct Cycle {
  std::int64_t index = 0;
  std::chrono::sys_days start;
  std::chrono::sys_days next_start;
};

/// The cycle in force at `t` (whole days from the epoch, floored, then floored by 28). noexcept.
[[nodiscard]] Cycle cycle_at(std::chrono::sys_seconds t) noexcept;
[[nodiscard]] Cycle cycle_at(std::chrono::system_clock::time_point t) noexcept;

/// The four-digit identifier of cycle `index`, for example "2608".
[[nodiscard]] std::string cycle_id_of_index(std::int64_t index);

/// The identifier of the cycle in force at `t`. Never fails (whole seconds reach far beyond
/// any date a file may carry).
[[nodiscard]] std::string airac_cycle_id(std::chrono::sys_seconds t);
[[nodiscard]] std::string airac_cycle_id(std::chrono::system_clock::time_point t);

}  // namespace skarvel::airac
