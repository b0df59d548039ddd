// The commands that look at the installed layers and change which are in use, without
// downloading anything: each answers the country's data status computed after its change.
#pragma once
#include "geojson_data/layer_context.hpp"
#include "geojson_data/status.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace skarvel::geojson_data {

/// The status of the country (FR when absent) against the catalogues fetched afresh. Throws
/// std::runtime_error with the country message or the folder's text.
[[nodiscard]] boost::asio::awaitable<GeojsonDataStatus> check_geojson_updates(const LayerContext& ctx,
                                                                              std::optional<std::string> country);

/// `active` true switches on every recorded layer of the country; false deletes its layer
/// files (those recorded and those the scan would adopt), their entries and its map pack.
/// The read, change and write of "metadata.json" hold the layer metadata lock. Throws
/// std::runtime_error ("{}: aucune donnée installée", "{}: nom de fichier invalide",
/// "suppression {}: {}", the map pack's text, the metadata texts).
[[nodiscard]] boost::asio::awaitable<GeojsonDataStatus> set_geojson_country_active(const LayerContext& ctx,
                                                                                   std::string country, bool active);

/// Switches one layer of one country on or off, under the same lock. Throws
/// std::runtime_error ("{} {}: donnée non importée", the metadata texts).
[[nodiscard]] boost::asio::awaitable<GeojsonDataStatus> set_geojson_data_active(const LayerContext& ctx,
                                                                                std::string country, std::string key,
                                                                                bool active);

}  // namespace skarvel::geojson_data
