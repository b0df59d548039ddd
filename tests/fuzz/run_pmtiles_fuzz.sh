#!/usr/bin/env bash
# Builds the PMTiles reader fuzz target (clang, -fsanitize=fuzzer,address,undefined) and runs it
# for a bounded time over a corpus seeded with the generated fixture archives.
#   tests/fuzz/run_pmtiles_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-120}"
out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

fixtures=build/gen/fixtures/pmtiles
if [ ! -f "$fixtures/fixtures.json" ]; then
  node tools/make_pmtiles_fixtures.mjs "$fixtures"
fi
cp -n "$fixtures"/*.pmtiles "$out/corpus/" 2>/dev/null || true

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/fuzz/pmtiles_fuzz.cpp src/oaci_data/pmtiles.cpp src/oaci_data/gzip.cpp src/core/fs.cpp \
  -lboost_json -lz -o "$out/pmtiles_fuzz"

jobs="${FUZZ_JOBS:-1}"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
set +e
# Run from the output folder: libFuzzer writes its worker logs (fuzz-N.log) in the current one.
(cd "$out" && ./pmtiles_fuzz corpus -max_total_time="$seconds" -max_len=400000 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix=artifacts/ -print_final_stats=1 "${parallel[@]}" 2>&1) \
  | tee "$out/last-run.log" | grep -E "^(#[0-9]+ +(INITED|DONE)|Done|stat::|==[0-9]+==ERROR|SUMMARY)"
status=${PIPESTATUS[0]}
set -e
crashes=$(find "$out/artifacts" -type f | wc -l)
echo "crash files: $crashes (in $out/artifacts)"
exit "$status"
