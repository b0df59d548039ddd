// The simulator feed module: the shared state SimulationReceiver and its three commands.
#pragma once

namespace skarvel {
class AppContext;
class CommandTable;

/// Registers the empty SimulationReceiver (UDP 49002 on every interface) as shared state.
void register_simulation_state(AppContext& ctx);
/// Registers simulation_start, simulation_status and simulation_stop.
void register_simulation_commands(CommandTable& table);
}  // namespace skarvel
