/*
 * Deletes documents and keeps a tombstone for each, so that the deletion can still be synchronised
 * once the row is gone. The kinds table supplies both the entity name and the fixed DELETE
 * statement, so callers pass a kind and never a table name. delete_document takes the lock; the
 * functions taking a DbConn expect it to be held.
 */
#include "persistence/tombstones.hpp"

namespace skarvel::persistence {
namespace {

// doc_kind_info indexes this table by enum value, so its rows must stay in the order of DocKind.
constexpr DocKindInfo kKinds[] = {
    {DocKind::Navigation, "navigation", "DELETE FROM navigations WHERE id = ?1"},
    {DocKind::Aircraft, "aircraft", "DELETE FROM aircraft_profiles WHERE id = ?1"},
    {DocKind::Waypoint, "waypoint", "DELETE FROM user_waypoints WHERE id = ?1"},
    {DocKind::Track, "track", "DELETE FROM flight_tracks WHERE id = ?1"},
};

}  // namespace

const DocKindInfo& doc_kind_info(DocKind kind) noexcept { return kKinds[static_cast<int>(kind)]; }

std::optional<DocKind> doc_kind_from_entity(std::string_view entity) noexcept {
  for (const auto& k : kKinds)
    if (entity == k.entity) return k.kind;
  return std::nullopt;
}

void record_tombstone(DbConn& c, DocKind kind, std::string_view id, std::int64_t deleted_at_ms) {
  Stmt s(c,
         "INSERT INTO sync_tombstones (entity, entity_id, deleted_at_ms) VALUES (?1, ?2, ?3) "
         "ON CONFLICT(entity, entity_id) DO UPDATE SET deleted_at_ms = excluded.deleted_at_ms");
  s.bind(1, doc_kind_info(kind).entity).bind(2, id).bind(3, deleted_at_ms).run();
}

std::vector<Tombstone> list_tombstones(DbConn& c, std::int64_t limit) {
  Stmt s(c,
         "SELECT entity, entity_id, deleted_at_ms FROM sync_tombstones "
         "ORDER BY deleted_at_ms ASC LIMIT ?1");
  s.bind(1, limit);
  std::vector<Tombstone> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.integer(2)});
  return out;
}

void delete_document_with_tombstone(DbConn& c, DocKind kind, std::string_view id) {
  // Leaving by an exception before commit undoes the row deletion too, so a document cannot vanish
  // without its tombstone.
  Savepoint sp(c);
  {
    Stmt del(c, doc_kind_info(kind).delete_row);
    del.bind(1, id).run();
  }
  record_tombstone(c, kind, id, c.now_ms());
  sp.commit();
}

void delete_document(AppDb& db, DocKind kind, std::string_view id) {
  with_db(db, [&](DbConn& c) { delete_document_with_tombstone(c, kind, id); });
}

}  // namespace skarvel::persistence
