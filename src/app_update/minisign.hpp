// Minisign signatures (Ed25519, legacy or BLAKE2b-prehashed) checked with libsodium.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel::app_update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// Reads a public key given as its text form ("untrusted comment: ..." then the key line), as
/// the base64 of that text, or as the key line alone. Throws std::runtime_error ("invalid
/// minisign public key").
[[nodiscard]] MinisignPublicKey parse_public_key(std::string_view encoded);

/// Checks `data` against a signature file (its text, or the base64 of its text) and answers
/// the signed trusted comment. Throws std::runtime_error whose text names the signature.
[[nodiscard]] std::string verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                          std::string_view signature);

/// The value of the "version:" token of a trusted comment (tokens split by blanks), or empty.
[[nodiscard]] std::string trusted_comment_version(std::string_view trusted_comment);

}  // namespace skarvel::app_update
