// Secrets at rest: libsodium secretbox under a random key kept in a private file of the user's
// configuration folder. Sealed texts are printable, so they fit a TEXT column.
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::crypto {

class SecretBox {
 public:
  static constexpr std::size_t kKeyBytes = 32;

  /// A box under this key (tests).
  explicit SecretBox(const std::array<unsigned char, kKeyBytes>& key) noexcept;
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  /// A box under a fresh random key (tests). Throws when libsodium cannot start.
  [[nodiscard]] static std::shared_ptr<SecretBox> random();

  /// Reads the key file, or creates it (mode 0600, its folder 0700) when it does not exist.
  /// A key file that is not a regular file of this user, is readable by others or has the
  /// wrong size is refused. Throws std::runtime_error with a French text.
  [[nodiscard]] static std::shared_ptr<SecretBox> from_key_file(const std::filesystem::path& file);

  /// "sb1:" followed by the Base64 of a random nonce and the sealed bytes. Never equals the
  /// clear text. Throws when libsodium cannot start.
  [[nodiscard]] std::string seal(std::string_view clear) const;
  /// The clear text of a sealed text, or nothing when it was not sealed by this key or is not
  /// a sealed text at all. noexcept.
  [[nodiscard]] std::optional<std::string> open(std::string_view sealed) const noexcept;

 private:
  std::array<unsigned char, kKeyBytes> key_;
};

}  // namespace skarvel::crypto
