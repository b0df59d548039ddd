// The country's vector archive: tilemaker (Debian) with the project's profile writes an
// MBTiles file of zooms 6 to 11, which is copied into a PMTiles archive.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

/// The built-in profile (skarvel.lua), where the build or the installation put it.
stdfs::path default_profile();

/// The tilemaker configuration: layers of the style's schema, zooms `min_zoom` to `max_zoom`,
/// simplified below the highest zoom, `earth` from a land-polygons shapefile when given.
std::string tilemaker_config(const stdfs::path& land_polygons, int min_zoom, int max_zoom, const std::string& name);

/// The inputs of tilemaker checked before it runs: the land polygons (present, polygons in
/// degrees) and the profile. Throws Failure.
void check_vector_inputs(const stdfs::path& land_polygons, const stdfs::path& profile, const stdfs::path& log);

/// Runs tilemaker and writes staging/<code>.pmtiles. Throws Failure.
stdfs::path build_vector_tiles(const stdfs::path& osm, const stdfs::path& land_polygons, const stdfs::path& profile,
                               const std::string& code, const Box& area, const stdfs::path& staging,
                               const stdfs::path& log, int threads, int min_zoom = 6, int max_zoom = 11);

/// Copies the tiles of an MBTiles file (TMS rows) into a PMTiles archive. Answers the tile count.
std::size_t mbtiles_to_pmtiles(const stdfs::path& mbtiles, const stdfs::path& pmtiles, const Box& bounds,
                               const std::string& attribution);

}  // namespace skarvel::distribution
