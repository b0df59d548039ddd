// The program's one PNG encoder: 8-bit RGB or RGBA rows, one row filter for the whole image
// (none, Sub) or the per-row filter of least sum of absolute differences, deflated by zlib or
// libdeflate. Each caller picks the settings of its images; the file is the same for the same
// pixels and settings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace skarvel::png {

enum class Filter { none, sub, adaptive };
enum class Deflater { zlib, libdeflate };
/// zlib's strategies: Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE.
enum class Strategy { standard, filtered, rle };

struct Options {
  int channels = 3;  // 3: RGB, 4: RGBA
  Filter filter = Filter::adaptive;
  Deflater deflater = Deflater::zlib;
  int level = 1;
  Strategy strategy = Strategy::standard;  // zlib only
  std::size_t idat_size = 0;  // image data split into IDAT chunks of at most this size; 0: one chunk
};

/// The PNG file of `width` × `height` pixels of `options.channels` bytes, rows from the top.
/// Throws std::runtime_error("compression PNG impossible") when the deflater fails.
[[nodiscard]] std::string encode(const std::uint8_t* pixels, int width, int height, const Options& options);

}  // namespace skarvel::png
