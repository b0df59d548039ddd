// Writes the seed corpus of the relief fuzz target: DEM1 tiles (valid, with unknown samples,
// header only) and small MDEM1 streams, each prefixed with the byte that picks its reader.
// Usage: make_relief_seeds <folder>
#include "relief_writer.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

using namespace skarvel::relief_tools;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  auto put = [&](const char* name, char reader, const std::string& bytes) {
    std::ofstream(out / name, std::ios::binary) << reader << bytes;
  };
  std::vector<std::int16_t> s(11 * 11);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i * 37 - 2000);
  put("dem1-valid", 0, dem1_file({6, 46, 0.1, 0.1, 11, 11}, s));
  s[5] = -32768;
  put("dem1-unknown", 0, dem1_file({-12, 0, 0.1, 0.1, 11, 11}, s, 1));
  put("dem1-header-only", 0, dem1_header({6, 46, 0.1, 0.1, 11, 11}));
  put("dem1-one-by-one", 0, dem1_file({0, 0, 1, 1, 1, 1}, std::vector<std::int16_t>{42}));
  put("mdem1-short", 1, gzip_bytes(mdem1_raw(4, 2, std::vector<std::int16_t>(8, 3))));
  put("mdem1-header", 1, gzip_bytes(mdem1_raw(4320, 2160, {})));
  return 0;
}
