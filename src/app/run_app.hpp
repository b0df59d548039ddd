#pragma once

#include <string>

namespace skarvel {

/// What only test executables set.
struct RunOptions {
  std::string probe_socket;  // test driver socket of the window (empty: none)
  /// JSON `Endpoints` file replacing the built-in ones and the environment (loopback fakes of
  /// the real-program tests); empty: none. Unreadable: the program stops with a message.
  std::string endpoints_file;
  /// Size of the main window at creation (test window); 0: the program's own (1400x900). Never
  /// below the window's minimum size.
  int window_width = 0, window_height = 0;
};

/// Starts the program: local server, single instance, window loop. Never returns.
[[noreturn]] void run_app(const RunOptions& options = {});
}  // namespace skarvel
