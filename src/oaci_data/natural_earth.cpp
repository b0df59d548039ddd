/*
 * Exposes the GeoJSON text linked into the program as a view whose length is the distance between
 * its two boundary symbols.
 */
#include "oaci_data/natural_earth.hpp"

extern "C" const char skarvel_natural_earth_countries[];
extern "C" const char skarvel_natural_earth_countries_end[];

namespace skarvel::oaci_data {

std::string_view natural_earth_countries_geojson() noexcept {
  return {skarvel_natural_earth_countries,
          static_cast<std::size_t>(skarvel_natural_earth_countries_end - skarvel_natural_earth_countries)};
}

}  // namespace skarvel::oaci_data
