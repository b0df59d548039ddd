// PNG writer of the build-time image tools: RGBA, 8 bits per channel, no interlace.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace skarvel::tools {

// Most significant byte first, the order PNG uses for its integers: 0x01020304 is appended as 01
// 02 03 04.
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends length, type, data and CRC in that order. The array type holds four letters and a
// terminator, which is not copied.
inline void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Marked after the length, because the CRC covers the type and data but not the length field.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// RGBA, 8 bits per channel, non-interlaced; every row with filter type 0.
inline std::vector<std::uint8_t> encode_png(const std::uint8_t* rgba, int width, int height) {
  std::vector<std::uint8_t> raw;
  // Each row takes one filter byte plus four bytes per pixel, so a 20-pixel row needs 81.
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 4));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    raw.insert(raw.end(), row, row + width * 4);
  }
  // Worst-case size on input; compress2 replaces it with the number of bytes really written, hence
  // the resize below.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  // The fixed PNG signature must come before the chunks, with IHDR first and IEND last.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter method, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace skarvel::tools
