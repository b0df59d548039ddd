// The database health check: counts of documents and per-namespace cache sizes.
#pragma once
#include "persistence/db.hpp"

namespace skarvel::persistence {

/// {aircraftProfiles, cacheBytes, caches: {ns: {bytes, entries}}, navigations, ok: true}.
/// Writes nothing. Throws CommandError.
[[nodiscard]] bj::object db_health(AppDb& db);

}  // namespace skarvel::persistence
