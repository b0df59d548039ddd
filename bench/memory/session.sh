#!/usr/bin/env bash
# A pilot's working session in the real program (build/skarvel-probe: the program with the test
# driver's socket), base map installed, repeated until MINUTES have passed: panning and zooming
# over the data (xdotool), a route set then edited (a point inserted), the profile opened and
# closed, a kneeboard produced and saved, the weather view on and off, flight mode with the
# simulator feed (XGPS datagrams on 127.0.0.1:49002), a short pause (SESSION_IDLE seconds,
# default 15). Total PSS of the program and its WebKit
# processes is sampled after each round; the end prints the value 2 minutes in, the last one,
# their ratio and the growth over the last 10 minutes (over the second half when shorter).
#   bench/memory/session.sh [BUILD_DIR] [MINUTES]        (MINUTES defaults to 20)
# Set KEEP_BENCH_DIR=1 to keep the folder (samples, log, screenshots). Loopback only.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
minutes="${2:-20}"
root="$here/../.."

if [ -z "${SKARVEL_BENCH_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session xdotool openbox wmctrl import python3; do
    command -v "$tool" >/dev/null || { echo "session: missing tool $tool (scripts/setup)"; exit 1; }
  done
  export SKARVEL_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash ${SESSION_TRACE:+-x} "$0" "$build" "$minutes" 2>${SESSION_TRACE:-/dev/null}
fi

[ -x "$build/skarvel-probe" ] || { echo "session: build/skarvel-probe missing (ninja -C build skarvel-probe)"; exit 1; }
NAME=memory_session
BIN="$build/skarvel"
cd "$root" || exit 1
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
for ((i = 0; i < 100; i++)); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
trap 'cleanup; kill $wm_pid 2>/dev/null; [ -n "${KEEP_BENCH_DIR:-}" ] && echo "session: folder kept: $work" || rm -rf "$work"' EXIT

SKARVEL_TESTHOST="$build/skarvel-testhost" node tests/app/basemap_data.mjs "$XDG_DATA_HOME/fr.skarvel.vfr/data" >/dev/null 2>&1 ||
  { echo "session: base-map data not made"; exit 1; }
probe_start > "$work/start.txt"
grep -q '^not ok' "$work/start.txt" && { cat "$work/start.txt"; exit 1; }

descendants() {
  local p=$1 c
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do echo "$c"; descendants "$c"; done
}
total_pss() {  # kB
  local p sum=0 v
  for p in "$pid" $(descendants "$pid"); do
    v=$(awk '$1 == "Pss:" {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
pss_parts() {  # MB per process: name=PSS
  local p v
  for p in "$pid" $(descendants "$pid"); do
    v=$(awk '$1 == "Pss:" {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    printf '%s=%d ' "$(tr -d '\0' < /proc/"$p"/comm 2>/dev/null)" "$(( ${v:-0} / 1024 ))"
  done
}
js() { probe_eval "$1" > /dev/null 2>> "$work/js-errors.txt" || echo "round $round: $(echo "$1" | head -c 80)" >> "$work/js-errors.txt"; }

eval "$(xdotool getwindowgeometry --shell "$wid")"
cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2 + 40))
pan_zoom() {  # 8 drags and 8 x 3 wheel notches, in and out
  local dirs=("300 0" "-300 0" "0 200" "0 -200" "220 160" "-220 -160" "220 -160" "-220 160") n dx dy
  for ((n = 0; n < 8; n++)); do
    read -r dx dy <<< "${dirs[$n]}"
    xdotool mousemove "$cx" "$cy" mousedown 1 mousemove $((cx + dx / 2)) $((cy + dy / 2)) \
      mousemove $((cx + dx)) $((cy + dy)) mouseup 1
    sleep 0.3
    xdotool mousemove "$cx" "$cy" click --repeat 3 --delay 120 $((n % 2 ? 5 : 4))
    sleep 0.5
  done
}

# Route over the data (Marseille, Aix, Salon), a point inserted, redrawn by the page's own code.
ROUTE='[{"lat":43.4367,"lng":5.2150,"name":"LFML"},{"lat":43.5050,"lng":5.3675,"name":"LFMA"},{"lat":43.6064,"lng":5.1092,"name":"LFMY"}]'
route_edit() {
  js "const { state } = await import('./src/js/state.js');
    state.routePoints = $ROUTE; window.redrawRoute?.(); return true"
  sleep 1
  js "const { state } = await import('./src/js/state.js');
    state.routePoints.splice(1, 0, { lat: 43.47, lng: 5.30, name: 'INS' }); window.redrawRoute?.(); return true"
  sleep 1
}

close_alert() {  # true when an alert box was shown and has been closed
  local w
  for w in $(xdotool search --onlyvisible --name '^Skarvel$' 2>/dev/null); do
    [ "$w" = "$wid" ] && continue
    import -window "$w" "$work/alert-$round.png" 2>/dev/null
    xdotool windowactivate --sync "$w" key Return 2>/dev/null || xdotool key --window "$w" Return
    return 0
  done
  return 1
}

profile_open_close() {
  js "await window.toggleVerticalProfile(); return true"
  probe_quiet_wait 20 "return document.getElementById('verticalProfilePanel')?.classList.contains('open') || document.getElementById('verticalProfilePanel')?.offsetHeight > 0"
  sleep 2
  js "await window.toggleVerticalProfile(); return true"
  sleep 1
}

kneeboard() {  # one PDF produced and saved through the save dialog
  local pdf="$work/kneeboard-$round.pdf"
  probe_save "$pdf"
  js "await window.openKneeboardDialog(); return true"
  probe_quiet_wait 60 "return !!document.querySelector('#kbModal #kbGenerateBtn')"
  # Offline, the VAC pages wait on the unreachable SIA service: VAC and route-map pages left out,
  # the datacard, frequencies, weather and NOTAM pages kept.
  js "for (const tile of document.querySelectorAll('#kbModal .kb-tile')) {
      const title = tile.querySelector('.kb-tile-title')?.textContent ?? '';
      const box = tile.querySelector('input[type=checkbox]');
      if (box?.checked && (/^[A-Z]{4}$/.test(title) || title === 'Carte de route')) box.click();
    }
    return true"
  js "document.getElementById('kbGenerateBtn').click(); return true"
  for ((i = 0; i < 240; i++)); do
    [ -s "$pdf" ] && break
    # A failure shows the program's alert box, which holds the page until it is closed.
    if close_alert; then echo "round $round: kneeboard failed (alert)" >> "$work/js-errors.txt"; break; fi
    sleep 0.5
  done
  [ -s "$pdf" ] || echo "round $round: no kneeboard PDF" >> "$work/js-errors.txt"
  js "document.querySelector('#kbModal .kb-cancel')?.click(); return true"
  probe_quiet_wait 20 "return !document.querySelector('#kbModal')"
  rm -f "$pdf"
}

weather_on_off() {
  js "const { loadOptionalModule } = await import('./src/js/utils/optionalModule.js');
    const w = await loadOptionalModule('ui/WeatherViewManager.js'); await w.setWeatherViewActive(true); return true"
  sleep 3
  js "const { loadOptionalModule } = await import('./src/js/utils/optionalModule.js');
    const w = await loadOptionalModule('ui/WeatherViewManager.js'); await w.selectMapSource('oaci'); return true"
  sleep 2
}

flight_with_feed() {  # 20 s of simulator fixes along the route
  js "const { loadOptionalModule } = await import('./src/js/utils/optionalModule.js');
    const f = await loadOptionalModule('flight/FlightModeManager.js'); f.setFlightModeActive(true, 'simulation'); return true"
  nsenter -t "$pid" -n python3 - <<'PY'
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
lat, lon = 43.4367, 5.2150
for i in range(100):
    s.sendto(f"XGPSBench,{lon + i * 0.0015:.6f},{lat + i * 0.0007:.6f},900.0,65.0,55.0\r\n".encode(), ("127.0.0.1", 49002))
    time.sleep(0.2)
PY
  js "const { loadOptionalModule } = await import('./src/js/utils/optionalModule.js');
    const f = await loadOptionalModule('flight/FlightModeManager.js'); f.setFlightModeActive(false); return true"
  sleep 2
}

# SESSION_STEPS=1: the web process's PSS after each step, to see which one holds memory;
# SESSION_ONLY="step ...": only those steps (route_edit is needed by the profile and kneeboard).
step() {
  [ -n "${SESSION_ONLY:-}" ] && [[ " $SESSION_ONLY " != *" $1 "* ]] && return 0
  "$@"
  [ -n "${SESSION_STEPS:-}" ] && printf '  %-20s %s %s\n' "$1" "$(pss_parts)" \
    "$([ -n "${SESSION_STATS:-}" ] && probe_eval - < "$SESSION_STATS" 2>/dev/null)"
  return 0
}
idle() { sleep "${SESSION_IDLE:-15}"; }  # the pilot reads the map
start=$SECONDS
end=$((start + minutes * 60))
round=0
: > "$work/samples.txt"
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
while [ "$SECONDS" -lt "$end" ]; do
  round=$((round + 1))
  step pan_zoom
  step route_edit
  step profile_open_close
  step kneeboard
  [ $((round % 2)) -eq 0 ] && step kneeboard
  step weather_on_off
  step flight_with_feed
  step idle
  kill -0 "$pid" 2>/dev/null || { echo "session: the program ended in round $round"; exit 1; }
  echo "$((SECONDS - start)) $(total_pss)" >> "$work/samples.txt"
  printf 'round %d at %d s: PSS %d MB (%s)\n' "$round" "$((SECONDS - start))" "$(( $(tail -n1 "$work/samples.txt" | cut -d' ' -f2) / 1024 ))" "$(pss_parts)"
done
probe_shot "$work/end.png"
errors=$(wc -l < "$work/js-errors.txt" 2>/dev/null || echo 0)
[ "$errors" -gt 0 ] && { echo "session: $errors steps failed:"; head -n 5 "$work/js-errors.txt"; }
awk -v total="$((minutes * 60))" '
  { t[NR] = $1; p[NR] = $2 }
  END {
    if (NR == 0) { print "no samples"; exit }
    at2 = 1; for (i = 1; i <= NR; i++) if (t[i] <= 120) at2 = i
    window = total >= 720 ? 600 : total / 2
    from = 1; for (i = 1; i <= NR; i++) if (t[NR] - t[i] >= window) from = i
    printf "PSS 2 min in (round at %d s): %d MB\n", t[at2], p[at2] / 1024
    printf "PSS at the end (%d s): %d MB\n", t[NR], p[NR] / 1024
    printf "ratio end / 2 min: %.2f\n", p[NR] / p[at2]
    printf "growth over the last %d s (from %d s): %+.1f %%\n", t[NR] - t[from], t[from], (p[NR] - p[from]) * 100 / p[from]
  }' "$work/samples.txt"
probe_stop
