/*
 * Keeps JSON values in a database table by namespace and key, and limits their growth by age, row
 * count and size. Reads and writes stamp the rows, and the retention queries use those stamps to
 * choose what goes. Retention runs for one namespace after some of the puts, and for the whole
 * table in the maintenance pass, which also gives freed space back. The policy table drives both,
 * so a namespace has to be declared there for its entries to last.
 */
#include "persistence/cache.hpp"

#include "core/log.hpp"

#include <iterator>
#include <thread>

namespace skarvel::persistence {
namespace {

// Each row gives the greatest age in milliseconds, the row count, the total size and the
// namespace; an absent limit is not applied. For example 259200000 ms is 3 days. Adding a
// namespace also means adding a placeholder to the DELETE in run_cache_maintenance.
constexpr CacheRetentionPolicy kPolicies[] = {
    {15552000000, 100, 83886080, "vac_airfield"},
    {259200000, std::nullopt, std::nullopt, "ecmwf_route_weather_profile"},
    {259200000, std::nullopt, std::nullopt, "noaa_metar_taf"},
    {10368000000, 200, 16777216, "sup_aip"},
    {std::nullopt, 3, std::nullopt, "weather"},
    {604800000, 1, std::nullopt, "flight_track_live"},
    // NOTAM briefing and SUP AIP texts kept per navigation for the zone activity verdicts.
    {2592000000, 100, 16777216, "zone_activity"},
};

}  // namespace

std::span<const CacheRetentionPolicy> cache_retention_table() noexcept { return kPolicies; }

// The pointer leads into the constant table, so it stays valid for the life of the program; null
// means that the namespace is not declared.
const CacheRetentionPolicy* find_cache_policy(std::string_view name_space) noexcept {
  for (const auto& p : kPolicies)
    if (name_space == p.name_space) return &p;
  return nullptr;
}

bj::value get_cache(AppDb& db, std::string_view name_space, std::string_view key) {
  return with_db(db, [&](DbConn& c) -> bj::value {
    std::string text;
    std::int64_t read_at = 0;
    {
      Stmt s(c, "SELECT value_json, read_at_ms FROM cache_entries WHERE namespace = ?1 AND key = ?2");
      s.bind(1, name_space).bind(2, key);
      // A missing entry gives JSON null, which the caller cannot tell from a stored null.
      if (!s.step()) return nullptr;
      text = s.text(0);
      read_at = s.integer(1);
    }
    const std::int64_t now = c.now_ms();
    // The read stamp is rewritten only once it is older than the threshold, which spares a write
    // on most closely spaced reads. The order of reading used by retention is therefore only as
    // fine as that threshold.
    if (now - read_at > kCacheReadRefreshMs) {
      try {
        Stmt u(c, "UPDATE cache_entries SET read_at_ms = ?3 WHERE namespace = ?1 AND key = ?2");
        u.bind(1, name_space).bind(2, key).bind(3, now).run();
      } catch (const CommandError&) {
        // A missed refresh only makes the row look older to retention.
      }
    }
    return parse_stored_json(text);
  });
}

void put_cache(AppDb& db, std::string_view name_space, std::string_view key, const bj::value& value) {
  const std::string text = json_to_text(value);
  const std::int64_t now = db.now_ms();
  with_db(db, [&](DbConn& c) {
    {
      Stmt s(c,
             "INSERT INTO cache_entries (namespace, key, value_json, updated_at_ms, read_at_ms) "
             "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(namespace, key) DO UPDATE SET "
             "value_json = excluded.value_json, updated_at_ms = excluded.updated_at_ms, "
             "read_at_ms = excluded.read_at_ms");
      s.bind(1, name_space).bind(2, key).bind(3, text).bind(4, now).run();
    }
    if (const CacheRetentionPolicy* policy = find_cache_policy(name_space)) {
      // fetch_add returns the count before this put, hence the + 1. The counter is shared by the
      // declared namespaces, and only the one whose put reaches a multiple is trimmed.
      const std::uint32_t n = c.db().impl().cache_put_counter.fetch_add(1) + 1;
      if (n % kCacheRetentionEvery == 0) {
        try {
          (void)apply_cache_retention(c, *policy, now);
        } catch (const CommandError&) {
          // Retention after a put is best effort; the next start's maintenance catches up.
        }
      }
    } else {
      // The entry has been stored all the same, but the next maintenance pass deletes it with the
      // other undeclared namespaces.
      log_err("[cache] namespace « " + log_escape(name_space) +
              " » sans politique de rétention déclarée");
    }
  });
}

void delete_cache_namespace(AppDb& db, std::string_view name_space) {
  with_db(db, [&](DbConn& c) {
    Stmt s(c, "DELETE FROM cache_entries WHERE namespace = ?1");
    s.bind(1, name_space).run();
  });
}

// The limits apply in turn, each to the rows the one before has left, and the result is the sum of
// the rows deleted.
std::int64_t apply_cache_retention(DbConn& c, const CacheRetentionPolicy& policy, std::int64_t now_ms) {
  std::int64_t deleted = 0;
  if (policy.max_age_ms) {
    // Age counts from the last put, so reading an entry does not prolong its life. A row exactly
    // at the limit stays.
    Stmt s(c, "DELETE FROM cache_entries WHERE namespace = ?1 AND updated_at_ms < ?2");
    deleted += s.bind(1, policy.name_space).bind(2, now_ms - *policy.max_age_ms).run();
  }
  if (policy.max_rows) {
    Stmt s(c,
           "DELETE FROM cache_entries WHERE namespace = ?1 AND rowid NOT IN ("
           "SELECT rowid FROM cache_entries WHERE namespace = ?1 "
           "ORDER BY read_at_ms DESC, updated_at_ms DESC LIMIT ?2)");
    deleted += s.bind(1, policy.name_space).bind(2, *policy.max_rows).run();
  }
  if (policy.max_bytes) {
    // Adds up lengths from the most recently read row down and deletes each row whose running
    // total passes the limit. With a limit of 10 and lengths 6, 3, 4 and 1 the totals are 6, 9, 13
    // and 14, so the last two go, although the last alone would have fitted. A first row longer
    // than the limit is deleted too. The rowid settles ties in the order.
    Stmt s(c,
           "DELETE FROM cache_entries WHERE rowid IN ("
           "SELECT rid FROM (SELECT rowid AS rid, SUM(length(value_json)) OVER ("
           "ORDER BY read_at_ms DESC, updated_at_ms DESC, rowid ASC "
           "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS total "
           "FROM cache_entries WHERE namespace = ?1) WHERE total > ?2)");
    deleted += s.bind(1, policy.name_space).bind(2, *policy.max_bytes).run();
  }
  return deleted;
}

std::int64_t run_cache_maintenance(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    const std::int64_t now = c.now_ms();
    std::int64_t deleted = 0;
    {
      // Stops the build when the table grows or shrinks without the placeholder list below, since
      // an unbound parameter is NULL and NOT IN would then match no row.
      static_assert(std::size(kPolicies) == 7, "one placeholder per declared namespace");
      Stmt s(c, "DELETE FROM cache_entries WHERE namespace NOT IN (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      int i = 1;
      for (const auto& p : kPolicies) s.bind(i++, p.name_space);
      deleted += s.run();
    }
    for (const auto& p : kPolicies) deleted += apply_cache_retention(c, p, now);

    std::int64_t mode = 0;
    {
      Stmt s(c, "PRAGMA auto_vacuum");
      if (s.step()) mode = s.integer(0);
    }
    // Mode 2 is SQLite's incremental setting. An existing database without auto-vacuum takes it up
    // only through a full VACUUM, so that cost is paid once; later passes just release free pages,
    // and only after deleting something.
    if (mode != 2) {
      c.exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;");
    } else if (deleted > 0) {
      (void)c.try_exec("PRAGMA incremental_vacuum;");
    }
    return deleted;
  });
}

}  // namespace skarvel::persistence

namespace skarvel {

// Blocks the calling thread for the delay, and the shared pointer keeps the database alive
// meanwhile. Every exception ends in the log, because one leaving a thread's function would
// terminate the program.
void cache_maintenance_after(std::shared_ptr<AppDb> db, std::chrono::milliseconds delay) {
  try {
    std::this_thread::sleep_for(delay);
    const std::int64_t n = persistence::run_cache_maintenance(*db);
    if (n > 0) log_out("[cache] " + std::to_string(n) + " entrée(s) périmée(s) supprimée(s)");
  } catch (const std::exception& e) {
    log_err("[cache] ménage impossible: " + log_escape(e.what()));
  } catch (...) {
    log_err("[cache] ménage impossible: erreur inconnue");
  }
}

void cache_maintenance_thread(std::shared_ptr<AppDb> db) {
  cache_maintenance_after(std::move(db), std::chrono::seconds(15));
}

}  // namespace skarvel
