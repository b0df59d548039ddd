/*
 * Turns one relief tile into a PNG held in memory. Each row is tried with the five PNG filters,
 * the cheapest result is copied after its filter number into a raw buffer, and that buffer is
 * compressed in one call and wrapped in the file's chunks. The compressor and the two large
 * buffers belong to the calling thread and are reused from tile to tile, so threads can encode at
 * the same time without locking.
 */
#include "tools/distribution/relief_png.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace skarvel::distribution {
namespace {

// A row is 256 × 3 = 768 bytes. The header bytes in encode_relief_png spell out the same size and
// pixel format by hand, so they must change together with these constants.
constexpr int kSize = 256;
constexpr int kBpp = 3;
constexpr int kStride = kSize * kBpp;

// PNG integers have their high byte first: 256 is written 00 00 01 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers the type and the data; hence `start` is
// taken after the length is written.
void chunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  const auto crc = libdeflate_crc32(0, out.data() + start, out.size() - start);
  put_u32(out, crc);
}

// Sum of the filtered bytes read as signed values, in absolute value (the usual heuristic).
unsigned cost(const std::uint8_t* f) noexcept {
  unsigned s = 0;
  for (int i = 0; i < kStride; ++i) {
    // Filtered bytes are differences modulo 256, so 255 stands for −1 and costs 1, not 255.
    const int v = static_cast<std::int8_t>(f[i]);
    s += static_cast<unsigned>(v < 0 ? -v : v);
  }
  return s;
}

// Filter types 1 to 4 of one row into cand[1..4] (simple loops the compiler vectorises).
void filter_row(const std::uint8_t* row, const std::uint8_t* up, std::uint8_t (*cand)[kStride]) noexcept {
  // The first pixel has no left neighbour, which the filters take as 0. cand[0] is not filled; the
  // caller uses the row itself.
  for (int i = 0; i < kBpp; ++i) {
    cand[1][i] = row[i];
    cand[2][i] = static_cast<std::uint8_t>(row[i] - up[i]);
    cand[3][i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
    cand[4][i] = static_cast<std::uint8_t>(row[i] - up[i]);  // Paeth with a = c = 0 predicts b
  }
  for (int i = kBpp; i < kStride; ++i) cand[1][i] = static_cast<std::uint8_t>(row[i] - row[i - kBpp]);
  for (int i = kBpp; i < kStride; ++i) cand[2][i] = static_cast<std::uint8_t>(row[i] - up[i]);
  for (int i = kBpp; i < kStride; ++i)
    cand[3][i] = static_cast<std::uint8_t>(row[i] - ((row[i - kBpp] + up[i]) >> 1));
  for (int i = kBpp; i < kStride; ++i) {
    const int a = row[i - kBpp], b = up[i], c = up[i - kBpp];
    const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a, pc0 = a + b - 2 * c;
    const int pc = pc0 < 0 ? -pc0 : pc0;
    // On equal distances the order must be a, b, c, as in the decoder. With a = 10, b = 20, c = 12
    // the distances are 8, 2 and 6, so b is the prediction.
    const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    cand[4][i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

}  // namespace

std::string encode_relief_png(const std::uint8_t* pixels) {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) throw std::runtime_error("encodage PNG : mémoire insuffisante");
  // Buffers kept per thread: fresh ones of this size would be mapped and faulted in each time.
  thread_local std::vector<std::uint8_t> raw(static_cast<std::size_t>(kSize) * (kStride + 1)),
      packed(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  static const std::uint8_t zero[kStride] = {};
  alignas(64) std::uint8_t cand[5][kStride];
  for (int y = 0; y < kSize; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * kStride;
    const std::uint8_t* up = y ? row - kStride : zero;
    filter_row(row, up, cand);
    int best = 0;
    unsigned best_cost = cost(row);
    // Starts from the unfiltered row and demands a strictly lower cost, so a tie keeps the lower
    // filter number.
    for (int k = 1; k < 5; ++k)
      if (const unsigned c = cost(cand[k]); c < best_cost) best = k, best_cost = c;
    std::uint8_t* out = raw.data() + static_cast<std::size_t>(y) * (kStride + 1);
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, best ? cand[best] : row, kStride);
  }
  const std::size_t n =
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), packed.data(), packed.size());
  if (n == 0) throw std::runtime_error("encodage PNG : compression impossible");
  std::string png = "\x89PNG\r\n\x1a\n";
  // The signature (8), three chunk frames (12 each) and the header data (13) add 57 bytes to the
  // compressed data.
  png.reserve(n + 64);
  const std::uint8_t ihdr[13] = {0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0};  // 256 × 256, 8 bits, RGB
  chunk(png, "IHDR", ihdr, sizeof ihdr);
  chunk(png, "IDAT", packed.data(), n);
  chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace skarvel::distribution
