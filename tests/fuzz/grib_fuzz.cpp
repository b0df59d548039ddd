// libFuzzer target: the weather build's GRIB2 reading, as skarvel-weather-build meets a file
// of a run: the index of its messages (keys only), then each regular grid that passes the
// build's checks cut to a region and sampled. Neither may crash nor hang, whatever the
// increments, the first point or the values say.
#include "tools/weather_build/grib.hpp"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace wb = skarvel::weather_build;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The input as a file of this process (the reader maps files), removed after each input.
const std::filesystem::path& input_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("skarvel-grib-fuzz-" + std::to_string(::getpid()) + ".grib2");
  return p;
}

struct RemoveInput {
  ~RemoveInput() { ::unlink(input_path().c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = input_path();
  const RemoveInput remove_input;
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::vector<wb::GribMessage> messages;
  try {
    messages = wb::index_grib_file(path, 0);
  } catch (const wb::GribReadError&) {
    return 0;
  }
  // The build's regions: the zones of France and a turn of the globe.
  const wb::Region regions[] = {{-10, 40, 15, 55}, {-180, -90, 180, 90}};
  int read = 0;
  for (const auto& m : messages) {
    check(m.offset >= 0 && m.length > 0 && static_cast<std::uint64_t>(m.offset + m.length) <= size);
    if (m.grid_type != "regular_ll" || !m.scans_ok || !m.grid_ok) continue;
    check(std::isfinite(m.grid.di) && std::isfinite(m.grid.dj) && m.grid.di > 0 && m.grid.dj > 0);
    // Grids above a million points are legal but slow to decode over and over.
    if (m.grid.ni * m.grid.nj > 1'000'000 || ++read > 4) continue;
    for (const auto& region : regions) {
      wb::Field f;
      try {
        f = wb::read_field(path, m, region, 1, 0);
      } catch (const wb::GribReadError&) {
        continue;
      }
      check(f.values.size() == static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
      for (const double lat : {region.south, (region.south + region.north) / 2, region.north})
        for (const double lon : {region.west, (region.west + region.east) / 2, region.east, 1e300, -1e300})
          (void)f.at(lat, lon);
    }
  }
  (void)wb::lon_from(1e300, -1e300);
  return 0;
}
