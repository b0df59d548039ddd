/*
 * Drives an update through three commands that share one AppUpdateState: a check records the
 * offered release, a download fetches its package into memory, and an install hands those bytes to
 * the updater. A download needs a recorded release and an install needs a package. The state's
 * mutex is not held during network or disk work, so it is the downloading flag that keeps a check
 * from changing the release during a download.
 */
#include "app_update/app_update.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/runtime.hpp"
#include "core/version.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <mutex>

namespace skarvel {

namespace bj = boost::json;
using app_update::ReleaseManifest;

/// The update found by the last check, its verified package, and the downloading flag.
struct AppUpdateState {
  struct Pending {
    ReleaseManifest release;
    std::chrono::seconds download_timeout{900};
  };
  explicit AppUpdateState(app_update::UpdaterSettings s) : settings(std::move(s)) {}

  // The updater is built on first use: a build failure is the failing command's answer.
  std::shared_ptr<app_update::Updater> updater() {
    // A separate mutex, so building does not hold up users of the state. If the constructor
    // throws, built stays null and the next call tries again.
    std::lock_guard lock(updater_mutex);
    if (!built) built = std::make_shared<app_update::Updater>(settings);
    return built;
  }

  std::mutex mutex;  // held only for short copies and updates
  std::optional<Pending> pending;
  std::shared_ptr<const std::string> package;
  bool downloading = false;

 private:
  app_update::UpdaterSettings settings;
  std::mutex updater_mutex;
  std::shared_ptr<app_update::Updater> built;
};

namespace {

constexpr std::string_view kProgressEvent = "app-update://progress";
constexpr auto kProgressEvery = std::chrono::milliseconds(150);

asio::awaitable<CommandReply> app_update_check(AppContext& ctx, CommandArgs) {
  auto state = ctx.state<AppUpdateState>();
  const std::string current(kVersion);
  auto updater = state->updater();
  std::optional<ReleaseManifest> found = co_await updater->check(current);

  // Locked only after the network reply, so a download may have started meanwhile; the reply is
  // then dropped and the pending release stays as it was.
  std::lock_guard lock(state->mutex);
  if (state->downloading) throw CommandError("téléchargement en cours");
  std::string out;
  {
    json::ObjectWriter w(out);
    if (found) {
      // The package survives only a check that finds the same version: with 1.4.0 downloaded,
      // finding 1.4.0 again keeps it, while 1.5.0 drops it and needs a new download.
      if (!state->pending || state->pending->release.version != found->version) state->package.reset();
      w.boolean("available", true).str("currentVersion", current).str("version", found->version);
      w.opt_str("notes", found->notes).opt_str("date", found->pub_date);
      state->pending = AppUpdateState::Pending{std::move(*found)};
    } else {
      state->pending.reset();
      state->package.reset();
      w.boolean("available", false).str("currentVersion", current);
      w.raw("version", "null").raw("notes", "null").raw("date", "null");
    }
  }
  co_return JsonText{std::move(out)};
}

// Clears the downloading flag however the download ends.
struct DownloadingFlag {
  std::shared_ptr<AppUpdateState> state;
  ~DownloadingFlag() {
    std::lock_guard lock(state->mutex);
    state->downloading = false;
  }
};

asio::awaitable<CommandReply> app_update_download(AppContext& ctx, CommandArgs) {
  auto state = ctx.state<AppUpdateState>();
  AppUpdateState::Pending pending;
  {
    std::lock_guard lock(state->mutex);
    // Testing and setting the flag under one lock lets a single download run at a time. A package
    // already held answers at once, without a second fetch.
    if (state->downloading) throw CommandError("téléchargement déjà en cours");
    if (state->package) co_return bj::value(nullptr);
    if (!state->pending) throw CommandError("aucune mise à jour à télécharger");
    pending = *state->pending;
    state->downloading = true;
  }
  // Built once the lock is released, because its destructor takes the same non-recursive mutex.
  // From here a throw, even from updater(), clears the flag.
  DownloadingFlag flag{state};
  auto updater = state->updater();

  Platform& platform = ctx.platform();
  bool emitted = false;
  std::chrono::steady_clock::time_point last{};
  auto on_chunk = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    const auto now = std::chrono::steady_clock::now();
    // The first call and one that reaches the total are sent; others need 150 ms since the last
    // one sent. With calls at 0, 100 and 160 ms, the one at 100 is dropped.
    if (emitted && !(total && downloaded >= *total) && now - last < kProgressEvery) return;
    emitted = true;
    last = now;
    bj::object p;
    p["downloaded"] = downloaded;
    if (total) p["total"] = *total;
    else p["total"] = nullptr;
    platform.emit(std::string(kProgressEvent), p);
  };
  auto package = co_await updater->download(pending.release, pending.download_timeout, on_chunk);

  // Declared after flag, so it unlocks before flag's destructor locks the mutex again; the other
  // order would deadlock.
  std::lock_guard lock(state->mutex);
  // The check never replaces the pending update while the flag is set: the package is its own.
  state->package = std::move(package);
  co_return bj::value(nullptr);
}

asio::awaitable<CommandReply> app_update_install(AppContext& ctx, CommandArgs) {
  auto state = ctx.state<AppUpdateState>();
  std::shared_ptr<const std::string> package;
  bool has_pending = false;
  {
    std::lock_guard lock(state->mutex);
    package = state->package;
    has_pending = state->pending.has_value();
  }
  if (!package || !has_pending) throw CommandError("aucune mise à jour téléchargée");
  auto updater = state->updater();
  // The lambda holds its own shared pointers, so a check that resets the state's package meanwhile
  // cannot free the bytes being installed.
  co_await run_blocking([updater, package] {
    updater->install(*package);
    return 0;
  });
  log_out("[mise à jour] paquet installé dans " + log_escape(updater->settings().install_target));
  co_return bj::value(nullptr);
}

}  // namespace

void register_app_update_state(AppContext& ctx, app_update::UpdaterSettings settings) {
  ctx.manage(std::make_shared<AppUpdateState>(std::move(settings)));
}

void register_app_update_commands(CommandTable& table) {
  table.add_async("app_update_check", {}, app_update_check);
  table.add_async("app_update_download", {}, app_update_download);
  table.add_async("app_update_install", {}, app_update_install);
}

}  // namespace skarvel
