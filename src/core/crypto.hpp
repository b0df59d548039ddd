// Digests and random values (libsodium underneath).
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace skarvel::crypto {

/// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view data);
/// SHA-256 of a file's content read in 256 KiB pieces, 64 lower-case hexadecimal digits.
/// Throws std::system_error naming the path when the file cannot be opened or read.
[[nodiscard]] std::string sha256_file(const std::filesystem::path& path);
/// `n` random bytes from the system's source, hexadecimal. Throws when libsodium cannot start.
[[nodiscard]] std::string random_hex(std::size_t n);

}  // namespace skarvel::crypto
