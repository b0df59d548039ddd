// What the map reads of each aeronautical layer file: the geometry kinds of its features and the
// properties the overlay draws from. The makers' tool checks a file against it before it is
// published; the program's installer checks the FeatureCollection itself (check_feature_collection).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::geojson_data {

/// The first fault of a layer file of `key` (a catalogue key) in French, or nothing when the
/// map can draw every feature of it: a FeatureCollection, each feature a "Feature" whose
/// geometry is of the layer's kinds with finite longitudes and latitudes in range, and the
/// properties the overlay reads of that layer. An unknown key is a fault.
[[nodiscard]] std::optional<std::string> check_layer_file(std::string_view key, std::string_view bytes);

/// The geometry kinds a layer's features may have, as the fault texts name them.
[[nodiscard]] std::string_view layer_geometry_kinds(std::string_view key) noexcept;

}  // namespace skarvel::geojson_data
