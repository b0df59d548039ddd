// The program's per-user folders, from the XDG variables (tests point them elsewhere).
#pragma once
#include <filesystem>

namespace skarvel::paths {

inline constexpr const char* kAppId = "fr.skarvel.vfr";

/// $XDG_DATA_HOME/fr.skarvel.vfr (default ~/.local/share/...). Not created here.
[[nodiscard]] std::filesystem::path app_data_dir();
/// $XDG_CACHE_HOME/fr.skarvel.vfr (default ~/.cache/...). Not created here.
[[nodiscard]] std::filesystem::path cache_dir();
/// $XDG_CONFIG_HOME/fr.skarvel.vfr (default ~/.config/...). Not created here.
[[nodiscard]] std::filesystem::path config_dir();
/// The per-user temporary folder: $XDG_RUNTIME_DIR, else /tmp/skarvel-<uid> created 0700 and
/// checked to belong to this user. Throws std::runtime_error when no safe folder exists.
[[nodiscard]] std::filesystem::path user_temp_dir();

}  // namespace skarvel::paths
