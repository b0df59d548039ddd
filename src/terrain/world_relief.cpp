/*
 * Wraps the linked-in relief bytes as a view and derives the decoded grid and the digest from it,
 * each in its own function-local static, so asking for the digest does not trigger decoding.
 */
#include "terrain/world_relief.hpp"

#include "core/crypto.hpp"

extern "C" const char skarvel_world_relief[];
extern "C" const char skarvel_world_relief_end[];

namespace skarvel::terrain {

std::string_view world_relief_stream() noexcept {
  return {skarvel_world_relief, static_cast<std::size_t>(skarvel_world_relief_end - skarvel_world_relief)};
}

const std::variant<WorldRelief, std::string>& world_relief() {
  static const std::variant<WorldRelief, std::string> decoded = decode_world_relief(world_relief_stream());
  return decoded;
}

const std::array<std::uint8_t, 32>& world_relief_digest() {
  static const std::array<std::uint8_t, 32> digest = [] {
    const std::string hex = crypto::sha256_hex(world_relief_stream());
    std::array<std::uint8_t, 32> out{};
    // Expects lowercase hex digits: "1f" gives 1 << 4 | 15, which is 31.
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
  }();
  return digest;
}

}  // namespace skarvel::terrain
