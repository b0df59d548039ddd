// The AIRAC calendar against the table of cases shared with the front end.
#include "airac/airac.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace std::chrono;
using skarvel::airac::airac_cycle_id;
using skarvel::airac::cycle_at;

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS[.mmm]Z" (the forms of the table).
system_clock::time_point instant(const std::string& text) {
  // Fields that the text lacks stay 0, so a bare date means midnight UTC.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // sscanf returns the number of fields it filled: 3 for a date, 6 with a time, 7 with
  // milliseconds. The fraction is read as a whole number, so it needs its three digits: .5 would
  // give 5 ms.
  const int n = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms);
  EXPECT_TRUE(n == 3 || n >= 6) << text;
  const sys_days day{year{y} / mo / d};
  return system_clock::time_point{day + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

TEST(AiracCalendar, SharedTableOfCases) {
  const auto table = skarvel::json::parse(skarvel::fs::read_file(AIRAC_CASES));
  const auto& cases = table.at("cases").as_array();
  // A lower bound on the count keeps an emptied table from passing without a check.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    const std::string at(c.at("at").as_string());
    SCOPED_TRACE(at);
    const auto t = instant(at);
    EXPECT_EQ(airac_cycle_id(t), std::string(c.at("id").as_string()));
    const auto cycle = cycle_at(t);
    EXPECT_EQ(system_clock::time_point{cycle.start}, instant(std::string(c.at("start").as_string())));
    EXPECT_EQ(system_clock::time_point{cycle.next_start}, instant(std::string(c.at("next").as_string())));
  }
}

TEST(AiracCalendar, StartsAreThursdaysTwentyEightDaysApart) {
  auto cycle = cycle_at(system_clock::time_point{skarvel::airac::kEpoch});
  EXPECT_EQ(cycle.index, 0);
  // 120 cycles of 28 days cover 3360 days, a little over nine years.
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(weekday{cycle.start}, Thursday) << i;
    EXPECT_EQ(cycle.next_start - cycle.start, days{28});
    // The last millisecond of the cycle is still in it.
    EXPECT_EQ(cycle_at(system_clock::time_point{cycle.next_start} - milliseconds{1}).start, cycle.start);
    // The instant next_start already belongs to the following cycle, whose index is one higher.
    const auto next = cycle_at(system_clock::time_point{cycle.next_start});
    EXPECT_EQ(next.index, cycle.index + 1);
    cycle = next;
  }
}

// Indexes round down, not toward zero: 1 ms before the epoch is in cycle -1. Exactly 28 days
// before is the start of that cycle, and one second earlier falls in cycle -2.
TEST(AiracCalendar, NegativeIndexesBeforeTheEpoch) {
  const auto epoch = system_clock::time_point{skarvel::airac::kEpoch};
  EXPECT_EQ(cycle_at(epoch - milliseconds{1}).index, -1);
  EXPECT_EQ(cycle_at(epoch - days{28}).index, -1);
  EXPECT_EQ(cycle_at(epoch - days{28} - seconds{1}).index, -2);
}

}  // namespace
