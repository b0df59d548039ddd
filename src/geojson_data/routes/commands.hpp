// The layer commands of the front end and the program's layer context.
#pragma once
#include "geojson_data/layer_context.hpp"
#include "geojson_data/update_run.hpp"

#include <boost/json/value.hpp>

#include <optional>

namespace skarvel {
class AppContext;
class CommandTable;
}  // namespace skarvel

namespace skarvel::geojson_data {

/// The folder of the application data, the endpoints and shared client, the map data's
/// cancel flag, installer and removal.
[[nodiscard]] LayerContext program_layer_context(AppContext& app);

/// The `scope` argument: an object whose `data` and `map` are booleans when given. Throws
/// std::runtime_error with the decoder's message.
[[nodiscard]] UpdateScope decode_update_scope(const boost::json::value& v);

/// update_geojson_data, cancel_geojson_update, check_geojson_updates,
/// set_geojson_country_active, set_geojson_data_active, read_geojson_data.
void register_geojson_data_commands(CommandTable& table);

}  // namespace skarvel::geojson_data
