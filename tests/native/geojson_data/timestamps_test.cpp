// Timestamps of the layer metadata: the written form and what the reader accepts.
#include "airac/airac.hpp"
#include "geojson_data/status.hpp"
#include "geojson_data/timestamps.hpp"

#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

using namespace std::chrono;

// Pins the written form to whole seconds and a closing Z. The current time is written, read back
// and written again, which must give the same 20 characters.
TEST(LayerTimestamps, WrittenForm) {
  const sys_seconds t = sys_days{year{2026} / 3 / 19} + hours{8} + minutes{5};
  EXPECT_EQ(format_timestamp(t), "2026-03-19T08:05:00Z");
  // One second before the epoch must fall on the previous day, not round towards zero.
  EXPECT_EQ(format_timestamp(sys_seconds{seconds{-1}}), "1969-12-31T23:59:59Z");
  const auto now = now_rfc3339();
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_EQ(format_timestamp(*parse_rfc3339(now)), now);
}

TEST(LayerTimestamps, Reader) {
  const sys_seconds t = sys_days{year{2026} / 3 / 19} + hours{8} + minutes{5};
  // Offsets are subtracted: 10:05 at +02:00 and 07:35 at -00:30 are both 08:05 UTC. Fractions are
  // dropped; a missing zone, hour 24 or a trailing space gives no value.
  const struct {
    const char* text;
    std::optional<sys_seconds> expected;
  } cases[] = {
      {"2026-03-19T08:05:00Z", t},
      {"2026-03-19t08:05:00z", t},
      {"2026-03-19T08:05:00.987654Z", t},
      {"2026-03-19T10:05:00+02:00", t},
      {"2026-03-19T07:35:00-00:30", t},
      {"2026-03-19T08:05:00", std::nullopt},
      {"2026-03-19 08:05:00Z", std::nullopt},
      {"2026-02-30T08:05:00Z", std::nullopt},
      {"2026-03-19T24:00:00Z", std::nullopt},
      {"2026-03-19T08:05:00.Z", std::nullopt},
      {"2026-03-19T08:05:00+0200", std::nullopt},
      {"2026-03-19T08:05:00Z ", std::nullopt},
      {"hier", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

// Dates far from now, as an outside file may carry them, still give a cycle.
TEST(LayerTimestamps, FarDatesStillHaveACycle) {
  InstalledFileMeta e;
  e.downloaded_at = "9999-12-31T23:59:59Z";
  // The year shortened to two digits, then its thirteenth cycle.
  EXPECT_EQ(installed_cycle(&e, std::nullopt), "9913");
  e.downloaded_at = "0001-01-01T00:00:00Z";
  EXPECT_TRUE(installed_cycle(&e, std::nullopt));
  e.downloaded_at = "x";
  // An unreadable download date gives way to the second argument. Below, one second before 2603
  // starts still gives 2602.
  EXPECT_EQ(installed_cycle(&e, std::string("2026-03-19T00:00:00Z")), "2603");
  EXPECT_EQ(installed_cycle(nullptr, std::string("2026-03-18T23:59:59Z")), "2602");
  EXPECT_FALSE(installed_cycle(nullptr, std::nullopt));
}

}  // namespace
}  // namespace skarvel::geojson_data
