// The country's support files (GeoJSON): agglomerations (urban land-use areas, large and
// medium), summits and railways, drawn by the style from their own sources.
#pragma once
#include "tools/distribution/tool.hpp"

namespace skarvel::distribution {

struct SupportFiles {
  stdfs::path agglomerations_large, agglomerations, peaks, railways;
};

/// Extracts them from the OSM file with osmium (tags-filter, export). Throws Failure.
SupportFiles build_support_files(const stdfs::path& osm, const std::string& lower_code, const stdfs::path& staging,
                                 const stdfs::path& log);

}  // namespace skarvel::distribution
