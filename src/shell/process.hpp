// The launch as the process received it, and the restart that re-executes it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::shell {

struct Launch {
  std::string exe;                // absolute path of the program, resolved at start
  std::vector<std::string> argv;  // the original arguments, program path first
};

/// The launch, read from /proc/self/exe and /proc/self/cmdline on the first call and kept.
const Launch& launch();

/// Splits a NUL-separated argument block (as in /proc/<pid>/cmdline). noexcept.
[[nodiscard]] std::vector<std::string> split_cmdline(std::string_view block) noexcept;

/// Marks every descriptor from 3 up close-on-exec (close_range, else /proc/self/fd).
void mark_descriptors_cloexec() noexcept;

/// Executes the program again with its original arguments. Returns only when exec failed
/// (the failure is logged).
void restart_process() noexcept;

}  // namespace skarvel::shell
