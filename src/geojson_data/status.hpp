// The layer data status of the data panel: what is installed, published, out of date or
// missing per country, computed from the record, the folder, the catalogues and the current
// AIRAC cycle; and the rule deciding whether an installed file is current.
#pragma once
#include "core/endpoints.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/sources.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::geojson_data {

struct CountryFileStatus {
  std::string key, label, file;
  std::string state;  // "missing" or "update-available"
  std::optional<std::uint64_t> size;
};

struct CountryDataStatus {
  std::string country;
  std::string state;    // "no-data", "not-installed", "update-available", "current"
  std::string message;  // matching English text
  std::optional<std::string> installed_cycle;
  std::string current_cycle;
  std::vector<CountryFileStatus> updated_files;
  std::vector<CountryFileStatus> missing_files;
  std::optional<std::string> package_version;
};

struct GeojsonFileStatus {
  std::string key, label, country, file, url;
  std::string source;  // "cache" or "bundle"
  std::string origin;  // "SIA" or "openAIP"
  bool active = false;
  bool installed_exists = false;
  std::optional<std::uint64_t> installed_size;
  std::optional<std::string> installed_modified;
  std::optional<std::string> installed_cycle;
  bool published = false;
  std::optional<std::uint64_t> published_size;
  std::string state;  // "current", "missing", "update-available", "error"
  std::optional<std::string> message;
};

struct InstalledLayerFile {
  std::string key, label, country, file, downloaded_at;
  std::optional<std::string> airac_cycle;
  bool active = true;
  bool exists = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified;
};

struct GeojsonDataStatus {
  std::string country;
  std::optional<std::string> installed_country;
  std::vector<std::string> installed_countries;
  std::vector<std::string> available_countries;
  std::map<std::string, std::uint64_t> available_country_files;
  std::string source_url;
  bool catalog_available = false;
  std::string airac_cycle;
  std::string cache_dir;
  std::string checked_at;
  std::vector<GeojsonFileStatus> files;
  std::vector<CountryDataStatus> country_statuses;
  std::vector<InstalledLayerFile> active_files;
  std::string data_state = "none";
  std::optional<std::string> data_message;
  std::string oaci_state = "none";
  std::optional<std::string> oaci_message;
};

/// A phase of an update run: its state text and optional message ("none" outside a run).
struct PhaseOutcome {
  std::string state = "none";
  std::optional<std::string> message;
};

/// What the status is computed from. The catalogues are the callers' fetches (null when one
/// could not be obtained); outside an update run the outcomes stay empty and "none".
struct StatusInputs {
  std::string country;                       // checked and upper-cased by the caller
  const ExportIndex* listing = nullptr;      // the openAIP listing by object key
  const AeroCountries* manifest = nullptr;   // the aero manifest's countries
  std::map<std::string, std::string> layer_outcomes;  // layer key to the run's outcome text
  PhaseOutcome data, map;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

/// The record of the data panel. Runs the scan (which may rewrite "metadata.json"); makes no
/// network request. Never fails for a folder path (a missing folder reads as empty).
[[nodiscard]] GeojsonDataStatus compute_country_data_status(const std::filesystem::path& dir,
                                                            const Endpoints& endpoints, const StatusInputs& inputs);

/// The record as the front end receives it: the keys of each object in their fixed order.
[[nodiscard]] std::string status_json(const GeojsonDataStatus& status);

/// The layers published for a country, in catalogue order, with their sizes when known.
[[nodiscard]] std::vector<PublishedLayer> list_published_layers(std::string_view country, const AeroCountries* manifest,
                                                                const ExportIndex* listing);

/// The entry's recorded cycle; else the cycle of its downloadedAt; else that of `modified`.
[[nodiscard]] std::optional<std::string> installed_cycle(const InstalledFileMeta* entry,
                                                         const std::optional<std::string>& modified);

/// The entry's recorded digest, else the SHA-256 of the file, else nothing (unreadable).
[[nodiscard]] std::optional<std::string> installed_file_digest(const InstalledFileMeta* entry,
                                                               const std::filesystem::path& path);

/// The currency rule. An SIA file is current when its entry records "SIA", its cycle equals
/// the package's and its digest matches the published one (when one is published); an
/// openAIP file when its cycle is known and not older than the current cycle.
[[nodiscard]] bool installed_file_is_current(const std::optional<std::string>& recorded_source,
                                             const std::optional<std::string>& cycle, const InstalledFileMeta* entry,
                                             const std::filesystem::path& path, const PublishedFile& published,
                                             std::string_view current_cycle);

/// `cycle:` and the first 12 hex digits of the SHA-256 of the package's sorted "key=digest"
/// lines joined by line feeds.
[[nodiscard]] std::string package_version(const AeroPackage& package);

}  // namespace skarvel::geojson_data
