// The single command handler: name lookup, shared argument decoding, sync commands on the
// calling (main) thread, async commands on the runtime, one answer per request.
#pragma once
#include "core/commands.hpp"

namespace skarvel {

class AppContext;

/// Decodes the payload against the entry's declared arguments. Throws CommandError with the
/// text "invalid args `{key}` for command `{name}`: {reason}".
/// The payload's values are moved into the arguments.
[[nodiscard]] CommandArgs decode_args(const CommandEntry& entry,
                                      std::variant<boost::json::value, std::vector<std::uint8_t>>&& payload);

/// Dispatches one request. False when the name is no command (the caller answers
/// "Command {} not found"); true when the request was taken and is (or will be) answered.
bool invoke_dispatch(AppContext& ctx, const CommandTable& table, CommandRequest req);

/// The shell's text for a name that no handler takes.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace skarvel
