// Relief fixtures: DEM1 tiles whose samples follow a plane (so any bilinear read of them is
// known exactly), small synthetic world grids, and PNG decoding for pixel checks.
#pragma once
#include "relief_writer.hpp"
#include "terrain/relief_format.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace skarvel::terrain::testing {

/// A plane: elevation = base + per_col × column + per_row × row of the tile's grid.
struct Plane {
  double base = 0, per_col = 0, per_row = 0;
};

/// A DEM1 file of the cell (lat, lon) with 1/`per_degree` steps, `width` × `height` samples
/// following `plane`.
[[nodiscard]] std::string plane_tile(int lat, int lon, int per_degree, std::uint32_t width, std::uint32_t height,
                                     Plane plane, relief_tools::Dem1Header* header_out = nullptr);

/// A 4320 × 2160 world grid holding `fill` everywhere.
[[nodiscard]] WorldRelief flat_world(std::int16_t fill);

/// The RGB pixels of a 256 × 256 PNG (throws when it is not one).
[[nodiscard]] std::vector<std::uint8_t> decode_png_rgb(const std::string& png);

[[nodiscard]] std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& rgb, int row, int col);

}  // namespace skarvel::terrain::testing
