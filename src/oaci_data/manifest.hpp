// The map-pack manifest of the distribution ("oaci-manifest.json"): its records, the strict
// reader and writer, and the rule that turns an object key into a download URL.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::oaci_data {

struct DistributedArtifact {
  std::string file, key;
  std::uint64_t size = 0;
  std::string sha256;
};
struct DistributedTerrainRasters {
  std::optional<DistributedArtifact> hypsometric, terrarium;
};
struct DistributedWorld {
  std::string version, source_build;
  std::uint8_t min_zoom = 0, max_zoom = 0;
  std::array<double, 4> bounds{};
  DistributedArtifact pmtiles;
  DistributedTerrainRasters terrain_rasters;
};
struct DistributedCountry {
  std::string version;
  DistributedArtifact pmtiles;
  std::vector<DistributedArtifact> terrain;
  DistributedTerrainRasters terrain_rasters;
  std::vector<DistributedArtifact> agglomerations;
  DistributedArtifact peak, railway;
};
struct DistributedFont {
  std::string font, range, key;
  std::uint64_t size = 0;
  std::string sha256;
};
struct OaciDistributionManifest {
  std::uint32_t schema_version = 0;
  std::optional<DistributedWorld> world;
  std::unordered_map<std::string, DistributedCountry> countries;
  std::vector<DistributedFont> fonts;
};

/// The manifest's object key.
inline constexpr std::string_view kManifestKey = "oaci-manifest.json";

/// base + "/" + key, the base's final slashes removed; bytes outside the URL path-safe set
/// (unreserved, sub-delims, ":", "@", "/", and "%" when it opens an escape) are
/// percent-encoded. Throws std::runtime_error("clé de distribution invalide: {key}") for an
/// empty key, a leading "/", a control byte (NUL included), "\", "://", or an empty, "." or
/// ".." piece.
[[nodiscard]] std::string join_distribution_url(std::string_view base, std::string_view key);

/// Reads a manifest text (members in any order, unknown ones ignored, duplicates and wrong
/// types refused, nothing after the document). The schema version is not checked here.
/// Throws std::runtime_error with the reader's description of the fault.
[[nodiscard]] OaciDistributionManifest parse_oaci_manifest(std::string_view text);

/// The manifest as its distribution publishes it: indented JSON, members in key order, every
/// member written (an absent relief archive as null). parse_oaci_manifest reads it back equal.
[[nodiscard]] std::string write_oaci_manifest(const OaciDistributionManifest& manifest);

}  // namespace skarvel::oaci_data
