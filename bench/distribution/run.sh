#!/usr/bin/env bash
# The country build at scale: a generated OSM input of about 2 million nodes over a
# country-sized box and a 4 x 4 degree DEM (bench/distribution/make_input.py), built by
# skarvel-distribution, then the same input through tilemaker alone (the engine's floor, same
# profile, configuration and thread count), RUNS times in turn. Prints each run (with the load
# average), then the medians: build time, peak RSS, tiles per second and archive sizes.
#   bench/distribution/run.sh            (THREADS=n for tilemaker on both sides, default 2;
#                                         THREADS=0 leaves tilemaker its default, every core;
#                                         RUNS=n, default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-2}
RUNS=${RUNS:-3}
ninja -C "$BUILD_DIR" skarvel-distribution >/dev/null
in="$BUILD_DIR/bench-distribution"
if [ ! -f "$in/input.osm.pbf" ]; then
  python3 bench/distribution/make_input.py "$in"
  osmium cat --overwrite "$in/input.opl" -o "$in/input.osm.pbf"
  gdal_translate -q -a_srs EPSG:4326 -of GTiff "$in/dem.raw" "$in/dem.tif"
  rm -f "$in/input.opl" "$in/dem.raw"
  tests/fixtures/distribution/make_inputs.sh "$in/fixture" >/dev/null
fi
out="$in/out"
mkdir -p "$in/alone"
threads=()
[ "$THREADS" -gt 0 ] && threads=(--threads "$THREADS")
rss() { awk '/Maximum resident set size/ {printf "%.0f", $6 / 1024}' "$1"; }
secs() { awk '/Elapsed \(wall clock\)/ {n = split($8, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s}' "$1"; }
load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The engine alone: the configuration and profile the tool writes, on the same input.
cfg="$in/alone/tilemaker.json"
python3 - "$cfg" <<'PY'
import json, sys
layers = {l: {"minzoom": 6, "maxzoom": 11, "simplify_below": 11, "simplify_level": 0.0001, "simplify_ratio": 2.0}
          for l in ["water", "landuse", "landcover", "roads", "boundaries"]}
layers.update({l: {"minzoom": 6, "maxzoom": 11} for l in ["places", "pois"]})
json.dump({"layers": layers, "settings": {"minzoom": 6, "maxzoom": 11, "basezoom": 11, "include_ids": False,
           "name": "alone", "version": "3", "description": "", "compress": "gzip"}}, open(sys.argv[1], "w"))
PY
: >"$in/runs.txt"
for run in $(seq "$RUNS"); do
  rm -rf "$out" "$in/alone/tiles.mbtiles"
  l0=$(load)
  /usr/bin/time -v "$BUILD_DIR/skarvel-distribution" country --code FR --osm "$in/input.osm.pbf" --dem "$in/dem.tif" \
    --land-polygons "$in/fixture/land.shp" "${threads[@]}" --version bench --out "$out" 2>"$in/build.log" >/dev/null
  l1=$(load)
  /usr/bin/time -v tilemaker --input "$in/input.osm.pbf" --output "$in/alone/tiles.mbtiles" --config "$cfg" \
    --process src/tools/distribution/skarvel.lua "${threads[@]}" 2>"$in/alone.log" >/dev/null
  b=$(secs "$in/build.log") a=$(secs "$in/alone.log")
  echo "$b $a $(rss "$in/build.log") $(rss "$in/alone.log") $l0 $l1" >>"$in/runs.txt"
  echo "run $run: build $b s, tilemaker alone $a s, ratio $(awk -v b="$b" -v a="$a" 'BEGIN {printf "%.2f", b / a}'), load $l0 / $l1"
done
tiles=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from tiles").fetchone()[0])' "$in/alone/tiles.mbtiles")
pm="$out/oaci/v1/countries/FR/bench/fr.pmtiles"
nodes=$(osmium fileinfo -e -g data.count.nodes "$in/input.osm.pbf")
mb=$(cut -d' ' -f1 "$in/runs.txt" | median) ma=$(cut -d' ' -f2 "$in/runs.txt" | median)
echo "input: $nodes nodes, DEM 4x4 deg at 3 arc-seconds; tilemaker threads: ${THREADS/#0/default}; $RUNS runs, medians:"
echo "skarvel-distribution country: $mb s, peak RSS $(cut -d' ' -f3 "$in/runs.txt" | median) MiB (largest process), $(awk -v t="$tiles" -v s="$mb" 'BEGIN {printf "%.0f", t / s}') tiles/s"
echo "tilemaker alone:             $ma s, peak RSS $(cut -d' ' -f4 "$in/runs.txt" | median) MiB, $tiles tiles, $(awk -v t="$tiles" -v s="$ma" 'BEGIN {printf "%.0f", t / s}') tiles/s"
echo "ratio of the medians: $(awk -v b="$mb" -v a="$ma" 'BEGIN {printf "%.2f", b / a}')"
echo "vector archive: $(stat -c %s "$pm") bytes; relief archives: $(du -cb "$out"/oaci/v1/countries/FR/bench/terrain_*.pmtiles | tail -1 | cut -f1) bytes; everything: $(du -sb "$out/oaci/v1/countries/FR/bench" | cut -f1) bytes"
tr '\r' '\n' <"$in/build.log" | grep -E "^(relief|archive)" | grep -v reste | grep " s$"
