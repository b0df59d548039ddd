// What the layer commands need of the program: the layer folder, the catalogues' endpoints
// and client, the download cancel flag and the map-pack installer of the map data. Tests
// build their own, with loopback endpoints and a scripted installer.
#pragma once
#include "geojson_data/sources.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace skarvel::geojson_data {

/// The installer's success outcomes.
enum class MapPackOutcome { Installed, NotPublished, CatalogueUnavailable };

/// An outcome, or the installer's error text.
struct MapPackResult {
  std::optional<MapPackOutcome> outcome;
  std::string error;
};

/// Bodies of layer files are held in memory whole: larger ones are refused.
inline constexpr std::size_t kMaxLayerFileBytes = 256u * 1024 * 1024;

struct LayerContext {
  SourcesContext sources;
  /// The layer folder; throws std::runtime_error with the resolver's text.
  std::function<std::filesystem::path()> dir;
  /// The process-wide download cancel flag (shared with the map-pack installer).
  std::atomic<bool>* cancel = nullptr;
  /// Installs the country's map pack; an exception is an abnormal end of the task.
  std::function<boost::asio::awaitable<MapPackResult>(std::string country)> install_map_pack;
  /// Removes the country's map pack: whether it had one. Throws std::runtime_error.
  std::function<bool(const std::string& country)> remove_map_pack;
  std::size_t max_layer_bytes = kMaxLayerFileBytes;
};

}  // namespace skarvel::geojson_data
