// Mapbox vector tiles (version 2) of points and lines, the form the map library reads from the
// weather archives.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace skarvel::weather_build {

inline constexpr int kTileExtent = 4096;

using PropertyValue = std::variant<double, std::string>;

struct VectorFeature {
  enum class Kind { point, line } kind = Kind::point;
  std::vector<std::pair<std::int32_t, std::int32_t>> coords;  // tile units, 0..kTileExtent
  std::vector<std::pair<std::string, PropertyValue>> properties;
};

struct VectorLayer {
  std::string name;
  std::vector<VectorFeature> features;
};

/// The encoded tile (layers without features are left out).
[[nodiscard]] std::string encode_tile(const std::vector<VectorLayer>& layers);

}  // namespace skarvel::weather_build
