/*
 * Stores navigations as JSON documents with a few members copied into columns for sorting and
 * lookup. put_navigations replaces the whole list in one transaction and records a tombstone for
 * each id that disappeared, while put_navigation inserts or updates a single row. Each write
 * stores a form mark with the text; navigations_text uses it to copy a document straight into its
 * answer or to rewrite it first.
 */
#include "persistence/navigations.hpp"

#include "persistence/time_text.hpp"
#include "persistence/tombstones.hpp"

#include <limits>
#include <unordered_set>

namespace skarvel::persistence {
namespace {

const bj::value* member(const bj::value& doc, std::string_view key) {
  return doc.is_object() ? doc.get_object().if_contains(key) : nullptr;
}

// A missing or non-text member gives an empty string, so name and date are bound as empty text and
// not as NULL.
std::string text_member(const bj::value& doc, std::string_view key) {
  const bj::value* v = member(doc, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::optional<std::string> non_empty_id(const bj::value& doc) {
  const bj::value* v = member(doc, "id");
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

// `sortOrder` when it is a JSON integer within int64; 0 otherwise (fractions, exponents and
// larger unsigned values included).
std::int64_t sort_order_of(const bj::value& doc) {
  const bj::value* v = member(doc, "sortOrder");
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

}  // namespace

std::string navigations_text(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c, "SELECT data_json, data_json_form FROM navigations ORDER BY sort_order ASC");
    // Sized after the previous answer: growing a list of megabytes step by step costs as much
    // as reading it.
    std::size_t& hint = c.db().impl().navigations_answer_bytes;
    std::string out;
    // The sixteenth leaves room for growth: after an answer of 1,600,000 bytes, 1,700,000 are
    // reserved.
    out.reserve(hint + hint / 16);
    out.push_back('[');
    while (s.step()) {
      if (out.size() > 1) out.push_back(',');
      // The view dies at the next step, so its bytes must be appended within this round of the
      // loop.
      append_stored_json(out, s.text_view(0), s.integer(1));
    }
    out.push_back(']');
    hint = out.size();
    return out;
  });
}

bj::array get_navigations(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c, "SELECT data_json FROM navigations ORDER BY sort_order ASC");
    bj::array out;
    while (s.step()) out.push_back(parse_stored_json(s.text(0)));
    return out;
  });
}

// Ids are collected before the DELETE because the table can no longer tell them afterwards. With a
// and b stored and b and c given, a gets a tombstone. A throw at any point rolls back the
// deletion, the inserts and the tombstones together.
void put_navigations(AppDb& db, const bj::array& navs) {
  with_db(db, [&](DbConn& c) {
    Transaction tx(c);
    std::vector<std::string> former;
    {
      // The inner block ends this statement, and with it the read of the table, before the DELETE
      // starts.
      Stmt s(c, "SELECT id FROM navigations");
      while (s.step()) former.push_back(s.text(0));
    }
    {
      Stmt s(c, "DELETE FROM navigations");
      s.run();
    }
    const std::string now = rfc3339_text(c.db().now());
    std::unordered_set<std::string> kept;
    for (std::size_t i = 0; i < navs.size(); ++i) {
      const bj::value& nav = navs[i];
      // The index keeps generated ids apart when several fall in one millisecond, as in nav-1000-0
      // and nav-1000-1. Such an id goes into the column, not into the document. A repeated id
      // breaks the uniqueness that ON CONFLICT(id) in put_navigation depends on, so the insert
      // fails and the list is refused.
      std::string id = non_empty_id(nav).value_or(
          "nav-" + std::to_string(c.now_ms()) + "-" + std::to_string(i));
      kept.insert(id);
      const DocumentText data = document_text(nav);
      Stmt s(c,
             "INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at, data_json_form) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      s.bind(1, id)
          .bind(2, text_member(nav, "name"))
          .bind(3, text_member(nav, "date"))
          .bind(4, static_cast<std::int64_t>(i))
          .bind(5, data.text)
          .bind(6, now)
          .bind(7, data.form)
          .run();
    }
    // One deletion time is shared by all tombstones of this call.
    const std::int64_t deleted_at = c.now_ms();
    for (const std::string& id : former)
      if (!kept.contains(id)) record_tombstone(c, DocKind::Navigation, id, deleted_at);
    tx.commit();
  });
}

// Here the sort order comes from the document's own sortOrder, whereas put_navigations uses the
// position in the list. A missing id throws CommandError, which leaves the lock usable.
void put_navigation(AppDb& db, const bj::value& nav) {
  with_db(db, [&](DbConn& c) {
    const std::optional<std::string> id = non_empty_id(nav);
    if (!id) throw CommandError(kNavigationWithoutId);
    const DocumentText data = document_text(nav);
    const std::string now = rfc3339_text(c.db().now());
    // On update the mark alternates: a stored 1 becomes 2, and a stored 2 or 0 becomes 1, provided
    // the new text round-trips. If it does not, the mark is 0 whatever was stored. A new row takes
    // the mark from ?7 directly.
    Stmt s(c,
           "INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at, data_json_form) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
           "name = excluded.name, nav_date = excluded.nav_date, sort_order = excluded.sort_order, "
           "data_json = excluded.data_json, updated_at = excluded.updated_at, dirty = 1, "
           "data_json_form = CASE WHEN excluded.data_json_form = 0 THEN 0 "
           "WHEN navigations.data_json_form = 1 THEN 2 ELSE 1 END");
    s.bind(1, *id)
        .bind(2, text_member(nav, "name"))
        .bind(3, text_member(nav, "date"))
        .bind(4, sort_order_of(nav))
        .bind(5, data.text)
        .bind(6, now)
        .bind(7, data.form)
        .run();
  });
}

}  // namespace skarvel::persistence
