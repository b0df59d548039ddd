/*
 * Checks how deep_link_urls filters command line arguments by a list of schemes, returning the
 * matching ones unchanged.
 */
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

namespace skarvel::shell {
namespace {

TEST(DeepLink, KeepsOnlyUrlsOfOurSchemes) {
  struct Case {
    const char* arg;
    bool kept;
  } cases[] = {
      {"skarvel://open?nav=1", true},
      {"SKARVEL://Open", true},  // schemes compare without case
      {"skarvel:plain", true},
      {"https://example.invalid/", false},
      {"skarvelx://a", false},
      {"/usr/bin/skarvel", false},
      {"--flag", false},
      {"a|b", false},
      {"", false},
      {"skarvel://bad host/%zz", false},  // does not parse
  };
  for (const auto& c : cases) {
    // Each argument goes in alone, so a size of 1 or 0 tells whether it was kept.
    auto out = deep_link_urls({c.arg}, {"skarvel"});
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.arg;
  }
}

TEST(DeepLink, KeepsOrderAndTextAsGiven) {
  auto out = deep_link_urls({"/bin/skarvel", "skarvel://b", "x", "Skarvel://A"}, {"other", "skarvel"});
  EXPECT_EQ(out, (std::vector<std::string>{"skarvel://b", "Skarvel://A"}));
  EXPECT_TRUE(deep_link_urls({"skarvel://b"}, {}).empty());
}

}  // namespace
}  // namespace skarvel::shell
