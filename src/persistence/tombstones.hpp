// The four document kinds that can be deleted, their tables and tombstone entities, and the
// tombstones that carry local deletions to the account.
#pragma once
#include "persistence/db.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::persistence {

/// The fixed enumeration of document kinds: every table name used in SQL comes from here.
enum class DocKind { Navigation, Aircraft, Waypoint, Track };

struct DocKindInfo {
  DocKind kind;
  const char* entity;  // tombstone entity name
  Sql delete_row;      // "DELETE FROM <table> WHERE id = ?1"
};

[[nodiscard]] const DocKindInfo& doc_kind_info(DocKind kind) noexcept;
/// The kind of a tombstone entity name ("navigation", "aircraft", "waypoint", "track").
[[nodiscard]] std::optional<DocKind> doc_kind_from_entity(std::string_view entity) noexcept;

/// One recorded deletion.
struct Tombstone {
  std::string entity;
  std::string entity_id;
  std::int64_t deleted_at_ms = 0;
  friend bool operator==(const Tombstone&, const Tombstone&) = default;
};

/// Inserts the tombstone, or replaces the time of the one already recorded for that pair.
/// Runs on the caller's locked connection. Throws CommandError(sql_error_text).
void record_tombstone(DbConn& c, DocKind kind, std::string_view id, std::int64_t deleted_at_ms);

/// At most `limit` tombstones, oldest deletion first. Runs on the caller's locked connection.
[[nodiscard]] std::vector<Tombstone> list_tombstones(DbConn& c, std::int64_t limit);

/// Deletes the document row and records its tombstone at the current time, both in one
/// savepoint: either both are written or neither is. Throws CommandError.
void delete_document_with_tombstone(DbConn& c, DocKind kind, std::string_view id);

/// Takes the lock and runs delete_document_with_tombstone (the db_delete_* commands).
void delete_document(AppDb& db, DocKind kind, std::string_view id);

}  // namespace skarvel::persistence
