/*
 * Works out the per-user folders from the environment at each call, keeping nothing between calls.
 * The data, cache and config folders share one rule: an XDG base or its default below the home
 * folder, then the application id. The temporary folder is the one that may be created here, and
 * its fallback is checked before it is answered.
 */
#include "core/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel::paths {

namespace {
std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::filesystem::path(h) : std::filesystem::path("/tmp");
}
std::filesystem::path xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A relative or empty value counts as unset.
  std::filesystem::path base = (v && *v && v[0] == '/') ? std::filesystem::path(v) : home() / fallback;
  return base / kAppId;
}
}  // namespace

std::filesystem::path app_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path user_temp_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v && v[0] == '/') return v;
  std::filesystem::path dir = "/tmp/skarvel-" + std::to_string(::getuid());
  // EEXIST is the normal case from the second call on; the checks below then decide whether the
  // folder found is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("dossier temporaire impossible: " + dir.string());
  // lstat does not follow a symbolic link, so a link under this name fails S_ISDIR. Mode 0700
  // passes, 0755 does not.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    throw std::runtime_error("dossier temporaire non sûr: " + dir.string());
  return dir;
}

}  // namespace skarvel::paths
