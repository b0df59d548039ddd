// Relief of a country: GeoTIFFs resampled by GDAL's gdalwarp into DEM1 tiles per 1° cell,
// then the precomputed Terrarium and hypsometric archives rendered from them by the
// program's own renderer.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

struct DemBuild {
  std::vector<stdfs::path> files;  // staged DEM1 files, named as the program names them
};

/// DEM1 tiles of `cells` ((lat, lon) south-west corners) at `samples` per degree, no-data
/// −32768, written to staging/terrain. Cells no input covers are skipped with a warning.
/// Throws Failure for an input without georeference or when no cell is covered.
DemBuild build_dem_tiles(const std::vector<stdfs::path>& inputs, const std::vector<std::pair<int, int>>& cells,
                         int samples, const std::string& code, const stdfs::path& staging, const stdfs::path& log);

struct ReliefArchives {
  stdfs::path terrarium, hypsometric;
};

/// Terrarium and hypsometric PMTiles of the area, zooms 6 to 11, from staging/terrain.
ReliefArchives build_relief_archives(const std::string& code, const Box& area, const stdfs::path& staging);

}  // namespace skarvel::distribution
