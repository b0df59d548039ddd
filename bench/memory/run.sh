#!/usr/bin/env bash
# Memory of the real program on the empty map: resident (RSS) and proportional (PSS) sizes of
# the program, its WebKit network process and its web process, once the disclaimer has been
# accepted and the map has settled, then again after scripted panning and zooming (xdotool
# drags and wheel notches over the map); then the same with the base map installed (test data of
# tests/app/basemap_data.mjs). Before each program side, the floor (bench/floor: the bare engine
# with the program's webview settings, drawing the same map) is measured the same way, and the
# program/floor PSS ratios are printed. Runs under its own Xvfb with openbox, loopback only. On 2
# cores, run the whole script under `taskset -c 0,1` (both sides inherit it).
#   bench/memory/run.sh [BUILD_DIR] [MOVE_SECONDS]     (MOVE_SECONDS defaults to 120)
# Set KEEP_BENCH_DIR=1 to keep the temporary folder (log, screenshots), MEMORY_DETAIL=1 to add,
# per process, where the resident memory lies (heap, other anonymous, the program's file,
# shared libraries, other files) and its largest mappings.
set -uo pipefail
# As root a plain network namespace; otherwise one inside a user namespace.
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
move_seconds="${2:-120}"
settle_seconds="${SETTLE_SECONDS:-20}"
. "$here/../floor/floor.sh"

if [ -z "${SKARVEL_BENCH_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session xdotool openbox wmctrl import convert; do
    command -v "$tool" >/dev/null || { echo "memory: missing tool $tool (scripts/setup)"; exit 1; }
  done
  # Loopback only: the program under test must not reach any other address.
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare $(netns_flags) sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare $(netns_flags) sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build" "$move_seconds"
  fi
  export SKARVEL_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$move_seconds" 2>/dev/null
fi

T="$(mktemp -d /tmp/skarvel-bench-memory-XXXXXX)"
mkdir -p "$T/data" "$T/cache" "$T/config" && mkdir -m 700 "$T/run"
export XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_CONFIG_HOME="$T/config" XDG_RUNTIME_DIR="$T/run"

openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
for ((i = 0; i < 100; i++)); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done

pid=""
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  floor_unserve
  kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null
  [ -n "${KEEP_BENCH_DIR:-}" ] && echo "memory: folder kept: $T" || rm -rf "$T"
}
trap cleanup EXIT
stop_side() { [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; pid=""; }

# Spread of the grey levels at the centre of the window (thousandths): the disclaimer's text
# is well above 40, the empty map well below 15, the drawn base map well below the text.
centre_sd() {
  import -window "$wid" "$T/probe.png" 2>/dev/null || { echo 0; return; }
  convert "$T/probe.png" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
    -format '%[fx:round(standard_deviation*1000)]' info: 2>/dev/null || echo 0
}

find_window() {  # find_window NAME
  wid=""
  for ((i = 0; i < 400; i++)); do
    wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "memory: no window $1"; cat "$T/err"; exit 1; }
}

# start_program DATA_TEMPLATE: the program on fresh folders (the template's data copied in when
# given), the disclaimer accepted, then the settling time.
start_program() {
  rm -rf "$T/data" "$T/cache" "$T/config" "$T/run"
  mkdir -p "$T/data/fr.skarvel.vfr" "$T/cache" "$T/config" && mkdir -m 700 "$T/run"
  [ -n "$1" ] && cp -r "$1" "$T/data/fr.skarvel.vfr/data"
  "$build/skarvel" > "$T/out" 2> "$T/err" &
  pid=$!
  find_window Skarvel
  local sd=0 shown=0
  for ((i = 0; i < 120; i++)); do sd=$(centre_sd); [ "$sd" -gt 40 ] && { shown=$sd; break; }; sleep 0.5; done
  sleep 0.5  # the accept button holds the focus once the disclaimer is painted
  accepted=""
  for ((i = 0; i < 60; i++)); do
    if [ $((i % 10)) -eq 0 ]; then
      xdotool windowfocus --sync "$wid" 2>/dev/null || true
      xdotool key --window "$wid" Return
    fi
    sleep 0.5
    # The map under it (empty or drawn) has far less spread than the disclaimer's text.
    sd=$(centre_sd); [ "$sd" -lt 15 ] || [ "$sd" -lt $((shown / 2)) ] && { accepted=1; break; }
  done
  [ -n "$accepted" ] || { echo "memory: the disclaimer was not accepted"; exit 1; }
  sleep "$settle_seconds"
}

# start_floor DATA_TEMPLATE: the floor (with the test host serving the template's data when
# given, an empty map otherwise), its first frame awaited, then the settling time.
start_floor() {
  local status="$T/floor-none.json" line="carte vide affichée"
  : > "$status"
  if [ -n "$1" ]; then
    rm -rf "$T/floor"; mkdir -p "$T/floor/data/fr.skarvel.vfr"
    cp -r "$1" "$T/floor/data/fr.skarvel.vfr/data"
    status="$T/floor-status.json"; line="fond affiché"
    floor_serve "$T/floor" "$status" || exit 1
  fi
  # A cache folder of its own, empty as the program's: the GL driver keeps its compiled shaders
  # under XDG_CACHE_HOME.
  rm -rf "$T/floor-cache"; mkdir -p "$T/floor-cache"
  XDG_CACHE_HOME="$T/floor-cache" "$floor_bin" --root "$floor_front" --page "$floor_page" --status "$status" > "$T/out" 2> "$T/err" &
  pid=$!
  find_window 'Skarvel floor'
  for ((i = 0; i < 600; i++)); do grep -qF "[floor] $line" "$T/out" "$T/err" && break; sleep 0.1; done
  grep -qF "[floor] $line" "$T/out" "$T/err" || echo "memory: the floor drew no first frame"
  sleep "$settle_seconds"
}

# Descendants of the program (the WebKit helpers may sit below a sandbox launcher).
descendants() {
  local p=$1 c
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do echo "$c"; descendants "$c"; done
}
kb_of() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/$3" 2>/dev/null; }
mb() { [ -n "$1" ] && echo $(( ($1 + 512) / 1024 )) || echo "-"; }

# Resident memory of one process by kind of mapping (MB), then its 6 largest mappings.
detail() {
  local f="/proc/$1/smaps"
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; for (i = 7; i <= NF; i++) name = name " " $i; next }
    $1 == "Rss:" {
      if (name == "[heap]") kind = "heap"
      else if (name == "" || name ~ /^\[anon/) kind = "anon"
      else if (name ~ /\/skarvel$/) kind = "program"
      else if (name ~ /\.so(\.[0-9.]+)?$/) kind = "libs"
      else kind = "other"
      rss[kind] += $2
    }
    END { printf "      heap %d, other anonymous %d, program file %d, libraries %d, other files %d\n",
            rss["heap"] / 1024, rss["anon"] / 1024, rss["program"] / 1024, rss["libs"] / 1024, rss["other"] / 1024 }
  ' "$f" 2>/dev/null
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; for (i = 7; i <= NF; i++) name = name " " $i; if (name == "") name = "[anonymous]"; next }
    $1 == "Rss:" { by[name] += $2 }
    END { for (k in by) printf "%d %s\n", by[k], k }
  ' "$f" 2>/dev/null | sort -rn | head -n 6 | awk '{ kb = $1; $1 = ""; printf "      %7.1f%s\n", kb / 1024, $0 }'
}

report() {  # report LABEL
  local label=$1 p name rss pss total_rss=0 total_pss=0
  printf '\n%s\n' "$label"
  printf '  %-22s %8s %8s\n' process "RSS MB" "PSS MB"
  for p in "$pid" $(descendants "$pid"); do
    name=$(cat /proc/"$p"/comm 2>/dev/null) || continue
    case "$name" in skarvel|skarvel-floor|WebKitNetworkP*|WebKitWebProces*|WebKitGPUProces*) ;; *) continue ;; esac
    rss=$(kb_of "$p" VmRSS status)
    pss=$(kb_of "$p" Pss smaps_rollup)
    total_rss=$((total_rss + ${rss:-0})); total_pss=$((total_pss + ${pss:-0}))
    printf '  %-22s %8s %8s\n' "$name" "$(mb "$rss")" "$(mb "$pss")"
    [ -n "${MEMORY_DETAIL:-}" ] && detail "$p"
  done
  printf '  %-22s %8s %8s\n' total "$(mb "$total_rss")" "$(mb "$total_pss")"
  last_pss=$total_pss
}

pct() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
floor_ensure || exit 1
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"

start_floor ""
report "floor, empty map (${settle_seconds} s settled)"
floor_empty=$last_pss
stop_side
start_program ""
import -window root "$T/after-start.png" 2>/dev/null
report "after start (disclaimer accepted, ${settle_seconds} s settled)"
program_empty=$last_pss

# Panning (drags from the centre in eight directions) and zooming (wheel notches in and out).
eval "$(xdotool getwindowgeometry --shell "$wid")"
cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2 + 40))
dirs=("300 0" "-300 0" "0 200" "0 -200" "220 160" "-220 -160" "220 -160" "-220 160")
end=$((SECONDS + move_seconds)); n=0
while [ "$SECONDS" -lt "$end" ]; do
  read -r dx dy <<< "${dirs[$((n % 8))]}"
  xdotool mousemove "$cx" "$cy" mousedown 1 mousemove $((cx + dx / 3)) $((cy + dy / 3)) \
    mousemove $((cx + 2 * dx / 3)) $((cy + 2 * dy / 3)) mousemove $((cx + dx)) $((cy + dy)) mouseup 1
  sleep 0.3
  if [ $((n % 4)) -lt 2 ]; then xdotool mousemove "$cx" "$cy" click --repeat 3 --delay 120 4
  else xdotool mousemove "$cx" "$cy" click --repeat 3 --delay 120 5; fi
  sleep 0.5
  n=$((n + 1))
done
sleep 5
import -window root "$T/after-moves.png" 2>/dev/null
report "after ${move_seconds} s of panning and zooming ($n drags, $((n * 3)) wheel notches)"
kill -0 "$pid" 2>/dev/null || echo "memory: the program ended during the run"
stop_side

# The same with the base map installed.
tpl="$T/basemap"
SKARVEL_TESTHOST="$build/skarvel-testhost" node "$here/../../tests/app/basemap_data.mjs" "$tpl" >/dev/null 2>&1 ||
  { echo "memory: base-map data not made"; exit 1; }
start_floor "$tpl"
report "floor, base map drawn (${settle_seconds} s settled)"
floor_base=$last_pss
stop_side
floor_unserve
start_program "$tpl"
report "program, base map installed (disclaimer accepted, ${settle_seconds} s settled)"
program_base=$last_pss
stop_side

printf '\nPSS ratio program / floor: empty map %s (%s / %s MB), base map %s (%s / %s MB)\n' \
  "$(pct "$program_empty" "$floor_empty")" "$(mb "$program_empty")" "$(mb "$floor_empty")" \
  "$(pct "$program_base" "$floor_base")" "$(mb "$program_base")" "$(mb "$floor_base")"
