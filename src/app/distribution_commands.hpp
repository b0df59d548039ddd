// The pilot's self-hosted distribution addresses (data panel): read, checked by fetching the
// distribution's manifest before they are kept, stored in the settings table.
#pragma once

namespace skarvel {

class AppContext;
class CommandTable;

/// get_distribution_addresses, set_distribution_address.
void register_distribution_commands(CommandTable& table);

/// Applies the addresses stored in the database (start-up, once the database is open).
void load_distribution_addresses(AppContext& ctx) noexcept;

}  // namespace skarvel
