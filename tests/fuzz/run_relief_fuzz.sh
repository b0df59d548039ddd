#!/usr/bin/env bash
# Builds the relief readers' fuzz target (clang, -fsanitize=fuzzer,address,undefined) and runs
# it for a bounded time over a corpus seeded with generated MDEM1 and DEM1 fixtures.
#   tests/fuzz/run_relief_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/fuzz/lib.sh
seconds="${1:-120}"
out=build/fuzz-relief
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -Itools/relief tests/fuzz/make_relief_seeds.cpp tools/relief/relief_writer.cpp -lz \
  -o "$out/make_relief_seeds"
"$out/make_relief_seeds" "$out/corpus"

fuzz_build "$out/relief_fuzz" tests/fuzz/relief_fuzz.cpp src/terrain/relief_format.cpp -lz

fuzz_run "$out" relief_fuzz "$seconds" 65536
