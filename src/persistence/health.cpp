/*
 * Gathers document counts and cache sizes under a single hold of the lock, so no other operation
 * on this store can write between the three queries.
 */
#include "persistence/health.hpp"

namespace skarvel::persistence {

bj::object db_health(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    std::int64_t navigations = 0, profiles = 0, total = 0;
    {
      Stmt s(c, "SELECT COUNT(*) FROM navigations");
      if (s.step()) navigations = s.integer(0);
    }
    {
      Stmt s(c, "SELECT COUNT(*) FROM aircraft_profiles");
      if (s.step()) profiles = s.integer(0);
    }
    bj::object caches;
    {
      // length() of a text counts characters, so "é" adds 1 to "bytes" although it takes two in
      // UTF-8. COALESCE is there because SUM may give NULL, which integer() refuses.
      Stmt s(c,
             "SELECT namespace, COUNT(*), COALESCE(SUM(length(value_json)), 0) FROM cache_entries "
             "GROUP BY namespace ORDER BY namespace");
      while (s.step()) {
        const std::int64_t bytes = s.integer(2);
        bj::object entry;
        entry["bytes"] = bytes;
        entry["entries"] = s.integer(1);
        caches[s.text(0)] = std::move(entry);
        total += bytes;
      }
    }
    bj::object out;
    out["aircraftProfiles"] = profiles;
    out["cacheBytes"] = total;
    out["caches"] = std::move(caches);
    out["navigations"] = navigations;
    out["ok"] = true;
    return out;
  });
}

}  // namespace skarvel::persistence
