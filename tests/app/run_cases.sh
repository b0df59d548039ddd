# The cases of tests/app/run.sh on the shell harness and the real program: each one starts what
# it tests, checks it with expect and ends with verdict (sourced by run.sh, which gives the
# helpers: start, stop_all, wait_for, expect, verdict, window_of...). Not a suite of its own.

# ---- the shell harness ----------------------------------------------------------------------

case_harness_bridge() {
  new_env
  timeout 90 "$HARNESS" bridge > "$T/h.out" 2> "$T/h.err"
  local rc=$?
  if [ $rc -eq 0 ] && has_line "$T/h.out" "harness: all passed" && has_line "$T/h.out" "harness: run returned 0"; then
    ok "harness: bridge, scheme, events, dialog and navigation checks ($(grep -c '^ok - ' "$T/h.out") checks)"
  else
    not_ok "harness: bridge checks (status $rc)" "$(grep -v '^ok - ' "$T/h.out" | head -20)" "$(head -5 "$T/h.err")"
  fi
}

case_harness_second_instance() {
  new_env
  start first "$HARNESS" idle
  wait_for 20 grep -q "harness: page ready" "$T/first.out"
  sleep 0.5  # the page never shows the window itself
  expect "window hidden at creation" bash -c "! xdotool search --onlyvisible --classname fr.skarvel.harness | grep -q ."
  local t0=$SECONDS
  timeout 20 "$HARNESS" idle "skarvel://ouvrir?nav=1" "a|b" "https://example.invalid/x" > "$T/second.out" 2>&1
  expect "second exits 0" [ $? -eq 0 ]
  expect "second handed over" has_line "$T/second.out" "harness: handed over"
  expect "hand-over is quick" [ $((SECONDS - t0)) -lt 6 ]
  expect "window shown" wait_for 5 has_window fr.skarvel.harness
  local args='"'"$HARNESS"'","idle","skarvel://ouvrir?nav=1","a","b","https://example.invalid/x"'
  expect "arguments split at |" has_line "$T/first.out" "harness: second instance cwd=$T args=[$args]"
  expect "deep link to the program" has_line "$T/first.out" 'harness: deep link ["skarvel://ouvrir?nav=1"]'
  expect "deep link to the page" wait_for 5 has_line "$T/first.out" 'ok - page got deep link ["skarvel://ouvrir?nav=1"]'
  verdict "harness: a second launch hands over (args split at |, deep link announced) and shows the hidden window" \
    "$(cat "$T/second.out" "$T/first.out")"
  stop_all
}

case_harness_restart() {
  new_env
  wait_for 10 port_free
  HARNESS_PORT=14301 timeout 60 "$HARNESS" restart > "$T/h.out" 2> "$T/h.err"
  local rc=$?
  if [ $rc -eq 0 ] && [ "$(grep -c 'mode restart pid' "$T/h.out")" -eq 2 ] &&
     grep 'mode restart pid' "$T/h.out" | tail -n 1 | grep -q ' inherited \[\]$' &&
     has_line "$T/h.out" "harness: port bound again yes" && has_line "$T/h.out" "ok - restarted generation 1" &&
     [ "$(grep -c 'écoute sur http://127.0.0.1:14300' "$T/h.err")" -eq 2 ] && ! has_line "$T/h.err" "impossible"; then
    ok "harness: plugin:process|restart re-executes in place, no descriptor survives, 14300 bound again"
  else
    not_ok "harness: restart (status $rc)" "$(cat "$T/h.out")" "$(cat "$T/h.err")"
  fi
}

# Drags with the mouse: from a marked region, from an unmarked one, double press.
case_harness_drag_region() {
  new_env
  start h "$HARNESS" drag
  wait_for 20 grep -q "harness: page ready" "$T/h.out"
  # The page may be ready before the window manager has mapped the window.
  wait_for 20 has_window fr.skarvel.harness
  local w; w=$(window_of fr.skarvel.harness)
  if [ -z "$w" ]; then
    not_ok "harness: drag regions: no window shown" "$(cat "$T/h.out")" "$(cat "$T/h.err")"
    stop_all
    return
  fi
  local X Y WIDTH HEIGHT SCREEN WINDOW
  drag_from() {  # drag_from DX DY: press at that point of the window, move 150 px, release
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool mousemove $((X + $1)) $((Y + $2)) mousedown 1 sleep 0.2 mousemove $((X + $1 + 20)) $((Y + $2 + 20)) \
      sleep 0.2 mousemove $((X + $1 + 150)) $((Y + $2 + 150)) sleep 0.2 mouseup 1
    sleep 0.5
  }
  position() { xdotool getwindowgeometry "$w" | sed -n 's/ *Position: \([0-9]*,[0-9]*\).*/\1/p'; }
  local p0; p0=$(position)
  drag_from 600 120  # the unmarked band
  expect "an unmarked area does not move the window" [ "$(position)" = "$p0" ]
  drag_from 600 40
  expect "a marked area moves the window" [ "$(position)" != "$p0" ]
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + 600)) $((Y + 40)) click --repeat 2 --delay 80 1
  expect "double press maximises" wait_for 3 bash -c "xprop -id $w _NET_WM_STATE | grep -q MAXIMIZED_HORZ"
  sleep 1  # past the double-click time: the next two presses are a new double press
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + 600)) $((Y + 40)) click --repeat 2 --delay 80 1
  expect "double press again restores" wait_for 3 bash -c "! xprop -id $w _NET_WM_STATE | grep -q MAXIMIZED"
  local before; before=$(xdotool search --onlyvisible --classname fr.skarvel.harness | wc -l)
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + 300)) $((Y + 300)) click 3
  sleep 1
  expect "no context menu of the webview" [ "$(xdotool search --onlyvisible --classname fr.skarvel.harness | wc -l)" = "$before" ]
  xdotool key Escape
  verdict "harness: drag regions move the frameless window (start_dragging), double press toggles maximise, no context menu" \
    "start $p0, now $(position)" "$(cat "$T/h.out")"
  stop_all
}

case_harness_setup_failure() {
  new_env
  timeout 30 "$HARNESS" setup-fail > "$T/h.out" 2> "$T/h.err"
  local rc=$?
  if [ $rc -eq 1 ] && has_line "$T/h.err" "impossible de lancer l'application: dossier de données impossible"; then
    ok "harness: a failed setup step ends the process with its message, window never shown"
  else
    not_ok "harness: setup failure (status $rc)" "$(cat "$T/h.out" "$T/h.err")"
  fi
}

# ---- the program ----------------------------------------------------------------------------

app_up() {  # starts the program as "app" and waits for its window
  start app "$APP"
  wait_for 20 has_window fr.skarvel.vfr
}

case_app_start() {
  new_env
  wait_for 10 port_free || { not_ok "program: port 14300 busy before the test"; return; }
  app_up
  local w; w=$(window_of fr.skarvel.vfr)
  expect "window shown by the page" [ -n "$w" ]
  expect "server line" bash -c "cat '$T/app.out' '$T/app.err' | grep -qF '[tile proxy] écoute sur http://127.0.0.1:14300'"
  expect "404 on an unknown path" [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:14300/chemin/inconnu)" = 404 ]
  expect "1400x900" bash -c "xdotool getwindowgeometry $w | grep -q 'Geometry: 1400x900'"
  local props; props=$(xprop -id "$w" WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_ICON 2>/dev/null | head -8)
  expect "minimum 900x600" grep -q "minimum size: 900 by 600" <<< "$props"
  expect "frameless" grep -qF "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0" <<< "$props"
  expect "32x32 icon" grep -qF "Icon (32 x 32)" <<< "$props"
  expect "page rendered" wait_for 20 rendered "$w"
  verdict "program: starts, serves 14300 (404 on an unknown path), shows a rendered frameless 1400x900 window" \
    "$(head -5 "$T/app.out")" "$(head -10 "$T/app.err")"
  stop_all
}

case_app_second_instance() {
  new_env
  wait_for 10 port_free
  app_up || { not_ok "program: first instance has no window" "$(head "$T/app.err")"; stop_all; return; }
  local w; w=$(window_of fr.skarvel.vfr)
  xdotool windowminimize "$w"
  wait_for 5 bash -c "! xdotool search --onlyvisible --classname fr.skarvel.vfr | grep -q ." || note "la fenêtre ne s'est pas réduite"
  timeout 20 "$APP" "skarvel://ouvrir?nav=1" > "$T/second.out" 2> "$T/second.err"
  local rc=$?
  if [ $rc -eq 0 ] && wait_for 5 has_window fr.skarvel.vfr && kill -0 "$app_pid" &&
     wait_for 5 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $w ]"; then
    ok "program: a second launch exits 0 and the minimised first window is restored and focused"
  else
    not_ok "program: second launch (status $rc)" "$(cat "$T/second.out" "$T/second.err" | head)" \
      "active=$(xdotool getactivewindow 2>/dev/null) window=$w"
  fi
  stop_all
}

case_app_second_instance_oversized() {
  new_env
  wait_for 10 port_free
  app_up || { not_ok "program: first instance has no window" "$(head "$T/app.err")"; stop_all; return; }
  # About 200 KB of arguments: more than the running instance reads.
  local args=() i
  for ((i = 0; i < 200; i++)); do args+=("$(printf 'a%.0s' {1..1000})"); done
  local t0=$SECONDS
  timeout 20 "$APP" "skarvel://ouvrir" "${args[@]}" > "$T/second.out" 2> "$T/second.err"
  local rc=$?
  expect "second exits 0 (status $rc)" [ $rc -eq 0 ]
  expect "quickly" [ $((SECONDS - t0)) -lt 8 ]
  expect "one window" [ "$(xdotool search --onlyvisible --classname fr.skarvel.vfr 2>/dev/null | wc -l)" -eq 1 ]
  expect "first still running" kill -0 "$app_pid"
  verdict "program: a second launch whose arguments exceed the hand-over limit still exits 0 without a window" \
    "$(head -5 "$T/second.err")"
  stop_all
}

# A stand-in first instance that holds the lock and, once the whole hand-over has arrived,
# notes whether port 14300 is still free: a second launch must not take it.
fake_first_instance() {
  python3 - "$XDG_RUNTIME_DIR" "$T/fake.state" <<'PY'
import fcntl, socket, sys
run, state = sys.argv[1], sys.argv[2]
lock = open(run + "/fr.skarvel.vfr-si.lock", "w")
fcntl.flock(lock, fcntl.LOCK_EX)
srv = socket.socket(socket.AF_UNIX)
srv.bind(run + "/fr.skarvel.vfr-si.sock")
srv.listen(1)
print("ready", flush=True)
peer, _ = srv.accept()
data = b""
while True:
    chunk = peer.recv(65536)
    if not chunk:
        break
    data += chunk
probe = socket.socket()
# Closed connections of an earlier case may linger in TIME_WAIT: only a listener counts.
probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    probe.bind(("127.0.0.1", 14300))
    port = "free"
except OSError:
    port = "taken"
open(state, "w").write(port + " " + str(data.count(b"|")) + "\n")
peer.send(b"\x01")
PY
}

case_app_second_launch_leaves_the_port() {
  new_env
  wait_for 10 port_free
  start fake fake_first_instance
  wait_for 10 has_line "$T/fake.out" ready || { not_ok "program: stand-in first instance did not start"; return; }
  timeout 20 "$APP" "skarvel://ouvrir" > "$T/second.out" 2> "$T/second.err"
  local rc=$?
  expect "second exits 0 (status $rc)" [ $rc -eq 0 ]
  expect "hand-over received" wait_for 5 test -s "$T/fake.state"
  expect "14300 left free during the hand-over" grep -q "^free 2$" "$T/fake.state"
  expect "no server line" bash -c "! grep -qF 'écoute sur' '$T/second.out' '$T/second.err'"
  verdict "program: a second launch hands over before it binds 14300" \
    "$(cat "$T/fake.state" 2>/dev/null)" "$(head -5 "$T/second.err")"
  stop_all
}

case_app_close() {
  new_env
  wait_for 10 port_free
  app_up || { not_ok "program: no window to close"; stop_all; return; }
  wmctrl -c Skarvel
  if exited_with "$app_pid" 0 15 && ! grep -qiE "critical|segmentation|abort" "$T/app.err"; then
    ok "program: closing the window ends the process with status 0"
  else
    not_ok "program: close" "$(head -10 "$T/app.err")"
  fi
  stop_all
}

case_app_port_taken() {
  new_env
  wait_for 10 port_free
  mkdir -p "$T/www"
  start other python3 -m http.server --bind 127.0.0.1 --directory "$T/www" 14300
  wait_for 10 bash -c '(exec 3<>/dev/tcp/127.0.0.1/14300) 2>/dev/null'
  app_up
  local w; w=$(window_of fr.skarvel.vfr)
  expect "window shown by the page" [ -n "$w" ]
  expect "failure logged" wait_for 5 has_line "$T/app.err" "impossible de démarrer le proxy de tuiles"
  expect "page rendered" wait_for 20 rendered "$w"
  expect "still running" kill -0 "$app_pid"
  verdict "program: with 14300 taken by another program the window still works and the failure is logged" \
    "$(head -10 "$T/app.err")"
  stop_all
}

# Accepts the disclaimer of the program's window $1 (Return on the focused button) and waits
# for the map: the centre of the window turns uniform and dark.
accept_disclaimer() {
  local w=$1 sd i
  centre_sd() {
    import -window "$w" "$T/probe.png" 2>/dev/null || { echo 0; return; }
    convert "$T/probe.png" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
      -format '%[fx:round(standard_deviation*1000)]' info: 2>/dev/null || echo 0
  }
  for ((i = 0; i < 80; i++)); do [ "$(centre_sd)" -gt 40 ] && break; sleep 0.25; done
  sleep 0.5
  for ((i = 0; i < 60; i++)); do
    if [ $((i % 10)) -eq 0 ]; then xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Return; fi
    sleep 0.5
    sd=$(centre_sd)
    [ "$sd" -lt 120 ] && return 0
  done
  return 1
}

# With a window manager: a click on a search result leaves the window in place (and not stuck
# to the pointer); a press and move on the bare top strip moves it.
case_app_drag_strips() {
  new_env
  wait_for 10 port_free
  app_up || { not_ok "program: no window for the drag strips"; stop_all; return; }
  local w; w=$(window_of fr.skarvel.vfr)
  local X Y WIDTH HEIGHT SCREEN WINDOW
  position() { xdotool getwindowgeometry "$w" | sed -n 's/ *Position: \([0-9]*,[0-9]*\).*/\1/p'; }
  expect "disclaimer accepted" accept_disclaimer "$w"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  local p0; p0=$(position)
  xdotool mousemove $((X + 1045)) $((Y + 27)) click 1 sleep 0.3 type --delay 40 Marseille
  sleep 2
  import -window "$w" "$T/results.png" 2>/dev/null
  xdotool mousemove $((X + 1069)) $((Y + 77)) click 1 sleep 0.4 mousemove $((X + 600)) $((Y + 550)) \
    sleep 0.3 mousemove $((X + 400)) $((Y + 450))
  sleep 0.5
  expect "a click on a search result leaves the window in place" [ "$(position)" = "$p0" ]
  sleep 2  # the map flies to the result; the button is held long enough for a busy page
  # The press goes to the page, which asks the program to drag: the pointer keeps moving, the
  # button held, until the window follows (a loaded page answers late) or for 10 s.
  local i
  xdotool mousemove $((X + 300)) $((Y + 6)) mousedown 1 sleep 0.3 mousemove $((X + 320)) $((Y + 26))
  for ((i = 1; i <= 33; i++)); do
    sleep 0.3
    xdotool mousemove $((X + 320 + 4 * i)) $((Y + 26 + 4 * i))
    [ "$(position)" != "$p0" ] && [ "$i" -ge 4 ] && break
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
  local p1; p1=$(position)
  expect "the bare top strip moves the window" [ "$p1" != "$p0" ]
  xdotool mousemove $((X + 700)) $((Y + 700))
  sleep 0.5
  expect "the window stays put once released" [ "$(position)" = "$p1" ]
  verdict "program: a click on a search result never moves the window; the top strip drags it" \
    "start $p0, after the strip $p1, now $(position)" "$(head -5 "$T/app.err")"
  stop_all
}

# alert() of the page (the kneeboard button without a route) opens a box of the program's own,
# titled like the program, in place of the engine's "JavaScript - <address>" box; Return closes it.
case_app_alert_box() {
  new_env
  wait_for 10 port_free
  app_up || { not_ok "program: no window for the alert box"; stop_all; return; }
  local w; w=$(window_of fr.skarvel.vfr)
  local X Y WIDTH HEIGHT SCREEN WINDOW
  expect "disclaimer accepted" accept_disclaimer "$w"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  dialogs() {  # the visible dialog windows of the program, titled Skarvel
    local b
    for b in $(xdotool search --onlyvisible --classname fr.skarvel.vfr 2>/dev/null); do
      [ "$b" != "$w" ] && [ "$(xdotool getwindowname "$b")" = Skarvel ] &&
        xprop -id "$b" _NET_WM_WINDOW_TYPE | grep -q DIALOG && echo "$b"
    done
  }
  box_up() { [ -n "$(dialogs)" ]; }
  box_gone() { [ -z "$(dialogs)" ]; }
  # The kneeboard module loads on the first click; a click lost while the disclaimer fades is
  # given once more after 20 s.
  press_kneeboard() {
    xdotool mousemove $((X + 682)) $((Y + 27)) click 1
    xdotool mousemove $((X + 600)) $((Y + 500))  # no tooltip left over the button
  }
  press_kneeboard
  wait_for 20 box_up || { note "no box 20 s after the click: clicked again"; press_kneeboard; }
  expect "a dialog box titled Skarvel" wait_for 20 box_up
  local b; b=$(dialogs | head -1)
  [ -n "$b" ] && { xdotool windowfocus --sync "$b" 2>/dev/null; xdotool key --window "$b" Return; }
  expect "Return closes it" wait_for 5 box_gone
  expect "still running" kill -0 "$app_pid"
  verdict "program: alert() of the page opens the program's own box (title Skarvel), closed by Return" \
    "$(head -5 "$T/app.err")"
  stop_all
}
