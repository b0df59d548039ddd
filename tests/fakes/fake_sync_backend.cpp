/*
 * Keeps an in-memory account and answers push and pull calls against it, the last write winning by
 * timestamp. Two orders are at work: an entry's time decides whether a pushed record replaces it,
 * while its sequence number, taken from one counter shared by the kinds, decides what a pull
 * returns. Records, deletions and put() go through store(), which gives the new version the next
 * number. The mutex guards the account and the hooks, and the hooks are called with it released.
 */
#include "tests/fakes/fake_sync_backend.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace skarvel::fakes {
namespace {

struct KindInfo {
  const char* kind;    // push/pull key
  const char* entity;  // conflict and deletion entity
  const char* id_key;  // id field of its records
};

// Push, pull and the lookups work from this table, so a kind added here is also expected as an
// array in each push's arguments.
constexpr std::array<KindInfo, 5> kKinds = {{
    {"navigations", "navigation", "navId"},
    {"aircraft", "aircraft", "profileId"},
    {"waypoints", "waypoint", "waypointId"},
    {"tracks", "track", "trackId"},
    {"settings", "setting", "key"},
}};

const KindInfo& info_of_kind(std::string_view kind) {
  for (const auto& k : kKinds)
    if (kind == k.kind) return k;
  throw std::invalid_argument("unknown kind");
}

// Null for an unknown entity, where info_of_kind throws: a push skips such a deletion, while put()
// treats a wrong kind as an error in the caller.
const KindInfo* info_of_entity(std::string_view entity) {
  for (const auto& k : kKinds)
    if (entity == k.entity) return &k;
  return nullptr;
}

// Accepts integer and floating-point JSON numbers, rounding to the nearest integer. A missing or
// non-numeric field counts as 0, so a record without a time loses to a stored one with a positive
// time.
std::int64_t number(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (!v || !v->is_number()) return 0;
  return static_cast<std::int64_t>(std::llround(v->to_number<double>()));
}

std::string text(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

FakeSyncBackend::FakeSyncBackend(FakeConvex& convex) {
  convex.on_function("sync:push", [this](const BackendCall& c) { return push(c); });
  convex.on_function("sync:pull", [this](const BackendCall& c) { return pull(c); });
}

// The caller must hold mutex_. Replacing an entry gives it a new sequence number, so clients whose
// cursor had passed the old version receive the new one. Numbers start at 1, so cursor 0 reads the
// whole account.
void FakeSyncBackend::store(Kind& kind, const std::string& id, bj::object record, std::int64_t time) {
  kind[id] = Entry{std::move(record), time, ++seq_};
}

// Stores without comparing times, so it can replace a newer version by an older one.
void FakeSyncBackend::put(std::string_view kind, bj::object record) {
  const KindInfo& k = info_of_kind(kind);
  std::lock_guard lock(mutex_);
  // The id and time are read before the record is moved into the store.
  const std::string id = text(record, k.id_key);
  const std::int64_t time = record.contains("deletedAt") ? number(record, "deletedAt") : number(record, "updatedAt");
  store(kinds_[k.kind], id, std::move(record), time);
}

std::optional<bj::object> FakeSyncBackend::record(std::string_view kind, std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto k = kinds_.find(kind);
  if (k == kinds_.end()) return std::nullopt;
  auto e = k->second.find(id);
  if (e == k->second.end()) return std::nullopt;
  return e->second.record;
}

std::int64_t FakeSyncBackend::seq() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

void FakeSyncBackend::set_token_check(std::function<bool(const std::optional<std::string>&)> accept) {
  std::lock_guard lock(mutex_);
  accept_ = std::move(accept);
}

void FakeSyncBackend::on_push(std::function<void(const BackendCall&)> hook) {
  std::lock_guard lock(mutex_);
  push_hook_ = std::move(hook);
}

// Copies the callback under the lock and calls it outside, so it may itself use this object;
// mutex_ is not recursive. With no callback set, calls are accepted.
bool FakeSyncBackend::refused(const BackendCall& call) {
  std::function<bool(const std::optional<std::string>&)> accept;
  {
    std::lock_guard lock(mutex_);
    accept = accept_;
  }
  return accept && !accept(call.token);
}

bj::value FakeSyncBackend::push(const BackendCall& call) {
  if (refused(call)) return FakeConvex::error("session expirée", "tokenExpired");
  std::function<void(const BackendCall&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = push_hook_;
  }
  // Runs unlocked and before any comparison, so a hook can put() a newer record and make this very
  // push conflict.
  if (hook) hook(call);
  const bj::object& args = call.args.as_object();
  std::lock_guard lock(mutex_);
  bj::array conflicts;
  auto conflict = [&](const KindInfo& k, const Entry& winner) {
    conflicts.push_back(bj::object{{"entity", k.entity}, {"winner", winner.record}});
  };
  for (const KindInfo& k : kKinds) {
    Kind& kind = kinds_[k.kind];
    for (const bj::value& v : args.at(k.kind).as_array()) {
      const bj::object& record = v.as_object();
      const std::string id = text(record, k.id_key);
      const std::int64_t time = number(record, "updatedAt");
      // Only a strictly newer stored version wins. With 100 stored, a push at 99 is a conflict and
      // one at 100 replaces it.
      if (auto e = kind.find(id); e != kind.end() && e->second.time > time) conflict(k, e->second);
      else store(kind, id, record, time);
    }
  }
  // Deletions come after the records, so a document both updated and deleted in one push ends
  // deleted unless the update is newer.
  for (const bj::value& v : args.at("deletions").as_array()) {
    const bj::object& d = v.as_object();
    const KindInfo* k = info_of_entity(text(d, "entity"));
    if (!k) continue;
    Kind& kind = kinds_[k->kind];
    const std::string id = text(d, "id");
    const std::int64_t time = number(d, "deletedAt");
    if (auto e = kind.find(id); e != kind.end() && e->second.time > time) conflict(*k, e->second);
    else store(kind, id, bj::object{{k->id_key, id}, {"deletedAt", time}}, time);
  }
  bj::object reply;
  if (!conflicts.empty()) reply["conflicts"] = std::move(conflicts);
  return FakeConvex::success(std::move(reply));
}

bj::value FakeSyncBackend::pull(const BackendCall& call) {
  if (refused(call)) return FakeConvex::error("session expirée", "tokenExpired");
  const bj::object& args = call.args.as_object();
  const bj::object& cursors = args.at("cursors").as_object();
  const std::int64_t limit = number(args, "limit");
  std::lock_guard lock(mutex_);
  bj::object reply;
  for (const KindInfo& k : kKinds) {
    const std::int64_t cursor = number(cursors, k.kind);
    std::vector<const Entry*> after;
    for (const auto& [id, e] : kinds_[k.kind])
      if (e.seq > cursor) after.push_back(&e);
    // The map is ordered by id. Cutting to the limit before sorting by sequence would move the
    // cursor past entries not yet sent.
    std::sort(after.begin(), after.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
    const bool more = static_cast<std::int64_t>(after.size()) > limit;
    if (more) after.resize(static_cast<std::size_t>(limit));
    bj::array items;
    for (const Entry* e : after) items.push_back(e->record);
    // With entries 4, 7 and 9, cursor 4 and limit 1, the answer is entry 7, cursor 7 and hasMore
    // true; the next pull from 7 gives 9 and hasMore false. A kind with nothing to send returns
    // the cursor it was given.
    reply[k.kind] = bj::object{
        {"items", std::move(items)}, {"cursor", after.empty() ? cursor : after.back()->seq}, {"hasMore", more}};
  }
  return FakeConvex::success(std::move(reply));
}

}  // namespace skarvel::fakes
