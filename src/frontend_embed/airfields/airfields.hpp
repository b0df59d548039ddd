// The built-in France airfield layer (frontend/data/fr_apt.geojson), embedded on its own: the
// front end serves it at its path, and skarvel-route reads it without the rest of the front end.
#pragma once
#include "core/embedded_file.hpp"

#include <string_view>

namespace skarvel::airfields {

/// Its path among the front-end files.
inline constexpr std::string_view kShippedPath = "/data/fr_apt.geojson";

/// The layer as a front-end file (path, GeoJSON type, bytes in the program's read-only data).
[[nodiscard]] EmbeddedFile shipped_file() noexcept;

}  // namespace skarvel::airfields
