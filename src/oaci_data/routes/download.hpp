// One artefact of the distribution downloaded into the staging folder: resumable through the
// hidden ".{name}.download" file and a byte range, streamed to disk, checked for size and
// SHA-256, promoted through ".{name}.previous"; and the file checks the installer shares.
#pragma once
#include "oaci_data/routes/manifest_fetch.hpp"
#include "oaci_data/routes/progress.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {
class HttpClient;
}

namespace skarvel::oaci_data {

namespace stdfs = std::filesystem;

/// The process-wide cancel flag of downloads: set by the cancel command of the layer update,
/// cleared when an update run starts; only read here (relaxed).
[[nodiscard]] std::atomic<bool>& download_cancel_flag() noexcept;

struct DownloadJob {
  std::string label, key, sha256;
  stdfs::path staged_path;
  std::uint64_t size = 0;
  std::optional<stdfs::path> target_path;  // none for glyph files (downloaded in place)
  /// Non-empty: the job's temporary and set-aside files carry it in their names, so that
  /// another installation writing the same file at the same time never shares them.
  std::string temp_tag{};
};

/// What a successful download hands back.
struct DownloadedItem {
  std::string label;
  stdfs::path staged_path;
  std::optional<stdfs::path> target_path;
};

/// What a download needs of the outside world.
struct DownloadEnv {
  std::shared_ptr<HttpClient> client;
  std::string base;  // the distribution base (".../oaci/v1")
  const std::atomic<bool>* cancel = &download_cancel_flag();
  /// Set by the installer to drop the downloads still running after another one failed.
  const std::atomic<bool>* abort = nullptr;
  /// How often the flags are looked at while the server sends nothing.
  std::chrono::milliseconds cancel_poll{100};
  /// Minimum transfer rate: at least `min_window_bytes` in every `rate_window` from the
  /// request's start, else the download ends with "téléchargement {}: débit trop faible..."
  /// (a server that drips a byte now and then never trips the client's read time-out).
  std::chrono::milliseconds rate_window{60'000};
  std::uint64_t min_window_bytes = 60 * 1024;
};

/// The name unchanged when it is a plain file name; throws std::runtime_error("nom de fichier
/// DATA invalide: {name}") otherwise (empty, ".", "..", a slash, backslash, NUL, drive prefix).
const std::string& check_plain_file_name(const std::string& name);

/// data folder/`file` (".pmtiles" or ".geojson") or data folder/terrain/`file` (".dem" for
/// relief tiles). Throws std::runtime_error with "nom de fichier DATA invalide: {}",
/// "relief distribué invalide: {}" or "artefact OACI distribué invalide: {}".
[[nodiscard]] stdfs::path resolve_artifact_path(const stdfs::path& data_dir, const DistributedArtifact& artifact,
                                                bool relief_tile);

/// The text without Unicode white space at both ends.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

/// Trimmed, without any number of leading "sha256:", ASCII letters lower-cased.
[[nodiscard]] std::string normalize_sha256_checksum(std::string_view text);

/// 64 lower-case hex digits of the file's SHA-256. Throws std::runtime_error("lecture {}: {}").
[[nodiscard]] std::string sha256_file(const stdfs::path& path);

/// False when missing, of another size or another digest; with `size_only` a file of the
/// right size is accepted unread. Throws only when the file cannot be read through.
[[nodiscard]] bool verify_file_sha256(const stdfs::path& path, std::string_view sha256, std::uint64_t size,
                                      bool size_only);

/// Moves `source` onto `destination`, an existing file first moved aside to ".{}.previous"
/// (".{}.{tag}.previous" with a tag) and put back if the move fails; a destination that
/// another writer moved away meanwhile counts as none. Throws std::runtime_error ("nom de
/// fichier invalide: {}", "préparation {}: {}", "installation {}: {}").
void replace_with_backup(const stdfs::path& source, const stdfs::path& destination, std::string_view tag = {});

/// The hidden ".{name}.download" beside `path` (".{name}.{tag}.download" with a tag). Throws
/// std::runtime_error("nom de fichier invalide: {}").
[[nodiscard]] stdfs::path download_temp_path(const stdfs::path& path, std::string_view tag = {});

struct PlanningContext {
  stdfs::path data_dir, staging_root;
  std::vector<DownloadJob> jobs;
};

/// Appends the job of an artefact (staged below the staging root with the target's layout).
/// Throws std::runtime_error (the artefact rule's messages, "chemin distribué hors DATA: {}").
void queue_artifact_download(PlanningContext& ctx, std::string label, const DistributedArtifact& artifact,
                             bool relief_tile);

/// Downloads one job into its staged path (see the file comment). Throws std::runtime_error
/// with the French text of the failure ("Téléchargement annulé", "téléchargement {}: HTTP {}", ...).
[[nodiscard]] boost::asio::awaitable<DownloadedItem> download_artifact(const DownloadEnv& env, DownloadJob job,
                                                                       std::optional<OaciProgressReporter> reporter);

}  // namespace skarvel::oaci_data
