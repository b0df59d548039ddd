// Base64 (standard alphabet, padded) for the byte payloads of the bridge: tens of MB at a
// time, so table-driven rather than GLib's incremental coder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::shell {

/// Appends the base64 text of `data` to `out`.
void append_base64(std::string& out, const std::uint8_t* data, std::size_t size);

/// The bytes of a padded base64 text; nothing when it holds another character or a bad
/// length or padding.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace skarvel::shell
