/*
 * Converts between instants and RFC 3339 texts by integer arithmetic alone, with no time zone or
 * calendar calls. Writing splits the count into whole seconds and a fraction with floor_div, then
 * format builds the date, time and fraction in UTC. Reading checks the fields in place before
 * computing anything, and subtracts an offset if the text carries one. The functions share no
 * state, so they can be called in any order.
 */
#include "persistence/time_text.hpp"

#include <cstdio>

namespace skarvel::persistence {
namespace {

constexpr std::int64_t kMinYear = -262143, kMaxYear = 262142;

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01, so that the leap day ends a computed year and the month lengths
  // follow one linear formula. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp
  // 10: 1 January of 369 + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// C++ division truncates towards zero, so a nonzero remainder with unlike signs needs one less: -1
// over 1000 gives -1, not 0. With the positive divisors used here, the remainder the callers
// compute is then never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Seconds since the epoch and nanoseconds into that second (0..999999999).
std::optional<std::string> format(std::int64_t secs, std::uint32_t nanos) {
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  const Civil c = civil_from_days(days);
  if (c.year < kMinYear || c.year > kMaxYear) return std::nullopt;

  char buf[64];
  int n = 0;
  // Outside 0 to 9999 the year carries a sign, which counts in the width of 5: 10000 gives
  // "+10000" and -1 gives "-0001".
  if (c.year >= 0 && c.year <= 9999)
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  else
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  std::string out(buf, static_cast<std::size_t>(n));
  n = std::snprintf(buf, sizeof buf, "-%02u-%02uT%02d:%02d:%02d", c.month, c.day,
                    static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                    static_cast<int>(sod % 60));
  out.append(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The coarsest exact unit wins, so the millisecond test must come first: 500000000 gives
    // ".500", 250000 gives ".000250".
    if (nanos % 1000000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
    else if (nanos % 1000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, mirroring civil_from_days:
  // 1970-01-01 becomes y 1969, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> ms_from_rfc3339(std::string_view s) noexcept {
  unsigned year, month, day, hour, minute, second;
  // The order of the tests matters: the size check stands before the direct indexing, which
  // reaches s[16].
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes kDays. Second 60 is accepted and counts as the first
  // second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Only three digits count, and shorter fractions are scaled up below: ".5" gives 500 and
      // ".1239" gives 123.
      if (pos - start < 3) millis = millis * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t n = pos - start; n < 3; ++n) millis *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    unsigned oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset_min = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // The offset is what local time is ahead of UTC, hence the subtraction: 12:00:00+02:00 is
  // 10:00:00 UTC.
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return secs * 1000 + millis;
}

std::string rfc3339_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t secs = floor_div(ns, 1000000000);
  const auto nanos = static_cast<std::uint32_t>(ns - secs * 1000000000);
  // Any time_point of the system clock lies well inside the supported years.
  return *format(secs, nanos);
}

std::optional<std::string> rfc3339_from_ms_checked(std::int64_t ms) {
  // For ms = -1 this gives second -1 and 999000000 ns, written as 1969-12-31T23:59:59.999+00:00.
  const std::int64_t secs = floor_div(ms, 1000);
  const auto nanos = static_cast<std::uint32_t>((ms - secs * 1000) * 1000000);
  return format(secs, nanos);
}

std::string rfc3339_from_ms(std::int64_t ms) {
  if (auto t = rfc3339_from_ms_checked(ms)) return *t;
  return rfc3339_text(std::chrono::system_clock::now());
}

}  // namespace skarvel::persistence
