#pragma once

#include <string>

namespace skarvel {

/// What only test executables set.
struct RunOptions {
  std::string probe_socket;  // test driver socket of the window (empty: none)
};

/// Starts the program: local server, single instance, window loop. Never returns.
[[noreturn]] void run_app(const RunOptions& options = {});
}  // namespace skarvel
