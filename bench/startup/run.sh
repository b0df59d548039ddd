#!/usr/bin/env bash
# Start-up times of the real program: process start to the local server listening, to the
# main window being shown by the page, and to the first complete frame of the installed
# aeronautical base map (the page's "[OACI] fond affiché" line, page console on stdout through
# SKARVEL_CONSOLE_STDOUT=1; test base-map data of tests/app/basemap_data.mjs copied into the data
# folder before each run). Each run first times the floor (bench/floor: the bare engine drawing
# the same base map) to its window and its first complete frame, then the program; medians,
# extremes and the program/floor ratios. Runs under its own Xvfb. On 2 cores, run the whole
# script under `taskset -c 0,1` (both sides, and the X server, inherit it).
# Both sides start with the same cache condition, as the GL driver keeps the shaders it compiled
# in its disk cache under XDG_CACHE_HOME (the first frame costs about a second more without it):
# by default a later start (each side has its own cache folder, filled by one start before the
# timed runs, kept over the runs); STARTUP_CACHE=cold times first starts (an empty cache folder for
# each side at each run).
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -uo pipefail
# As root a plain network namespace; otherwise one inside a user namespace.
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-10}"
. "$here/../floor/floor.sh"

if [ -z "${SKARVEL_BENCH_INNER:-}" ]; then
  # Loopback only: the program under test must not reach any other address.
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare $(netns_flags) sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare $(netns_flags) sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build" "$runs"
  fi
  export SKARVEL_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs" 2>/dev/null
fi

# Times without a process per poll (the program under test keeps the cores): the clock, the pause
# and the reading of the logs are shell builtins; the window is seen through the X server's
# MapNotify events (xev), its name checked once per event.
stamp() { local t=${EPOCHREALTIME/[.,]/}; NOW=$((t / 1000)); }
exec 9<> <(:)
pause() { read -r -t "$1" -u 9 _ || true; }
window_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
have_xev=0; command -v xev >/dev/null 2>&1 && have_xev=1
listen=(); window=(); basemap=(); fwindow=(); fbasemap=()
# Base-map data made once (the test host renders the relief on 14300 for a moment).
tpl="$(mktemp -d /tmp/skarvel-bench-data-XXXXXX)"
SKARVEL_TESTHOST="$build/skarvel-testhost" node "$here/../../tests/app/basemap_data.mjs" "$tpl/data" >/dev/null 2>&1 ||
  echo "base-map data not made: base-map times will be n/a" >&2
floor_ok=1; floor_ensure || floor_ok=0
cache_mode="${STARTUP_CACHE:-warm}"
floor_cache="$tpl/floor-cache"; program_cache="$tpl/program-cache"

# time_launch NAME LINE LISTEN_LINE CMD...: CMD started in the background with its output in
# $T/log; sets tl (LISTEN_LINE seen, when given), tw (a window named NAME mapped) and tb (LINE
# seen), in ms from the start, then stops CMD.
time_launch() {
  local name=$1 want=$2 listen_line=$3; shift 3
  : > "$T/log"; : > "$T/xev"
  exec 3<"$T/log" 4<"$T/xev"
  local xpid="" part="" xpart="" line seen i
  if [ "$have_xev" = 1 ]; then xev -root -event substructure > "$T/xev" 2>/dev/null & xpid=$!; pause 0.2; fi
  stamp; t0=$NOW
  "$@" > "$T/log" 2>&1 &
  pid=$!
  tl=""; tw=""; tb=""
  for ((i = 0; i < 6000; i++)); do
    while IFS= read -r -u 3 line; do
      line="$part$line"; part=""; stamp
      case "$line" in
        *"$want"*) [ -z "$tb" ] && tb=$((NOW - t0)) ;;
      esac
      [ -n "$listen_line" ] && [ -z "$tl" ] && [[ "$line" == *"$listen_line"* ]] && tl=$((NOW - t0))
    done
    part+="$line"
    if [ -z "$tw" ]; then
      if [ "$have_xev" = 1 ]; then
        while IFS= read -r -u 4 line; do
          line="$xpart$line"; xpart=""; stamp; seen=$NOW
          [[ "$line" == MapNotify* ]] && [ -z "$tw" ] && window_named "$name" && tw=$((seen - t0))
        done
        xpart+="$line"
      elif (( i % 4 == 0 )) && window_named "$name"; then
        stamp; tw=$((NOW - t0))
      fi
    fi
    { [ -n "$tl" ] || [ -z "$listen_line" ]; } && [ -n "$tw" ] && { [ -n "$tb" ] || [ ! -d "$tpl/data" ]; } && break
    pause 0.005
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
  exec 3<&- 4<&-
}

# Run 0 only fills the caches of a warm measure; it is not counted.
first_run=1; [ "$cache_mode" = cold ] && first_run=0
for ((r = 1 - first_run; r <= runs; r++)); do
  T="$(mktemp -d /tmp/skarvel-bench-XXXXXX)"
  if [ "$cache_mode" = cold ] || [ "$r" = 0 ]; then rm -rf "$floor_cache" "$program_cache"; fi
  mkdir -p "$floor_cache" "$program_cache"
  # The floor first: the test host serves the same data on 14300, started before the clock.
  if [ "$floor_ok" = 1 ]; then
    mkdir -p "$T/floor/data/fr.skarvel.vfr"
    [ -d "$tpl/data" ] && cp -r "$tpl/data" "$T/floor/data/fr.skarvel.vfr/data"
    if floor_serve "$T/floor" "$T/status.json"; then
      time_launch 'Skarvel floor' '[floor] fond affiché' '' env XDG_CACHE_HOME="$floor_cache" \
        "$floor_bin" --root "$floor_front" --page "$floor_page" --status "$T/status.json"
      [ "$r" -gt 0 ] && { fwindow+=("${tw:-NA}"); fbasemap+=("${tb:-NA}"); }
    fi
    floor_unserve
    pause 0.3
  fi
  mkdir -p "$T/data/fr.skarvel.vfr" "$T/config" && mkdir -m 700 "$T/run"
  [ -d "$tpl/data" ] && cp -r "$tpl/data" "$T/data/fr.skarvel.vfr/data"
  time_launch Skarvel '[OACI] fond affiché' 'écoute sur' env XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$program_cache" \
    XDG_CONFIG_HOME="$T/config" XDG_RUNTIME_DIR="$T/run" SKARVEL_CONSOLE_STDOUT=1 "$build/skarvel"
  rm -rf "$T"
  [ "$r" -gt 0 ] && { listen+=("${tl:-NA}"); window+=("${tw:-NA}"); basemap+=("${tb:-NA}"); }
  pause 0.3
done

stats() {
  printf '%s\n' "$@" | grep -v NA | sort -n | awk '{a[NR]=$1} END {if (NR==0) {print "n/a"; exit}; printf "median %d ms (min %d, max %d, %d runs)\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
}
median() { printf '%s\n' "$@" | grep -v NA | sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }
ratio() {  # ratio PROGRAM_MS FLOOR_MS
  [ -n "$1" ] && [ -n "$2" ] && [ "$2" -gt 0 ] && awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}' || echo n/a
}
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), caches: $cache_mode start"
echo "server listening:       $(stats "${listen[@]}")"
echo "window shown:           $(stats "${window[@]}")"
echo "base map drawn:         $(stats "${basemap[@]}")"
echo "floor window shown:     $(stats "${fwindow[@]}")"
echo "floor base map drawn:   $(stats "${fbasemap[@]}")"
echo "ratio window shown:     $(ratio "$(median "${window[@]}")" "$(median "${fwindow[@]}")") (program / floor, medians)"
echo "ratio base map drawn:   $(ratio "$(median "${basemap[@]}")" "$(median "${fbasemap[@]}")") (program / floor, medians)"
rm -rf "$tpl"
