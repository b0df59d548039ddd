// File helpers: whole-file reads, private folders.
#pragma once
#include <filesystem>
#include <string>

namespace skarvel::fs {

namespace stdfs = std::filesystem;

/// Reads a whole file. Throws std::system_error.
[[nodiscard]] std::string read_file(const stdfs::path& path);

/// Creates the folder (and parents) with mode 0700 for the ones it creates. Throws.
void create_private_dirs(const stdfs::path& dir);

}  // namespace skarvel::fs
