// The front-end files embedded in the program (generated table).
#pragma once
#include "core/embedded_file.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

[[nodiscard]] std::size_t file_count() noexcept;
[[nodiscard]] EmbeddedFile file_at(std::size_t i) noexcept;
/// The file of that path ("/index.html"), or null; the airfield layer (airfields/) is one of them.
[[nodiscard]] const EmbeddedFile* find_file(std::string_view path) noexcept;
/// The bytes of every embedded file, one after the other, in the program's read-only data.
[[nodiscard]] std::string_view all_bytes() noexcept;
/// 'sha256-...' sources of every embedded script, for script-src.
[[nodiscard]] std::vector<std::string_view> script_hashes();

}  // namespace skarvel::frontend
