// Random values from the system's source (libsodium underneath).
#pragma once
#include <cstddef>
#include <string>

namespace skarvel::crypto {

/// `n` random bytes from the system's source, hexadecimal. Throws when libsodium cannot start.
[[nodiscard]] std::string random_hex(std::size_t n);

}  // namespace skarvel::crypto
