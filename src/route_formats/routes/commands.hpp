// The window's commands for the route and track formats: route_export, route_import,
// track_export, and save_csv for the logbook.
#pragma once

namespace skarvel {
class CommandTable;
}

namespace skarvel::route_formats {

void register_route_format_commands(CommandTable& table);

}  // namespace skarvel::route_formats
