#!/usr/bin/env bash
# A country pack of real density drawn by the real program, against the sample's France. The
# bench country is built by skarvel-distribution from bench/distribution's generated input (2 M
# nodes over 0-8 E, 43-49 N, a 4 x 4 degree DEM; the same input as run.sh) over a copy of the
# sample distribution; the sample's France is the OSM fixture. Each side is installed once
# through the data panel from a loopback HTTPS distribution (skarvel-fake-distribution); then, at
# each run, the program (skarvel-probe, which drives the page) starts afresh on a copy of that
# installed data folder with empty caches, shows the offline chart and jumps to zoom 10 over the
# densest tiles of its country archive (the 3 x 3 block of zoom-10 tiles holding the most bytes
# within the 1-degree cells of its DEM1 relief, bench/distribution/densest.mjs). Measured in the
# page: the first frame after the jump (first render, and the complete frame: the map idle, every
# tile drawn), then a 600 px pan east over 3 s (intervals between animation frames: median, 95th
# percentile, longest) and its settle to idle. After each bench run, the floor (bench/floor: the
# bare page, same library, protocol and style, on the same installed data, with the program's
# aeronautical layers, sources and images as the program drew them) makes the same jump
# and pan, timed by the same code (bench/floor/page/measure.js). Medians over the runs, with the
# bench / floor ratios and the load after each run. Own Xvfb with openbox,
# loopback only (the program's server on 14300 inside a network namespace of its own).
#   bench/distribution/draw.sh [BUILD_DIR] [RUNS]     (RUNS defaults to 5)
# KEEP_BENCH_DIR=1 keeps the temporary folder (logs, screenshots of each side at zoom 10).
set -uo pipefail
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
runs="${2:-5}"
in="$build/bench-distribution"
dist="$in/draw-dist"

if [ -z "${SKARVEL_BENCH_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session xdotool openbox wmctrl import python3 node osmium gdal_translate; do
    command -v "$tool" >/dev/null || { echo "draw: missing tool $tool (scripts/setup)"; exit 1; }
  done
  ninja -C "$build" skarvel-probe skarvel-distribution skarvel-fake-distribution sample_distribution skarvel-floor skarvel-testhost >/dev/null || exit 1
  # The bench country over a copy of the sample distribution (world, fonts), built once.
  if [ ! -f "$in/input.osm.pbf" ]; then
    python3 "$here/make_input.py" "$in" || exit 1
    osmium cat --overwrite "$in/input.opl" -o "$in/input.osm.pbf" || exit 1
    gdal_translate -q -a_srs EPSG:4326 -of GTiff "$in/dem.raw" "$in/dem.tif" || exit 1
    rm -f "$in/input.opl" "$in/dem.raw"
  fi
  [ -f "$in/fixture/land.shp" ] || "$repo/tests/fixtures/distribution/make_inputs.sh" "$in/fixture" >/dev/null || exit 1
  if [ ! -s "$dist/oaci/v1/oaci-manifest.json" ] || [ "$dist/oaci/v1/oaci-manifest.json" -ot "$in/input.osm.pbf" ]; then
    rm -rf "$dist" && mkdir -p "$dist/oaci"
    cp -r "$build/sample-distribution-tree/oaci/v1" "$dist/oaci/v1"
    echo "draw: building the bench country (skarvel-distribution country)"
    "$build/skarvel-distribution" country --code FR --osm "$in/input.osm.pbf" --dem "$in/dem.tif" \
      --land-polygons "$in/fixture/land.shp" --threads "${THREADS:-2}" --version bench --out "$dist" \
      > "$in/draw-build.log" 2>&1 || { tail -3 "$in/draw-build.log"; exit 1; }
  fi
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare "$(netns_flags)" sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare "$(netns_flags)" sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build" "$runs"
  fi
  export SKARVEL_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs" 2>/dev/null
fi

NAME=bench_draw
# shellcheck source=bench/floor/floor.sh
. "$here/../floor/floor.sh"
# shellcheck source=tests/app/session.sh
. "$repo/tests/app/session.sh"
BIN="$build/skarvel"
# shellcheck source=tests/app/probe.sh
. "$repo/tests/app/probe.sh"
T="$work"
# Quiet checks: only failures are printed.
check() { local label=$1; shift; "$@" || { echo "draw: failed: $label"; failed=$((failed + 1)); }; }
openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
for ((i = 0; i < 100; i++)); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
dist_pid=""
bench_cleanup() {
  cleanup
  [ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null
  kill "$wm_pid" 2>/dev/null
  [ -n "${KEEP_BENCH_DIR:-}" ] && echo "draw: folder kept: $T" || rm -rf "$T"
}
trap bench_cleanup EXIT

# start_program DATA_TEMPLATE ENDPOINTS LOG: skarvel-probe on fresh folders (the template copied
# in as its data folder when given), the disclaimer accepted and the map shown.
start_program() {
  rm -rf "$T/xdg" && mkdir -p "$T/xdg/data" "$T/xdg/cache" "$T/xdg/config" && mkdir -m 700 "$T/xdg/run"
  [ -n "$1" ] && { rmdir "$T/xdg/data"; cp -r "$1" "$T/xdg/data"; }
  rm -f "$PROBE_SOCKET"
  SKARVEL_PROBE_SOCKET="$PROBE_SOCKET" SKARVEL_PROBE_ENDPOINTS="$2" "$PROBE_BIN" > "$3" 2>&1 &
  pid=$!
  probe_accept "$3"
}

# install SIDE FOLDER: FR of the distribution FOLDER (an oaci/v1 folder) installed through the
# data panel; the installed data folder kept as $T/tpl-SIDE.
install() {
  local side=$1 folder=$2 url i
  : > "$T/dist.out"
  "$build/tests/fakes/skarvel-fake-distribution" "$folder" --tls "$T/ca.pem" > "$T/dist.out" 2>&1 &
  dist_pid=$!
  for ((i = 0; i < 200; i++)); do grep -q '^distribution on ' "$T/dist.out" && break; sleep 0.1; done
  url=$(sed -n 's/^distribution on \([^ ]*\) .*/\1/p' "$T/dist.out")
  printf '{"distribution": "%s", "caFile": "%s"}\n' "$url" "$T/ca.pem" > "$T/endpoints-$side.json"
  start_program "" "$T/endpoints-$side.json" "$T/install-$side.log"
  probe_eval "document.getElementById('dataBtn').click(); return true" > /dev/null
  check "$side: FR offered" probe_quiet_wait 60 \
    "return !!document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox:not(:disabled)')"
  probe_eval "const b = document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox'); if (!b.checked) b.click();
    document.getElementById('dataDownloadBtn').click(); return true" > /dev/null
  check "$side: FR installed" probe_quiet_wait 900 \
    "const s = await window.__SKARVEL__.invoke('get_oaci_data_status', {}); return s.countries.find((c) => c.country === 'FR')?.installed === true"
  probe_stop
  kill "$dist_pid" 2>/dev/null; wait "$dist_pid" 2>/dev/null; dist_pid=""
  rm -rf "$T/tpl-$side" && cp -r "$T/xdg/data" "$T/tpl-$side"
}

# measure LON LAT: the in-page figures of one run, as one JSON object (bench/floor/page/measure.js,
# the floor's own code).
measure() {
  { cat "$floor_page/measure.js"; cat <<JS
const M = await import('./src/js/map/MapManager.js');
const { state } = await import('./src/js/state.js');
await M.setMapSource('oaci', { openDataPanel: false });
return await measureDraw(state.map.getMaplibreMap(), $1, $2, 'd_fr');
JS
  } | probe_eval -
}

# measure_floor SIDE LON LAT: the floor page on the installed data of SIDE, the same jump and pan.
measure_floor() {
  rm -rf "$T/floor" && mkdir -p "$T/floor" && cp -r "$T/tpl-$1" "$T/floor/data"
  floor_scenario "$T/floor" "draw=$2,$3&source=d_fr" "$T/floor-$1.log" "$T/extra.json" || return 1
  sed -n 's/.*\[floor\] draw \({.*}\).*/\1/p' "$T/floor-$1.log" | head -n1
}

install sample "$build/sample-distribution"
install bench "$dist/oaci/v1"
[ "$failed" -eq 0 ] || exit 1
sample_fr=$(dirname "$(ls "$build"/sample-distribution/countries/FR/*/fr.pmtiles)")
read -r s_lon s_lat s_bytes s_tiles <<< "$(node "$here/densest.mjs" "$sample_fr/fr.pmtiles" "$sample_fr/terrain")"
read -r b_lon b_lat b_bytes b_tiles <<< "$(node "$here/densest.mjs" "$dist/oaci/v1/countries/FR/bench/fr.pmtiles" \
  "$dist/oaci/v1/countries/FR/bench/terrain")"
printf '{"distribution": "https://127.0.0.1:9"}\n' > "$T/endpoints-none.json"

for ((r = 1; r <= runs; r++)); do
  for side in sample bench; do
    if [ "$side" = sample ]; then lon=$s_lon lat=$s_lat; else lon=$b_lon lat=$b_lat; fi
    start_program "$T/tpl-$side" "$T/endpoints-none.json" "$T/run-$side-$r.log"
    out=$(measure "$lon" "$lat")
    echo "$out" >> "$T/$side.jsonl"
    [ "$r" = 1 ] && probe_shot "$T/$side-zoom10.png"
    # The aeronautical layers the program drew (GeoJSON sources over the base map), given as
    # they are to the floor.
    [ "$r" = 1 ] && [ "$side" = bench ] && { cat "$floor_page/measure.js"; cat <<'JS'
const { state } = await import('./src/js/state.js');
return dumpExtra(state.map.getMaplibreMap(), (l, source) => source?.type === 'geojson');
JS
    } | probe_eval - > "$T/extra.json"
    probe_stop
    [ "$side" = bench ] && { measure_floor bench "$lon" "$lat" >> "$T/floor.jsonl" || echo "draw: floor failed"; }
    echo "$(cut -d' ' -f1-3 /proc/loadavg)" >> "$T/load.txt"
  done
done

python3 - "$T" "$runs" "$s_lon $s_lat $s_bytes $s_tiles" "$b_lon $b_lat $b_bytes $b_tiles" <<'PY'
import json, os, statistics, sys
T, runs = sys.argv[1], int(sys.argv[2])
where = {'sample': sys.argv[3].split(), 'bench': sys.argv[4].split()}
loads = [l.split()[0] for l in open(os.path.join(T, 'load.txt'))] if os.path.exists(os.path.join(T, 'load.txt')) else []
print(f"cores: {os.cpu_count()}, load: {' '.join(open('/proc/loadavg').read().split()[:3])} (1-minute load after each run: {' '.join(loads)}), {runs} runs per side")
rows = {}
for side in ('sample', 'bench', 'floor'):
    path = os.path.join(T, side + '.jsonl')
    runs_ = [json.loads(l) for l in open(path) if l.strip().startswith('{')] if os.path.exists(path) else []
    rows[side] = runs_
    if side == 'floor': continue
    lon, lat, size, tiles = where[side]
    canvas = runs_[0]['canvas'] if runs_ else '?'
    print(f"{side}: zoom 10 at {lon}, {lat} (3x3 block of {int(size)//1024} KiB, {tiles} zoom-10 tiles in the archive), canvas {canvas}")
def med(side, key):
    v = [r[key] for r in rows[side] if r.get(key) is not None]
    return (statistics.median(v), min(v), max(v), len(v)) if v else None
for key, label in (('firstRender', 'first render after the jump'), ('complete', 'complete first frame'),
                   ('median', 'pan: median frame interval'), ('p95', 'pan: 95th percentile frame'),
                   ('longest', 'pan: longest frame'), ('frames', 'pan: frames in 3 s'), ('settle', 'pan: settle to idle'),
                   ('features', 'country features drawn')):
    cells = []
    for side in ('sample', 'bench', 'floor'):
        m = med(side, key)
        cells.append('n/a' if m is None else f"{m[0]:.0f} (min {m[1]:.0f}, max {m[2]:.0f}, {m[3]} runs)")
    a, b, f = med('sample', key), med('bench', key), med('floor', key)
    ratio = f"{b[0] / a[0]:.2f}" if a and b and a[0] else 'n/a'
    fratio = f"{b[0] / f[0]:.2f}" if f and b and f[0] else 'n/a'
    unit = '' if key in ('frames', 'features') else ' ms'
    print(f"{label + unit:34s} sample {cells[0]:32s} bench {cells[1]:32s} floor {cells[2]:32s} bench/sample {ratio} bench/floor {fratio}")
PY
