#!/usr/bin/env bash
# Map pack installation from the loopback distribution against curl -o, 200 MB pack (generated,
# never committed): world archive 100 MB and two world relief archives of 50 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
ninja -C "$BUILD_DIR" bench_install sample_distribution
pack="$BUILD_DIR/bench-pack"
if [ ! -f "$pack/world.pmtiles" ]; then
  mkdir -p "$pack/countries/FR"
  node tools/make_bench_archive.mjs "$pack/world.pmtiles" 100
  node tools/make_bench_archive.mjs "$pack/terrain_world_v1_terrarium.pmtiles" 50
  node tools/make_bench_archive.mjs "$pack/terrain_world_v1_hypsometric.pmtiles" 50
  cp "$BUILD_DIR"/sample-distribution/countries/FR/*/*.* "$pack/countries/FR/"
fi
unshare -n sh -c "ip link set lo up && $BUILD_DIR/bench/mapdist/bench_install $pack ${ROUNDS:-3}"
