/*
 * Checks how argument blocks are split at NUL bytes, what is recorded about the running program,
 * and which open descriptors get marked close-on-exec.
 */
#include "shell/process.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace skarvel::shell {
namespace {

TEST(Process, SplitsArgumentBlocks) {
  using V = std::vector<std::string>;
  // Blocks with NULs pass their length, since a plain literal would stop at the first one:
  // "a\0\0b\0" is 5 bytes.
  struct Case {
    std::string block;
    V args;
  } cases[] = {
      {std::string("/bin/skarvel\0", 13), V{"/bin/skarvel"}},
      {std::string("a\0b c\0skarvel://x|y\0", 20), V{"a", "b c", "skarvel://x|y"}},
      {std::string("a\0\0b\0", 5), V{"a", "", "b"}},  // an empty argument stays
      {std::string("no-terminator"), V{"no-terminator"}},
      {std::string(), V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_cmdline(c.block), c.args);
}

TEST(Process, LaunchIsThisProgram) {
  const Launch& l = launch();
  EXPECT_EQ(std::filesystem::path(l.exe), std::filesystem::canonical("/proc/self/exe"));
  ASSERT_FALSE(l.argv.empty());
  EXPECT_NE(l.argv[0].find("shell_tests"), std::string::npos);
}

TEST(Process, MarksInheritedDescriptorsCloseOnExec) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // A lower number would be a standard stream's slot, which the last check expects to stay
  // unmarked.
  ASSERT_GE(fd, 3);
  ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  mark_descriptors_cloexec();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(2, F_GETFD) & FD_CLOEXEC, 0);  // standard streams stay
  ::close(fd);
}

}  // namespace
}  // namespace skarvel::shell
