#include "core/crypto.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace skarvel::crypto {

std::string random_hex(std::size_t n) {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("initialisation de libsodium impossible");
  std::vector<unsigned char> b(n);
  randombytes_buf(b.data(), n);
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), b.data(), n);
  hex.pop_back();
  return hex;
}

}  // namespace skarvel::crypto
