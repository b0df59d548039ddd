/*
 * Checks two text helpers of the HTTP client on fixed byte strings: decode_to_utf8 turns a body
 * and a charset label into UTF-8, and charset_of takes the label out of a Content-Type value. The
 * decoding cases are rows of a table fed to one parameterised test, so a new encoding or malformed
 * input needs only a new row. The Content-Type cases sit in a local array walked by one loop. No
 * server takes part.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>

namespace skarvel {
namespace {

struct DecodeCase {
  // The label goes in as a header might spell it: mixed case, stray spaces, unknown or empty.
  const char* label;
  // A std::string because UTF-16 rows hold NUL bytes. Those rows pass an explicit length, as a
  // bare literal would end at its first NUL.
  std::string bytes;
  std::string expected;
};

class DecodeToUtf8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeToUtf8, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_to_utf8(c.bytes, c.label), c.expected) << "label \"" << c.label << "\"";
  // The form that takes the body (and moves valid UTF-8 through) decodes the same.
  EXPECT_EQ(decode_to_utf8(std::string(c.bytes), c.label), c.expected) << "moved, label \"" << c.label << "\"";
}

// One U+FFFD, three bytes long. The rows count them: "\xC0\x80" gives two, since neither byte can
// belong to a valid sequence there, while the cut-off "\xE2\x82" is one truncated sequence and
// gives one.
const std::string kFffd = "\xEF\xBF\xBD";

// Literals such as "a\xFF" "b" are split because a hex escape swallows the hex digits after it,
// and b is one. In the surrogate row the little-endian bytes 3D D8 00 DE read as D83D DE00, the
// pair for U+1F600, hence F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Labels, DecodeToUtf8,
    ::testing::Values(
        // The windows-1252 family (ISO-8859-1 and ASCII labels included, as WHATWG says).
        DecodeCase{"iso-8859-1", "\xE9", "\xC3\xA9"}, DecodeCase{" Latin1 ", "caf\xE9", "caf\xC3\xA9"},
        DecodeCase{"windows-1252", "\x80", "\xE2\x82\xAC"}, DecodeCase{"us-ascii", "\x80", "\xE2\x82\xAC"},
        DecodeCase{"ISO-8859-1", "\x81\x9F", "\xC2\x81\xC5\xB8"},
        DecodeCase{"iso-8859-15", "\xA4\xE9", "\xE2\x82\xAC\xC3\xA9"},
        // UTF-8, BOM dropped, invalid sequences replaced one maximal part at a time.
        DecodeCase{"utf-8", "\xEF\xBB\xBF" "abc", "abc"}, DecodeCase{"", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
        DecodeCase{"utf8", "a\xFF" "b", "a" + kFffd + "b"}, DecodeCase{"utf-8", "\xE2\x82", kFffd},
        DecodeCase{"utf-8", "\xC0\x80", kFffd + kFffd}, DecodeCase{"utf-8", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        DecodeCase{"utf-8", "\xE2\x82" "A", kFffd + "A"}, DecodeCase{"utf-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        DecodeCase{"utf-8", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        DecodeCase{"utf-8", "\xE0\x80\xAF", kFffd + kFffd + kFffd}, DecodeCase{"utf-8", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Unknown or empty label: UTF-8.
        DecodeCase{"x-unknown", "a\xFF" "b\xC3\xA9", "a" + kFffd + "b\xC3\xA9"}, DecodeCase{"", "\xE9t\xE9", kFffd + "t" + kFffd},
        // UTF-16: a BOM wins over any label.
        DecodeCase{"", std::string("\xFF\xFEh\0i\0", 6), "hi"},
        DecodeCase{"iso-8859-1", std::string("\xFE\xFF\0h\0\xE9", 6), "h\xC3\xA9"},
        DecodeCase{"utf-8", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        DecodeCase{"utf-16le", std::string("h\0", 2), "h"}, DecodeCase{"utf-16", std::string("h\0", 2), "h"},
        DecodeCase{"utf-16be", std::string("\0h\0", 3), "h" + kFffd},
        DecodeCase{"utf-16le", std::string("\x00\xD8h\0", 4), kFffd + "h"},
        // Other encodings through iconv; undefined or truncated sequences become U+FFFD.
        DecodeCase{"iso-8859-2", "\xB1", "\xC4\x85"}, DecodeCase{"windows-1251", "\xC0", "\xD0\x90"},
        DecodeCase{"shift_jis", "\x82\xA0", "\xE3\x81\x82"}, DecodeCase{"iso-8859-3", "a\xA5" "b", "a" + kFffd + "b"},
        DecodeCase{"euc-jp", "a\xA4", "a" + kFffd}, DecodeCase{"replacement", "abc", kFffd}));

// The value comes back in lower case and unquoted, and the first charset wins: "Charset=latin1;
// charset=utf-8" gives latin1. Without a well-formed type/subtype before it the parameter is
// ignored, and the empty result makes decode_to_utf8 fall back to UTF-8.
TEST(CharsetOf, ReadsTheCharsetParameter) {
  struct Case {
    const char* content_type;
    const char* expected;
  } cases[] = {
      {"text/html; charset=ISO-8859-1", "iso-8859-1"},
      {"application/json;charset=\"UTF-8\"", "utf-8"},
      {"text/plain; format=flowed; Charset=latin1; charset=utf-8", "latin1"},
      {"application/json", ""},
      {"", ""},
      {"charset=latin1", ""},
      {"text/; charset=latin1", ""},
      {"text/plain garbage; charset=latin1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_of(c.content_type), c.expected) << c.content_type;
}

}  // namespace
}  // namespace skarvel
