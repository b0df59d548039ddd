// The two published catalogues of layer files: the distribution's aero manifest (source
// "SIA") and openAIP's exports bucket listing (S3 ListObjectsV2), fetched afresh on every
// call, and the choice of the file to download for a country and a layer.
#pragma once
#include "core/endpoints.hpp"
#include "core/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::geojson_data {

struct AeroFile {
  std::string key;   // layer key
  std::string path;  // relative to the distribution base, "/"-separated
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;  // as published ("sha256:" prefix allowed)
};

struct AeroPackage {
  std::string cycle;  // AIRAC cycle id of the package
  std::vector<AeroFile> files;
};

/// Country code (matched exactly: upper case) to package.
using AeroCountries = std::map<std::string, AeroPackage>;

struct AeroManifest {
  AeroCountries countries;
};

/// One object of the openAIP listing: its key (a layer file name) and size when readable.
struct ExportObject {
  std::string key;
  std::optional<std::uint64_t> size;
};

/// The listing by object key (the later of two equal keys wins).
using ExportIndex = std::unordered_map<std::string, ExportObject>;
[[nodiscard]] ExportIndex index_export_objects(const std::vector<ExportObject>& objects);

/// The country's package and the first of its files for the layer key (exact lookups), or
/// nothing.
struct AeroFileRef {
  const AeroPackage* package;
  const AeroFile* file;
};
[[nodiscard]] std::optional<AeroFileRef> find_aero_file(const AeroCountries& countries, std::string_view country,
                                                        std::string_view key);

/// The file to download for a country and a layer.
struct PublishedFile {
  std::string url;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
  std::string cycle;   // AIRAC cycle id the file belongs to
  std::string source;  // "SIA" or "openAIP"
};

/// Where the catalogues are fetched from, and with which client. The coroutines below take it
/// by reference: it must outlive their run.
struct SourcesContext {
  Endpoints endpoints = Endpoints::builtin();
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
};

/// The aero distribution base: "<address>/oaci/v1" when the pilot chose a map distribution
/// address, else `aero_base` trimmed of Unicode white space when that leaves a
/// non-empty UTF-8 text, else the built-in base (trailing "/" kept).
[[nodiscard]] std::string aero_base_url(const Endpoints& endpoints);
/// The openAIP exports URL: the storage base followed by "/openaip-system-exports".
[[nodiscard]] std::string openaip_exports_url(const Endpoints& endpoints);

/// Reads "aero-manifest.json" strictly. Throws std::runtime_error with the reason (a key given
/// twice, the member of the wrong type or missing).
[[nodiscard]] AeroManifest parse_aero_manifest(std::string_view text);

/// The manifest as the makers' tool publishes it (indented, keys in ascending order); read back
/// by parse_aero_manifest to the same record.
[[nodiscard]] std::string write_aero_manifest(const AeroManifest& m);

/// GET {base}/aero-manifest.json with Cache-Control "no-cache". Throws std::runtime_error:
/// "manifest SIA: {}" (transport), "manifest SIA: HTTP {}" (status), "manifest SIA invalide: {}".
boost::asio::awaitable<AeroManifest> fetch_aero_manifest(const SourcesContext& ctx);
/// The same at the aero base `base`, answering nothing when the host has no manifest (HTTP 404).
boost::asio::awaitable<std::optional<AeroManifest>> fetch_aero_manifest_at(std::shared_ptr<HttpClient> client,
                                                                            std::string base);

/// The objects of the listing whose keys are layer file names, over at most 60 pages.
/// Throws std::runtime_error: "listing des exports: {}" (transport), "listing des exports HTTP
/// {}" (status); nothing of earlier pages is kept then.
boost::asio::awaitable<std::vector<ExportObject>> list_openaip_exports(const SourcesContext& ctx);
inline constexpr int kMaxListingPages = 60;

/// One page of the listing: its objects (unfiltered) and the continuation token when the page
/// says IsTruncated "true" and gives one. Never fails.
struct ListingPage {
  std::vector<ExportObject> objects;
  std::optional<std::string> continuation_token;
};
[[nodiscard]] ListingPage parse_exports_listing_page(std::string_view text);
[[nodiscard]] std::optional<ExportObject> parse_listing_entry(std::string_view piece);
/// The text of the first <tag>...</tag> with the five XML entities decoded ("&amp;" last).
[[nodiscard]] std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

/// A query value encoded as an HTML form does (the "continuation-token" parameter).
[[nodiscard]] std::string form_encode(std::string_view value);

/// Both catalogues, fetched at the same time; each half ends on its own and reaches the
/// caller as it is (a value, or its error text).
struct CatalogueFetches {
  std::optional<AeroManifest> manifest;
  std::string manifest_error;
  std::optional<std::vector<ExportObject>> listing;
  std::string listing_error;
};
boost::asio::awaitable<CatalogueFetches> join_catalogue_fetches(const SourcesContext& ctx);

/// "chemin de paquet invalide: {}"
[[nodiscard]] std::string invalid_package_path_text(std::string_view path);
/// A manifest path is a relative "/"-separated path without empty, "." or ".." parts,
/// backslash or "://".
[[nodiscard]] bool is_safe_package_path(std::string_view path) noexcept;

/// The published file of a layer: the manifest's SIA file when the country's package lists
/// the layer (its path checked), else the openAIP export of that file name with the size the
/// listing gave and the current cycle. Throws std::runtime_error(invalid_package_path_text).
[[nodiscard]] PublishedFile layer_file_url(const Endpoints& endpoints, std::string_view country, std::string_view key,
                                           std::string_view file_name, std::optional<std::uint64_t> listed_size,
                                           const AeroCountries* manifest, std::string_view current_cycle);

}  // namespace skarvel::geojson_data
