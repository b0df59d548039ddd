// The `world` and `fonts` commands: the world base map (zooms 0 to 5) with the world relief
// archives, and the glyph ranges of the map's fonts.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

struct WorldArgs {
  stdfs::path land_polygons;  // land-polygons-split-4326/land_polygons.shp (earth layer)
  stdfs::path osm;            // optional: an OSM file for borders and seas
  stdfs::path out;
  std::string version;
  int threads = 0;
};
/// Builds world.pmtiles (tilemaker) and the world Terrarium and hypsometric archives (zooms 0
/// to 5, from the program's world relief grid), then the manifest's world entry. Throws Failure.
int world_command(const WorldArgs& args);

struct FontsArgs {
  stdfs::path out;
  stdfs::path font_dir = "/usr/share/fonts/truetype/noto";
  std::vector<long> ranges{0, 256, 512, 768, 8192};
  std::string version;
};
/// Renders Noto Sans Regular, Bold and Italic (fonts-noto-core) into glyph ranges and replaces
/// the manifest's entries of these fonts. Throws Failure.
int fonts_command(const FontsArgs& args);

/// Default version of a build: UTC date and time, "20261216T160000Z".
std::string default_version();
/// Letters, digits, ".", "-", "_"; at most 64 characters; not "." or "..".
bool valid_version(const std::string& v);

}  // namespace skarvel::distribution
