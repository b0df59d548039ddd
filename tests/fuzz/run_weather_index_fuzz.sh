#!/usr/bin/env bash
# Builds the weather cache index fuzz target (clang, -fsanitize=fuzzer,address,undefined) and
# runs it for a bounded time over a corpus seeded with index files of the documented cases.
#   tests/fuzz/run_weather_index_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-120}"
out=build/fuzz-weather
mkdir -p "$out/corpus" "$out/artifacts"

# Seeds: the index files of the store's test cases (sizes, tags, bitmaps), written field by field.
python3 - "$out/corpus" <<'PY'
import struct, sys, os
def index(total, block, tag, bitmap):
    return b"SKVWC001" + struct.pack("<QQH", total, block, len(tag)) + tag + bitmap
seeds = {
    "two-blocks": index(100000, 65536, b'"abc"', b"\x03"),
    "block-one": index(100000, 65536, b"", b"\x02"),
    "empty-archive": index(0, 65536, b"tag", b""),
    "eight-blocks": index(524288, 65536, b"", b"\xff"),
    "nine-blocks": index(524289, 65536, b'W/"x"', b"\xff\x01"),
    "bad-utf8-tag": index(10, 65536, b"a\xffb", b"\x01"),
    "small-blocks": index(1000, 7, b"", bytes([0x5a]) * 18),
    "large-archive": index(536870912, 65536, b'"r1"', b"\xaa" * 1024),
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
PY

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/fuzz/weather_index_fuzz.cpp src/weather/cache_index.cpp src/core/text.cpp \
  -o "$out/weather_index_fuzz"

jobs="${FUZZ_JOBS:-1}"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
set +e
# Run from the output folder: libFuzzer writes its worker logs (fuzz-N.log) in the current one.
(cd "$out" && ./weather_index_fuzz corpus -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix=artifacts/ -print_final_stats=1 "${parallel[@]}" 2>&1) \
  | tee "$out/last-run.log" | grep -E "^(#[0-9]+ +(INITED|DONE)|Done|stat::|==[0-9]+==ERROR|SUMMARY)"
status=${PIPESTATUS[0]}
set -e
crashes=$(find "$out/artifacts" -type f | wc -l)
echo "crash files: $crashes (in $out/artifacts)"
exit "$status"
