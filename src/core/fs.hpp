// File helpers: atomic replacement, plain-name checks, the program's folders.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace skarvel::fs {

namespace stdfs = std::filesystem;

/// Writes `data` to a temporary name beside `target`, flushes it to disk and renames it over
/// `target`. Throws std::system_error; the target is left untouched on failure.
void write_file_atomic(const stdfs::path& target, std::string_view data);

/// Like write_file_atomic, but an existing target is first moved aside as the hidden
/// ".<name>.previous" until the new file is in place, then removed.
void replace_file_keep_previous(const stdfs::path& target, std::string_view data);

/// Reads a whole file. Throws std::system_error.
[[nodiscard]] std::string read_file(const stdfs::path& path);

/// True for a name that can safely join a folder: not empty, not "." or "..", no "/", "\",
/// NUL, and not absolute.
[[nodiscard]] bool is_plain_file_name(std::string_view name) noexcept;

/// Creates the folder (and parents) with mode 0700 for the ones it creates. Throws.
void create_private_dirs(const stdfs::path& dir);

}  // namespace skarvel::fs
