// PMTiles version 3 writer (the counterpart of pmtiles.hpp): tiles are added in any order,
// identical contents are stored once, consecutive identical tiles become runs, the data is
// clustered and the directory is split into leaves when the root would pass 16 KiB.
#pragma once
#include "oaci_data/pmtiles.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::oaci_data::pmtiles {

enum class TileType : std::uint8_t { unknown = 0, mvt = 1, png = 2 };

struct WriterOptions {
  TileType tile_type = TileType::mvt;
  /// How the tile bytes given to `add` are already compressed (stored as given).
  Compression tile_compression = Compression::gzip;
  /// The JSON metadata text (stored gzip-compressed, like the directories).
  std::string metadata = "{}";
  /// West, south, east, north in degrees.
  std::array<double, 4> bounds{-180, -85.05112878, 180, 85.05112878};
  /// Entries per leaf directory when the root must be split.
  std::size_t leaf_size = 4096;
  /// An archive with no tile is written (zooms 0) instead of refused: a weather field with
  /// nothing to draw at a valid time.
  bool allow_empty = false;
};

/// The serialised (uncompressed) directory of `entries`, sorted by tile id.
[[nodiscard]] std::string serialize_directory(const std::vector<Entry>& entries);

/// Collects tiles in memory (stored bytes once per distinct content) and writes the archive.
class Writer {
 public:
  explicit Writer(WriterOptions options) : options_(std::move(options)) {}

  /// Adds tile z/x/y with its stored bytes. A tile given twice keeps the last bytes. Throws
  /// std::out_of_range for a tile outside the zoom's grid.
  void add(std::uint8_t z, std::uint32_t x, std::uint32_t y, std::string_view stored);

  [[nodiscard]] std::size_t tile_count() const noexcept { return tiles_.size(); }

  /// The whole archive. Throws std::runtime_error when no tile was added, unless
  /// `allow_empty`.
  [[nodiscard]] std::string finish() const;

  /// finish() written to `path` (not atomically: callers write to a staging name). Throws.
  void write_file(const std::filesystem::path& path) const;

 private:
  WriterOptions options_;
  std::unordered_map<std::uint64_t, std::uint32_t> tiles_;  // tile id -> content index
  std::unordered_multimap<std::size_t, std::uint32_t> index_of_;  // content hash -> index (contents kept once)
  std::vector<std::string> contents_;
  std::uint8_t min_zoom_ = 255, max_zoom_ = 0;
};

/// A tile of a whole batch: its address and its uncompressed content.
struct WriterTile {
  std::uint8_t z = 0;
  std::uint32_t x = 0, y = 0;
  std::string data;
};

/// The archive of a whole batch through Writer, each tile compressed as
/// `options.tile_compression` says (none or gzip). Throws std::out_of_range for a tile outside
/// its zoom's grid, std::invalid_argument for two tiles at one address, std::runtime_error
/// when compression fails. An empty batch is an archive with no tile.
[[nodiscard]] std::string write_archive(std::vector<WriterTile> tiles, const WriterOptions& options);

}  // namespace skarvel::oaci_data::pmtiles
