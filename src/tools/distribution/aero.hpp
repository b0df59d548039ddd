// The `aero` command: a country's aeronautical layer files (GeoJSON) published under the
// distribution with the aero manifest the program reads (oaci/v1/aero-manifest.json).
#pragma once
#include "tools/distribution/tool.hpp"

#include <utility>

namespace skarvel::distribution {

struct AeroArgs {
  std::string country;                                    // ISO 3166-1 alpha-2
  std::vector<std::pair<std::string, stdfs::path>> layers;  // catalogue key, GeoJSON file
  stdfs::path out;
  std::string cycle;    // AIRAC cycle id (default: the cycle in force)
  std::string version;  // folder of this publication (default: UTC date and time)
};
/// Checks every file as the map reads it, stages them, moves them under
/// DIR/oaci/v1/aero/<cc>/<cycle>/<version>/ and rewrites the aero manifest last; the other
/// countries' entries are kept, and so are the country's other layers of the same cycle.
/// Throws Failure; the published folder is then as it was.
int aero_command(const AeroArgs& args);

/// The aero manifest of DIR and each of its files (present, size, SHA-256, readable as its
/// layer). Answers the number of files checked, nothing when DIR has no aero manifest. Throws
/// Failure naming the first bad entry.
std::optional<std::size_t> verify_aero(const stdfs::path& out);

}  // namespace skarvel::distribution
