#include "core/crypto.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace skarvel::crypto {

namespace {
void ensure_init() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("initialisation de libsodium impossible");
}
std::string digest(std::string_view data) {
  ensure_init();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}
}  // namespace

std::string sha256_hex(std::string_view data) {
  auto d = digest(data);
  std::string hex(d.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(d.data()), d.size());
  hex.pop_back();
  return hex;
}

std::string base64(std::string_view data) {
  ensure_init();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // trailing NUL
  return out;
}

std::string sha256_base64(std::string_view data) { return base64(digest(data)); }

std::string random_hex(std::size_t n) {
  ensure_init();
  std::vector<unsigned char> b(n);
  randombytes_buf(b.data(), n);
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), b.data(), n);
  hex.pop_back();
  return hex;
}

}  // namespace skarvel::crypto
