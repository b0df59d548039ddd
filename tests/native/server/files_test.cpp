/*
 * Checks two range parsers against tables of header and size pairs, then the file responses built
 * from ranges already parsed. The lenient parser falls back to the whole file when a header is
 * malformed, while the strict one returns nothing. The response test uses one temporary file
 * slightly larger than the inline limit, so the same file gives both a body held in memory and a
 * streamed one. It deletes that file before its last file case, which needs the path to be
 * missing.
 */
#include "server/files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace skarvel::server {
namespace {

TEST(ParseRange, TableOfCases) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeKind kind;
    // Compared for partial rows only; the other kinds leave it as {}.
    ByteRange range;
  };
  // Both ends are inclusive. For 10 bytes, "bytes=-3" means the last three, so 10 - 3 = 7 up to 9,
  // and "bytes=-30" asks for more than there is and starts at 0. A start at or past the size is
  // unsatisfiable, which is also why an empty file cannot satisfy "bytes=0-".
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
    // The third number of a StrictRange is the status: 200 without a header, 206 with one.
    std::optional<StrictRange> want;  // nothing: 416
  };
  // Unlike the lenient table, "Bytes" in upper case, a reversed range and a list of ranges are
  // refused here. Blanks may surround the numbers or precede the unit, but not stand between the
  // unit and "=". One plus sign per number is accepted, two are not. With no header, an empty file
  // gives {0, 0, 200}, since 0 - 1 would wrap around.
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
    // Comparing the optionals covers both outcomes at once: nothing against nothing, or start, end
    // and status together.
    EXPECT_EQ(parse_byte_range(c.header, c.length), c.want);
  }
}

TEST(RangedFileResponse, SmallRangesInlineLargeOnesAndHeadStream) {
  namespace stdfs = std::filesystem;
  // The process id keeps test processes running at the same time off each other's file.
  auto path = stdfs::temp_directory_path() / ("skarvel-ranged-" + std::to_string(::getpid()) + ".pmtiles");
  std::string content;
  // The letters repeat every 26 bytes, so a read from a slightly wrong offset shows up: byte 90 is
  // 'a' + 12, an 'm'. The extra 100 bytes push the whole file over the inline limit.
  for (std::uint64_t i = 0; i < kInlineRangeBytes + 100; ++i) content.push_back(static_cast<char>('a' + i % 26));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(path, std::ios::binary) << content;
  const std::uint64_t size = content.size();
  Request get, head;
  get.method = "GET";
  head.method = "HEAD";

  auto part = ranged_file_response(get, path, "application/octet-stream", {90, 99, 206}, size);
  EXPECT_EQ(part.status, 206);
  EXPECT_FALSE(part.file);
  EXPECT_EQ(part.body, content.substr(90, 10));
  EXPECT_EQ(part.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                   {"Accept-Ranges", "bytes"},
                                   {"Content-Type", "application/octet-stream"},
                                   {"Content-Range", "bytes 90-99/" + std::to_string(size)}}));

  auto whole = ranged_file_response(get, path, "application/geo+json", {0, size - 1, 200}, size);
  EXPECT_EQ(whole.status, 200);
  // ASSERT stops the test here, because the next lines dereference the optional file.
  ASSERT_TRUE(whole.file);  // larger than an inline read: streamed
  EXPECT_EQ(whole.file->offset, 0u);
  EXPECT_EQ(whole.file->length, size);
  EXPECT_EQ(whole.headers.size(), 3u);  // no Content-Range

  // The same ten bytes that a GET reads inline come back as a file part for a HEAD, with the
  // length still 99 - 90 + 1 = 10.
  auto headed = ranged_file_response(head, path, "application/octet-stream", {90, 99, 206}, size);
  ASSERT_TRUE(headed.file);
  EXPECT_EQ(headed.file->length, 10u);

  // The metadata said more than the file holds: the read fails, never a short body.
  auto past = ranged_file_response(get, path, "application/octet-stream", {size - 5, size + 5, 206}, size + 6);
  // The range asks for 11 bytes, but only 5 remain from size - 5 to the end.
  EXPECT_EQ(past.status, 500);
  stdfs::remove(path);
  // The range fits the stated size of 10, so the failure can only come from the file being absent.
  auto gone = ranged_file_response(get, path, "application/octet-stream", {0, 9, 206}, 10);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, std::make_error_code(std::errc::no_such_file_or_directory).message());

  auto refused = range_refused_response();
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.body, "range invalide");
  // The whole header list is compared, so a Content-Range or a CORS header added to the refusal
  // would fail here.
  EXPECT_EQ(refused.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
}

}  // namespace
}  // namespace skarvel::server
