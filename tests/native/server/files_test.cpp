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

TEST(ParseByteRange, StrictReadingOfTheDataRoutes) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t length;
    std::optional<StrictRange> want;  // nothing: 416
  };
  const Case cases[] = {
      {std::nullopt, 100, StrictRange{0, 99, 200}},
      {std::nullopt, 0, StrictRange{0, 0, 200}},
      {"bytes=0-16383", 100000, StrictRange{0, 16383, 206}},
      {"bytes=0-", 100, StrictRange{0, 99, 206}},  // whole file, still 206
      {"bytes=90-500", 100, StrictRange{90, 99, 206}},
      {"bytes=-500", 100, StrictRange{0, 99, 206}},
      {"bytes=-10", 100, StrictRange{90, 99, 206}},
      {"bytes=99-99", 100, StrictRange{99, 99, 206}},
      {"  bytes= 5 - 9 ", 100, StrictRange{5, 9, 206}},
      {"\tbytes=5\t-\t9\t", 100, StrictRange{5, 9, 206}},
      {"bytes=+5-+9", 100, StrictRange{5, 9, 206}},
      {"bytes=18446744073709551615-", 100, std::nullopt},
      {"bytes=-0", 100, std::nullopt},
      {"bytes=100-", 100, std::nullopt},
      {"bytes=150-200", 100, std::nullopt},
      {"bytes=9-5", 100, std::nullopt},
      {"Bytes=0-10", 100, std::nullopt},
      {"bytes =0-10", 100, std::nullopt},
      {"items=0-10", 100, std::nullopt},
      {"bytes=0-1,4-5", 100, std::nullopt},
      {"bytes=a-b", 100, std::nullopt},
      {"bytes=10", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=++5-9", 100, std::nullopt},
      {"bytes=-+", 100, std::nullopt},
      {"bytes=18446744073709551616-", 100, std::nullopt},  // past 64 bits
      {"bytes=0-\xC3\xA9", 100, std::nullopt},
      {"bytes=0-1\r", 100, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("<none>")) + " / " + std::to_string(c.length));
    EXPECT_EQ(parse_byte_range(c.header, c.length), c.want);
  }
}

TEST(RangedFileResponse, HeadersOfWholeAndPartialAnswers) {
  auto whole = ranged_file_response("/x/world.pmtiles", "application/octet-stream", {0, 99, 200}, 100);
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(whole.file);
  EXPECT_EQ(whole.file->offset, 0u);
  EXPECT_EQ(whole.file->length, 100u);
  EXPECT_EQ(whole.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                    {"Accept-Ranges", "bytes"},
                                    {"Content-Type", "application/octet-stream"}}));

  auto part = ranged_file_response("/x/a.geojson", "application/geo+json", {90, 99, 206}, 100);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.file->offset, 90u);
  EXPECT_EQ(part.file->length, 10u);
  EXPECT_EQ(part.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes 90-99/100"}));

  auto empty = ranged_file_response("/x/e.geojson", "application/geo+json", {0, 0, 200}, 0);
  EXPECT_EQ(empty.file->length, 0u);

  auto refused = range_refused_response();
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.body, "range invalide");
  EXPECT_EQ(refused.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
}

}  // namespace
}  // namespace skarvel::server
