/*
 * Keeps each flight track as one row holding two JSON texts, the full document and a summary
 * without its points. The list query parses the summaries alone, and the query by id parses the
 * full document. put_flight_track checks the id and settles name and start time before it takes
 * the lock, then upsert_flight_track_row derives both texts from the same stamped copy so that
 * they agree.
 */
#include "persistence/flight_tracks.hpp"

#include "persistence/time_text.hpp"

namespace skarvel::persistence {

bj::array get_flight_tracks(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c, "SELECT summary_json FROM flight_tracks ORDER BY started_at_ms DESC");
    bj::array out;
    while (s.step()) out.push_back(parse_stored_json(s.text(0)));
    return out;
  });
}

bj::value get_flight_track(AppDb& db, std::string_view id) {
  return with_db(db, [&](DbConn& c) -> bj::value {
    Stmt s(c, "SELECT data_json FROM flight_tracks WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return nullptr;
    return parse_stored_json(s.text(0));
  });
}

void put_flight_track(AppDb& db, const bj::value& track) {
  const bj::object* o = track.if_object();
  const bj::value* id = o ? o->if_contains("id") : nullptr;
  if (!id || !id->is_string() || id->get_string().empty()) throw CommandError(kTrackWithoutId);
  const bj::value* name = o->if_contains("name");
  // A missing or non-text name becomes empty, and the upsert writes that empty name into the
  // document as well.
  const std::string name_text = name && name->is_string() ? std::string(name->get_string()) : "";

  std::optional<std::int64_t> started;
  if (const bj::value* v = o->if_contains("startedAt")) {
    if (v->is_int64()) started = round_saturating(static_cast<double>(v->get_int64()));
    else if (v->is_uint64()) started = round_saturating(static_cast<double>(v->get_uint64()));
    else if (v->is_double()) started = round_saturating(v->get_double());
  }
  // Without a numeric startedAt the track sorts by the time of this call. The chosen time goes
  // into the column; the document gets no startedAt from it. A fractional 1500.6 is stored as
  // 1501.
  const std::int64_t start = started ? *started : db.now_ms();

  with_db(db, [&](DbConn& c) {
    const std::string now = rfc3339_text(c.db().now());
    upsert_flight_track_row(c, id->get_string(), name_text, start, now, track, 1);
  });
}

// Works on a copy, since the caller's document is const. A document that is not an object is
// stored as it is, with an empty object as its summary.
void upsert_flight_track_row(DbConn& c, std::string_view id, std::string_view name,
                             std::int64_t started_at_ms, std::string_view updated_at,
                             const bj::value& doc, int dirty) {
  bj::value full = doc;
  bj::value summary = bj::object();
  if (bj::object* o = full.if_object()) {
    (*o)["id"] = id;
    (*o)["name"] = name;
    (*o)["updatedAt"] = updated_at;
    // Built after the three members are set, so the summary carries them too. Only a top-level
    // "points" is left out; one nested deeper stays.
    bj::object without_points;
    for (const auto& kv : *o)
      if (kv.key() != "points") without_points.emplace(kv.key(), kv.value());
    summary = std::move(without_points);
  }
  const std::string summary_text = json_to_text(summary);
  const std::string data_text = json_to_text(full);
  // ?6 fills both created_at and updated_at on insert. The update branch does not name created_at,
  // which is how the first value survives.
  Stmt s(c,
         "INSERT INTO flight_tracks (id, name, started_at_ms, summary_json, data_json, created_at, "
         "updated_at, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
         "name = excluded.name, started_at_ms = excluded.started_at_ms, "
         "summary_json = excluded.summary_json, data_json = excluded.data_json, "
         "updated_at = excluded.updated_at, dirty = excluded.dirty");
  s.bind(1, id).bind(2, name).bind(3, started_at_ms).bind(4, summary_text).bind(5, data_text)
      .bind(6, updated_at).bind(7, dirty).run();
}

}  // namespace skarvel::persistence
