// Plain log lines without time stamps; each line is written whole.
#pragma once
#include <string_view>

namespace skarvel {

/// One line on standard error (a newline is added). Thread-safe.
void log_err(std::string_view line) noexcept;
/// One line on standard output (a newline is added). Thread-safe.
void log_out(std::string_view line) noexcept;

}  // namespace skarvel
