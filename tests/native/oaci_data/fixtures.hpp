// The generated fixture archives and their expected content (fixtures.json).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace skarvel::oaci_data::testing {

struct FixtureArchive {
  std::string file;
  std::uint64_t size = 0;
  int internal_compression = 0;
  int tile_compression = 0;
  bool support_layer = false;
  std::uint64_t tile_entries = 0;
  std::uint64_t tile_contents = 0;
  std::uint64_t addressed_tiles = 0;
  int leaf_count = 0;
};
struct FixtureTile {
  int z = 0;
  std::uint32_t x = 0, y = 0;
  std::string sha256;  // of the uncompressed tile
  std::size_t length = 0;
};
struct Fixtures {
  std::vector<FixtureArchive> archives;
  std::vector<FixtureTile> tiles;
  std::vector<FixtureTile> absent;
};

[[nodiscard]] std::filesystem::path fixtures_dir();
[[nodiscard]] const Fixtures& fixtures();
[[nodiscard]] std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
/// A fresh empty folder for one test, removed by the caller.
[[nodiscard]] std::filesystem::path fresh_dir(const std::string& tag);

}  // namespace skarvel::oaci_data::testing
