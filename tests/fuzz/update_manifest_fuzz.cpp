// libFuzzer target: the update manifest ("latest.json"), the version it offers and the minisign
// signature it carries (read up to the check, which a fuzzed text never passes). A version that
// reads compares equal to itself and never below 0.0.0.
#include "app_update/manifest.hpp"
#include "app_update/minisign.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace au = skarvel::app_update;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void version(std::string_view text) {
  const auto v = au::parse_version(text);
  if (!v) return;
  check(au::compare_versions(*v, *v) == std::strong_ordering::equal);
  au::Version zero;
  check(au::compare_versions(*v, zero) != std::strong_ordering::less || (v->major == 0 && v->minor == 0 && v->patch == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  version(text.substr(0, 64));
  try {
    const auto m = au::parse_manifest(text, "linux-x86_64");
    version(m.version);
  } catch (const std::runtime_error&) {
  }
  // The signature as the manifest gives it (text or base64), against a key it cannot match.
  const au::MinisignPublicKey key{};
  try {
    (void)au::verify_minisign(key, "paquet", text);
    std::abort();  // no key of zeros signs anything
  } catch (const std::runtime_error&) {
  }
  (void)au::trusted_comment_version(text);
  return 0;
}
