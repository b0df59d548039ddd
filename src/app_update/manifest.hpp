// The update manifest "latest.json" of one target and architecture, and version order.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::app_update {

/// A version "major.minor.patch" with an optional "-prerelease" and "+build" (ignored in order).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty = a release
};

/// Reads a version, a leading "v" allowed; nothing when it is not one.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);
/// Semantic-version order: a prerelease comes before its release.
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

struct ReleaseManifest {
  std::string version;               // as offered (without a leading "v")
  std::optional<std::string> notes;  // absent when the manifest has none
  std::optional<std::string> pub_date;  // only when a JSON string
  std::string url;                   // package of this platform
  std::string signature;             // its minisign signature (text or base64)
};

/// Parses a manifest and picks the entry `platform` ("linux-x86_64") of its `platforms`.
/// Throws std::runtime_error with the updater's English text.
[[nodiscard]] ReleaseManifest parse_manifest(std::string_view body, std::string_view platform);

}  // namespace skarvel::app_update
