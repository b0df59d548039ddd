// libFuzzer target: the FPL reader of the route formats over arbitrary bytes (see
// route_reader_fuzz.hpp). Built and run as the other targets (tests/fuzz/CMakeLists.txt).
#include "route_reader_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return skarvel::route_fuzz::run_reader(skarvel::route_formats::RouteFormat::Fpl, data, size);
}
