#!/usr/bin/env bash
# Runs the route-format fuzz targets (tests/fuzz/route_*_fuzz.cpp): first every kept crash
# input (tests/fuzz/route_crashes/<reader>/) as a test, then each target for a bounded time over
# a corpus seeded with tests/fuzz/route_seeds/<reader>/.
#   tests/fuzz/run_route_fuzz.sh [seconds]               builds them in build/ (default 60 s each)
#   tests/fuzz/run_route_fuzz.sh --bin DIR seconds       targets already built in DIR (ctest)
# READERS="gpx kml" limits the run; FUZZ_JOBS workers per target (default 1). A crash input is
# left in DIR/artifacts/<reader>/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=""
if [ "${1:-}" = "--bin" ]; then
  bin="$2"
  shift 2
fi
seconds="${1:-60}"
if [ -z "$bin" ]; then
  ninja -C build route_fuzzers
  bin=build/fuzz/route
fi
status=0
for reader in ${READERS:-gpx fpl pln kml igc nav}; do
  target="$bin/route_${reader}_fuzz"
  corpus="$bin/corpus/$reader"
  artifacts="$bin/artifacts/$reader"
  mkdir -p "$corpus" "$artifacts"
  crashes=(tests/fuzz/route_crashes/"$reader"/*)
  if [ -e "${crashes[0]}" ]; then
    if ! "$target" -runs=1 "${crashes[@]}" >"$bin/$reader-regressions.log" 2>&1; then
      echo "$reader: a kept crash input fails again (see $bin/$reader-regressions.log)"
      status=1
      continue
    fi
  fi
  dict=tests/fuzz/route_xml.dict
  case "$reader" in igc | nav) dict=tests/fuzz/route_json.dict ;; esac
  parallel=()
  [ "${FUZZ_JOBS:-1}" -gt 1 ] && parallel=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS")
  set +e
  "$target" "$corpus" tests/fuzz/route_seeds/"$reader" -max_total_time="$seconds" -max_len=16384 -timeout=10 -dict="$dict" \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 "${parallel[@]}" \
    >"$bin/$reader-run.log" 2>&1
  rc=$?
  set -e
  runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$bin/$reader-run.log" | tail -1 | grep -Eo '[0-9]+$' || echo '?')
  if [ "$rc" -ne 0 ]; then
    echo "$reader: FAILED after $runs runs; input in $artifacts/ ($bin/$reader-run.log):"
    grep -E "ERROR|fuzz:|SUMMARY" "$bin/$reader-run.log" | head -5
    status=1
  else
    echo "$reader: $runs runs in ${seconds} s, no fault"
  fi
done
exit "$status"
