// The program's navigation documents and files as routes: reading a navigation file
// (enciphered "SKARVEL_ENC_V1:" or plain JSON), a document to a route (identifiers matched to
// the known places, planned altitude at each point from the vertical plan), and a route back to
// the plain navigation JSON the program's import accepts.
#pragma once
#include "route_formats/places.hpp"
#include "route_formats/route_model.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace skarvel::route_formats {

/// The first navigation document of a navigation file's text. Throws FormatError.
[[nodiscard]] boost::json::object read_nav_file(std::string_view text);

/// The route of a navigation document. Throws FormatError when it has fewer than two valid
/// points or a coordinate out of range.
[[nodiscard]] Route route_of_navigation(const boost::json::object& doc, const PlaceIndex& places);

/// Identifiers, names and elevations of the known places given to an imported route's points
/// whose identifier the data holds; an imported airfield at either end becomes the departure
/// or arrival airfield.
void match_imported(Route& route, const PlaceIndex& places);

/// The navigation document of a route (no id: the import gives one).
[[nodiscard]] boost::json::object navigation_of_route(const Route& route);

/// The plain navigation file text of a route: a JSON array holding its one document.
[[nodiscard]] std::string navigation_file_text(const Route& route);

/// Checks every point of a route (and its alternate): at least two points, latitudes within
/// ±90, longitudes within ±180. Throws FormatError.
void check_route(const Route& route);

}  // namespace skarvel::route_formats
