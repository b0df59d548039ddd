// Application updates: the shared state AppUpdateState and app_update_check,
// app_update_download ("app-update://progress") and app_update_install.
#pragma once
#include "app_update/updater.hpp"

namespace skarvel {
class AppContext;
class CommandTable;

/// Registers the empty AppUpdateState (no pending update, no package, not downloading) with
/// the updater built from `settings`.
void register_app_update_state(AppContext& ctx, app_update::UpdaterSettings settings);
/// Registers the three update commands.
void register_app_update_commands(CommandTable& table);
}  // namespace skarvel
