/*
 * Creates the data folder at start-up and publishes its path once for the whole process.
 * setup_oaci_data calls init_oaci_data_dir, which stores the path, builds the readers and runs the
 * build hook, then starts warm_up_data_statics on a detached thread. Hooks must be registered
 * before that, because each is loaded only when its step runs.
 */
#include "oaci_data/data_dir.hpp"

#include "core/app_context.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "oaci_data/extents.hpp"
#include "oaci_data/readers.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace skarvel::oaci_data {
namespace {

// Written once under the mutex before any reader runs; read without locking afterwards.
std::mutex g_cell_mutex;
std::filesystem::path g_cell_path;
std::atomic<bool> g_cell_set{false};
std::atomic<void (*)()> g_build_hook{nullptr};
std::atomic<void (*)()> g_warm_up_hook{nullptr};

}  // namespace

std::optional<std::filesystem::path> oaci_data_dir_cell() noexcept {
  // Pairs with the release store in init_oaci_data_dir: a thread that sees true also sees the
  // complete path.
  if (!g_cell_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_cell_path;
}

std::filesystem::path oaci_data_dir() {
  auto dir = oaci_data_dir_cell();
  if (!dir) throw std::runtime_error("dossier DATA OACI non initialisé");
  return *dir;
}

std::optional<std::string> init_oaci_data_dir(const std::filesystem::path& dir) {
  try {
    fs::create_private_dirs(dir / "terrain");
  } catch (const std::system_error& e) {
    return "création dossier DATA: " + e.code().message();
  }
  try {
    fs::create_private_dirs(dir / "fonts");
  } catch (const std::system_error& e) {
    return "création dossier polices OACI: " + e.code().message();
  }
  {
    std::lock_guard lock(g_cell_mutex);
    // The first path wins; a later call still creates its own folders but leaves the cell alone.
    if (!g_cell_set.load(std::memory_order_relaxed)) {
      g_cell_path = dir;
      g_cell_set.store(true, std::memory_order_release);
    }
  }
  (void)pmtiles_readers();  // built empty ahead of the first request
  if (auto build = g_build_hook.load()) build();
  return std::nullopt;
}

std::optional<std::string> setup_oaci_data(AppContext&) {
  const auto dir = paths::app_data_dir() / "data";
  if (auto err = init_oaci_data_dir(dir)) return err;
  try {
    std::thread(warm_up_data_statics).detach();
  } catch (const std::system_error& e) {
    return std::string("démarrage du préchauffage DATA impossible: ") + e.what();
  }
  return std::nullopt;
}

void set_data_setup_hooks(DataSetupHooks hooks) noexcept {
  g_build_hook.store(hooks.build);
  g_warm_up_hook.store(hooks.warm_up);
}

void warm_up_data_statics() noexcept {
  try {
    // Has its own try block so that a failing hook doesn't keep the country extents from being
    // built.
    if (auto warm_up = g_warm_up_hook.load()) warm_up();
  } catch (...) {
  }
  try {
    (void)country_extents();
  } catch (...) {
    // The owner of each value answers its own failures later.
  }
}

}  // namespace skarvel::oaci_data
