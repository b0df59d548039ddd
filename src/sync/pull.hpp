// The pull: sync:pull passes behind one cursor per kind, stored after each kind's section so
// that an interrupted cycle resumes where it stopped.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

namespace skarvel {
class AppDb;
}
namespace skarvel::account {
struct BackendEnv;
}

namespace skarvel::sync {

inline constexpr int kMaxPullPasses = 20;
inline constexpr std::int64_t kPullLimit = 200;

/// The stored cursor; 0 when absent, unreadable or not a signed 64-bit decimal. noexcept.
[[nodiscard]] std::int64_t read_sync_cursor(AppDb& db, std::string_view key) noexcept;
/// Stores the decimal text; a failure is ignored. noexcept.
void write_sync_cursor(AppDb& db, std::string_view key, std::int64_t value) noexcept;

/// At most kMaxPullPasses passes, while a section says more is waiting. Answers the number
/// of records that changed the store. Throws AccountError (the call's, or "server" from an
/// applier; the cursor of that kind is then left as it was).
[[nodiscard]] boost::asio::awaitable<std::uint64_t> sync_pull(const account::BackendEnv& env, AppDb& db);

}  // namespace skarvel::sync
