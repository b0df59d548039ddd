#!/usr/bin/env bash
# A longer run of one of the CTest fuzz targets (xgps, oaci_manifest, aero_manifest,
# update_manifest, weather_manifest, grib, route_gpx, route_fpl, route_pln, route_kml, route_igc,
# route_nav), its corpus kept in build/fuzz/corpus/NAME between
# runs. A crash or hang leaves its input in build/fuzz/artifacts/NAME/: once mended, copy it to
# tests/fuzz/regressions/NAME/ so that every CTest run tries it again.
#   tests/fuzz/run_fuzz.sh NAME [seconds] [BUILD_DIR]      (default 300 s; FUZZ_JOBS workers)
set -euo pipefail
cd "$(dirname "$0")/../.."
name=${1:?usage: tests/fuzz/run_fuzz.sh NAME [seconds] [BUILD_DIR]}
seconds=${2:-300}
build=${3:-build}
ninja -C "$build" "${name}_fuzz" >/dev/null
max_len=4096
dict=""
case "$name" in
  xgps) max_len=1024 ;;
  grib) max_len=65536 ;;
  route_igc | route_nav) max_len=16384 dict=tests/fuzz/route_json.dict ;;
  route_*) max_len=16384 dict=tests/fuzz/route_xml.dict ;;
esac
FUZZ_CORPUS="$build/fuzz/corpus/$name" exec tests/fuzz/ctest_fuzz.sh "$build/fuzz/${name}_fuzz" "$seconds" "$max_len" $dict
