#include "core/process_limits.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace skarvel {
namespace {

// The desktop's soft limit (1024) below a higher hard one: raised to the hard one.
TEST(ProcessLimits, SoftOpenFileLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << saved.rlim_max;
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(raise_open_file_limit(), static_cast<std::uint64_t>(saved.rlim_max));
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), static_cast<std::uint64_t>(saved.rlim_max));  // already there
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace skarvel
