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

/// Outside text (from the page, a peer, a file, an error of a library) made safe to place in
/// a log line: control characters (C0, DEL, C1, the Unicode line and paragraph separators)
/// and bytes that are not UTF-8 become escapes such as "\n" or "\x1b", and a backslash is
/// doubled, so that such text can neither end the line nor forge another one.
[[nodiscard]] std::string log_escape(std::string_view outside);
/// The message of a caught exception, escaped ("exception inconnue" when it is no
/// std::exception).
[[nodiscard]] std::string exception_text(const std::exception_ptr& error);

}  // namespace skarvel
