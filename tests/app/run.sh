#!/usr/bin/env bash
# The real program and the shell harness under Xvfb (with a window manager), one case at a
# time: fixed port 14300, single-instance lock, temporary XDG folders for every case.
#   tests/app/run.sh [BUILD_DIR]      (needs BUILD_DIR/skarvel and BUILD_DIR/skarvel-shell-harness)
# Prints one line per case and ends with "N passed, N failed"; exits non-zero on a failure.
set -uo pipefail
# As root a plain network namespace; otherwise one inside a user namespace.
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
. "$here/../system_python.sh"
system_python "$build/test-bin"
. "$here/../lanes.sh"

# The suites of this folder that run on the same display as the cases below, in their order
# (each prints "name: N passed, N failed").
suite_list() {
  local suite
  [ -n "${APP_CASES:-}" ] && [ -z "${APP_SUITES:-}" ] && return 0
  for suite in "$here"/frontend_boot.sh "$here"/map_screenshot.sh "$here"/basemap_screenshot.sh \
               "$here"/plan_markers_screenshot.sh "$here"/probe_selftest.sh "$here"/sheets_escape.sh \
               "$here"/pilot_figures.sh "$here"/print_pdf.sh "$here"/offline_first_start.sh \
               "$here"/appearance_screenshot.sh "$here"/idle_connections.sh "$here"/on_demand_modules.sh \
               "$here"/desktop_window.sh "$here"/small_faults.sh \
               $(grep -l '^# app-suite' "$here"/*.sh | sort); do
    [ -x "$suite" ] || continue
    if [ -n "${APP_SUITES:-}" ] && ! grep -qw -- "$(basename "$suite")" <<< "$APP_SUITES"; then continue; fi
    basename "$suite"
  done
}

# Seconds of a suite: measured by the last run of scripts/test (SKARVEL_TEST_TIMES_FILE, lines
# "app NAME SECONDS"), else measured on 8 cores in five lanes (below), else 60 for a suite not yet measured.
declare -A weight=([print_pdf.sh]=118 [flight_terrain.sh]=118 [flight_alerts.sh]=108
  [print_chart.sh]=94 [front_small_items.sh]=83 [offline_first_start.sh]=69 [route_figures.sh]=66
  [distribution_country.sh]=65 [appearance_screenshot.sh]=57 [plan_markers_screenshot.sh]=55
  [pilot_trips.sh]=55 [route_formats.sh]=51 [zone_activity.sh]=47 [idle_connections.sh]=41
  [on_demand_modules.sh]=36 [route_switch.sh]=29 [logbook_pdf.sh]=29 [small_faults.sh]=27
  [desktop_window.sh]=27 [partial_country.sh]=26 [basemap_screenshot.sh]=25 [airfield_names.sh]=25
  [account_backend.sh]=25 [print_cards.sh]=20 [weather_build.sh]=18 [pilot_figures.sh]=17
  [sheets_escape.sh]=16 [map_screenshot.sh]=13 [frontend_boot.sh]=12 [route_homonyms.sh]=11
  [probe_selftest.sh]=11)
if [ -n "${SKARVEL_TEST_TIMES_FILE:-}" ] && [ -f "$SKARVEL_TEST_TIMES_FILE" ]; then
  while read -r kind name secs; do
    [ "$kind" = app ] && [[ "$secs" =~ ^[0-9]+$ ]] && weight[$name]=$secs
  done < "$SKARVEL_TEST_TIMES_FILE"
fi
HARNESS_CASES_WEIGHT=80  # the shell-harness and program cases, in the first group
suite_weights() { suite_list | while read -r name; do echo "${weight[$name]:-60} $name"; done; }
# APP_WEIGHTS=1: only the sum of the seconds of what would run (scripts/test shares its lanes by it).
if [ -n "${APP_WEIGHTS:-}" ]; then
  suite_weights | awk -v h="$([ -n "${APP_SUITES:-}" ] && echo 0 || echo "$HARNESS_CASES_WEIGHT")" '{ s += $1 } END { print s + h }'
  exit 0
fi

# Several groups at once (APP_SHARDS, by default one per four cores): each group is a copy of this
# script in a network namespace of its own (its own port 14300 and simulator port) on a display of
# its own; the shell-harness cases go to the first group. The suites wait in one queue, the longest
# first, and each group takes the next one when it is free, so that the groups end together.
# APP_EXTRA_SHARDS=N adds N groups that start only once a lane is handed over: the file N of
# APP_LANE_TOKENS (scripts/test writes them as its browser lanes end).
queue_pop() {  # the next suite of the queue, removed from it; nothing once it is empty
  (
    flock 9
    head -1 "$APP_QUEUE"
    sed -i 1d "$APP_QUEUE"
  ) 9>> "$APP_QUEUE.lock"
}
if [ -z "${APP_SHARD:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  shards=${APP_SHARDS:-$(( $(nproc) / 4 ))}
  [ "$shards" -ge 1 ] || shards=1
  extra=${APP_EXTRA_SHARDS:-0}
  [ -n "${APP_LANE_TOKENS:-}" ] || extra=0
  if [ $((shards + extra)) -gt 1 ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    # What several suites would build on demand is built once, before the groups start.
    ninja -C "$build" sample_distribution sample_weather > /dev/null 2>&1 || true
    queue_dir=$(mktemp -d)
    export APP_QUEUE="$queue_dir/suites"
    suite_weights | sort -k1,1nr -k2 | cut -d' ' -f2 > "$APP_QUEUE"
    total=$((shards + extra))
    logs=()
    for ((g = 0; g < total; g++)); do
      logs[g]=$(mktemp)
      (
        if [ "$g" -ge "$shards" ]; then
          token="$APP_LANE_TOKENS/$((g - shards + 1))"
          while [ ! -e "$token" ] && [ -s "$APP_QUEUE" ]; do sleep 1; done
          [ -s "$APP_QUEUE" ] || { echo "0 passed, 0 failed"; exit 0; }
        fi
        # the group holds one lane of scripts/test's (its cores) until its last suite ends
        APP_SHARD=$g SKARVEL_TEST_NETNS=1 lane_run unshare -n sh -c 'ip link set lo up && exec "$0" "$1"' "$0" "$build"
      ) > "${logs[g]}" 2>&1 &
    done
    wait
    passed=0; failed=0
    for ((g = 0; g < total; g++)); do
      echo "# groupe $((g + 1))/$total:$(sed -nE 's/^# ([^ ]+\.sh): [0-9]+ s$/ \1/p' "${logs[g]}" | tr -d '\n')"
      grep -vE '^[0-9]+ passed, [0-9]+ failed$' "${logs[g]}"
      line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "${logs[g]}" | tail -1)
      if [ -n "$line" ]; then
        passed=$((passed + $(cut -d' ' -f1 <<< "$line"))); failed=$((failed + $(cut -d' ' -f3 <<< "$line")))
      else
        echo "not ok - groupe $((g + 1)): no summary line"; failed=$((failed + 1))
      fi
      rm -f "${logs[g]}"
    done
    left=$(cat "$APP_QUEUE")
    if [ -n "$left" ]; then echo "not ok - suites left in the queue:" $left; failed=$((failed + 1)); fi
    rm -rf "$queue_dir"
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
  fi
fi

if [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session xdotool xwininfo xprop wmctrl openbox import identify convert curl python3; do
    command -v "$tool" >/dev/null || { echo "[app] outil manquant: $tool (scripts/setup)"; echo "0 passed, 1 failed"; exit 1; }
  done
  # Loopback only: the program under test must not reach any other address.
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare $(netns_flags) sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare $(netns_flags) sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build"
  fi
  export SKARVEL_APP_TESTS_INNER=1
  # The session bus (a11y, dconf) talks on stderr: it gets /dev/null, the cases keep fd 3.
  # Each group starts its search for a free display elsewhere: no two pick the same at once.
  exec xvfb-run -a -n $(( 99 + ${APP_SHARD:-0} * 20 )) -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" 3>&2 2>/dev/null
fi
exec 2>&3 3>&-

APP="$build/skarvel"
# Shaders that the software GL driver (llvmpipe) compiles with LLVM, kept for every suite and
# group of this run and the next ones: without it each suite's first launch of the program, with
# its own cache folder, compiles them all again. The program's own caches stay per case.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-$build/test-mesa-shaders}"
# The same driver rasterizes in one thread of its own beside the drawing thread: its default,
# one thread per core the process may use, costs more in waking and waiting than it draws here.
# Three flight_alerts at once, each on two cores of its own: 261 CPU-s with two threads, 231
# with one; print_pdf 144 and 135 (alone on 8 cores with eight threads, flight_alerts took 312).
export LP_NUM_THREADS="${LP_NUM_THREADS:-1}"
HARNESS="$build/skarvel-shell-harness"
passed=0
failed=0
pids=()
temp_dirs=()

note() { echo "    $*"; }
ok() { passed=$((passed + 1)); echo "ok - $1"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $1"; shift; for l in "$@"; do note "$l"; done; }

# Fresh per-user folders, and a stand-in "system browser" that only records the URL.
new_env() {
  T="$(mktemp -d /tmp/skarvel-app-XXXXXX)"
  temp_dirs+=("$T")
  mkdir -p "$T/data/applications" "$T/cache" "$T/config" && mkdir -m 700 "$T/run"
  export XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_CONFIG_HOME="$T/config" XDG_RUNTIME_DIR="$T/run"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/browser.log"\n' "$T" > "$T/browser.sh"
  chmod +x "$T/browser.sh"
  printf '[Desktop Entry]\nType=Application\nName=Navigateur de test\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
    "$T/browser.sh" > "$T/data/applications/skarvel-test-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/https=skarvel-test-browser.desktop\n' > "$T/config/mimeapps.list"
  export HARNESS_BROWSER_LOG="$T/browser.log"
  cd "$T" || exit 1
}

# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

start() {  # start NAME CMD...: runs in the background, output in $T/NAME.out / .err
  local name=$1; shift
  "$@" > "$T/$name.out" 2> "$T/$name.err" &
  pids+=($!)
  eval "${name}_pid=$!"
}

stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}

exited_with() {  # exited_with PID STATUS SECONDS: the process ends within the time with that status
  local pid=$1 want=$2 limit=$(( $3 * 10 ))
  for ((i = 0; i < limit; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"; local rc=$?
      pids=("${pids[@]/$pid}")
      [ "$rc" -eq "$want" ] && return 0
      note "statut $rc au lieu de $want"; return 1
    fi
    sleep 0.1
  done
  note "toujours en vie après $3 s"; return 1
}

# expect WHAT CMD...: runs one check of the current case; a failed one is remembered.
problems=()
expect() { local what=$1; shift; "$@" || problems+=("$what"); }
verdict() {  # verdict NAME [context lines...]
  local name=$1; shift
  if [ ${#problems[@]} -eq 0 ]; then ok "$name"; else not_ok "$name" "échecs: ${problems[*]}" "$@"; fi
  problems=()
}

window_of() { xdotool search --onlyvisible --classname "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_of "$1")" ]; }
port_free() { ! (exec 3<>/dev/tcp/127.0.0.1/14300) 2>/dev/null; }
has_line() { grep -qF -- "$2" "$1"; }

# A screenshot of the window holds a real picture (many colours), not a blank area.
rendered() {
  import -window "$1" "$T/shot.png" 2>/dev/null || return 1
  local colours; colours=$(identify -format '%k' "$T/shot.png" 2>/dev/null)
  [ "${colours:-0}" -gt 200 ]
}

# The cases themselves (shell harness, then the program).
. "$here/run_cases.sh"

# The window manager; what it says goes to the log when it does not answer (it once ended at
# the start of a group under load, its reason unseen).
wm_log="$(mktemp)"
openbox --sm-disable > "$wm_log" 2>&1 &
wm_pid=$!
if ! wait_for 10 wmctrl -m > /dev/null 2>&1; then
  if kill -0 "$wm_pid" 2>/dev/null; then echo "[app] gestionnaire de fenêtres muet (DISPLAY=$DISPLAY)"
  else wait "$wm_pid"; echo "[app] gestionnaire de fenêtres arrêté (statut $?, DISPLAY=$DISPLAY)"; fi
  sed 's/^/[app] openbox: /' "$wm_log"
fi
rm -f "$wm_log"

# APP_SUITES="a.sh b.sh" runs only these suites of this folder (no shell-harness case);
# APP_CASES="case_app_drag_strips" only these cases of this script (no suite).
for c in case_harness_bridge case_harness_second_instance case_harness_restart case_harness_drag_region \
         case_harness_setup_failure \
         case_app_start case_app_second_instance case_app_second_instance_oversized \
         case_app_second_launch_leaves_the_port case_app_close case_app_port_taken case_app_drag_strips \
         case_app_alert_box; do
  [ -n "${APP_SUITES:-}" ] && break
  [ "${APP_SHARD:-0}" = 0 ] || break
  if [ -n "${APP_CASES:-}" ] && ! grep -qw -- "$c" <<< "$APP_CASES"; then continue; fi
  "$c"
  stop_all
done

# Other suites of this folder that run on the same display (they print "name: N passed, N failed"):
# those the queue hands out to this group, or else all of them.
run_suite() {
  local name=$1 suite="$here/$1" t_suite=$SECONDS log line
  wait_for 10 port_free
  log="$(mktemp)"
  (cd / && SKARVEL_BIN="$APP" "$suite" "$build") 2>&1 | tee "$log"
  line=$(grep -oE '[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -n "$line" ]; then
    passed=$((passed + $(cut -d' ' -f1 <<< "$line"))); failed=$((failed + $(cut -d' ' -f3 <<< "$line")))
  else
    not_ok "$name: no summary line"
  fi
  echo "# $name: $((SECONDS - t_suite)) s"
  rm -f "$log"
}
if [ -n "${APP_QUEUE:-}" ]; then
  while name=$(queue_pop) && [ -n "$name" ]; do run_suite "$name"; done
else
  for name in $(suite_list); do run_suite "$name"; done
fi

kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
cd /
[ -n "${KEEP_APP_TEST_DIRS:-}" ] || rm -rf "${temp_dirs[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
