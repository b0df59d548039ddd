/*
 * Builds a PMTiles archive in memory, then returns it as one string or writes it to a file. Adding
 * a tile only records its id and keeps one copy of each distinct content; nothing is laid out
 * until finish, which sorts the ids, assigns data offsets, merges runs, serialises the directories
 * and joins header, root directory, metadata, leaf directories and tile data in that order.
 * write_archive sends a whole batch down the same path, but refuses a repeated address where
 * Writer::add would replace the tile.
 */
#include "oaci_data/pmtiles_writer.hpp"

#include "oaci_data/gzip.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace skarvel::oaci_data::pmtiles {
namespace {

// Seven bits go in each byte, low bits first, with the top bit set while more bytes follow: 300
// gives 0xAC then 0x02, and 0 gives a single zero byte.
void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void put_u64(std::string& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_i32(std::string& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
// Rounds to the nearest ten-millionth of a degree: -85.05112878 becomes -850511288.
std::int32_t e7(double deg) { return static_cast<std::int32_t>(std::lround(deg * 1e7)); }

}  // namespace

// The values are written column by column, not entry by entry. Entries must come in ascending tile
// id, because the unsigned difference would wrap otherwise; ids 5, 7 and 12 are written as 5, 2,
// 5.
std::string serialize_directory(const std::vector<Entry>& entries) {
  std::string out;
  varint(out, entries.size());
  std::uint64_t last = 0;
  for (const auto& e : entries) {
    varint(out, e.tile_id - last);
    last = e.tile_id;
  }
  for (const auto& e : entries) varint(out, e.run_length);
  for (const auto& e : entries) varint(out, e.length);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Zero means that the entry starts where the previous one ends, so explicit offsets are
    // shifted by one to keep zero free. The first entry has no predecessor and writes its offset
    // in full, offset 0 as 1.
    if (i > 0 && e.offset == entries[i - 1].offset + entries[i - 1].length)
      varint(out, 0);
    else
      varint(out, e.offset + 1);
  }
  return out;
}

void Writer::add(std::uint8_t z, std::uint32_t x, std::uint32_t y, std::string_view stored) {
  const std::uint64_t id = zxy_to_tile_id(z, x, y);
  const std::size_t hash = std::hash<std::string_view>{}(stored);
  std::optional<std::uint32_t> index;
  // The hash only selects candidates; the bytes are compared before a content is shared, so two
  // contents with one hash stay separate.
  for (auto [it, end] = index_of_.equal_range(hash); it != end && !index; ++it)
    if (contents_[it->second] == stored) index = it->second;
  if (!index) {
    index = static_cast<std::uint32_t>(contents_.size());
    contents_.emplace_back(stored);
    index_of_.emplace(hash, *index);
  }
  // Replacing a tile can leave its former content unreferenced in contents_. finish writes only
  // contents that a tile still points to, so it does not reach the archive.
  tiles_[id] = *index;
  min_zoom_ = std::min(min_zoom_, z);
  max_zoom_ = std::max(max_zoom_, z);
}

std::string Writer::finish() const {
  if (tiles_.empty() && !options_.allow_empty) throw std::runtime_error("archive PMTiles sans tuile");
  // min_zoom_ starts at 255 so that the first tile lowers it; with no tile that starting value
  // must not reach the header.
  const std::uint8_t min_zoom = tiles_.empty() ? 0 : min_zoom_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(tiles_.begin(), tiles_.end());
  // The hash map has no order, while the id differences, the runs and the clustered layout all
  // need ascending ids.
  std::sort(sorted.begin(), sorted.end());

  // Clustered: contents laid out in the order of their first tile.
  std::vector<std::int64_t> offset_of(contents_.size(), -1);
  std::vector<std::uint32_t> order;
  std::uint64_t data_length = 0;
  std::vector<Entry> entries;
  for (const auto& [id, c] : sorted) {
    if (offset_of[c] < 0) {
      offset_of[c] = static_cast<std::int64_t>(data_length);
      order.push_back(c);
      data_length += contents_[c].size();
    }
    const auto off = static_cast<std::uint64_t>(offset_of[c]);
    const auto len = static_cast<std::uint32_t>(contents_[c].size());
    // Tiles 10, 11 and 12 with one shared content end as a single entry with id 10 and run length
    // 3.
    if (!entries.empty() && entries.back().offset == off && entries.back().tile_id + entries.back().run_length == id)
      ++entries.back().run_length;
    else
      entries.push_back(Entry{id, off, len, 1});
  }

  std::string root = gzip(serialize_directory(entries), 9);
  std::string leaves;
  // Header and root together must fit in the first 16384 bytes, which leaves 16257 for the
  // compressed root.
  if (root.size() > 16384 - kHeaderSize) {
    std::vector<Entry> leaf_entries;
    for (std::size_t i = 0; i < entries.size(); i += options_.leaf_size) {
      std::vector<Entry> part(entries.begin() + static_cast<std::ptrdiff_t>(i),
                              entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + options_.leaf_size)));
      std::string bytes = gzip(serialize_directory(part), 9);
      // The leaf is named by its first tile id, and its offset counts from the start of the leaf
      // section. Run length 0 is what marks it as a leaf.
      leaf_entries.push_back(Entry{part.front().tile_id, leaves.size(), static_cast<std::uint32_t>(bytes.size()), 0});
      leaves += bytes;
    }
    root = gzip(serialize_directory(leaf_entries), 9);
  }
  const std::string meta = gzip(options_.metadata, 9);

  std::string h(kHeaderSize, '\0');
  h.replace(0, 7, "PMTiles");
  h[7] = 3;
  const std::uint64_t root_off = kHeaderSize, meta_off = root_off + root.size(), leaf_off = meta_off + meta.size(),
                      data_off = leaf_off + leaves.size();
  put_u64(h, 8, root_off);
  put_u64(h, 16, root.size());
  put_u64(h, 24, meta_off);
  put_u64(h, 32, meta.size());
  put_u64(h, 40, leaf_off);
  put_u64(h, 48, leaves.size());
  put_u64(h, 56, data_off);
  put_u64(h, 64, data_length);
  put_u64(h, 72, sorted.size());
  put_u64(h, 80, entries.size());
  put_u64(h, 88, order.size());
  h[96] = 1;
  h[97] = static_cast<char>(Compression::gzip);
  h[98] = static_cast<char>(options_.tile_compression);
  h[99] = static_cast<char>(options_.tile_type);
  h[100] = static_cast<char>(min_zoom);
  h[101] = static_cast<char>(max_zoom_);
  const auto& b = options_.bounds;
  put_i32(h, 102, e7(b[0]));
  put_i32(h, 106, e7(b[1]));
  put_i32(h, 110, e7(b[2]));
  put_i32(h, 114, e7(b[3]));
  h[118] = static_cast<char>(min_zoom);
  put_i32(h, 119, e7((b[0] + b[2]) / 2));
  put_i32(h, 123, e7((b[1] + b[3]) / 2));

  std::string out;
  out.reserve(data_off + data_length);
  out += h;
  out += root;
  out += meta;
  out += leaves;
  for (auto c : order) out += contents_[c];
  return out;
}

void Writer::write_file(const std::filesystem::path& path) const {
  const std::string bytes = finish();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the stream is tested only afterwards to catch a write
  // that fails at the end.
  f.close();
  if (!f) throw std::runtime_error("écriture de " + path.string() + " impossible");
}

std::string write_archive(std::vector<WriterTile> tiles, const WriterOptions& options) {
  if (options.tile_compression != Compression::none && options.tile_compression != Compression::gzip)
    throw std::invalid_argument("archive PMTiles: compression des tuiles non prise en charge");
  WriterOptions o = options;
  o.allow_empty = true;
  Writer w(o);
  for (auto& t : tiles) {
    w.add(t.z, t.x, t.y, options.tile_compression == Compression::gzip ? gzip(t.data, 6) : t.data);
    // A repeated address does not enlarge the map, so the count falls behind the number of tiles
    // handled: after the third tile it must be 3.
    if (w.tile_count() == 0 || w.tile_count() != static_cast<std::size_t>(&t - tiles.data()) + 1)
      throw std::invalid_argument("archive PMTiles: deux tuiles à la même adresse");
  }
  return w.finish();
}

}  // namespace skarvel::oaci_data::pmtiles
