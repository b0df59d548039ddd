// The window icon, drawn in code: a light mark on a dark rounded square.
#pragma once
#include <array>
#include <cstdint>

namespace skarvel::shell {

inline constexpr int kIconSize = 32;

/// 32 x 32 RGBA pixels, rows top to bottom, not premultiplied (4096 bytes).
[[nodiscard]] const std::array<std::uint8_t, kIconSize * kIconSize * 4>& window_icon_rgba() noexcept;

}  // namespace skarvel::shell
