/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG held in a string. The pixels pass through
 * filter_image, which puts a filter type before each row, then through zlib or libdeflate into one
 * zlib stream, which encode cuts into IDAT chunks between IHDR and IEND. Buffers and compressors
 * are kept per thread, so threads can encode at the same time without locks and repeated calls
 * reuse the memory. `packed` only grows, so the returned length, not its size, says how much of it
 * is valid.
 */
#include "png/png.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace skarvel::png {
namespace {

// PNG integers are big-endian: 13 is written as 00 00 00 0D.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  // The CRC covers the type and the data but not the length, so it starts after the length field.
  const std::size_t start = out.size();
  out.append(type, 4);
  if (size) out.append(reinterpret_cast<const char*>(data), size);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Sum of the filtered bytes read as signed values, in absolute value (the usual heuristic).
unsigned cost(const std::uint8_t* f, std::size_t n) noexcept {
  unsigned s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A byte of 255 reads as -1 and costs 1, so small differences either way count as cheap; 128
    // reads as -128 and costs the most.
    const int v = static_cast<std::int8_t>(f[i]);
    s += static_cast<unsigned>(v < 0 ? -v : v);
  }
  return s;
}

// Filter types 1 to 4 of one row into cand[1..4] (simple loops the compiler vectorises).
void filter_row(const std::uint8_t* row, const std::uint8_t* up, std::size_t stride, std::size_t bpp,
                std::uint8_t* const* cand) noexcept {
  // The first pixel has no left neighbour, and PNG takes the missing bytes as 0. The row must hold
  // at least one pixel, since bpp bytes are read and written.
  for (std::size_t i = 0; i < bpp; ++i) {
    cand[1][i] = row[i];
    cand[2][i] = static_cast<std::uint8_t>(row[i] - up[i]);
    cand[3][i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
    cand[4][i] = static_cast<std::uint8_t>(row[i] - up[i]);  // Paeth with a = c = 0 predicts b
  }
  for (std::size_t i = bpp; i < stride; ++i) cand[1][i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
  for (std::size_t i = bpp; i < stride; ++i) cand[2][i] = static_cast<std::uint8_t>(row[i] - up[i]);
  for (std::size_t i = bpp; i < stride; ++i)
    cand[3][i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
  for (std::size_t i = bpp; i < stride; ++i) {
    const int a = row[i - bpp], b = up[i], c = up[i - bpp];
    // Paeth distances from a + b - c, simplified. Ties must go to a, then b, then c, because a
    // decoder repeats the same choice. With a 10, b 20 and c 12 the distances are 8, 2 and 6, so b
    // is predicted.
    const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a, pc0 = a + b - 2 * c;
    const int pc = pc0 < 0 ? -pc0 : pc0;
    const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    cand[4][i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

// The filtered rows, each led by its filter type, into `raw` (kept per thread: fresh buffers of
// this size would be mapped and faulted in each time).
void filter_image(const std::uint8_t* pixels, int width, int height, std::size_t bpp, Filter filter,
                  std::vector<std::uint8_t>& raw) {
  const std::size_t stride = static_cast<std::size_t>(width) * bpp;
  // Resized to the exact length, because the compressors take raw.size() as the amount of input.
  raw.resize(static_cast<std::size_t>(height) * (1 + stride));
  thread_local std::vector<std::uint8_t> zero, cand_bytes;
  // Stands in for the row above the first one. It is never written to, so a longer one from an
  // earlier image is still all zeros.
  if (zero.size() < stride) zero.assign(stride, 0);
  if (cand_bytes.size() < 5 * stride) cand_bytes.resize(5 * stride);
  std::uint8_t* cand[5];
  for (int k = 0; k < 5; ++k) cand[k] = cand_bytes.data() + k * stride;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = raw.data() + static_cast<std::size_t>(y) * (1 + stride);
    if (filter == Filter::none) {
      out[0] = 0;
      std::memcpy(out + 1, row, stride);
    } else if (filter == Filter::sub) {
      out[0] = 1;
      for (std::size_t i = 0; i < bpp && i < stride; ++i) out[1 + i] = row[i];
      for (std::size_t i = bpp; i < stride; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    } else {
      // The row above is taken from the original pixels, not the filtered ones, since a decoder
      // has restored it by the time it needs it.
      filter_row(row, y ? row - stride : zero.data(), stride, bpp, cand);
      int best = 0;
      unsigned best_cost = cost(row, stride);
      for (int k = 1; k < 5; ++k)
        if (const unsigned c = cost(cand[k], stride); c < best_cost) best = k, best_cost = c;
      out[0] = static_cast<std::uint8_t>(best);
      std::memcpy(out + 1, best ? cand[best] : row, stride);
    }
  }
}

// One zlib compressor per thread and settings, reset between images (its set-up and tables
// cost more than a small image's compression).
struct ZlibDeflater {
  z_stream zs{};
  bool ready = false;
  ZlibDeflater(int level, int strategy) { ready = deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) == Z_OK; }
  ~ZlibDeflater() {
    if (ready) deflateEnd(&zs);
  }
  // zlib's internal state points back to its z_stream, so a copied stream would be unusable. The
  // map therefore holds these through unique_ptr.
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;
};

std::size_t deflate_zlib(const std::vector<std::uint8_t>& raw, int level, Strategy s, std::vector<std::uint8_t>& packed) {
  const int strategy = s == Strategy::rle ? Z_RLE : s == Strategy::filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  thread_local std::map<std::pair<int, int>, std::unique_ptr<ZlibDeflater>> deflaters;
  auto& d = deflaters[{level, strategy}];
  if (!d) d = std::make_unique<ZlibDeflater>(level, strategy);
  // A compressor whose set-up failed stays in the map with `ready` false, so later calls with the
  // same settings on this thread throw as well. The reset also clears whatever an earlier failed
  // run left behind.
  if (!d->ready || deflateReset(&d->zs) != Z_OK) throw std::runtime_error("compression PNG impossible");
  z_stream& zs = d->zs;
  const uLong bound = deflateBound(&zs, static_cast<uLong>(raw.size()));
  if (packed.size() < bound) packed.resize(bound);
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(bound);
  // The output has room for deflateBound bytes, so a single call must finish the stream; any other
  // result is an error.
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("compression PNG impossible");
  return zs.total_out;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

std::size_t deflate_libdeflate(const std::vector<std::uint8_t>& raw, int level, std::vector<std::uint8_t>& packed) {
  thread_local std::map<int, std::unique_ptr<libdeflate_compressor, FreeCompressor>> compressors;
  auto& c = compressors[level];
  // The level is fixed when the compressor is allocated, hence one for each level. A failed
  // allocation leaves a null entry, which the next call tries to fill again.
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  if (!c) throw std::runtime_error("compression PNG impossible");
  const std::size_t bound = libdeflate_zlib_compress_bound(c.get(), raw.size());
  if (packed.size() < bound) packed.resize(bound);
  const std::size_t n = libdeflate_zlib_compress(c.get(), raw.data(), raw.size(), packed.data(), packed.size());
  // libdeflate returns 0 when the result does not fit the output buffer.
  if (n == 0) throw std::runtime_error("compression PNG impossible");
  return n;
}

}  // namespace

// `pixels` holds the rows top to bottom without padding, width * bpp bytes each. A channel count
// other than 4 is treated as 3, and `strategy` matters only to zlib.
std::string encode(const std::uint8_t* pixels, int width, int height, const Options& options) {
  const std::size_t bpp = options.channels == 4 ? 4 : 3;
  thread_local std::vector<std::uint8_t> raw, packed;
  filter_image(pixels, width, height, bpp, options.filter, raw);
  const std::size_t n = options.deflater == Deflater::libdeflate
                            ? deflate_libdeflate(raw, options.level, packed)
                            : deflate_zlib(raw, options.level, options.strategy, packed);
  std::string png = "\x89PNG\r\n\x1a\n";
  // Signature 8, IHDR 12 + 13, the data with 12 for each IDAT, and IEND 12. For n 100000 and
  // idat_size 8192 it allows 12 + 1 = 13 IDAT chunks.
  png.reserve(8 + 25 + n + 12 * (1 + (options.idat_size ? n / options.idat_size : 0)) + 12);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;                                         // bits per channel
  ihdr[9] = static_cast<std::uint8_t>(bpp == 4 ? 6 : 2);  // RGBA or RGB; deflate, no interlace
  chunk(png, "IHDR", ihdr, sizeof ihdr);
  const std::size_t piece = options.idat_size ? options.idat_size : n;
  // With n 100000 and pieces of 8192 this writes twelve full chunks and one of 1696. The `at == 0`
  // test guarantees at least one IDAT, and the break ends the loop for n 0, where a piece of 0
  // would never advance.
  for (std::size_t at = 0; at < n || at == 0; at += piece) {
    chunk(png, "IDAT", packed.data() + at, std::min(piece, n - at));
    if (n == 0) break;
  }
  chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace skarvel::png
