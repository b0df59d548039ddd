#include "server/files.hpp"

#include <gtest/gtest.h>

namespace skarvel::server {
namespace {

TEST(ParseRange, TableOfCases) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeKind kind;
    ByteRange range;
  };
  const Case cases[] = {
      {std::nullopt, 10, RangeKind::whole, {}},
      {"bytes=2-5", 10, RangeKind::partial, {2, 5}},
      {"bytes=0-0", 10, RangeKind::partial, {0, 0}},
      {"bytes=4-", 10, RangeKind::partial, {4, 9}},
      {"bytes=4-100", 10, RangeKind::partial, {4, 9}},  // end clamped
      {"bytes=-3", 10, RangeKind::partial, {7, 9}},
      {"bytes=-30", 10, RangeKind::partial, {0, 9}},
      {"Bytes=1-2", 10, RangeKind::partial, {1, 2}},
      {"bytes=10-", 10, RangeKind::unsatisfiable, {}},
      {"bytes=10-20", 10, RangeKind::unsatisfiable, {}},
      {"bytes=-0", 10, RangeKind::unsatisfiable, {}},
      {"bytes=0-", 0, RangeKind::unsatisfiable, {}},
      {"bytes=5-2", 10, RangeKind::whole, {}},  // malformed: ignored
      {"bytes=a-b", 10, RangeKind::whole, {}},
      {"items=0-1", 10, RangeKind::whole, {}},
      {"bytes=0-1,4-5", 10, RangeKind::whole, {}},  // several ranges: the whole file
      {"bytes=99999999999999999999-", 10, RangeKind::whole, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("<none>")));
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == RangeKind::partial) {
      EXPECT_EQ(r.range, c.range);
    }
  }
}

}  // namespace
}  // namespace skarvel::server
