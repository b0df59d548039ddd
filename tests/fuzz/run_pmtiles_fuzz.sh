#!/usr/bin/env bash
# Builds the PMTiles reader fuzz target (clang, -fsanitize=fuzzer,address,undefined) and runs it
# for a bounded time over a corpus seeded with the generated fixture archives.
#   tests/fuzz/run_pmtiles_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/fuzz/lib.sh
seconds="${1:-120}"
out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

fixtures=build/gen/fixtures/pmtiles
if [ ! -f "$fixtures/fixtures.json" ]; then
  node tools/make_pmtiles_fixtures.mjs "$fixtures"
fi
cp -n "$fixtures"/*.pmtiles "$out/corpus/" 2>/dev/null || true

fuzz_build "$out/pmtiles_fuzz" tests/fuzz/pmtiles_fuzz.cpp src/oaci_data/pmtiles.cpp src/oaci_data/gzip.cpp src/core/fs.cpp -lboost_json -lz

fuzz_run "$out" pmtiles_fuzz "$seconds" 400000
