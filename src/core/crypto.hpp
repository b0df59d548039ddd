// Digests and encodings shared by the modules (libsodium underneath).
#pragma once
#include <string>
#include <string_view>

namespace skarvel::crypto {

/// SHA-256 of the bytes, lower-case hexadecimal.
[[nodiscard]] std::string sha256_hex(std::string_view data);
/// SHA-256 of the bytes, standard base64 with padding.
[[nodiscard]] std::string sha256_base64(std::string_view data);
/// Standard base64 with padding.
[[nodiscard]] std::string base64(std::string_view data);
/// `n` random bytes from the system's source, hexadecimal.
[[nodiscard]] std::string random_hex(std::size_t n);

}  // namespace skarvel::crypto
