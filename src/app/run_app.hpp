#pragma once

namespace skarvel {
/// Starts the program: local server, single instance, window loop. Never returns.
[[noreturn]] void run_app();
}  // namespace skarvel
