#!/usr/bin/env bash
# One fuzz target for a few seconds, as CTest runs it: first every kept input of a fault it
# found (tests/fuzz/regressions/<name>: each must pass), then a bounded run over a corpus
# seeded with tests/fuzz/seeds/<name>. A crash or hang fails the test; its input is saved
# under build/fuzz/artifacts/<name>/ to be kept as a regression once mended.
#   tests/fuzz/ctest_fuzz.sh BINARY SECONDS MAX_LEN [DICT]
# FUZZ_CORPUS=DIR keeps the corpus there between runs (tests/fuzz/run_fuzz.sh); FUZZ_JOBS=N
# runs N workers.
set -euo pipefail
bin=$(realpath "$1")
seconds=$2
max_len=$3
dict=()
[ -n "${4:-}" ] && dict=(-dict="$(realpath "$4")")
name=$(basename "$bin" _fuzz)
src=$(cd "$(dirname "$0")" && pwd)
artifacts="$(dirname "$bin")/artifacts/$name"
mkdir -p "$artifacts"
export LSAN_OPTIONS="suppressions=$src/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# ecCodes asks for what a header claims (hundreds of GB) and copes with a refusal, as the
# program does when malloc answers null: the sanitizer answers null too instead of stopping.
[ "$name" = grib ] && export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$(realpath -m "${FUZZ_CORPUS:-$work/corpus}")
mkdir -p "$corpus"
[ -d "$src/seeds/$name" ] && cp -r "$src/seeds/$name/." "$corpus/"
regressions=()
if [ -d "$src/regressions/$name" ]; then
  mapfile -t regressions < <(find "$src/regressions/$name" -type f | sort)
fi
if [ ${#regressions[@]} -gt 0 ]; then
  echo "regressions: ${#regressions[@]} inputs"
  (cd "$work" && "$bin" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}" 2>&1 | tail -3)
  cp "${regressions[@]}" "$corpus/"
fi
cd "$work"
jobs=()
[ "${FUZZ_JOBS:-1}" -gt 1 ] && jobs=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS")
"$bin" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "${dict[@]}" "${jobs[@]}" 2>"$work/log" || {
  status=$?
  tail -40 "$work/log"
  echo "échec du fuzzing de $name : entrée gardée dans $artifacts" >&2
  exit "$status"
}
grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units)" "$work/log" || true
