// The `country` command.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

struct CountryArgs {
  std::string code;
  stdfs::path osm;
  std::vector<stdfs::path> dem;
  stdfs::path out;
  stdfs::path land_polygons;  // optional: land polygons shapefile for the `earth` layer
  stdfs::path profile;        // optional: another tilemaker profile
  std::string version;        // optional: default UTC date and time
  int dem_samples = 1200;     // samples per degree of the DEM1 tiles (1200 = 3″, GLO-90)
  int threads = 0;
};

/// Builds the package and publishes it under out/oaci/v1, manifest last. Throws Failure.
int country_command(const CountryArgs& args);

}  // namespace skarvel::distribution
