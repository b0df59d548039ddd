#include "oaci_data/pmtiles_writer.hpp"

#include "oaci_data/gzip.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <stdexcept>

namespace skarvel::oaci_data::pmtiles {
namespace {

constexpr std::size_t kRootMax = 16384 - kHeaderSize;

void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::string serialize(const std::vector<Entry>& entries) {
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
    if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length) varint(out, 0);
    else varint(out, entries[i].offset + 1);
  }
  return out;
}

void put_u64(std::string& h, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_i32(std::string& h, std::size_t at, double degrees) {
  const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(degrees * 1e7)));
  for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string write_archive(std::vector<WriterTile> tiles, const WriterOptions& options) {
  struct Ordered {
    std::uint64_t id;
    WriterTile* tile;
  };
  std::vector<Ordered> order;
  order.reserve(tiles.size());
  for (auto& t : tiles) {
    const std::uint32_t n = 1u << t.z;
    if (t.z > 26 || t.x >= n || t.y >= n) throw std::invalid_argument("tuile hors de la grille de son zoom");
    order.push_back({zxy_to_tile_id(t.z, t.x, t.y), &t});
  }
  std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) { return a.id < b.id; });

  const bool gz = options.tile_compression == Compression::gzip;
  std::string data;
  // Stored contents by hash: each hash keeps the places of the contents that have it.
  std::unordered_map<std::size_t, std::vector<std::pair<std::uint64_t, std::uint32_t>>> contents;
  std::size_t distinct = 0;
  std::vector<Entry> entries;
  std::uint8_t min_zoom = 255, max_zoom = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && order[i].id == order[i - 1].id) throw std::invalid_argument("deux tuiles à la même adresse");
    std::string stored = gz ? gzip(order[i].tile->data, 6) : std::move(order[i].tile->data);
    auto& places = contents[std::hash<std::string_view>{}(stored)];
    std::pair<std::uint64_t, std::uint32_t> place{data.size(), static_cast<std::uint32_t>(stored.size())};
    bool found = false;
    for (const auto& p : places) {
      if (p.second == stored.size() && std::string_view(data).substr(p.first, p.second) == stored) {
        place = p;
        found = true;
        break;
      }
    }
    if (!found) {
      places.push_back(place);
      data += stored;
      ++distinct;
    }
    const auto [offset, length] = place;
    if (!entries.empty() && entries.back().offset == offset && entries.back().tile_id + entries.back().run_length == order[i].id) {
      ++entries.back().run_length;
    } else {
      entries.push_back({order[i].id, offset, length, 1});
    }
    min_zoom = std::min(min_zoom, order[i].tile->z);
    max_zoom = std::max(max_zoom, order[i].tile->z);
  }
  if (order.empty()) min_zoom = 0;

  std::string root = gzip(serialize(entries), 9);
  std::string leaves;
  if (root.size() > kRootMax) {
    for (std::size_t leaf_size = 4096;; leaf_size *= 2) {
      std::vector<Entry> leaf_entries;
      leaves.clear();
      for (std::size_t i = 0; i < entries.size(); i += leaf_size) {
        std::vector<Entry> part(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + leaf_size)));
        std::string bytes = gzip(serialize(part), 9);
        leaf_entries.push_back({part.front().tile_id, leaves.size(), static_cast<std::uint32_t>(bytes.size()), 0});
        leaves += bytes;
      }
      root = gzip(serialize(leaf_entries), 9);
      if (root.size() <= kRootMax) break;
    }
  }
  const std::string meta = gzip(options.metadata_json, 9);

  std::string h(kHeaderSize, '\0');
  h.replace(0, 7, "PMTiles");
  h[7] = 3;
  const std::uint64_t root_at = kHeaderSize, meta_at = root_at + root.size(), leaves_at = meta_at + meta.size(),
                      data_at = leaves_at + leaves.size();
  put_u64(h, 8, root_at);
  put_u64(h, 16, root.size());
  put_u64(h, 24, meta_at);
  put_u64(h, 32, meta.size());
  put_u64(h, 40, leaves_at);
  put_u64(h, 48, leaves.size());
  put_u64(h, 56, data_at);
  put_u64(h, 64, data.size());
  put_u64(h, 72, order.size());
  put_u64(h, 80, entries.size());
  put_u64(h, 88, distinct);
  h[96] = 1;  // clustered
  h[97] = static_cast<char>(Compression::gzip);
  h[98] = static_cast<char>(options.tile_compression);
  h[99] = static_cast<char>(options.tile_type);
  h[100] = static_cast<char>(min_zoom);
  h[101] = static_cast<char>(max_zoom);
  put_i32(h, 102, options.west);
  put_i32(h, 106, options.south);
  put_i32(h, 110, options.east);
  put_i32(h, 114, options.north);
  h[118] = static_cast<char>(min_zoom);
  put_i32(h, 119, (options.west + options.east) / 2);
  put_i32(h, 123, (options.south + options.north) / 2);

  std::string out;
  out.reserve(data_at + data.size());
  out += h;
  out += root;
  out += meta;
  out += leaves;
  out += data;
  return out;
}

}  // namespace skarvel::oaci_data::pmtiles
