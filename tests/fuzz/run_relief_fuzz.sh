#!/usr/bin/env bash
# Builds the relief readers' fuzz target (clang, -fsanitize=fuzzer,address,undefined) and runs
# it for a bounded time over a corpus seeded with generated MDEM1 and DEM1 fixtures.
#   tests/fuzz/run_relief_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-120}"
out=build/fuzz-relief
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -Itools/relief tests/fuzz/make_relief_seeds.cpp tools/relief/relief_writer.cpp -lz \
  -o "$out/make_relief_seeds"
"$out/make_relief_seeds" "$out/corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/fuzz/relief_fuzz.cpp src/terrain/relief_format.cpp -lz -o "$out/relief_fuzz"

jobs="${FUZZ_JOBS:-1}"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
set +e
# Run from the output folder: libFuzzer writes its worker logs (fuzz-N.log) in the current one.
(cd "$out" && ./relief_fuzz corpus -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix=artifacts/ -print_final_stats=1 "${parallel[@]}" 2>&1) \
  | tee "$out/last-run.log" | grep -E "^(#[0-9]+ +(INITED|DONE)|Done|stat::|==[0-9]+==ERROR|SUMMARY)"
status=${PIPESTATUS[0]}
set -e
crashes=$(find "$out/artifacts" -type f | wc -l)
echo "crash files: $crashes (in $out/artifacts)"
exit "$status"
