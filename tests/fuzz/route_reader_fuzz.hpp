// Shared body of the route-format reader fuzz targets (route_*_fuzz.cpp): one file's bytes
// through the whole import path (read, match to known places, the navigation JSON), then the
// route written back in every format and read again. Anything but a FormatError, a crash, a
// leak or undefined behaviour aborts; a route that was accepted must write and read back.
#pragma once
#include "core/json.hpp"
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace skarvel::route_fuzz {

namespace rf = skarvel::route_formats;

// A few places, homonyms included (an NDB and a VOR of one code), so that matching runs.
inline const rf::PlaceIndex& places() {
  static const rf::PlaceIndex index = [] {
    rf::PlaceIndex p;
    p.add({"LFPN", "Toussus-le-Noble", rf::PointKind::Airport, "LF", 48.7519, 2.10619, 538.0});
    p.add({"LFOB", "Beauvais-Tillé", rf::PointKind::Airport, "LF", 49.4544, 2.11278, 359.0});
    p.add({"TOU", "TOULOUSE NDB", rf::PointKind::Ndb, "LF", 43.4806, 1.4597, std::nullopt});
    p.add({"TOU", "TOULOUSE VOR", rf::PointKind::Vor, "LF", 43.6806, 1.3097, std::nullopt});
    return p;
  }();
  return index;
}

[[noreturn]] inline void fault(const char* what, const char* detail) {
  std::fprintf(stderr, "route fuzz: %s: %s\n", what, detail);
  std::abort();
}

inline void read_back(rf::RouteFormat f, const std::string& text) {
  try {
    (void)rf::read_route(f, text);
  } catch (const rf::FormatError& e) {
    // A file the writers made is always read again.
    fault("written file refused on reading", e.what());
  }
}

inline int run_reader(rf::RouteFormat format, const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rf::Route route;
  try {
    route = rf::read_route(format, text);
    rf::match_imported(route, places());
    const std::string nav = rf::navigation_file_text(route);
    const boost::json::value v = json::parse(nav);
    if (!v.is_array() || v.as_array().size() != 1) fault("navigation text", nav.c_str());
  } catch (const rf::FormatError&) {
    return 0;  // refused with its sentence
  } catch (const std::exception& e) {
    fault("exception other than FormatError", e.what());
  }
  for (const auto out : {rf::RouteFormat::Gpx, rf::RouteFormat::Fpl, rf::RouteFormat::Pln, rf::RouteFormat::Kml}) {
    std::string written;
    try {
      written = rf::write_route(out, route);
    } catch (const std::exception& e) {
      fault("accepted route not written", e.what());
    }
    read_back(out, written);
  }
  return 0;
}

}  // namespace skarvel::route_fuzz
