// The merged layer the front end displays: every switched-on installed file of one layer,
// whatever its country, as one FeatureCollection whose features carry their origin; and the
// structural check of a downloaded layer file.
#pragma once
#include "geojson_data/metadata.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::geojson_data {

/// The 42 bytes answered when some layer file is installed but none applies.
inline constexpr std::string_view kEmptyFeatureCollection = R"({"type":"FeatureCollection","features":[]})";

/// The entries of `key` (byte-equal) that are switched on, in list order.
[[nodiscard]] std::vector<const InstalledFileMeta*> select_active_layer_entries(
    const std::vector<InstalledFileMeta>& files, std::string_view key);

/// Tags the feature in place: `_skarvelCountry`, `_skarvelSourceFile`, and `_skarvelAirac` /
/// `_skarvelAttribution` when given. A feature without `properties` gets an empty object; a
/// value that is not an object, or whose `properties` is not an object, is left as it is.
void tag_feature_properties(boost::json::value& feature, std::string_view country, std::string_view file,
                            const boost::json::value* airac, const boost::json::value* attribution);

/// Nothing when `bytes` is a JSON FeatureCollection with a `features` array; else "JSON
/// invalide: {}", "GeoJSON invalide: type FeatureCollection attendu" or "GeoJSON invalide:
/// tableau features attendu".
[[nodiscard]] std::optional<std::string> check_feature_collection(std::string_view bytes);

/// The answer of `read_geojson_data` for `key`: nothing (the front end falls back on its own
/// France file), the empty collection, a France file passed on unchanged, or the merged
/// collection as compact JSON with members in ascending key order. Runs the scan. Throws
/// std::runtime_error with the French text ("lecture {}: {}", "{}: JSON invalide: {}", "{}:
/// GeoJSON FeatureCollection attendu", "{}: tableau features attendu", "calque inconnu: {}",
/// the country message for a recorded country that is no code); nothing partial is answered.
[[nodiscard]] std::optional<std::string> read_active_layer_geojson(const std::filesystem::path& dir,
                                                                   std::string_view key);

}  // namespace skarvel::geojson_data
