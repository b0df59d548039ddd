/*
 * Loads the settings table into one JSON object and upserts single entries, each in one with_db
 * call, with values held as JSON text.
 */
#include "persistence/settings.hpp"

#include "persistence/time_text.hpp"

namespace skarvel::persistence {

bj::object get_settings(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c, "SELECT key, value_json FROM settings ORDER BY key ASC");
    bj::object out;
    while (s.step()) {
      std::string key = s.text(0);
      out[key] = parse_stored_json(s.text(1));
    }
    return out;
  });
}

void put_setting(AppDb& db, std::string_view key, const bj::value& value) {
  const std::string text = json_to_text(value);
  const std::string now = rfc3339_text(db.now());
  with_db(db, [&](DbConn& c) {
    // The insert can omit dirty because the column defaults to 1; the update must set it, or a
    // change to an already pushed row would not be listed for sync.
    Stmt s(c,
           "INSERT INTO settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
           "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, "
           "updated_at = excluded.updated_at, dirty = 1");
    s.bind(1, key).bind(2, text).bind(3, now).run();
  });
}

}  // namespace skarvel::persistence
