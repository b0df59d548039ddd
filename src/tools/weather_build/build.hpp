// The weather distribution of one model run: GRIB2 files in, DIR/weather/v1/manifest.json and
// the archives it names out (profile zone grids, cloud and precipitation rasters, wind by
// level, temperature, isobars), written to a staging folder, the manifest last, the previous
// run's archives removed only once the new manifest is in place.
#pragma once
#include "tools/weather_build/grib.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::weather_build {

/// A failure of the build told to the maker in one French sentence; nothing was written.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuildOptions {
  std::vector<std::filesystem::path> gribs;
  std::filesystem::path out;                // DIR; the distribution goes to DIR/weather/v1
  std::optional<Region> bounds;             // published coverage; the grid's when absent
  std::string publication_id;               // from the clock when empty
  unsigned jobs = 0;                        // threads of the build; 0 = the cores
  std::function<void(const std::string&)> progress;  // one line at a time
};

struct BuiltArchive {
  std::string key;
  std::uint64_t bytes = 0;
};

struct BuildResult {
  std::string run_id, publication_id;
  std::vector<std::int64_t> valid_times;
  std::vector<BuiltArchive> archives;
  std::uint64_t manifest_bytes = 0;
  std::size_t fields_read = 0;
};

/// Runs the build. Throws BuildError; DIR is then as it was.
BuildResult build_weather(const BuildOptions& options);

/// The published pressure levels (hPa), top-level and profile order.
inline constexpr int kPressureLevels[] = {1000, 925, 850, 700, 600, 500, 400, 300, 250};

}  // namespace skarvel::weather_build
