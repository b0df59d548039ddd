// "oaci-data.json": the record of the installed map data, its lenient reader, its writer of
// fixed layout, and the lock that guards its read-modify-write.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::oaci_data {

struct CountryInstall {
  std::string pmtiles, source_build;
  std::vector<std::string> terrain_files;
  std::string terrain_terrarium, terrain_hypsometric;
  std::vector<std::string> agglomeration_files;
  std::string peak_file, railway_file;
  friend bool operator==(const CountryInstall&, const CountryInstall&) = default;
};

struct OaciMetadata {
  std::unordered_map<std::string, CountryInstall> countries;
  std::string world_build;
  friend bool operator==(const OaciMetadata&, const OaciMetadata&) = default;
};

inline constexpr std::string_view kMetadataFile = "oaci-data.json";

/// Reads a metadata text; nothing when it is not a valid document (malformed, `countries`
/// missing, a required member missing, a null, a wrong type, a member given twice).
[[nodiscard]] std::optional<OaciMetadata> parse_oaci_metadata(std::string_view text);

/// The text written to the file: two-space indentation, the members in their fixed order.
[[nodiscard]] std::string serialize_oaci_metadata(const OaciMetadata& metadata);

/// The metadata of `data_dir`/oaci-data.json; the empty metadata when there is no folder or
/// the file is missing or invalid. Never throws.
[[nodiscard]] OaciMetadata read_oaci_metadata(const std::optional<std::filesystem::path>& data_dir) noexcept;

/// Writes the metadata through a temporary file flushed and renamed over oaci-data.json, so a
/// crash leaves either the old file or the new one. Throws std::runtime_error("dossier DATA OACI
/// non initialisé") or ("écriture metadata OACI: {}").
void write_oaci_metadata(const std::optional<std::filesystem::path>& data_dir, const OaciMetadata& metadata);

/// Runs `fn` holding the process-wide lock of the metadata's read-modify-write and answers
/// its result. A failure text (std::runtime_error) passes through; any other exception
/// (a fault) poisons the lock. Throws std::runtime_error("verrou metadata OACI empoisonné")
/// without running `fn` once poisoned.
template <class Fn>
auto with_metadata_lock(Fn fn) -> decltype(fn());

namespace detail {
std::mutex& metadata_mutex() noexcept;
bool metadata_poisoned() noexcept;
void poison_metadata() noexcept;
}  // namespace detail

template <class Fn>
auto with_metadata_lock(Fn fn) -> decltype(fn()) {
  std::lock_guard lock(detail::metadata_mutex());
  if (detail::metadata_poisoned()) throw std::runtime_error("verrou metadata OACI empoisonné");
  try {
    return fn();
  } catch (const std::runtime_error&) {
    throw;
  } catch (...) {
    detail::poison_metadata();
    throw;
  }
}

}  // namespace skarvel::oaci_data
