#!/usr/bin/env bash
# Builds the weather cache index fuzz target (clang, -fsanitize=fuzzer,address,undefined) and
# runs it for a bounded time over a corpus seeded with index files of the documented cases.
#   tests/fuzz/run_weather_index_fuzz.sh [seconds]       (default 120; FUZZ_JOBS workers, default 1)
# Not part of scripts/test: built on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/fuzz/lib.sh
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

fuzz_build "$out/weather_index_fuzz" tests/fuzz/weather_index_fuzz.cpp src/weather/cache_index.cpp src/core/text.cpp

fuzz_run "$out" weather_index_fuzz "$seconds" 4096
