// The push: local changes (dirty rows, the shared preferences, deletions) sent in one
// sync:push mutation, the backend's winning versions applied, what was sent marked clean.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace skarvel {
class AppDb;
}
namespace skarvel::account {
struct BackendEnv;
}

namespace skarvel::sync {

/// Rows per kind and push (flight tracks carry all their points: fewer at a time).
inline constexpr std::int64_t kPushBatch = 200;
inline constexpr std::int64_t kPushTrackBatch = 5;

/// What a push adds to its caller's report.
struct PushCounters {
  std::uint64_t pushed = 0, deletions_sent = 0, conflicts = 0;
};

/// One push. Nothing dirty: no network call. A row written again while the mutation was in
/// flight keeps its dirty flag, a deletion recorded again keeps its tombstone. Throws
/// AccountError: "server" with the store's text, or the authorised call's error unchanged;
/// conflicts applied before a failure stay counted.
[[nodiscard]] boost::asio::awaitable<void> sync_push(const account::BackendEnv& env, AppDb& db,
                                                     PushCounters& counters);

}  // namespace skarvel::sync
