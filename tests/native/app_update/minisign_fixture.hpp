// Minisign keys and signatures for tests, made with the minisign tool when it is installed.
#pragma once
#include <filesystem>
#include <string>

namespace skarvel::testing {

class MinisignSigner {
 public:
  /// A new key pair in `dir`.
  explicit MinisignSigner(const std::filesystem::path& dir);
  /// Base64 of the public key's text form, as the updater settings hold it.
  std::string public_key_base64() const;
  /// Base64 of the signature file of `data` with this trusted comment.
  std::string sign_base64(const std::string& data, const std::string& trusted_comment) const;
  /// True when the minisign tool made the key and signs.
  bool uses_tool() const { return tool_; }

 private:
  std::filesystem::path dir_;
  bool tool_ = false;
  std::string public_text_;
  std::string secret_;  // fallback signer only
  std::string key_id_;
};

}  // namespace skarvel::testing
