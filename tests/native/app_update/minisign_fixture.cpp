#include "minisign_fixture.hpp"

#include "core/fs.hpp"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace skarvel::testing {
namespace {

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // NUL
  return out;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

bool have_tool() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

}  // namespace

MinisignSigner::MinisignSigner(const std::filesystem::path& dir) : dir_(dir) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  std::filesystem::create_directories(dir_);
  tool_ = have_tool();
  if (tool_) {
    const std::string cmd = "minisign -G -W -f -p " + quoted(dir_ / "key.pub") + " -s " + quoted(dir_ / "key.sec") +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
    public_text_ = fs::read_file(dir_ / "key.pub");
    return;
  }
  // Without the tool: the same file formats (prehashed Ed25519) from libsodium.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  key_id_.resize(8);
  randombytes_buf(key_id_.data(), 8);
  secret_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  public_text_ = "untrusted comment: minisign public key\n" +
                 b64("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk), sizeof pk)) + "\n";
}

std::string MinisignSigner::public_key_base64() const { return b64(public_text_); }

std::string MinisignSigner::sign_base64(const std::string& data, const std::string& comment) const {
  if (tool_) {
    fs::write_file_atomic(dir_ / "package", data);
    std::filesystem::remove(dir_ / "package.minisig");
    const std::string cmd = "minisign -S -s " + quoted(dir_ / "key.sec") + " -m " + quoted(dir_ / "package") +
                            " -t '" + comment + "' -x " + quoted(dir_ / "package.minisig") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
    return b64(fs::read_file(dir_ / "package.minisig"));
  }
  const auto* sk = reinterpret_cast<const unsigned char*>(secret_.data());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  std::string sig_s(reinterpret_cast<char*>(sig), sizeof sig);
  std::string global_in = sig_s + comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_in.data()), global_in.size(), sk);
  const std::string text = "untrusted comment: signature from minisign secret key\n" + b64("ED" + key_id_ + sig_s) +
                           "\ntrusted comment: " + comment + "\n" +
                           b64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
  return b64(text);
}

}  // namespace skarvel::testing
