// The PNG encoder of the precomputed relief archives: 256 × 256 RGB, 8 bits, adaptive row
// filtering (per row the filter of least sum of absolute differences) and libdeflate's fastest
// level. Same image as the program's encoder, a quarter of its time and smaller files.
#pragma once
#include <cstdint>
#include <string>

namespace skarvel::distribution {

/// `pixels`: 256 × 256 × 3 bytes, rows from the top. Throws std::runtime_error on failure.
[[nodiscard]] std::string encode_relief_png(const std::uint8_t* pixels);

}  // namespace skarvel::distribution
