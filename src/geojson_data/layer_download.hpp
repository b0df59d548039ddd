// One layer file of one country fetched from its publisher, checked (digest when published,
// FeatureCollection) and moved into the layer folder in one rename.
#pragma once
#include "geojson_data/catalogue.hpp"
#include "geojson_data/layer_context.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/sources.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <variant>

namespace skarvel::geojson_data {

/// "Téléchargement annulé"
inline constexpr std::string_view kCancelledText = "Téléchargement annulé";

struct LayerInstalled {
  InstalledFileMeta entry;
};
struct LayerNotPublished {};
struct LayerFailed {
  std::string message;
};
using LayerDownloadOutcome = std::variant<LayerInstalled, LayerNotPublished, LayerFailed>;

struct LayerDownloadResult {
  std::string key;
  LayerDownloadOutcome outcome;
};

/// Downloads `layer` of `country` from `published.url`. Every failure is a LayerFailed with
/// its French text; the installed file stays until the final rename replaces it. The body
/// goes through a temporary name of its own beside the file (two overlapping runs never
/// write into one file), removed when the write or the rename fails. Never throws.
[[nodiscard]] boost::asio::awaitable<LayerDownloadResult> download_layer_file(const LayerContext& ctx,
                                                                              std::string country,
                                                                              PublishedLayer layer,
                                                                              PublishedFile published);

}  // namespace skarvel::geojson_data
