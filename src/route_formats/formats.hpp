// Route and track files in the formats other planners, avionics and simulators read: GPX 1.1,
// Garmin flight plan (.fpl), flight-simulator plan (.pln), KML 2.2 and IGC.
#pragma once
#include "route_formats/places.hpp"
#include "route_formats/route_model.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::route_formats {

enum class RouteFormat { Gpx, Fpl, Pln, Kml };
enum class TrackFormat { Gpx, Kml, Igc };

[[nodiscard]] std::optional<RouteFormat> route_format_named(std::string_view name) noexcept;
[[nodiscard]] std::optional<TrackFormat> track_format_named(std::string_view name) noexcept;
/// The usual file extension ("gpx", "fpl", "pln", "kml", "igc").
[[nodiscard]] std::string_view extension_of(RouteFormat f) noexcept;
[[nodiscard]] std::string_view extension_of(TrackFormat f) noexcept;
/// The format a file's content shows (GPX, .fpl, .pln or KML root element), or nothing.
[[nodiscard]] std::optional<RouteFormat> sniff_route_format(std::string_view text) noexcept;

/// The whole file text. Throws FormatError for a route that cannot be written.
[[nodiscard]] std::string write_route(RouteFormat format, const Route& route);
/// The route of a file, identifiers not yet matched (see match_imported). Throws FormatError.
[[nodiscard]] Route read_route(RouteFormat format, std::string_view text);

/// At most this many turning points of a track beside its named points (see turning_points).
constexpr std::size_t kMaxTurningPoints = 500;
/// The turning points of a track's vertices (Douglas-Peucker, 0.3 NM, the named vertices
/// kept): at most kMaxTurningPoints more than the named ones and the two ends.
[[nodiscard]] std::vector<RoutePoint> turning_points(const std::vector<RoutePoint>& pts);

/// The track of a stored flight-track document (or the recorder's raw track). Throws
/// FormatError when it has no point or a coordinate out of range.
[[nodiscard]] Track track_of_document(const boost::json::object& doc);
[[nodiscard]] std::string write_track(TrackFormat format, const Track& track);

/// A file name from a route or track name: ASCII letters, digits, '_' and '-' kept, the rest
/// as '_', then the extension.
[[nodiscard]] std::string file_name_for(std::string_view name, std::string_view extension);

}  // namespace skarvel::route_formats
