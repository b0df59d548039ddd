# Shared by the fuzz scripts (sourced): build a target with the sanitizers, run it for a bounded
# time over its corpus, report the crash files.
#   fuzz_build OUTPUT SOURCES... [FLAGS...]    clang++ with -fsanitize=fuzzer,address,undefined
#   fuzz_run OUT TARGET SECONDS MAX_LEN          runs OUT/TARGET over OUT/corpus (FUZZ_JOBS workers)

fuzz_build() {
  local output="$1"
  shift
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "$@" -o "$output"
}

fuzz_run() {
  local out="$1" target="$2" seconds="$3" max_len="$4"
  local jobs="${FUZZ_JOBS:-1}" status crashes
  local parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  set +e
  # Run from the output folder: libFuzzer writes its worker logs (fuzz-N.log) in the current one.
  (cd "$out" && "./$target" corpus -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -timeout=10 -artifact_prefix=artifacts/ -print_final_stats=1 "${parallel[@]}" 2>&1) \
    | tee "$out/last-run.log" | grep -E "^(#[0-9]+ +(INITED|DONE)|Done|stat::|==[0-9]+==ERROR|SUMMARY)"
  status=${PIPESTATUS[0]}
  set -e
  crashes=$(find "$out/artifacts" -type f | wc -l)
  echo "crash files: $crashes (in $out/artifacts)"
  return "$status"
}
