// Status codes as messages quote them: the code, a space and its standard reason phrase.
#pragma once
#include <string>

namespace skarvel {

/// The standard reason phrase of an HTTP status code, or null when it has none. noexcept.
[[nodiscard]] const char* http_reason_phrase(int status) noexcept;

/// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
[[nodiscard]] std::string http_status_code_text(int status);

}  // namespace skarvel
