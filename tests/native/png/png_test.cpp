// The PNG encoder read back by libspng (an independent decoder), and its files compared with
// libspng's own encoder at the settings the program used it with.
#include "png/png.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using skarvel::png::Deflater;
using skarvel::png::Filter;
using skarvel::png::Options;
using skarvel::png::Strategy;

// Smooth areas, flat areas and noise, as relief and screen images have.
std::vector<std::uint8_t> picture(int w, int h, int channels) {
  // The cast comes first so that the whole product is computed in size_t rather than int. Rows are
  // packed without padding, which is the layout the encoders are given.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * channels];
      // The unsigned product wraps modulo 2^32, which is well defined, and the seed is fixed, so
      // the same size and channel count give the same picture on each call.
      seed = seed * 1103515245u + 12345u;
      // Both bounds are exclusive: at width 256 the flat band covers x from 86 to 127. At width 1
      // it is empty.
      const bool flat = x > w / 3 && x < w / 2;
      // The sine term stays between 28 and 228, inside a byte, whereas the next channel wraps on
      // purpose of the cast to give sharp edges.
      p[0] = flat ? 200 : static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.03));
      p[1] = flat ? 200 : static_cast<std::uint8_t>((x * 7) ^ y);
      // The noise comes from the upper bits because the low bits of such a generator repeat after
      // short periods. It spans 0 to 59, or 0 to 1 in the flat band.
      p[2] = static_cast<std::uint8_t>((seed >> 16) % (flat ? 2 : 60));
      if (channels == 4) p[3] = static_cast<std::uint8_t>(flat ? 255 : (x + y) & 255);
    }
  return px;
}

struct Decoded {
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint32_t> idat_sizes;
};

Decoded decode(const std::string& file, int channels) {
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  EXPECT_EQ(spng_get_ihdr(ctx, &d.ihdr), 0);
  std::size_t size = 0;
  const int fmt = channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  EXPECT_EQ(spng_decoded_image_size(ctx, fmt, &size), 0);
  d.pixels.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, d.pixels.data(), size, fmt, 0), 0);
  spng_ctx_free(ctx);
  // Chunks start after the 8-byte signature, and each has 4 bytes of length, 4 of type, n of data
  // and 4 of checksum, hence the step of 12 + n. IHDR holds 13 bytes, so the second chunk starts
  // at 8 + 25 = 33.
  for (std::size_t p = 8; p + 12 <= file.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data() + p);
    // Chunk lengths are big-endian. Widening to unsigned before the shift keeps a high first byte
    // out of the sign bit of int.
    const std::uint32_t n = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    if (file.compare(p + 4, 4, "IDAT") == 0) d.idat_sizes.push_back(n);
    p += 12 + n;
  }
  return d;
}

std::string spng_encode(const std::vector<std::uint8_t>& px, int w, int h, int channels, int level) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // A negative level leaves the option unset, so libspng uses its default.
  if (level >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w);
  ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  int err = 0;
  // The buffer now belongs to the caller: it is copied into the string, then released with free,
  // separately from the context.
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(PngEncoder, EverySettingReadsBackAsTheSamePixels) {
  struct Case {
    int w, h, channels;
    Options options;
  };
  // Options not named keep their defaults, and C++ requires the named ones in declaration order.
  // The single pixel has no neighbour to the left or above, the edge case for the filters.
  const Case cases[] = {
      {256, 256, 3, {.channels = 3, .filter = Filter::adaptive, .deflater = Deflater::libdeflate, .level = 1}},
      {256, 256, 4, {.channels = 4, .filter = Filter::sub, .level = 4, .strategy = Strategy::rle}},
      {37, 5, 4, {.channels = 4, .filter = Filter::none, .level = 9}},
      {1, 1, 3, {.channels = 3, .filter = Filter::adaptive, .level = 1, .idat_size = 8192}},
      {300, 200, 3, {.channels = 3, .filter = Filter::adaptive, .level = 1, .strategy = Strategy::filtered, .idat_size = 8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.channels));
    const auto px = picture(c.w, c.h, c.channels);
    const Decoded d = decode(skarvel::png::encode(px.data(), c.w, c.h, c.options), c.channels);
    EXPECT_EQ(d.ihdr.width, static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(d.ihdr.height, static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(d.ihdr.color_type, c.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(d.pixels, px);
    ASSERT_FALSE(d.idat_sizes.empty());
    // With a chunk size set, each IDAT except the last must be exactly that long, and the last may
    // be shorter. With 0, all the compressed data goes into one chunk.
    if (c.options.idat_size)
      for (std::size_t i = 0; i + 1 < d.idat_sizes.size(); ++i) EXPECT_EQ(d.idat_sizes[i], c.options.idat_size);
    else
      EXPECT_EQ(d.idat_sizes.size(), 1u);
  }
}

// The relief renders (RGB, zlib level 1) and the screen capture (RGBA, zlib's default level)
// keep the files libspng wrote for them.
TEST(PngEncoder, RendersAndCapturesAreTheFilesLibspngWrote) {
  const auto relief = picture(256, 256, 3);
  // Comparing the files is stricter than comparing pixels: the filter chosen for each row, the
  // deflate stream and the chunk boundaries must all agree.
  EXPECT_EQ(skarvel::png::encode(relief.data(), 256, 256,
                                 {.channels = 3, .filter = Filter::adaptive, .level = 1, .strategy = Strategy::filtered,
                                  .idat_size = 8192}),
            spng_encode(relief, 256, 256, 3, 1));
  const auto screen = picture(300, 200, 4);
  // Level 6 here and -1 in the helper name the same setting, since 6 is zlib's default level.
  EXPECT_EQ(skarvel::png::encode(screen.data(), 300, 200,
                                 {.channels = 4, .filter = Filter::adaptive, .level = 6, .strategy = Strategy::filtered,
                                  .idat_size = 8192}),
            spng_encode(screen, 300, 200, 4, -1));
}

}  // namespace
