/*
 * Seals text with libsodium's authenticated secret-key encryption into a printable string, and
 * opens such strings again. A box gets its key at random, for its own lifetime, or from a key file
 * that is created when absent and shared by later runs. Both factories copy the key into the box
 * and wipe their own buffer, and the destructor wipes the box's copy. Key file trouble throws,
 * while a string that cannot be opened just gives nothing.
 */
#include "core/secret_box.hpp"

#include "core/fs.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace skarvel::crypto {

namespace {

constexpr std::string_view kPrefix = "sb1:";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// The static runs sodium_init once, even with several threads arriving together; a failure is
// remembered and throws at every later call.
void ensure_init() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("initialisation de libsodium impossible");
}

[[noreturn]] void key_error(const std::filesystem::path& file, const std::string& why) {
  throw std::runtime_error("clé des secrets " + file.string() + ": " + why);
}

std::string errno_text() { return std::strerror(errno); }

// Reads exactly kKeyBytes from a private regular file of this user.
std::optional<std::array<unsigned char, SecretBox::kKeyBytes>> read_key(const std::filesystem::path& file) {
  // Only a missing file answers nothing, which lets from_key_file create one. Any other failure
  // throws, so a key that exists but cannot be read is never taken for absent. O_NOFOLLOW makes a
  // symbolic link such a failure.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    key_error(file, errno_text());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    key_error(file, errno_text());
  }
  // Checked on the open descriptor, so the file judged is the very one read below, whatever
  // happens to its name meanwhile.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    key_error(file, "fichier non privé (propriétaire ou droits)");
  }
  std::array<unsigned char, SecretBox::kKeyBytes> key{};
  std::size_t got = 0;
  // read may return fewer bytes than asked or be interrupted by a signal; the loop ends early only
  // at end of file or on an error.
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra;
  // One more byte is tried, as a file longer than the key is refused just like a shorter one.
  const bool longer = got == key.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (got != key.size() || longer) {
    sodium_memzero(key.data(), key.size());
    key_error(file, "taille inattendue");
  }
  return key;
}

}  // namespace

SecretBox::SecretBox(const std::array<unsigned char, kKeyBytes>& key) noexcept : key_(key) {}

SecretBox::~SecretBox() { sodium_memzero(key_.data(), key_.size()); }

std::shared_ptr<SecretBox> SecretBox::random() {
  ensure_init();
  std::array<unsigned char, kKeyBytes> key{};
  crypto_secretbox_keygen(key.data());
  auto box = std::make_shared<SecretBox>(key);
  sodium_memzero(key.data(), key.size());
  return box;
}

std::shared_ptr<SecretBox> SecretBox::from_key_file(const std::filesystem::path& file) {
  ensure_init();
  if (auto key = read_key(file)) {
    auto box = std::make_shared<SecretBox>(*key);
    sodium_memzero(key->data(), key->size());
    return box;
  }
  try {
    fs::create_private_dirs(file.parent_path());
  } catch (const std::exception& e) {
    key_error(file, e.what());
  }
  // A new key goes to a private temporary file that is then linked to the final name: of two
  // processes starting together, the second finds the first one's key.
  std::array<unsigned char, kKeyBytes> key{};
  crypto_secretbox_keygen(key.data());
  // The temporary file sits in the same folder because link cannot cross file systems; the process
  // id keeps two processes starting together apart.
  const std::filesystem::path temp = file.parent_path() / ("." + file.filename().string() + "." +
                                                           std::to_string(::getpid()) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) key_error(file, errno_text());
  // A short write counts as failure. The flush comes before the link, so the final name never
  // stands for a half-written key.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(key.data(), key.size());
  if (!written) {
    ::unlink(temp.c_str());
    key_error(file, "écriture impossible");
  }
  // link fails with EEXIST where rename would replace the other process's key, and with it the
  // means to open what that process has sealed.
  const int linked = ::link(temp.c_str(), file.c_str());
  // Saved at once, since unlink may overwrite errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) key_error(file, std::strerror(link_errno));
  // Read back from the final name, not kept from memory: after EEXIST the key in force is the
  // other process's.
  auto stored = read_key(file);
  if (!stored) key_error(file, "disparue après création");
  auto box = std::make_shared<SecretBox>(*stored);
  sodium_memzero(stored->data(), stored->size());
  return box;
}

// The bytes before base64 are nonce (24), tag (16), then ciphertext as long as the text: 5 bytes
// of text make 45, hence 60 characters, 64 with the prefix. The nonce is drawn anew at each call,
// as it must not repeat under one key, so sealing the same text twice gives different strings.
std::string SecretBox::seal(std::string_view clear) const {
  ensure_init();
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), buf.data(),
                        key_.data());
  std::string out(kPrefix);
  std::string b64(sodium_base64_encoded_len(buf.size(), kBase64), '\0');
  sodium_bin2base64(b64.data(), b64.size(), buf.data(), buf.size(), kBase64);
  b64.pop_back();  // the terminating NUL
  out += b64;
  return out;
}

// Wrong prefix, bad base64, wrong key, altered bytes or a failed allocation all end in nothing;
// the caller cannot tell them apart.
std::optional<std::string> SecretBox::open(std::string_view sealed) const noexcept {
  try {
    ensure_init();
    if (sealed.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::string_view b64 = sealed.substr(kPrefix.size());
    // Base64 decodes to fewer bytes than it has characters, so its own length is room enough.
    std::vector<unsigned char> buf(b64.size());
    std::size_t len = 0;
    // With no end pointer given, characters left over after the base64 make the call fail.
    if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &len, nullptr, kBase64) != 0)
      return std::nullopt;
    // Keeps the subtraction below from wrapping round. Exactly 40 bytes is valid: an empty text.
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    std::string clear(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   buf.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                   buf.data(), key_.data()) != 0)
      return std::nullopt;
    return clear;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace skarvel::crypto
