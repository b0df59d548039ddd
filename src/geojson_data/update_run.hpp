// The update run of one country: its layer files (the data phase) and its offline map pack
// (the map phase, the map data's installer) at the same time, answered as the country's
// data status with both phases' outcomes.
#pragma once
#include "geojson_data/layer_context.hpp"
#include "geojson_data/status.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace skarvel::geojson_data {

/// Which sources to refresh; an absent key reads as true.
struct UpdateScope {
  bool data = true;
  bool map = true;
};

/// The data phase is skipped only when the map alone is asked for, and the map phase only
/// when the data alone is asked for.
struct PhaseSelection {
  bool data = true;
  bool map = true;
};
[[nodiscard]] PhaseSelection select_phases(const std::optional<UpdateScope>& scope) noexcept;

/// The run (clears the cancel flag first). Throws std::runtime_error with its French text:
/// the country message, the folder's text, "Téléchargement annulé" (cancel seen while
/// planning), "tâche DATA interrompue: {}", "verrou metadata DATA empoisonné", the metadata
/// reader's or writer's text. Every other failure is in the answer.
[[nodiscard]] boost::asio::awaitable<GeojsonDataStatus> run_geojson_update(const LayerContext& ctx,
                                                                           std::optional<std::string> country,
                                                                           std::optional<UpdateScope> scope);

}  // namespace skarvel::geojson_data
