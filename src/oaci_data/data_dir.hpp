// The data folder of the offline map data ("DATA"): created once at start-up, its path held
// in a once-set cell, and the warm-up thread that precomputes the derived values.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace skarvel {
class AppContext;
}

namespace skarvel::oaci_data {

/// The data folder once set up, or nothing before. Never changes once set; no lock.
[[nodiscard]] std::optional<std::filesystem::path> oaci_data_dir_cell() noexcept;

/// The data folder. Throws std::runtime_error("dossier DATA OACI non initialisé") before set-up.
[[nodiscard]] std::filesystem::path oaci_data_dir();

/// Creates `dir`/terrain and `dir`/fonts (and the folder itself, 0700) and stores `dir` in the
/// cell (a cell already set keeps its path), then builds the process-wide caches. Answers
/// "création dossier DATA: {}" or "création dossier polices OACI: {}" on failure.
[[nodiscard]] std::optional<std::string> init_oaci_data_dir(const std::filesystem::path& dir);

/// The set-up step: the data folder under the application data folder, then the detached
/// warm-up thread. An error text stops start-up.
[[nodiscard]] std::optional<std::string> setup_oaci_data(AppContext& ctx);

/// Body of the warm-up thread: runs the warm-up hook, then builds the country extents. Never
/// throws.
void warm_up_data_statics() noexcept;

/// Steps of modules built on this one: `build` runs at the end of init_oaci_data_dir (the
/// relief caches, built ahead of use), `warm_up` first in the warm-up thread (the world relief
/// digest). Set before setup_oaci_data; a hook must not throw.
struct DataSetupHooks {
  void (*build)() = nullptr;
  void (*warm_up)() = nullptr;
};
void set_data_setup_hooks(DataSetupHooks hooks) noexcept;

}  // namespace skarvel::oaci_data
