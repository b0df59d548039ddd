// Relief of a country: GeoTIFFs resampled by GDAL's gdalwarp into DEM1 tiles per 1° cell,
// then the precomputed Terrarium and hypsometric archives rendered from them by the
// program's own renderer.
#pragma once
#include "tools/distribution/tool.hpp"

#include <atomic>

namespace skarvel::distribution {

/// How many workers the relief work may run: all the cores, less those of the engine
/// (tilemaker) while `engine_running` is true, so that it never slows the engine.
struct WorkerShare {
  const std::atomic<bool>* engine_running = nullptr;
  unsigned engine_threads = 0;
  /// Worker `index` (from 0) may start now; a worker beyond the share waits for the engine.
  void wait_turn(unsigned index) const;
  [[nodiscard]] static unsigned cores();
};

struct DemBuild {
  std::vector<stdfs::path> files;  // staged DEM1 files, named as the program names them
};

/// DEM1 tiles of `cells` ((lat, lon) south-west corners) at `samples` per degree, no-data
/// −32768, written to staging/terrain. Cells no input covers are skipped with a warning.
/// Throws Failure for an input without georeference or when no cell is covered.
DemBuild build_dem_tiles(const std::vector<stdfs::path>& inputs, const std::vector<std::pair<int, int>>& cells,
                         int samples, const std::string& code, const stdfs::path& staging, const stdfs::path& log,
                         const WorkerShare& share = {});

struct ReliefArchives {
  stdfs::path terrarium, hypsometric;
};

/// Terrarium and hypsometric PMTiles of the area, zooms 6 to 11, from staging/terrain.
ReliefArchives build_relief_archives(const std::string& code, const Box& area, const stdfs::path& staging,
                                     const WorkerShare& share = {});

}  // namespace skarvel::distribution
