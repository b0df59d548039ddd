#include "relief_fixtures.hpp"

#include "oaci_data/pmtiles.hpp"

#include <spng.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace skarvel::terrain::testing {

std::string plane_tile(int lat, int lon, int per_degree, std::uint32_t width, std::uint32_t height, Plane plane,
                       relief_tools::Dem1Header* header_out) {
  relief_tools::Dem1Header h;
  h.west = lon;
  h.north = lat + 1;
  h.lon_step = 1.0 / per_degree;
  h.lat_step = 1.0 / per_degree;
  h.width = width;
  h.height = height;
  std::vector<std::int16_t> samples(std::size_t(width) * height);
  for (std::uint32_t r = 0; r < height; ++r)
    for (std::uint32_t c = 0; c < width; ++c)
      samples[std::size_t(r) * width + c] = static_cast<std::int16_t>(plane.base + plane.per_col * c + plane.per_row * r);
  if (header_out) *header_out = h;
  return relief_tools::dem1_file(h, samples);
}

WorldRelief flat_world(std::int16_t fill) {
  WorldRelief w;
  w.width = kWorldWidth;
  w.height = kWorldHeight;
  w.samples.assign(std::size_t(w.width) * w.height, fill);
  return w;
}

std::vector<std::uint8_t> decode_png_rgb(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  struct Free {
    spng_ctx* c;
    ~Free() { spng_ctx_free(c); }
  } f{ctx};
  if (spng_set_png_buffer(ctx, png.data(), png.size())) throw std::runtime_error("png buffer");
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx, &ihdr)) throw std::runtime_error("png ihdr");
  if (ihdr.width != 256 || ihdr.height != 256 || ihdr.bit_depth != 8 || ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR)
    throw std::runtime_error("png parameters");
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size)) throw std::runtime_error("png size");
  std::vector<std::uint8_t> out(size);
  if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0)) throw std::runtime_error("png decode");
  return out;
}

namespace {
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void put_u64(std::string& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace

std::string single_tile_pmtiles(std::uint8_t z, std::uint32_t x, std::uint32_t y, const std::string& bytes) {
  std::string dir;
  put_varint(dir, 1);                                             // one entry
  put_varint(dir, oaci_data::pmtiles::zxy_to_tile_id(z, x, y));  // tile id delta
  put_varint(dir, 1);                                             // run length
  put_varint(dir, bytes.size());                                  // length
  put_varint(dir, 0 + 1);                                         // offset + 1
  std::string out(127, '\0');
  std::memcpy(out.data(), "PMTiles", 7);
  out[7] = 3;
  const std::uint64_t root = 127, data = root + dir.size();
  put_u64(out, 8, root);
  put_u64(out, 16, dir.size());
  put_u64(out, 24, data);  // metadata: empty
  put_u64(out, 40, data);  // leaf directories: none
  put_u64(out, 56, data);
  put_u64(out, 64, bytes.size());
  put_u64(out, 72, 1);
  put_u64(out, 80, 1);
  put_u64(out, 88, 1);
  out[97] = 1;  // internal compression: none
  out[98] = 1;  // tile compression: none
  out[99] = 2;  // PNG
  out[100] = static_cast<char>(z);
  out[101] = static_cast<char>(z);
  return out + dir + bytes;
}

std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& rgb, int row, int col) {
  const std::size_t at = (std::size_t(row) * 256 + col) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

}  // namespace skarvel::terrain::testing
