// PMTiles version 3 archives: a reader over bytes in memory (a memory-mapped file in the
// program), with every offset and length checked against the archive before use, so a
// damaged or hostile archive is refused and never read out of bounds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::oaci_data::pmtiles {

inline constexpr std::size_t kHeaderSize = 127;
/// Caps on what a directory or the metadata may decompress to.
inline constexpr std::size_t kMaxDirectoryBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxMetadataBytes = 64u * 1024 * 1024;
/// Root plus leaf levels followed before a lookup gives up.
inline constexpr int kMaxDirectoryDepth = 4;

enum class Compression : std::uint8_t { unknown = 0, none = 1, gzip = 2, brotli = 3, zstd = 4 };

/// An archive that is not a readable PMTiles version 3 file.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Header {
  std::uint8_t version = 0;
  std::uint64_t root_dir_offset = 0, root_dir_length = 0;
  std::uint64_t metadata_offset = 0, metadata_length = 0;
  std::uint64_t leaf_dirs_offset = 0, leaf_dirs_length = 0;
  std::uint64_t tile_data_offset = 0, tile_data_length = 0;
  std::uint64_t addressed_tiles = 0, tile_entries = 0, tile_contents = 0;
  bool clustered = false;
  std::uint8_t internal_compression = 0, tile_compression = 0, tile_type = 0;
  std::uint8_t min_zoom = 0, max_zoom = 0, center_zoom = 0;
  std::int32_t min_lon_e7 = 0, min_lat_e7 = 0, max_lon_e7 = 0, max_lat_e7 = 0;
  std::int32_t center_lon_e7 = 0, center_lat_e7 = 0;
};

/// One directory entry: a run of `run_length` tiles from `tile_id` sharing one content, or
/// with `run_length` 0 a leaf directory. `offset` is relative to the tile data section (or to
/// the leaf directory section for a leaf).
struct Entry {
  std::uint64_t tile_id = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t run_length = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

/// Decodes the 127-byte header (only magic and version are checked here). Throws FormatError.
[[nodiscard]] Header parse_header(std::span<const std::uint8_t> bytes);

/// Decodes one directory (already decompressed). Every tile entry must lie inside a tile data
/// section of `tile_data_length` bytes and every leaf inside `leaf_dirs_length`. Throws FormatError.
[[nodiscard]] std::vector<Entry> decode_directory(std::span<const std::uint8_t> raw,
                                                  std::uint64_t tile_data_length,
                                                  std::uint64_t leaf_dirs_length);

/// The tile id of z/x/y (Hilbert order within each zoom). Throws std::out_of_range past
/// zoom 31 or outside the zoom's grid.
[[nodiscard]] std::uint64_t zxy_to_tile_id(std::uint8_t z, std::uint32_t x, std::uint32_t y);

/// The entry of a directory that holds `tile_id` (a run containing it, or the leaf that may),
/// or null.
[[nodiscard]] const Entry* find_entry(const std::vector<Entry>& dir, std::uint64_t tile_id) noexcept;

class Archive {
 public:
  /// Reads and checks the header and root directory of `bytes`, which stay valid as long as
  /// `owner` lives (the archive keeps it). Throws FormatError (also for an internal
  /// compression other than none or gzip).
  explicit Archive(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner = {});

  /// Maps the file read-only and reads it as above. Throws std::system_error when the file
  /// cannot be opened or mapped, FormatError for its content.
  [[nodiscard]] static std::shared_ptr<const Archive> open_file(const std::filesystem::path& path);

  const Header& header() const noexcept { return header_; }
  const std::vector<Entry>& root() const noexcept { return root_; }
  std::uint64_t size() const noexcept { return bytes_.size(); }

  /// The stored bytes of a tile (compressed as `header().tile_compression` says), or nothing
  /// when the archive has no such tile. Throws FormatError for a damaged leaf directory.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> tile(std::uint8_t z, std::uint32_t x,
                                                                  std::uint32_t y) const;
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> tile_by_id(std::uint64_t tile_id) const;

  /// A leaf directory named by an entry of another directory. Throws FormatError.
  [[nodiscard]] std::vector<Entry> leaf_directory(const Entry& leaf) const;

  /// The JSON metadata, decompressed. Throws FormatError.
  [[nodiscard]] std::string metadata() const;

 private:
  [[nodiscard]] std::vector<Entry> directory_at(std::span<const std::uint8_t> stored) const;

  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
  Header header_;
  std::vector<Entry> root_;
};

/// True when the file is a PMTiles version 3 archive whose metadata (at most 16 MiB, stored
/// plain or gzip, valid UTF-8 JSON) lists a vector layer with the id "skarvel_support".
/// Never throws; any failure answers false.
[[nodiscard]] bool pmtiles_has_support_layer(const std::filesystem::path& path) noexcept;

}  // namespace skarvel::oaci_data::pmtiles
