/*
 * Makes relief whose right answers can be worked out by hand, and turns a rendered PNG back into
 * pixels to compare with them. A tile is sampled from a plane and encoded as DEM1 bytes, and a
 * world grid is filled with one value. A decoded image goes to the pixel lookup, which relies on
 * the fixed 256 × 256 RGB layout checked during decoding.
 */
#include "relief_fixtures.hpp"

#include <spng.h>

#include <cmath>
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
  // The cast drops any fraction, so the grid matches the plane exactly only where the result is
  // whole and fits 16 bits: 500 + 3 × 2 - 2 × 1 = 504 at row 1, column 2.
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
  // Frees the context on every way out, including the throws below.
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

std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& rgb, int row, int col) {
  const std::size_t at = (std::size_t(row) * 256 + col) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

}  // namespace skarvel::terrain::testing
