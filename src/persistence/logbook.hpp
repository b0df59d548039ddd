// The logbook: one entry per recorded flight, kept apart from the flight tracks (whose quota
// evicts old tracks) and not synchronised.
#pragma once
#include "persistence/db.hpp"

#include <string_view>

namespace skarvel::persistence {

inline constexpr const char* kLogbookWithoutId = "entrée du carnet sans identifiant";

/// Every entry, the latest off-block first. Throws CommandError.
[[nodiscard]] bj::array get_logbook(AppDb& db);
/// Stores an entry (inserted or replaced); its `id` must be a non-empty text. Throws CommandError.
void put_logbook_entry(AppDb& db, const bj::value& entry);
/// Removes an entry; nothing when there is none. Throws CommandError.
void delete_logbook_entry(AppDb& db, std::string_view id);

}  // namespace skarvel::persistence
