/*
 * Fetches remote records in passes and feeds them to one applier per kind. Each pass sends the
 * cursors stored so far, so the store itself carries the position from one pass to the next and
 * from one cycle to the next. A section's items are applied before its cursor is written; the
 * other way round, an interruption between the two would skip records instead of fetching them
 * again.
 */
#include "sync/pull.hpp"

#include "account/session.hpp"
#include "persistence/sync_store.hpp"
#include "sync/appliers.hpp"

#include <boost/json.hpp>

#include <array>
#include <string>

namespace skarvel::sync {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

struct PullKind {
  const char* key;         // request and reply key
  const char* cursor_key;  // sync_state key
  bool (*apply)(AppDb&, const bj::value&);
};

// In the order the sections are applied.
constexpr std::array<PullKind, 5> kKinds = {{
    {"navigations", "cursor_navigations_seq", apply_pulled_navigation},
    {"aircraft", "cursor_aircraft_seq", apply_pulled_aircraft},
    {"waypoints", "cursor_waypoints_seq", apply_pulled_waypoint},
    {"settings", "cursor_settings_seq", apply_pulled_setting},
    {"tracks", "cursor_tracks_seq", apply_pulled_track},
}};

bj::object pull_args(AppDb& db) {
  bj::object cursors;
  for (const PullKind& k : kKinds) cursors[k.key] = read_sync_cursor(db, k.cursor_key);
  bj::object args;
  args["cursors"] = std::move(cursors);
  args["limit"] = kPullLimit;
  return args;
}

}  // namespace

std::int64_t read_sync_cursor(AppDb& db, std::string_view key) noexcept {
  try {
    if (auto text = persistence::read_sync_state(db, key))
      if (auto v = persistence::parse_decimal_i64(*text)) return *v;
  } catch (...) {
  }
  return 0;
}

void write_sync_cursor(AppDb& db, std::string_view key, std::int64_t value) noexcept {
  try {
    persistence::write_sync_state(db, key, std::to_string(value));
  } catch (...) {
  }
}

asio::awaitable<std::uint64_t> sync_pull(const account::BackendEnv& env, AppDb& db) {
  std::uint64_t pulled = 0;
  // The limit also ends the loop when a cursor could not be stored and the next pass asks for the
  // same records again.
  for (int pass = 1; pass <= kMaxPullPasses; ++pass) {
    const bj::value reply = co_await account::authorized_backend_call(env, db, "query", "sync:pull", pull_args(db));
    const bj::object* sections = reply.if_object();
    bool more = false;
    for (const PullKind& k : kKinds) {
      const bj::value* section = sections ? sections->if_contains(k.key) : nullptr;
      const bj::object* s = section ? section->if_object() : nullptr;
      // A section that is missing or not an object leaves its cursor alone and does not ask for
      // another pass.
      if (!s) continue;
      if (const bj::value* items = s->if_contains("items"); items && items->is_array())
        for (const bj::value& record : items->get_array())
          if (k.apply(db, record)) ++pulled;
      // Reached only if no applier threw; a section without a numeric cursor keeps the stored one.
      if (const bj::value* cursor = s->if_contains("cursor"); cursor && cursor->is_number())
        write_sync_cursor(db, k.cursor_key, record_number(cursor));
      if (const bj::value* has_more = s->if_contains("hasMore"); has_more && has_more->is_bool())
        more = more || has_more->get_bool();
    }
    if (!more) break;
  }
  co_return pulled;
}

}  // namespace skarvel::sync
