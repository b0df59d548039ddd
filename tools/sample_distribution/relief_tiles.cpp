// Relief files of the sample distribution, cut from the world relief stored in the program
// (NOAA ETOPO5): Terrarium and hypsometric PNG tiles of the world (zooms 0 to 3) and of one
// country's rectangle (zoom 6), and the country's DEM1 relief tiles (one per
// 1-degree cell, 1/12-degree samples). The packer (make_sample_distribution.mjs) makes
// PMTiles archives of the PNG folders.
//   skarvel-sample-relief <output folder> <country code>
#include "oaci_data/extents.hpp"
#include "relief_writer.hpp"
#include "terrain/render.hpp"
#include "terrain/world_relief.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using namespace skarvel;

void write(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void world_tile(const terrain::WorldRelief& world, std::uint32_t z, std::uint32_t x, std::uint32_t y,
                const stdfs::path& out) {
  const auto pair = terrain::render_world_relief_pair(world, z, x, y);
  const std::string name = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
  write(out / "terrarium" / name, pair.terrarium);
  write(out / "hypsometric" / name, pair.hypsometric);
}

std::uint32_t tile_x(double lon, int z) {
  return static_cast<std::uint32_t>(std::floor((lon + 180) / 360 * std::ldexp(1.0, z)));
}
std::uint32_t tile_y(double lat, int z) {
  const double r = lat * M_PI / 180;
  return static_cast<std::uint32_t>(std::floor((1 - std::asinh(std::tan(r)) / M_PI) / 2 * std::ldexp(1.0, z)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: skarvel-sample-relief <dossier> <code pays>\n";
    return 2;
  }
  const stdfs::path out = argv[1];
  const std::string code = argv[2];
  const auto& decoded = terrain::world_relief();
  if (const auto* err = std::get_if<std::string>(&decoded)) {
    std::cerr << *err << "\n";
    return 1;
  }
  const auto& world = std::get<terrain::WorldRelief>(decoded);
  for (std::uint32_t z = 0; z <= 3; ++z)
    for (std::uint32_t x = 0; x < (1u << z); ++x)
      for (std::uint32_t y = 0; y < (1u << z); ++y) world_tile(world, z, x, y, out / "world");

  auto rect = oaci_data::extent_bounds(oaci_data::country_extent(code));
  if (!rect) {
    std::cerr << "emprise introuvable pour " << code << "\n";
    return 1;
  }
  // Metropolitan rectangles only: overseas parts would make the sample needlessly large.
  const double west = std::max(rect->min_lon, -10.0), east = std::min(rect->max_lon, 20.0);
  const double south = std::max(rect->min_lat, 35.0), north = std::min(rect->max_lat, 60.0);
  for (int z = 6; z <= 6; ++z)
    for (std::uint32_t x = tile_x(west, z); x <= tile_x(east, z); ++x)
      for (std::uint32_t y = tile_y(north, z); y <= tile_y(south, z); ++y) world_tile(world, z, x, y, out / "country");

  // DEM1 tiles of a few cells (every fourth cell of the rectangle): 13 x 13 samples at 1/12 degree.
  int cells = 0;
  for (int lat = static_cast<int>(std::floor(south)); lat < static_cast<int>(std::ceil(north)); lat += 4)
    for (int lon = static_cast<int>(std::floor(west)); lon < static_cast<int>(std::ceil(east)); lon += 4) {
      relief_tools::Dem1Header h{static_cast<double>(lon), static_cast<double>(lat + 1), 1.0 / 12, 1.0 / 12, 13, 13};
      std::vector<std::int16_t> s;
      for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c)
          s.push_back(static_cast<std::int16_t>(std::lround(terrain::world_elevation(world, lat + 1 - r / 12.0, lon + c / 12.0))));
      write(out / "dem" / relief_tools::dem1_file_name(lat, lon), relief_tools::dem1_file(h, s));
      ++cells;
    }
  std::cout << "relief de l'échantillon: " << cells << " tuiles DEM1\n";
  return 0;
}
