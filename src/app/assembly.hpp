// Assembly of the program from its modules: the command table, the local server's routes and
// the set-up step. Shared by the program and the test host.
#pragma once
#include "app_update/updater.hpp"
#include "core/commands.hpp"
#include "server/router.hpp"

#include <optional>
#include <string>

namespace skarvel {

class AppContext;
struct Endpoints;

/// Every command of the modules built into this program.
[[nodiscard]] CommandTable build_command_table();

/// The local server's routes, in their fixed order, for the given endpoints.
[[nodiscard]] server::Router build_tile_router(const Endpoints& endpoints);

/// The shared states registered before the set-up step (AppUpdateState, SimulationReceiver).
/// Without `updater`, the built-in update channel replacing the running program file.
void register_app_states(AppContext& ctx, std::optional<app_update::UpdaterSettings> updater = std::nullopt);

/// The set-up step: folders, caches, the database; an error text stops start-up.
[[nodiscard]] std::optional<std::string> setup_app(AppContext& ctx);

}  // namespace skarvel
