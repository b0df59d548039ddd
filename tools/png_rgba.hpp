// The build-time image tools' PNG settings: RGBA rows unfiltered at zlib's best compression.
#pragma once
#include "png/png.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace skarvel::tools {

// Empty when the compression fails.
inline std::vector<std::uint8_t> encode_rgba(const std::uint8_t* rgba, int width, int height) {
  try {
    const std::string png = skarvel::png::encode(
        rgba, width, height, {.channels = 4, .filter = skarvel::png::Filter::none, .level = 9});
    return {png.begin(), png.end()};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace skarvel::tools
