// libFuzzer target: a navigation file in plain JSON (what another installation or a hand edit
// gives skarvel-route export and the window's export) through the route of its document, every
// format written and read again (see route_reader_fuzz.hpp). The enciphered form is left out:
// its key derivation (100,000 PBKDF2 rounds) would make every run a tenth of a second.
#include "route_reader_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rf = skarvel::route_formats;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("SKARVEL_ENC_V1:")) return 0;
  rf::Route route;
  try {
    route = rf::route_of_navigation(rf::read_nav_file(text), skarvel::route_fuzz::places());
  } catch (const rf::FormatError&) {
    return 0;
  } catch (const std::exception& e) {
    skarvel::route_fuzz::fault("exception other than FormatError", e.what());
  }
  for (const auto out : {rf::RouteFormat::Gpx, rf::RouteFormat::Fpl, rf::RouteFormat::Pln, rf::RouteFormat::Kml}) {
    std::string written;
    try {
      written = rf::write_route(out, route);
    } catch (const rf::FormatError&) {
      continue;  // a planned altitude outside the formats' limits: refused with its sentence
    } catch (const std::exception& e) {
      skarvel::route_fuzz::fault("route not written", e.what());
    }
    skarvel::route_fuzz::read_back(out, written);
  }
  return 0;
}
