// Relief of a country: GeoTIFFs resampled by GDAL's gdalwarp into DEM1 tiles per 1° cell,
// then the precomputed Terrarium and hypsometric archives rendered from them by the
// program's own renderer.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

struct DemBuild {
  std::vector<stdfs::path> files;  // staged DEM1 files, named as the program names them
};

/// An elevation model read by gdalinfo: its file and the area it covers in degrees.
struct DemInput {
  stdfs::path path;
  Box box;
};

/// Every input checked before any long work: present, readable by GDAL, georeferenced, and
/// `samples` in range. Throws Failure naming the first bad input.
std::vector<DemInput> read_dem_inputs(const std::vector<stdfs::path>& paths, int samples, const stdfs::path& log);

/// The cells of `cells` ((lat, lon) south-west corners) that an input covers; the others are
/// skipped with a warning. Throws Failure when none is covered.
std::vector<std::pair<int, int>> dem_cells_covered(const std::vector<DemInput>& inputs,
                                                   const std::vector<std::pair<int, int>>& cells, const std::string& code);

/// DEM1 tiles of the covered cells at `samples` per degree, no-data −32768, written to
/// staging/terrain. Throws Failure.
DemBuild build_dem_tiles(const std::vector<DemInput>& inputs, const std::vector<std::pair<int, int>>& covered, int samples,
                         const stdfs::path& staging, const stdfs::path& log);

struct ReliefArchives {
  stdfs::path terrarium, hypsometric;
};

/// Terrarium and hypsometric PMTiles of the area, zooms 6 to 11, from staging/terrain.
ReliefArchives build_relief_archives(const std::string& code, const Box& area, const stdfs::path& staging);

}  // namespace skarvel::distribution
