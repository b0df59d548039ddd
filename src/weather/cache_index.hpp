// The block index of a cached archive ("SKVWC001" files) and its block arithmetic. Pure.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarvel::weather {

inline constexpr std::string_view kIndexMagic = "SKVWC001";
inline constexpr std::size_t kIndexHeaderBytes = 26;
/// Block size of new archives, and the alignment of first fetches.
inline constexpr std::uint64_t kBlockSize = 65536;
/// Largest archive the cache holds (size announced by the distribution, body received, or
/// recorded in an index file).
inline constexpr std::uint64_t kMaxArchiveBytes = 1ull << 30;

struct WeatherCacheIndex {
  std::string tag;                  // revision tag, possibly empty
  std::vector<std::uint8_t> bitmap;  // bit b % 8 of byte b / 8 set = block b present
  std::uint64_t total = 0;          // archive size in bytes
  std::uint64_t block_size = kBlockSize;  // never 0

  friend bool operator==(const WeatherCacheIndex&, const WeatherCacheIndex&) = default;
};

/// ceil(total / block_size) (0 for a block size of 0). noexcept.
[[nodiscard]] std::uint64_t block_count(std::uint64_t total, std::uint64_t block_size) noexcept;
/// Bytes of the bitmap: ceil(block_count / 8). noexcept.
[[nodiscard]] std::uint64_t bitmap_bytes(std::uint64_t total, std::uint64_t block_size) noexcept;

/// A new index with every block absent.
[[nodiscard]] WeatherCacheIndex empty_index(std::string tag, std::uint64_t total,
                                            std::uint64_t block_size = kBlockSize);

/// Block b is present: within the bitmap and its bit set. noexcept.
[[nodiscard]] bool block_present(const WeatherCacheIndex& index, std::uint64_t b) noexcept;
/// Every block from first / block_size to last / block_size is present. noexcept.
[[nodiscard]] bool range_present(const WeatherCacheIndex& index, std::uint64_t first,
                                 std::uint64_t last) noexcept;
/// Archive bytes held by present blocks (the last, shorter block for its true length; bits
/// past the last block ignored). noexcept.
[[nodiscard]] std::uint64_t cached_bytes(const WeatherCacheIndex& index) noexcept;

/// Marks the blocks that the bytes [offset, offset + length) cover whole (the archive's last
/// block counts as whole when they reach the archive's end). noexcept.
void mark_written(WeatherCacheIndex& index, std::uint64_t offset, std::uint64_t length) noexcept;

/// The absent blocks from first to last (inclusive) as pieces (offset, length) of at most
/// `max_piece` bytes, in ascending order, covering whole blocks. Pure.
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_block_runs(
    const WeatherCacheIndex& index, std::uint64_t first, std::uint64_t last, std::uint64_t max_piece);

/// Parses the bytes of an index file; nothing when they are not exactly one valid index.
/// Invalid UTF-8 in the tag becomes U+FFFD. Never throws on any input (allocation aside).
[[nodiscard]] std::optional<WeatherCacheIndex> read_weather_index(std::string_view bytes);

/// The bytes of the index file. A tag longer than 65,535 bytes is stored empty.
[[nodiscard]] std::string encode_weather_index(const WeatherCacheIndex& index);

}  // namespace skarvel::weather
