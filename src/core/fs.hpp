// File helpers: atomic replacement, plain-name checks, whole-file reads, private folders.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace skarvel::fs {

namespace stdfs = std::filesystem;

/// Writes `data` to a unique temporary name beside `target`, flushes it to disk and renames it
/// over `target`. Throws std::system_error; the target is left untouched on failure and the
/// temporary file is removed.
void write_file_atomic(const stdfs::path& target, std::string_view data);

/// The same through the given temporary name beside `target` (created or truncated); the
/// temporary file is removed on failure.
void write_file_atomic(const stdfs::path& target, std::string_view data, const stdfs::path& temp);

/// Moves `source` onto `target`. An existing target is first moved aside as the hidden
/// ".<name>.previous" in its folder; it is put back when the move fails and deleted once the
/// new file is in place. Throws std::system_error.
void replace_with_backup(const stdfs::path& source, const stdfs::path& target);

/// write_file_atomic with the ".previous" rule of replace_with_backup for an existing target.
void replace_file_keep_previous(const stdfs::path& target, std::string_view data);

/// True for a name that can safely join a folder: valid UTF-8, not empty, not "." or "..",
/// no "/", "\", NUL, and no drive prefix ("C:").
[[nodiscard]] bool is_plain_file_name(std::string_view name) noexcept;

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

/// Reads a whole file. Throws std::system_error.
[[nodiscard]] std::string read_file(const stdfs::path& path);

/// Creates the folder (and parents) with mode 0700 for the ones it creates. Throws.
void create_private_dirs(const stdfs::path& dir);

}  // namespace skarvel::fs
