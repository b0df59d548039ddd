#include "tools/weather_build/png.hpp"

#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace skarvel::weather_build {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png_rgba(const std::uint8_t* rgba, int width, int height) {
  // Each row filtered with "Sub" (difference to the pixel on the left): flat areas pack well.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (1 + stride));
  bool blank = true;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = raw.data() + static_cast<std::size_t>(y) * (1 + stride);
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * stride;
    out[0] = 1;
    for (std::size_t i = 0; i < 4; ++i) out[1 + i] = row[i];
    for (std::size_t i = 4; i < stride; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
    for (std::size_t i = 0; i < stride && blank; ++i) blank = out[1 + i] == 0;
  }
  // Fast settings: the tiles are mostly flat; run-length matching finds nearly all of it.
  z_stream zs{};
  if (deflateInit2(&zs, blank ? 1 : 4, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) throw std::runtime_error("compression PNG impossible");
  const uLong bound = deflateBound(&zs, static_cast<uLong>(raw.size()));
  std::unique_ptr<Bytef[]> buf(new Bytef[bound]);  // not cleared: deflate writes it
  zs.next_in = raw.data();
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = buf.get();
  zs.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&zs, Z_FINISH);
  const std::string packed(reinterpret_cast<const char*>(buf.get()), zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("compression PNG impossible");
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace skarvel::weather_build
