/*
 * Looks at the layer folder and its files without changing them. Listing failures are recorded in
 * the result instead of thrown, so a caller must consult `complete` before taking a missing name
 * as a missing file. When several entries fail, the last error text is the one kept.
 */
#include "geojson_data/folder.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace skarvel::geojson_data {

FolderListing list_layer_folder(const std::filesystem::path& dir) {
  FolderListing out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A folder that does not exist yet is an empty, complete listing.
    if (errno != ENOENT) {
      out.complete = false;
      out.error = dir.string() + ": " + std::strerror(errno);
    }
    return out;
  }
  const int dfd = ::dirfd(d);
  for (;;) {
    // readdir answers null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        out.complete = false;
        out.error = dir.string() + ": " + std::strerror(errno);
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Symbolic links are not followed, so they fail the regular-file test below.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A file removed meanwhile is simply gone; any other failure leaves a hole.
      if (errno != ENOENT) {
        out.complete = false;
        out.error = std::string(name) + ": " + std::strerror(errno);
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Names that become equal once repaired share one entry, and the later size wins.
    out.files.insert_or_assign(text::to_valid_utf8(name), static_cast<std::uint64_t>(st.st_size));
  }
  ::closedir(d);
  return out;
}

std::optional<FileInfo> query_file(const std::filesystem::path& path) noexcept {
  struct stat st {};
  // Unlike the listing, this follows symbolic links.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  using namespace std::chrono;
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = sys_seconds{seconds{st.st_mtim.tv_sec}};
  return info;
}

std::optional<std::filesystem::path> installed_file_path(const std::filesystem::path& dir, std::string_view file) {
  if (!fs::is_plain_file_name(file)) return std::nullopt;
  return dir / std::string(file);
}

std::string installed_file_name_error(std::string_view file) { return std::string(file) + ": nom de fichier invalide"; }

}  // namespace skarvel::geojson_data
