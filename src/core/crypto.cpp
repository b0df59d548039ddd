/*
 * Turns bytes, files and random data into lower-case hexadecimal text with libsodium. The public
 * functions start with ensure_init, fill a raw byte buffer and pass it to hex for the conversion.
 */
#include "core/crypto.hpp"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace skarvel::crypto {

namespace {
void ensure_init() {
  // The static is set once, even when several threads arrive first together, and keeps its result:
  // after a failed start, later calls throw again. sodium_init returns 1 when the library is
  // already initialised, hence >= 0.
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("initialisation de libsodium impossible");
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a final NUL: 32 bytes need 65 characters, and pop_back leaves 64.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}
}  // namespace

std::string sha256_hex(std::string_view data) {
  ensure_init();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return hex(out, sizeof out);
}

std::string sha256_file(const std::filesystem::path& path) {
  ensure_init();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  constexpr std::size_t kBuffer = 256 * 1024;
  auto buf = std::make_unique<unsigned char[]>(kBuffer);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBuffer);
    if (n < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      // Built before close, which may change errno.
      std::system_error err(errno, std::generic_category(), path.string());
      ::close(fd);
      throw err;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buf.get(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, out);
  return hex(out, sizeof out);
}

std::string random_hex(std::size_t n) {
  ensure_init();
  std::vector<unsigned char> b(n);
  randombytes_buf(b.data(), n);
  return hex(b.data(), n);
}

}  // namespace skarvel::crypto
