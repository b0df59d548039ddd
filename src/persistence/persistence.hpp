// The local SQLite store: the shared handle `AppDb`, its opening, its commands and the
// start-up cache maintenance. SQLite itself stays behind this header (see persistence/db.hpp).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace skarvel {

class CommandTable;
namespace crypto {
class SecretBox;
}

/// Current UTC time as the store reads it (the system clock; tests inject their own).
using DbClock = std::function<std::chrono::system_clock::time_point()>;

/// The one connection of the process and its lock. Registered as shared state by setup_app.
class AppDb {
 public:
  struct Impl;
  explicit AppDb(std::unique_ptr<Impl> impl);
  ~AppDb();
  AppDb(const AppDb&) = delete;
  AppDb& operator=(const AppDb&) = delete;

  /// Replaces the clock. Call before the store is shared between threads.
  void set_clock(DbClock clock);
  [[nodiscard]] std::chrono::system_clock::time_point now() const;
  /// Milliseconds since 1970, truncated.
  [[nodiscard]] std::int64_t now_ms() const;
  /// The box that seals the session tokens of the account row. Call before the store is
  /// shared between threads; without one the account row can be neither read nor written.
  void set_token_box(std::shared_ptr<const crypto::SecretBox> box);
  [[nodiscard]] const crypto::SecretBox* token_box() const noexcept;
  /// True once a holder of the lock has left it by an unexpected exception; final.
  [[nodiscard]] bool poisoned() const noexcept;

  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/// Creates (0700) the folder, opens or creates `skarvel.sqlite` in it and brings it to the
/// current schema. Throws std::runtime_error with the text that ends start-up.
[[nodiscard]] std::shared_ptr<AppDb> open_app_db(const std::filesystem::path& data_dir);

/// Registers every db_* command. Handlers find the store with AppContext::state<AppDb>().
void register_persistence_commands(CommandTable& table);

/// Body of the maintenance thread: sleeps 15 s, runs the cache maintenance once, logs.
void cache_maintenance_thread(std::shared_ptr<AppDb> db);

/// Same, after `delay` (tests). Never throws.
void cache_maintenance_after(std::shared_ptr<AppDb> db, std::chrono::milliseconds delay);

}  // namespace skarvel
