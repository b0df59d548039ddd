# Fuzz targets of the route-format readers (GPX, .fpl, .pln, KML, the track document the IGC
# writer reads, the plain navigation file behind the exports): built with clang's libFuzzer,
# AddressSanitizer and UBSan, the readers' own sources instrumented. `ctest -R
# route_formats.fuzz` runs each a few seconds over its seeds and the crash inputs kept as
# tests; tests/fuzz/run_route_fuzz.sh runs them longer.
include(CheckCXXSourceCompiles)
set(_fuzz_flags -fsanitize=fuzzer,address,undefined)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address,undefined")
check_cxx_source_compiles([[
  #include <cstddef>
  #include <cstdint>
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] SKARVEL_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
option(SKARVEL_ROUTE_FUZZ "Build the route-format fuzz targets (clang with libFuzzer)" ${SKARVEL_HAVE_LIBFUZZER})

if(SKARVEL_ROUTE_FUZZ)
  if(NOT SKARVEL_HAVE_LIBFUZZER)
    message(FATAL_ERROR "SKARVEL_ROUTE_FUZZ needs clang with libFuzzer")
  endif()
  pkg_check_modules(ROUTE_FUZZ_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
  set(_rf ${CMAKE_SOURCE_DIR}/src/route_formats)
  add_library(skarvel_route_formats_fuzzed STATIC ${_rf}/xml_input.cpp ${_rf}/places.cpp ${_rf}/text_util.cpp
              ${_rf}/nav_document.cpp ${_rf}/route_write.cpp ${_rf}/route_read.cpp ${_rf}/track.cpp)
  target_compile_options(skarvel_route_formats_fuzzed PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_libraries(skarvel_route_formats_fuzzed PUBLIC skarvel_core PkgConfig::ROUTE_FUZZ_PUGIXML PRIVATE OpenSSL::Crypto)
  set(_route_fuzzers)
  foreach(reader gpx fpl pln kml igc nav)
    add_executable(route_${reader}_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/route_${reader}_fuzz.cpp)
    target_compile_options(route_${reader}_fuzz PRIVATE ${_fuzz_flags} -fno-sanitize-recover=undefined)
    target_link_options(route_${reader}_fuzz PRIVATE ${_fuzz_flags})
    target_link_libraries(route_${reader}_fuzz PRIVATE skarvel_route_formats_fuzzed)
    set_target_properties(route_${reader}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/route)
    list(APPEND _route_fuzzers route_${reader}_fuzz)
  endforeach()
  add_custom_target(route_fuzzers DEPENDS ${_route_fuzzers})
  add_test(NAME route_formats.fuzz
           COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run_route_fuzz.sh --bin ${CMAKE_BINARY_DIR}/fuzz/route 4)
  set_tests_properties(route_formats.fuzz PROPERTIES TIMEOUT 240)
endif()
