// libFuzzer target: the GPX reader of the route formats over arbitrary bytes (see
// route_reader_fuzz.hpp). Built by tests/fuzz/route_fuzz.cmake, run by run_route_fuzz.sh.
#include "route_reader_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return skarvel::route_fuzz::run_reader(skarvel::route_formats::RouteFormat::Gpx, data, size);
}
