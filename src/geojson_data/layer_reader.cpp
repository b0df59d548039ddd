#include "geojson_data/layer_reader.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/folder.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace skarvel::geojson_data {
namespace bj = boost::json;
namespace {

// "lecture {path}: {system error}"
std::string read_whole(const std::filesystem::path& path) {
  try {
    return fs::read_file(path);
  } catch (const std::system_error& e) {
    throw std::runtime_error("lecture " + path.string() + ": " + e.code().message());
  }
}

bool is_feature_collection(const bj::value& v) {
  if (!v.is_object()) return false;
  const auto* type = v.get_object().if_contains("type");
  return type && type->is_string() && type->get_string() == "FeatureCollection";
}

bool has_features_array(const bj::value& v) {
  const auto* features = v.get_object().if_contains("features");
  return features && features->is_array();
}

// Appends the tagged features of one selected file to `out` ("," between features).
void append_file_features(const std::filesystem::path& path, const InstalledFileMeta& entry, std::string& out,
                          bool& first) {
  const std::string bytes = read_whole(path);
  const std::string country = entry_country(entry).value_or("??");
  bj::value root;
  try {
    root = json::parse(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(entry.file + ": JSON invalide: " + e.what());
  }
  if (!is_feature_collection(root)) throw std::runtime_error(entry.file + ": GeoJSON FeatureCollection attendu");
  if (!has_features_array(root)) throw std::runtime_error(entry.file + ": tableau features attendu");
  auto& object = root.get_object();
  const bj::value* airac = nullptr;
  const bj::value* attribution = nullptr;
  if (const auto* info = object.if_contains("skarvel"); info && info->is_object()) {
    airac = info->get_object().if_contains("airac");
    attribution = info->get_object().if_contains("attribution");
  }
  for (auto& feature : object.at("features").get_array()) {
    tag_feature_properties(feature, country, entry.file, airac, attribution);
    if (!first) out.push_back(',');
    first = false;
    json::append(out, feature);
  }
}

// Nothing selected and nothing installed at all: the file of the recorded country, as it is.
std::optional<std::string> bundle_fallback(const std::filesystem::path& dir, const InstalledMetadata& scanned,
                                           std::string_view key) {
  const std::string country = scanned.country.value_or("FR");
  const auto* layer = find_layer(key);
  if (!layer) throw std::runtime_error("calque inconnu: " + std::string(key));
  // The recorded country joins the folder only as two ASCII letters (either case).
  std::string upper = country;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!is_country_code(upper)) throw std::runtime_error(std::string(kInvalidCountryText));
  const auto path = dir / layer_file_name(country, *layer);
  if (query_file(path)) return read_whole(path);
  if (country == "FR") return std::nullopt;
  return std::string(kEmptyFeatureCollection);
}

}  // namespace

std::vector<const InstalledFileMeta*> select_active_layer_entries(const std::vector<InstalledFileMeta>& files,
                                                                  std::string_view key) {
  std::vector<const InstalledFileMeta*> out;
  for (const auto& e : files)
    if (e.key == key && e.active) out.push_back(&e);
  return out;
}

void tag_feature_properties(bj::value& feature, std::string_view country, std::string_view file,
                            const bj::value* airac, const bj::value* attribution) {
  if (!feature.is_object()) return;
  auto& object = feature.get_object();
  bj::value* properties = object.if_contains("properties");
  if (!properties) properties = &object.emplace("properties", bj::object()).first->value();
  if (!properties->is_object()) return;
  auto& props = properties->get_object();
  props.insert_or_assign("_skarvelCountry", bj::string(country));
  props.insert_or_assign("_skarvelSourceFile", bj::string(file));
  if (airac) props.insert_or_assign("_skarvelAirac", *airac);
  if (attribution) props.insert_or_assign("_skarvelAttribution", *attribution);
}

std::optional<std::string> check_feature_collection(std::string_view bytes) {
  bj::value root;
  try {
    root = json::parse(bytes);
  } catch (const std::exception& e) {
    return "JSON invalide: " + std::string(e.what());
  }
  if (!is_feature_collection(root)) return "GeoJSON invalide: type FeatureCollection attendu";
  if (!has_features_array(root)) return "GeoJSON invalide: tableau features attendu";
  return std::nullopt;
}

std::optional<std::string> read_active_layer_geojson(const std::filesystem::path& dir, std::string_view key) {
  const InstalledMetadata scanned = scan_installed_layer_files(dir);
  const auto selected = select_active_layer_entries(scanned.files, key);
  if (selected.empty()) {
    if (key == "act" || key == "itv") return std::nullopt;
    // Fallback layer by layer: a layer installed but switched off answers the empty collection;
    // a layer no country holds (its download failed, or nothing is installed at all) falls back
    // on the shipped file, so an installed country without airfields still draws them.
    const bool layer_installed =
        std::any_of(scanned.files.begin(), scanned.files.end(), [&](const auto& e) { return e.key == key; });
    if (layer_installed || (!scanned.files.empty() && !find_layer(key)))
      return std::string(kEmptyFeatureCollection);
    return bundle_fallback(dir, scanned, key);
  }
  // A recorded name joins the folder only when it is a bare file name; the scan keeps only
  // names listed in the folder, so any other is gone by now.
  std::vector<std::pair<std::filesystem::path, const InstalledFileMeta*>> present;
  std::uint64_t total = 0;
  for (const auto* entry : selected)
    if (auto path = installed_file_path(dir, entry->file))
      if (auto info = query_file(*path)) {
        present.emplace_back(std::move(*path), entry);
        total += info->size;
      }
  // Members in ascending key order: "features" before "type". One allocation for the
  // answer: the files' bytes and room for the tags.
  std::string out;
  out.reserve(static_cast<std::size_t>(total + total / 4 + 64));
  out += R"({"features":[)";
  bool first = true;
  for (const auto& [path, entry] : present) append_file_features(path, *entry, out, first);
  out += R"(],"type":"FeatureCollection"})";
  return out;
}

}  // namespace skarvel::geojson_data
