/*
 * Encodes layers of points and lines as a vector tile, writing the protobuf wire format by hand
 * into strings. Each nested message is built in its own string first, because its length has to
 * precede its content. Property keys and values are pooled per layer while the features are
 * written, so their tables come after the features that index them.
 */
#include "tools/weather_build/mvt.hpp"

#include <cstring>
#include <map>

namespace skarvel::weather_build {
namespace {

// Seven bits per byte, lowest first, the high bit marking that more follow: 300 becomes AC 02, and
// 0 still takes one byte.
void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void key(std::string& out, int field, int wire) { varint(out, static_cast<std::uint64_t>((field << 3) | wire)); }
void bytes(std::string& out, int field, const std::string& b) {
  key(out, field, 2);
  varint(out, b.size());
  out += b;
}
// Keeps small negative deltas short as varints: 0, -1, 1, -2 become 0, 1, 2, 3. The right shift
// spreads the sign over all 32 bits.
std::uint32_t zigzag(std::int32_t n) { return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31); }
std::uint32_t command(int id, std::size_t count) { return static_cast<std::uint32_t>((id & 7) | (count << 3)); }

// Every feature needs at least one coordinate, since the first is read unconditionally.
std::string layer_bytes(const VectorLayer& layer) {
  std::vector<std::string> keys;
  std::map<std::string, std::uint32_t> key_index;
  std::vector<PropertyValue> values;
  std::map<std::pair<int, std::string>, std::uint32_t> value_index;
  std::string out;
  key(out, 15, 0);
  varint(out, 2);
  bytes(out, 1, layer.name);
  for (const auto& f : layer.features) {
    std::string tags;
    for (const auto& [k, v] : f.properties) {
      // A new key gets the current table size as its index, so indices match the order in which
      // the table is written below.
      auto [ki, kfresh] = key_index.try_emplace(k, static_cast<std::uint32_t>(keys.size()));
      if (kfresh) keys.push_back(k);
      std::string vtext;
      if (const double* d = std::get_if<double>(&v)) vtext.assign(reinterpret_cast<const char*>(d), sizeof(double));
      else vtext = std::get<std::string>(v);
      // The variant index is part of the lookup, so a string never shares an entry with a double
      // of the same bytes.
      auto [vi, vfresh] = value_index.try_emplace({static_cast<int>(v.index()), vtext}, static_cast<std::uint32_t>(values.size()));
      if (vfresh) values.push_back(v);
      varint(tags, ki->second);
      varint(tags, vi->second);
    }
    std::string geom;
    // Coordinates are deltas from a cursor that restarts at 0,0 for each feature: (10,10) then
    // (12,7) is written as 20 20, then 4 5.
    std::int32_t cx = 0, cy = 0;
    auto move = [&](std::int32_t x, std::int32_t y) {
      varint(geom, zigzag(x - cx));
      varint(geom, zigzag(y - cy));
      cx = x;
      cy = y;
    };
    varint(geom, command(1, 1));
    move(f.coords[0].first, f.coords[0].second);
    if (f.kind == VectorFeature::Kind::line) {
      varint(geom, command(2, f.coords.size() - 1));
      for (std::size_t i = 1; i < f.coords.size(); ++i) move(f.coords[i].first, f.coords[i].second);
    }
    std::string feat;
    bytes(feat, 2, tags);
    key(feat, 3, 0);
    varint(feat, f.kind == VectorFeature::Kind::point ? 1 : 2);
    bytes(feat, 4, geom);
    bytes(out, 2, feat);
  }
  for (const auto& k : keys) bytes(out, 3, k);
  for (const auto& v : values) {
    std::string val;
    if (const double* d = std::get_if<double>(&v)) {
      // Wire type 1 is a fixed eight bytes, so no length is written.
      key(val, 3, 1);
      char raw[8];
      std::memcpy(raw, d, 8);  // little-endian hosts only (x86-64, arm64)
      val.append(raw, 8);
    } else {
      bytes(val, 1, std::get<std::string>(v));
    }
    bytes(out, 4, val);
  }
  key(out, 5, 0);
  varint(out, kTileExtent);
  return out;
}

}  // namespace

std::string encode_tile(const std::vector<VectorLayer>& layers) {
  std::string out;
  for (const auto& l : layers) {
    if (l.features.empty()) continue;
    bytes(out, 3, layer_bytes(l));
  }
  return out;
}

}  // namespace skarvel::weather_build
