/*
 * Checks append_base64 and decode_base64 against fixed texts, GLib's encoder and malformed input,
 * with each valid text decoded back to its bytes.
 */
#include "shell/base64.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

namespace skarvel::shell {
namespace {

TEST(Base64, KnownTexts) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\x00\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    std::string out;
    append_base64(out, reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(out, c.text);
    auto back = decode_base64(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryLengthAgainstGLib) {
  // The fixed seed repeats the same bytes on each run, and lengths 0 to 299 cover each remainder
  // modulo 3, hence each form of padding.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 300; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string mine;
    append_base64(mine, data.data(), n);
    gchar* theirs = g_base64_encode(data.data(), n);
    EXPECT_EQ(mine, theirs);
    g_free(theirs);
    EXPECT_EQ(decode_base64(mine), data);
  }
}

TEST(Base64, RefusesMalformedText) {
  // Missing or misplaced padding, foreign characters and whitespace must fail the whole text, not
  // be skipped.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zm 9v", "Zm9\n"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace skarvel::shell
