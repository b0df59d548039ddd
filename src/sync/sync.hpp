// The synchronisation module: sync_now and the push that sign-out runs first.
#pragma once

namespace skarvel {

class AppContext;
class CommandTable;

/// sync_now (sync_status belongs to the account commands: it reads the store only).
void register_sync_commands(CommandTable& table);

/// Registers the SignOutPush state: sign-out pushes the local changes before it checks them.
void register_sync_state(AppContext& ctx);

}  // namespace skarvel
