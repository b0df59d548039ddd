// A small Mapbox Vector Tile decoder of the tests' own (protobuf wire
// format, geometry commands), apart from any encoder the tools use.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mvt {

using Value = std::variant<std::string, double, std::int64_t, bool>;
struct Point {
  double x = 0, y = 0;  // tile units
};
struct Feature {
  int type = 0;  // 1 point, 2 line, 3 polygon
  std::map<std::string, Value> props;
  std::vector<std::vector<Point>> parts;  // points, lines or rings
};
struct Layer {
  std::string name;
  std::uint32_t extent = 4096;
  std::vector<Feature> features;
};

/// Decodes an uncompressed tile. Throws std::runtime_error on malformed data.
std::vector<Layer> decode(std::string_view bytes);

std::string to_text(const Value& v);

}  // namespace mvt
