#include "core/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LogEscape, KeepsTextAndEscapesWhatCouldBreakTheLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"mon_espace", "mon_espace"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},  // UTF-8 kept
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"back\\slash", "back\\\\slash"},  // so that an escape in the text cannot pass for ours
      {"esc\x1b[31m del\x7f nul" + std::string(1, '\0'), "esc\\x1b[31m del\\x7f nul\\x00"},
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "nel\\u0085 ls\\u2028 ps\\u2029"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},          // not UTF-8: byte by byte
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},       // a surrogate is no UTF-8 either
  };
  for (const auto& c : cases) EXPECT_EQ(skarvel::log_escape(c.in), c.out) << c.in;
}

}  // namespace
