// libFuzzer target: the "SKVWC001" index reader and the block arithmetic over what it accepts.
// A valid index must encode back to the same bytes (its tag made valid UTF-8), and every
// planned piece, marked block and byte count must stay inside the archive. Built and run by
// tests/fuzz/run_weather_index_fuzz.sh.
#include "core/text.hpp"
#include "weather/cache_index.hpp"
#include "core/text.hpp"
#include "weather/cache_index.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace wx = skarvel::weather;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto index = wx::read_weather_index(bytes);
  if (!index) return 0;
  check(index->block_size != 0);
  check(index->bitmap.size() == wx::bitmap_bytes(index->total, index->block_size));
  const std::string again = wx::encode_weather_index(*index);
  check(wx::read_weather_index(again) == index);
  const std::size_t tag_len = data[24] | (static_cast<std::size_t>(data[25]) << 8);
  if (skarvel::text::valid_utf8(bytes.substr(26, tag_len))) check(again == bytes);  // kept byte for byte

  check(wx::cached_bytes(*index) <= index->total);
  // The store never plans over an index above its archive cap (load_weather_index refuses it).
  if (index->total == 0 || index->total > wx::kMaxArchiveBytes) return 0;
  // Plans and marks over ranges taken from the input's own numbers.
  const std::uint64_t first = size % index->total;
  const std::uint64_t last = index->total - 1 - (size / 3) % (index->total - first);
  check(first <= last);
  std::uint64_t prev_end = 0;
  for (const auto& [offset, length] : wx::missing_block_runs(*index, first, last, 1u << 22)) {
    check(length > 0 && length <= (1u << 22));
    check(offset >= prev_end && offset < index->total && length <= index->total - offset);
    prev_end = offset + length;
  }
  auto marked = *index;
  wx::mark_written(marked, first, last - first + 1);
  check(wx::cached_bytes(marked) >= wx::cached_bytes(*index));
  check(wx::cached_bytes(marked) <= index->total);
  (void)wx::range_present(marked, first, last);
  return 0;
}
