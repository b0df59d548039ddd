/*
 * Checks a package against a minisign public key. parse_public_key yields the key; verify_minisign
 * tests the signature of the data, then the second signature that covers the trusted comment, and
 * returns that comment, from which trusted_comment_version can read a version. Keys and signatures
 * may come as plain text or wrapped once more in base64. Malformed keys or signatures and failed
 * checks end in a runtime_error.
 */
#include "app_update/minisign.hpp"

#include "core/text.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace skarvel::app_update {
namespace {

std::vector<std::uint8_t> base64_decode(std::string_view in) {
  if (in.empty()) return {};  // libsodium takes no null buffer, even for nothing
  std::vector<std::uint8_t> out(in.size());
  std::size_t len = 0;
  // Decoding shrinks text, 4 characters to at most 3 bytes, so in.size() bytes suffice. The null
  // arguments mean that no character is skipped and trailing ones are an error, so callers trim
  // first.
  if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("base64");
  out.resize(len);
  return out;
}

// The views point into text, which must outlive them. Trailing empty lines are dropped so that a
// final newline does not upset the callers' line counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The text form itself, or the base64 of it (as update manifests carry it).
std::string text_form(std::string_view encoded, std::string_view opening) {
  encoded = text::trim(encoded, text::kAsciiSpace);
  if (encoded.substr(0, opening.size()) == opening) return std::string(encoded);
  try {
    auto bytes = base64_decode(encoded);
    std::string text(bytes.begin(), bytes.end());
    // A bare key line may decode too, but not to text with the opening; it falls through and is
    // returned trimmed, still encoded.
    if (text.substr(0, opening.size()) == opening) return text;
  } catch (const std::exception&) {
  }
  return std::string(encoded);
}

void sodium_ready() {
  // sodium_init returns 1 when already started, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("signature: libsodium cannot start");
}

}  // namespace

MinisignPublicKey parse_public_key(std::string_view encoded) {
  const std::string text = text_form(encoded, "untrusted comment:");
  auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].substr(0, 18) == "untrusted comment:") key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else throw std::runtime_error("invalid minisign public key");
  std::vector<std::uint8_t> raw;
  try {
    raw = base64_decode(text::trim(key_line, text::kAsciiSpace));
  } catch (const std::exception&) {
    throw std::runtime_error("invalid minisign public key");
  }
  // 42 bytes: the 2 letters "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') throw std::runtime_error("invalid minisign public key");
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

std::string verify_minisign(const MinisignPublicKey& key, std::string_view data, std::string_view signature) {
  sodium_ready();
  const std::string text = text_form(signature, "untrusted comment:");
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].substr(0, 18) != "untrusted comment:" ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw std::runtime_error("invalid minisign signature");
  std::vector<std::uint8_t> sig, global;
  try {
    sig = base64_decode(text::trim(lines[1], text::kAsciiSpace));
    global = base64_decode(text::trim(lines[3], text::kAsciiSpace));
  } catch (const std::exception&) {
    throw std::runtime_error("invalid minisign signature");
  }
  // 74 bytes: 2 letters, an 8-byte key id and a 64-byte signature. The second letter picks the
  // method: with "d" the data itself is signed, with "D" its digest.
  if (sig.size() != 74 || global.size() != 64 || sig[0] != 'E' || (sig[1] != 'd' && sig[1] != 'D'))
    throw std::runtime_error("invalid minisign signature");
  // Compared before the signatures are verified, so a wrong key gets its own message; a matching
  // id alone proves nothing.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig.begin() + 2))
    throw std::runtime_error("the signature was made with another key than the public key");

  const std::uint8_t* ed_sig = sig.data() + 10;
  int bad = 0;
  if (sig[1] == 'D') {  // prehashed: the signed message is BLAKE2b-512 of the data
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(ed_sig, digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(ed_sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key.key.data());
  }
  if (bad) throw std::runtime_error("signature verification failed: the package does not match its signature");

  // The global signature covers the signature and the trusted comment.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The 64 signature bytes come first, then the comment without its prefix: a 20-byte comment
  // gives 84 signed bytes. This ties the comment, and the version read from it, to this very
  // signature.
  std::vector<std::uint8_t> signed_text(ed_sig, ed_sig + 64);
  signed_text.insert(signed_text.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_text.data(), signed_text.size(), key.key.data()))
    throw std::runtime_error("signature verification failed: the trusted comment is not signed by the public key");
  return std::string(comment);
}

// Splits on spaces and tabs and takes the first token with the prefix: "timestamp:1 version:1.4.0"
// gives "1.4.0". The result is empty when no token has it or nothing follows the colon.
std::string trusted_comment_version(std::string_view comment) {
  constexpr std::string_view kKey = "version:";
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    std::string_view token = comment.substr(i, end - i);
    if (token.substr(0, kKey.size()) == kKey) return std::string(token.substr(kKey.size()));
    i = end;
  }
  return {};
}

}  // namespace skarvel::app_update
