#include "airac/airac.hpp"

#include <cstdio>

namespace skarvel::airac {
namespace {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept { return -floor_div(-a, b); }

}  // namespace

Cycle cycle_at(std::chrono::sys_seconds t) noexcept {
  using namespace std::chrono;
  // floor, not a cast: half a day before the epoch is day -1, in the previous cycle.
  const std::int64_t days_from_epoch = (floor<days>(t) - kEpoch).count();
  Cycle c;
  c.index = floor_div(days_from_epoch, kPeriod.count());
  c.start = kEpoch + days{c.index * kPeriod.count()};
  c.next_start = c.start + kPeriod;
  return c;
}

std::string cycle_id_of_index(std::int64_t index) {
  using namespace std::chrono;
  const sys_days start = kEpoch + days{index * kPeriod.count()};
  const year y = year_month_day{start}.year();
  // The rank comes from the cycle starts of the year (13 or 14 of them), never from the day
  // of the year.
  const std::int64_t to_new_year = (sys_days{y / January / 1} - kEpoch).count();
  const std::int64_t first_of_year = ceil_div(to_new_year, kPeriod.count());
  const std::int64_t rank = index - first_of_year + 1;
  const int yy = ((static_cast<int>(y) % 100) + 100) % 100;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d%02d", yy, static_cast<int>(rank));
  return buf;
}

Cycle cycle_at(std::chrono::system_clock::time_point t) noexcept {
  return cycle_at(std::chrono::floor<std::chrono::seconds>(t));
}

std::string airac_cycle_id(std::chrono::sys_seconds t) { return cycle_id_of_index(cycle_at(t).index); }

std::string airac_cycle_id(std::chrono::system_clock::time_point t) { return cycle_id_of_index(cycle_at(t).index); }

}  // namespace skarvel::airac
