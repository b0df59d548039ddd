// "metadata.json" of the layer folder: what each installed layer file holds, where it came
// from and whether the pilot has it switched on. Strict reader, fixed pretty layout, atomic
// rewrites, and the scan that reconciles the record with the folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::geojson_data {

inline constexpr std::string_view kMetadataFileName = "metadata.json";

struct InstalledFileMeta {
  std::string key;                         // layer key
  std::optional<std::string> country;      // as recorded (see entry_country)
  std::string file;                        // bare name in the layer folder
  std::string downloaded_at;               // RFC 3339 UTC, whole seconds, "Z"
  std::optional<std::string> airac_cycle;  // four digits
  std::optional<std::uint64_t> size;
  bool active = true;                      // an entry without the key counts as switched on
  std::optional<std::string> source;       // "SIA" or "openAIP"; none for adopted files
  std::optional<std::string> sha256;       // lower-case hex; none for adopted files
  bool operator==(const InstalledFileMeta&) const = default;
};

struct InstalledMetadata {
  std::optional<std::string> country;     // of the last change that set it
  std::optional<std::string> updated_at;  // time of that change
  std::vector<InstalledFileMeta> files;   // every country together
  bool operator==(const InstalledMetadata&) const = default;
};

/// Reads the document: nothing when it is not exactly the shape above (a key given twice, a
/// wrong JSON type, an entry without key, file or downloadedAt, text after the value).
[[nodiscard]] std::optional<InstalledMetadata> parse_installed_metadata(std::string_view text);

/// The file's text: every key in its fixed order, null for absent values, two-space indent,
/// no newline after the closing brace, UTF-8 unescaped.
[[nodiscard]] std::string serialize_installed_metadata(const InstalledMetadata& metadata);

/// The record as read from disk. `disk_error` is set when the file exists but could not be
/// read (anything but "not found"): the record is then empty and must not be written back.
struct MetadataRead {
  InstalledMetadata metadata;
  bool disk_error = false;
  std::string error;
};
[[nodiscard]] MetadataRead load_installed_metadata(const std::filesystem::path& dir);

/// The record, or the empty one when the file is missing, unreadable or malformed. Never fails.
[[nodiscard]] InstalledMetadata read_installed_metadata(const std::filesystem::path& dir);

/// Creates the folder when needed ("création dossier données: {}") and replaces the file
/// through a temporary file renamed over it ("écriture metadata: {}"). Answers the error text.
[[nodiscard]] std::optional<std::string> write_installed_metadata(const std::filesystem::path& dir,
                                                                  const InstalledMetadata& metadata);

/// The entry's country: its `country` trimmed and upper-cased when that is two letters, else
/// the upper-cased text of `file` before its first "_" when that is two letters, else nothing.
[[nodiscard]] std::optional<std::string> entry_country(const InstalledFileMeta& entry);

/// The order of `files`: entries without a country first, then country, key and file, each
/// byte-wise. Negative, zero or positive.
[[nodiscard]] int compare_installed_entries(const InstalledFileMeta& a, const InstalledFileMeta& b);
/// Stable sort by compare_installed_entries.
void sort_installed_entries(std::vector<InstalledFileMeta>& files);

/// The update run's answer when it finds the lock poisoned.
inline constexpr std::string_view kPoisonedLockText = "verrou metadata DATA empoisonné";

/// The layer metadata lock: one process-wide mutex serialising rewrites of "metadata.json"
/// (the scan, the update run across its read, change and write). An exception that unwinds
/// through a guard poisons the lock for every later holder.
class LayerMetadataGuard {
 public:
  LayerMetadataGuard();
  ~LayerMetadataGuard();
  LayerMetadataGuard(const LayerMetadataGuard&) = delete;
  LayerMetadataGuard& operator=(const LayerMetadataGuard&) = delete;
  /// An earlier holder failed half-way: the record may be half-changed.
  [[nodiscard]] bool poisoned() const noexcept;
  /// Forgets an earlier failure (after the record has been rebuilt).
  void clear_poison() noexcept;

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

/// Reconciles the record with the folder: entries whose file is gone are dropped, layer files
/// without an entry are adopted (switched on, no source, no digest, the cycle of their
/// modification time); when that changed anything the sorted record is written under the lock
/// (a poisoned lock skips the write silently, a failed write logs "[DATA] métadonnées non
/// réécrites: {}"). Nothing is written when the folder cannot be listed whole (the answer is
/// then the record as read) or when the record exists but cannot be read from disk (the
/// answer is reconciled in memory only): a passing I/O error never wipes the recorded
/// sources, digests and switched-off layers. Nor is a record that changed on disk while the
/// scan waited for the lock written over. Never fails.
[[nodiscard]] InstalledMetadata scan_installed_layer_files(const std::filesystem::path& dir);

}  // namespace skarvel::geojson_data
