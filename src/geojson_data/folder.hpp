// The layer folder on disk: one listing of its plain files, file queries, and the bare-name
// rule that every recorded name passes before it joins the folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace skarvel::geojson_data {

/// Regular files directly in the folder (directories and symbolic links left out), name to
/// size in bytes. `complete` is false when the folder exists but could not be listed whole
/// (the map then holds what was read): such a listing must never drive a rewrite.
struct FolderListing {
  std::unordered_map<std::string, std::uint64_t> files;
  bool complete = true;
  std::string error;  // why it is incomplete
};

/// Lists the folder once, without opening any file. A missing folder lists as empty and
/// complete; names that are not UTF-8 are converted with replacement characters.
[[nodiscard]] FolderListing list_layer_folder(const std::filesystem::path& dir);

struct FileInfo {
  std::uint64_t size = 0;
  std::chrono::sys_seconds modified;  // whole seconds
};

/// Size and last modification time of the file at `path` (symbolic links followed), or
/// nothing when it cannot be queried. noexcept.
[[nodiscard]] std::optional<FileInfo> query_file(const std::filesystem::path& path) noexcept;

/// `dir` / `file` when `file` is a bare file name (core plain-name rule); otherwise nothing,
/// and the caller answers installed_file_name_error(file).
[[nodiscard]] std::optional<std::filesystem::path> installed_file_path(const std::filesystem::path& dir,
                                                                       std::string_view file);
/// "{file}: nom de fichier invalide"
[[nodiscard]] std::string installed_file_name_error(std::string_view file);

}  // namespace skarvel::geojson_data
