#!/usr/bin/env bash
# The country build at scale: a generated OSM input of about 2 million nodes over a
# country-sized box and a 4 x 4 degree DEM (bench/distribution/make_input.py), built by
# skarvel-distribution, then the same input through tilemaker alone (the engine's floor, same
# profile and configuration). Prints build time, peak RSS, tiles per second and archive size.
#   bench/distribution/run.sh            (THREADS=n for tilemaker, default 2)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
THREADS=${THREADS:-2}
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
rm -rf "$out" "$in/alone"
mkdir -p "$in/alone"
rss() { awk '/Maximum resident set size/ {printf "%.0f", $6 / 1024}' "$1"; }
secs() { awk '/Elapsed \(wall clock\)/ {n = split($8, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.1f", s}' "$1"; }

/usr/bin/time -v "$BUILD_DIR/skarvel-distribution" country --code FR --osm "$in/input.osm.pbf" --dem "$in/dem.tif" \
  --land-polygons "$in/fixture/land.shp" --threads "$THREADS" --version bench --out "$out" 2>"$in/build.log" >/dev/null
# The engine alone: the configuration and profile the tool wrote, on the same input.
cfg="$in/alone/tilemaker.json"
python3 - "$cfg" <<'PY'
import json, sys
layers = {l: {"minzoom": 6, "maxzoom": 11, "simplify_below": 11, "simplify_level": 0.0001, "simplify_ratio": 2.0}
          for l in ["water", "landuse", "landcover", "roads", "boundaries"]}
layers.update({l: {"minzoom": 6, "maxzoom": 11} for l in ["places", "pois"]})
json.dump({"layers": layers, "settings": {"minzoom": 6, "maxzoom": 11, "basezoom": 11, "include_ids": False,
           "name": "alone", "version": "3", "description": "", "compress": "gzip"}}, open(sys.argv[1], "w"))
PY
/usr/bin/time -v tilemaker --input "$in/input.osm.pbf" --output "$in/alone/tiles.mbtiles" --config "$cfg" \
  --process src/tools/distribution/skarvel.lua --threads "$THREADS" 2>"$in/alone.log" >/dev/null
tiles=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from tiles").fetchone()[0])' "$in/alone/tiles.mbtiles")
pm="$out/oaci/v1/countries/FR/bench/fr.pmtiles"
nodes=$(osmium fileinfo -e -g data.count.nodes "$in/input.osm.pbf")
echo "input: $nodes nodes, DEM 4x4 deg at 3 arc-seconds"
echo "skarvel-distribution country: $(secs "$in/build.log") s, peak RSS $(rss "$in/build.log") MiB (largest process)"
echo "tilemaker alone:             $(secs "$in/alone.log") s, peak RSS $(rss "$in/alone.log") MiB, $tiles tiles"
echo "vector archive: $(stat -c %s "$pm") bytes; relief: $(du -sb "$out/oaci/v1/countries/FR/bench" | cut -f1) bytes in all"
grep -E "^(relief|archive|  [0-9])" "$in/build.log" | tail -6
