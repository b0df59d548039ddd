/*
 * Stores logbook entries as JSON text beside a start time used for sorting. Entries are checked
 * and written to text before the lock is taken, so a bad one fails without touching the database.
 */
#include "persistence/logbook.hpp"

#include "persistence/time_text.hpp"

namespace skarvel::persistence {

bj::array get_logbook(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    // The id breaks ties, so entries with equal start times keep a stable order.
    Stmt s(c, "SELECT data_json FROM logbook_entries ORDER BY started_at_ms DESC, id");
    bj::array out;
    while (s.step()) out.push_back(parse_stored_json(s.text(0)));
    return out;
  });
}

void put_logbook_entry(AppDb& db, const bj::value& entry) {
  const bj::object* o = entry.if_object();
  const bj::value* id = o ? o->if_contains("id") : nullptr;
  if (!id || !id->is_string() || id->get_string().empty()) throw CommandError(kLogbookWithoutId);
  // A missing or non-numeric offBlockMs leaves 0, which sorts after every positive time.
  std::int64_t start = 0;
  if (const bj::value* v = o->if_contains("offBlockMs")) {
    // Taken without a detour through double, which would lose exactness above 2^53.
    if (v->is_int64()) start = v->get_int64();
    else if (v->is_uint64()) start = round_saturating(static_cast<double>(v->get_uint64()));
    else if (v->is_double()) start = round_saturating(v->get_double());
  }
  const std::string text = json_to_text(entry);
  with_db(db, [&](DbConn& c) {
    const std::string now = rfc3339_text(c.db().now());
    Stmt s(c,
           "INSERT INTO logbook_entries (id, started_at_ms, data_json, updated_at) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(id) DO UPDATE SET started_at_ms = excluded.started_at_ms, "
           "data_json = excluded.data_json, updated_at = excluded.updated_at");
    s.bind(1, id->get_string()).bind(2, start).bind(3, text).bind(4, now).run();
  });
}

void delete_logbook_entry(AppDb& db, std::string_view id) {
  with_db(db, [&](DbConn& c) {
    Stmt s(c, "DELETE FROM logbook_entries WHERE id = ?1");
    s.bind(1, id).run();
  });
}

}  // namespace skarvel::persistence
