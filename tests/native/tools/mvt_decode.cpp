/*
 * Decodes a vector tile from its protobuf bytes into layers of features, with no protobuf library,
 * so the tests do not depend on the code that wrote the tile. One cursor type reads the nested
 * messages: decode opens a cursor on the tile, another on each layer and another on each feature,
 * and hands values and geometry to helpers. Features wait until their layer is fully read before
 * their properties are resolved. Malformed input that is detected raises an exception.
 */
#include "mvt_decode.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace mvt {
namespace {

// A cursor over bytes it does not own: the buffer must outlive it and the views it returns.
struct Reader {
  std::string_view b;
  std::size_t pos = 0;
  bool done() const { return pos >= b.size(); }
  // Seven bits per byte, lowest first, with the high bit set while more follow: 0x96 0x01 gives 22
  // + (1 << 7) = 150. A value still unfinished after ten bytes is refused.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int s = 0; s < 64; s += 7) {
      if (pos >= b.size()) throw std::runtime_error("varint tronqué");
      const auto c = static_cast<std::uint8_t>(b[pos++]);
      v |= std::uint64_t(c & 0x7F) << s;
      if (!(c & 0x80)) return v;
    }
    throw std::runtime_error("varint trop long");
  }
  std::string_view bytes() {
    const auto n = varint();
    // Comparing with what remains, rather than adding n to pos, cannot overflow on a huge length.
    // The subtraction cannot wrap either, since the varint just read left pos within the buffer.
    if (n > b.size() - pos) throw std::runtime_error("champ tronqué");
    auto s = b.substr(pos, n);
    pos += n;
    return s;
  }
  void skip(int wire) {
    if (wire == 0) varint();
    else if (wire == 1) pos += 8;
    else if (wire == 2) bytes();
    else if (wire == 5) pos += 4;
    else throw std::runtime_error("type de champ inconnu");
  }
};

std::vector<std::uint32_t> packed(std::string_view s) {
  Reader r{s};
  std::vector<std::uint32_t> out;
  while (!r.done()) out.push_back(static_cast<std::uint32_t>(r.varint()));
  return out;
}

// Undoes the zigzag coding, where the lowest bit is the sign: 4 gives 2, and 3 gives 1 with all
// bits flipped, which is −2.
std::int32_t zigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

// The field number picks the type; all integer forms end up as a signed 64-bit number. An empty
// message gives 0, and the last field wins if there are several.
Value value(std::string_view s) {
  Reader r{s};
  Value v = std::int64_t{0};
  while (!r.done()) {
    const auto key = r.varint();
    const int field = static_cast<int>(key >> 3), wire = static_cast<int>(key & 7);
    if (field == 1 && wire == 2) v = std::string(r.bytes());
    else if (field == 2 && wire == 5) {
      float f;
      std::memcpy(&f, r.b.data() + r.pos, 4);
      r.pos += 4;
      v = double(f);
    } else if (field == 3 && wire == 1) {
      double d;
      std::memcpy(&d, r.b.data() + r.pos, 8);
      r.pos += 8;
      v = d;
    } else if ((field == 4 || field == 5) && wire == 0) v = static_cast<std::int64_t>(r.varint());
    else if (field == 6 && wire == 0) {
      const auto u = r.varint();
      v = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    } else if (field == 7 && wire == 0) v = r.varint() != 0;
    else r.skip(wire);
  }
  return v;
}

// Turns commands into absolute points. The cursor starts at 0,0 and carries over from part to
// part, since each pair is a step from the previous point: 9, 4, 3 is one MoveTo by (2, −2).
std::vector<std::vector<Point>> geometry(const std::vector<std::uint32_t>& g) {
  std::vector<std::vector<Point>> parts;
  std::int64_t x = 0, y = 0;
  for (std::size_t i = 0; i < g.size();) {
    const std::uint32_t id = g[i] & 7, count = g[i] >> 3;
    ++i;
    if (id == 7) {
      // Closing repeats the first point, so rings end where they start. It has no parameters and
      // leaves the cursor alone.
      if (!parts.empty() && !parts.back().empty()) parts.back().push_back(parts.back().front());
      continue;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      if (i + 1 >= g.size()) throw std::runtime_error("géométrie tronquée");
      x += zigzag(g[i]);
      y += zigzag(g[i + 1]);
      i += 2;
      // Each MoveTo point opens its own part, so several points in one command become parts of one
      // point each.
      if (id == 1) parts.emplace_back();
      if (parts.empty()) throw std::runtime_error("LineTo sans MoveTo");
      parts.back().push_back({double(x), double(y)});
    }
  }
  return parts;
}

}  // namespace

std::vector<Layer> decode(std::string_view bytes) {
  std::vector<Layer> layers;
  Reader tile{bytes};
  while (!tile.done()) {
    const auto key = tile.varint();
    if ((key >> 3) != 3 || (key & 7) != 2) {
      tile.skip(static_cast<int>(key & 7));
      continue;
    }
    Reader lr{tile.bytes()};
    Layer layer;
    std::vector<std::string> keys;
    std::vector<Value> values;
    // Tags are indexes into the layer's keys and values, which may come after the features in the
    // bytes, so they are kept aside until the layer ends.
    std::vector<std::pair<std::vector<std::uint32_t>, Feature>> raw;
    while (!lr.done()) {
      const auto k = lr.varint();
      const int field = static_cast<int>(k >> 3), wire = static_cast<int>(k & 7);
      if (field == 1 && wire == 2) layer.name = std::string(lr.bytes());
      else if (field == 3 && wire == 2) keys.emplace_back(lr.bytes());
      else if (field == 4 && wire == 2) values.push_back(value(lr.bytes()));
      else if (field == 5 && wire == 0) layer.extent = static_cast<std::uint32_t>(lr.varint());
      else if (field == 2 && wire == 2) {
        Reader fr{lr.bytes()};
        Feature f;
        std::vector<std::uint32_t> tags, geom;
        while (!fr.done()) {
          const auto fk = fr.varint();
          const int ff = static_cast<int>(fk >> 3), fw = static_cast<int>(fk & 7);
          if (ff == 2 && fw == 2) tags = packed(fr.bytes());
          else if (ff == 3 && fw == 0) f.type = static_cast<int>(fr.varint());
          else if (ff == 4 && fw == 2) geom = packed(fr.bytes());
          else fr.skip(fw);
        }
        f.parts = geometry(geom);
        raw.emplace_back(std::move(tags), std::move(f));
      } else lr.skip(wire);
    }
    for (auto& [tags, f] : raw) {
      // Tags go in pairs, key index then value index; a lone last one is ignored.
      for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
        if (tags[i] >= keys.size() || tags[i + 1] >= values.size()) throw std::runtime_error("étiquette hors table");
        f.props[keys[tags[i]]] = values[tags[i + 1]];
      }
      layer.features.push_back(std::move(f));
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::string to_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    // Whole numbers print without decimals, so 11 stored as a double compares equal to the text
    // "11". The bound keeps the conversion to an integer in range.
    if (*d == std::floor(*d) && std::abs(*d) < 1e15) return std::to_string(static_cast<std::int64_t>(*d));
    return std::to_string(*d);
  }
  return std::get<bool>(v) ? "true" : "false";
}

}  // namespace mvt
