#!/usr/bin/env bash
# skarvel-weather-build on one run over France and its neighbours at 0.25° (9 pressure levels,
# 17 valid times: 48 h every 3 h, one GRIB2 file per step as the centres publish them), against
# the floor of ecCodes decoding the same messages; build time, peak RSS, archive sizes.
#   bench/weather_build/run.sh [BOUNDS] [HOURS]   (defaults: -12,34,22,62 and 0..48 every 3 h)
# GRID=global makes the input global (as ECMWF publishes its open data) instead of one degree
# wider than the bounds (as NOAA's filter cuts it).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
bounds=${1:--12,34,22,62}
hours=${2:-$(seq -s, 0 3 48)}
ninja -C "$BUILD_DIR" skarvel-weather-build skarvel-grib-fixture weather_read_floor >/dev/null
work="$BUILD_DIR/bench-weather"
rm -rf "$work" && mkdir -p "$work"
IFS=, read -r w s e n <<<"$bounds"
# The model's grid one degree wider than the published bounds, or the globe.
grid="$((w - 1)),$((s - 1)),$((e + 1)),$((n + 1))"
[ "${GRID:-}" = global ] && grid="-180,-90,179.75,90"
"$BUILD_DIR/skarvel-grib-fixture" "$work/run.grib2" --per-step --step 0.25 --hours "$hours" --bounds "$grid" >/dev/null
mapfile -t gribs < <(ls "$work"/run_*.grib2 | sort -V)
echo "input: ${#gribs[@]} GRIB2 files, $(du -cb "${gribs[@]}" | tail -1 | cut -f1) bytes"
sync
"$BUILD_DIR/bench/weather_build/weather_read_floor" "${gribs[@]}"
args=()
for g in "${gribs[@]}"; do args+=(--grib "$g"); done
/usr/bin/time -f "build: %e s, peak RSS %M KB, CPU %P" "$BUILD_DIR/skarvel-weather-build" "${args[@]}" \
  --out "$work/out" --bounds "$bounds" ${JOBS:+--jobs "$JOBS"} 2>&1 >/dev/null | grep -E "^build:|rien"
base="$work/out/weather/v1"
pub=$(find "$base/runs" -mindepth 2 -maxdepth 2 -type d | head -1)
echo "archives:"
for fam in profile cloud precipitation wind temperature isobars; do
  printf "  %-14s %6s files %12s bytes\n" "$fam" "$(find "$pub/$fam" -type f | wc -l)" "$(du -sb "$pub/$fam" | cut -f1)"
done
printf "  %-14s %6s files %12s bytes\n" total "$(find "$pub" -type f | wc -l)" "$(du -sb "$pub" | cut -f1)"
