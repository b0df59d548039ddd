/*
 * Checks trimming, the HTTP token alphabet and strict UTF-8 decoding on fixed byte strings. The
 * UTF-8 functions are held to one notion of an invalid subpart: the repair replaces each with one
 * U+FFFD, and the single-step decoder reports its length.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace skarvel::text;

TEST(Text, TrimsTheGivenSpaceOnly) {
  EXPECT_EQ(trim(" \tbytes=0-9\t "), "bytes=0-9");
  EXPECT_EQ(trim("\r\nx\n"), "\r\nx\n");  // HTTP white space is space and tab
  EXPECT_EQ(trim("\r\n x \f", kAsciiSpace), "x");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Text, TokenCharactersAreThoseOfHttp) {
  for (unsigned char c : std::string_view("azAZ09!#$%&'*+-.^_`|~")) EXPECT_TRUE(is_token_char(c)) << c;
  for (unsigned char c : std::string_view(" \t\"(),/:;<=>?@[\\]{}\x7f\x80")) EXPECT_FALSE(is_token_char(c)) << int(c);
  // NUL needs its own check because a string_view built from a literal ends before it.
  EXPECT_FALSE(is_token_char(0));
}

// E2 82 is a good start of a longer sequence, so it counts as one subpart, whereas C0 can start
// nothing and ED cannot be followed by A0, so there each byte counts alone. Literals such as
// "a\xFF" "b" are split because a hex escape would take in the following b.
TEST(Text, WalksStrictUtf8AndMeasuresInvalidSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;  // each maximal invalid subpart as one U+FFFD
  } cases[] = {
      {"plain ascii text", true, "plain ascii text"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                        // truncated: one replacement
      {"\xE2\x82" "A", false, "\xEF\xBF\xBD" "A"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong: two
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
      {"0123456789abcdef\x80", false, "0123456789abcdef\xEF\xBF\xBD"},  // past the eight-byte run
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.repaired;
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
  }
  // `bad` starts at a value that no check expects, so a call that failed to set it would show.
  std::size_t pos = 0, bad = 9;
  EXPECT_EQ(next_code_point("\xF0\x9F\x98\x80!", pos), U'\U0001F600');
  EXPECT_EQ(pos, 4u);
  pos = 1;
  EXPECT_FALSE(next_code_point("a\xE2\x82" "b", pos, &bad));
  // A failed step leaves the position alone. The caller goes on by adding the reported length: 1 +
  // 2 = 3, the index of b.
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(bad, 2u);
}

}  // namespace
