// PMTiles version 3 writer, the counterpart of pmtiles.hpp: tiles in tile-id order (clustered),
// identical contents stored once, consecutive identical tiles as runs, leaf directories when
// the root would pass 16 KiB.
#pragma once
#include "oaci_data/pmtiles.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace skarvel::oaci_data::pmtiles {

enum class TileType : std::uint8_t { unknown = 0, mvt = 1, png = 2 };

struct WriterTile {
  std::uint8_t z = 0;
  std::uint32_t x = 0, y = 0;
  std::string data;  // uncompressed content
};

struct WriterOptions {
  TileType tile_type = TileType::mvt;
  Compression tile_compression = Compression::gzip;  // none or gzip
  std::string metadata_json = "{}";
  double west = -180, south = -85, east = 180, north = 85;
};

/// The whole archive. Throws std::invalid_argument for a tile outside its zoom's grid or two
/// tiles at one address, std::runtime_error when compression fails.
[[nodiscard]] std::string write_archive(std::vector<WriterTile> tiles, const WriterOptions& options);

}  // namespace skarvel::oaci_data::pmtiles
