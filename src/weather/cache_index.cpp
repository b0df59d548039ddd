/*
 * Records which fixed-size blocks of a partly fetched archive are held, and converts that record
 * to and from its file form. mark_written sets bits as bytes arrive, while range_present and
 * missing_block_runs read them to tell whether a range is complete and what is still to be
 * fetched. Nothing here locks, so an index shared between threads needs outside synchronisation
 * when one of them changes it.
 */
#include "weather/cache_index.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstring>

namespace skarvel::weather {
namespace {

// Little-endian, the counterpart of put_u64. The caller must have checked that eight bytes exist
// from `at`.
std::uint64_t get_u64(std::string_view b, std::size_t at) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Dividing first avoids the overflow that adding block_size - 1 to a large total could cause. For
// example, 150,000 bytes in blocks of 65,536 make 2 full blocks and a rest of 18,928, so 3.
std::uint64_t block_count(std::uint64_t total, std::uint64_t block_size) noexcept {
  if (block_size == 0) return 0;
  return total / block_size + (total % block_size != 0 ? 1 : 0);
}

std::uint64_t bitmap_bytes(std::uint64_t total, std::uint64_t block_size) noexcept {
  auto blocks = block_count(total, block_size);
  return blocks / 8 + (blocks % 8 != 0 ? 1 : 0);
}

WeatherCacheIndex empty_index(std::string tag, std::uint64_t total, std::uint64_t block_size) {
  WeatherCacheIndex index;
  index.tag = std::move(tag);
  index.total = total;
  index.block_size = block_size;
  index.bitmap.assign(static_cast<std::size_t>(bitmap_bytes(total, block_size)), 0);
  return index;
}

bool block_present(const WeatherCacheIndex& index, std::uint64_t b) noexcept {
  auto byte = b / 8;
  return byte < index.bitmap.size() && (index.bitmap[static_cast<std::size_t>(byte)] >> (b % 8)) & 1;
}

// Both ends are byte positions and `last` is inclusive. The archive's total is not consulted:
// blocks past the bitmap simply count as absent.
bool range_present(const WeatherCacheIndex& index, std::uint64_t first, std::uint64_t last) noexcept {
  if (index.block_size == 0) return false;
  for (auto b = first / index.block_size, end = last / index.block_size; b <= end; ++b)
    if (!block_present(index, b)) return false;
  return true;
}

std::uint64_t cached_bytes(const WeatherCacheIndex& index) noexcept {
  const auto B = index.block_size;
  // The lower of the two counts keeps the loop within both the archive and the bitmap, so the
  // subtraction below cannot wrap. A block size of 0 gives no blocks.
  const auto blocks = std::min<std::uint64_t>(block_count(index.total, B), index.bitmap.size() * 8ull);
  std::uint64_t sum = 0;
  for (std::uint64_t b = 0; b < blocks; ++b)
    if (block_present(index, b)) sum += std::min(B, index.total - b * B);  // b * B < total
  return sum;
}

// Partial cover is not remembered: two writes that each fill half of a block leave it absent. With
// a total of 150,000 and blocks of 65,536, writing 131,072 bytes at offset 100 marks block 1 only,
// since block 0 starts before the write and block 2 ends after it.
void mark_written(WeatherCacheIndex& index, std::uint64_t offset, std::uint64_t length) noexcept {
  const auto B = index.block_size;
  if (B == 0 || length == 0 || offset >= index.total) return;
  // The length is cut to what remains of the archive before it is added, so a huge length cannot
  // wrap the sum.
  const auto end = std::min(index.total, offset + std::min(length, index.total - offset));  // exclusive
  const auto blocks = std::min<std::uint64_t>(block_count(index.total, B), index.bitmap.size() * 8ull);
  for (auto b = offset / B, last = (end - 1) / B; b <= last && b < blocks; ++b) {
    const auto start = b * B;  // below total
    if (start >= offset && start + std::min(B, index.total - start) <= end)
      index.bitmap[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_block_runs(const WeatherCacheIndex& index,
                                                                        std::uint64_t first, std::uint64_t last,
                                                                        std::uint64_t max_piece) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  const auto B = index.block_size;
  const auto blocks = block_count(index.total, B);
  if (B == 0 || blocks == 0 || max_piece == 0) return pieces;
  const auto f = first / B;
  const auto l = std::min(last / B, blocks - 1);
  if (l < f) return pieces;
  // Pieces are cut by bytes, not by blocks. If max_piece is not a multiple of the block size, a
  // block can be split over two pieces, and marking each piece separately would leave that block
  // absent.
  auto cut = [&](std::uint64_t from, std::uint64_t to) {  // bytes [from, to)
    for (auto at = from; at < to;) {
      auto n = std::min(to - at, max_piece);
      pieces.emplace_back(at, n);
      at += n;
    }
  };
  // Adjacent absent blocks are joined before cutting: three absent blocks of a 150,000 byte
  // archive with max_piece 131,072 give (0, 131072) and (131072, 18928).
  std::optional<std::uint64_t> run;  // first block of the open run
  for (auto b = f; b <= l; ++b) {
    if (!block_present(index, b)) {
      if (!run) run = b;
    } else if (run) {
      cut(*run * B, b * B);
      run.reset();
    }
  }
  // A run still open at the end has no present block to close it, and its last block may be the
  // archive's shorter one.
  if (run) cut(*run * B, l * B + std::min(B, index.total - l * B));
  return pieces;
}

std::optional<WeatherCacheIndex> read_weather_index(std::string_view bytes) {
  // The header length is checked before any read at a fixed offset.
  if (bytes.size() < kIndexHeaderBytes || bytes.substr(0, 8) != kIndexMagic) return std::nullopt;
  const std::uint64_t total = get_u64(bytes, 8);
  const std::uint64_t block_size = get_u64(bytes, 16);
  const std::size_t n = static_cast<unsigned char>(bytes[24]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[25])) << 8);
  if (block_size == 0 || bytes.size() < kIndexHeaderBytes + n) return std::nullopt;
  const std::uint64_t m = bitmap_bytes(total, block_size);
  // The size must match exactly, so both truncated files and trailing bytes are refused.
  // Subtracting from the real size, already known to hold header and tag, avoids a sum that could
  // overflow with a huge recorded total.
  if (bytes.size() - kIndexHeaderBytes - n != m) return std::nullopt;
  WeatherCacheIndex index;
  index.tag = text::to_valid_utf8(bytes.substr(kIndexHeaderBytes, n));
  auto bits = bytes.substr(kIndexHeaderBytes + n);
  index.bitmap.assign(bits.begin(), bits.end());
  index.total = total;
  index.block_size = block_size;
  return index;
}

std::string encode_weather_index(const WeatherCacheIndex& index) {
  // The length field has 16 bits. Dropping a longer tag whole avoids storing a shortened one that
  // would pass for a different tag.
  const std::string_view tag = index.tag.size() <= 0xFFFF ? std::string_view(index.tag) : std::string_view();
  std::string out;
  out.reserve(kIndexHeaderBytes + tag.size() + index.bitmap.size());
  out.append(kIndexMagic);
  put_u64(out, index.total);
  put_u64(out, index.block_size);
  out.push_back(static_cast<char>(tag.size() & 0xFF));
  out.push_back(static_cast<char>((tag.size() >> 8) & 0xFF));
  out.append(tag);
  out.append(reinterpret_cast<const char*>(index.bitmap.data()), index.bitmap.size());
  return out;
}

}  // namespace skarvel::weather
