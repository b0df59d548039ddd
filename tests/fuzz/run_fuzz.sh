#!/usr/bin/env bash
# A longer run of one of the CTest fuzz targets (xgps, oaci_manifest, aero_manifest,
# update_manifest, weather_manifest, grib), its corpus kept in build/fuzz/corpus/NAME between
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
case "$name" in xgps) max_len=1024 ;; grib) max_len=65536 ;; esac
FUZZ_CORPUS="$build/fuzz/corpus/$name" exec tests/fuzz/ctest_fuzz.sh "$build/fuzz/${name}_fuzz" "$seconds" "$max_len"
