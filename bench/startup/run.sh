#!/usr/bin/env bash
# Start-up times of the real program: process start to the local server listening, and to the
# main window being shown by the page. Runs under its own Xvfb; N runs, median and extremes.
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -uo pipefail
# As root a plain network namespace; otherwise one inside a user namespace.
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-10}"

if [ -z "${SKARVEL_BENCH_INNER:-}" ]; then
  # Loopback only: the program under test must not reach any other address.
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare $(netns_flags) sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare $(netns_flags) sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build" "$runs"
  fi
  export SKARVEL_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs" 2>/dev/null
fi

now_ms() { date +%s%3N; }
listen=(); window=()
for ((r = 0; r < runs; r++)); do
  T="$(mktemp -d /tmp/skarvel-bench-XXXXXX)"
  mkdir -p "$T/data" "$T/cache" "$T/config" && mkdir -m 700 "$T/run"
  t0=$(now_ms)
  XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_CONFIG_HOME="$T/config" XDG_RUNTIME_DIR="$T/run" \
    "$build/skarvel" > "$T/out" 2> "$T/err" &
  pid=$!
  tl=""; tw=""
  for ((i = 0; i < 3000; i++)); do
    [ -z "$tl" ] && grep -q "écoute sur" "$T/err" 2>/dev/null && tl=$(( $(now_ms) - t0 ))
    [ -z "$tw" ] && xdotool search --onlyvisible --name '^Skarvel$' >/dev/null 2>&1 && tw=$(( $(now_ms) - t0 ))
    [ -n "$tl" ] && [ -n "$tw" ] && break
    sleep 0.005
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$T"
  listen+=("${tl:-NA}"); window+=("${tw:-NA}")
  sleep 0.3
done

stats() {
  printf '%s\n' "$@" | grep -v NA | sort -n | awk '{a[NR]=$1} END {if (NR==0) {print "n/a"; exit}; printf "median %d ms (min %d, max %d, %d runs)\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
}
echo "server listening: $(stats "${listen[@]}")"
echo "window shown:     $(stats "${window[@]}")"
