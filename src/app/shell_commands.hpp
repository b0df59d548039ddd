// The shell's own small commands: save_json and is_dev_mode.
#pragma once

namespace skarvel {
class CommandTable;
void register_shell_commands(CommandTable& table);
}  // namespace skarvel
