// Plain log lines without time stamps; each line is written whole.
#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace skarvel {

/// One line on standard error (a newline is added). Thread-safe.
void log_err(std::string_view line) noexcept;
/// One line on standard output (a newline is added). Thread-safe.
void log_out(std::string_view line) noexcept;

/// Outside text made safe for one log line: control bytes (line breaks included) and the
/// backslash are written as "\xNN" escapes; everything else, UTF-8 included, is kept.
[[nodiscard]] std::string log_escape(std::string_view text);
/// The message of a caught exception, escaped ("exception inconnue" when it is no
/// std::exception).
[[nodiscard]] std::string exception_text(const std::exception_ptr& error);

}  // namespace skarvel
