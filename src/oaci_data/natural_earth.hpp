// The Natural Earth 1:50m countries stored in the program (GeoJSON text, built at build time).
#pragma once
#include <string_view>

namespace skarvel::oaci_data {

[[nodiscard]] std::string_view natural_earth_countries_geojson() noexcept;

}  // namespace skarvel::oaci_data
