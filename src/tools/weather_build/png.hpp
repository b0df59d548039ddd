// PNG images of the raster weather tiles: RGBA, 8 bits per channel.
#pragma once
#include <cstdint>
#include <string>

namespace skarvel::weather_build {

/// The PNG file of `width` × `height` RGBA pixels (rows top to bottom). Throws std::runtime_error.
[[nodiscard]] std::string encode_png_rgba(const std::uint8_t* rgba, int width, int height);

}  // namespace skarvel::weather_build
