// The namespaced cache of the front end, its retention policies and the start-up maintenance.
#pragma once
#include "persistence/db.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace skarvel::persistence {

struct CacheRetentionPolicy {
  std::optional<std::int64_t> max_age_ms;  // rows last written longer ago are deleted
  std::optional<std::int64_t> max_rows;    // most recently used rows kept
  std::optional<std::int64_t> max_bytes;   // running total of value lengths (characters)
  const char* name_space;
};

/// The declared namespaces, in the order the maintenance applies them.
[[nodiscard]] std::span<const CacheRetentionPolicy> cache_retention_table() noexcept;
/// The policy of a declared namespace (exact, case-sensitive), or null.
[[nodiscard]] const CacheRetentionPolicy* find_cache_policy(std::string_view name_space) noexcept;

inline constexpr std::int64_t kCacheReadRefreshMs = 3600000;
inline constexpr std::uint32_t kCacheRetentionEvery = 20;

/// The stored value, or null when there is none; refreshes the read time after an hour.
[[nodiscard]] bj::value get_cache(AppDb& db, std::string_view name_space, std::string_view key);

/// Stores the value; every 20th put of a declared namespace applies that namespace's policy.
void put_cache(AppDb& db, std::string_view name_space, std::string_view key, const bj::value& value);

/// Deletes every row of the namespace, declared or not.
void delete_cache_namespace(AppDb& db, std::string_view name_space);

/// Applies one policy on the locked connection; gives the number of rows deleted. The first
/// failing statement throws, the deletions before it staying done.
std::int64_t apply_cache_retention(DbConn& c, const CacheRetentionPolicy& policy, std::int64_t now_ms);

/// The start-up maintenance, under the lock: purge of undeclared namespaces, every policy, then
/// incremental auto-vacuum. Gives the number of rows deleted. Throws CommandError.
std::int64_t run_cache_maintenance(AppDb& db);

}  // namespace skarvel::persistence
