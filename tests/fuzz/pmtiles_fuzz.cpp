// libFuzzer target: the PMTiles header, directory and leaf reading over arbitrary bytes.
// Every answer must be a FormatError or spans inside the input; AddressSanitizer reports
// any read outside it. Built and run by tests/fuzz/run_pmtiles_fuzz.sh.
#include "oaci_data/pmtiles.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace pm = skarvel::oaci_data::pmtiles;

namespace {

volatile std::uint8_t g_sink;

void touch(std::span<const std::uint8_t> s, const std::uint8_t* begin, std::size_t size) {
  if (s.empty()) return;
  if (s.data() < begin || s.data() + s.size() > begin + size) std::abort();  // a span outside the input
  g_sink = s.front();
  g_sink = s.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // A directory on its own, as if the whole input were one.
  try {
    (void)pm::decode_directory(bytes, size, size);
  } catch (const pm::FormatError&) {
  }
  try {
    pm::Archive archive(bytes);
    try {
      (void)archive.metadata();
    } catch (const pm::FormatError&) {
    }
    int leaves = 0;
    for (const auto& e : archive.root()) {
      try {
        if (e.run_length == 0 && leaves++ < 8) {
          for (const auto& inner : archive.leaf_directory(e))
            if (auto t = archive.tile_by_id(inner.tile_id)) touch(*t, data, size);
        } else if (auto t = archive.tile_by_id(e.tile_id)) {
          touch(*t, data, size);
        }
      } catch (const pm::FormatError&) {
      }
    }
    for (std::uint8_t z = 0; z <= 3; ++z)
      for (std::uint32_t x = 0; x < (1u << z); ++x)
        for (std::uint32_t y = 0; y < (1u << z); ++y) {
          try {
            if (auto t = archive.tile(z, x, y)) touch(*t, data, size);
          } catch (const pm::FormatError&) {
          }
        }
  } catch (const pm::FormatError&) {
  }
  return 0;
}
