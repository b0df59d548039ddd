#!/usr/bin/env bash
# Les repères du plan vertical sur la carte du programme réel sous Xvfb : une navigation de trois
# points est rouverte au démarrage, profil fermé. Avec ses contraintes d'altitude enregistrées, les
# flèches BOC/TOC/TOD et leurs altitudes (magenta) s'ajoutent au tracé de la route ; sans
# contrainte, seule la route est dessinée. Les deux captures sont comparées.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/plan_markers_screenshot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD="${1:-build}"
BIN="${SKARVEL_BIN:-$BUILD/skarvel}"
export SKARVEL_TESTHOST="${SKARVEL_TESTHOST:-$(cd "$(dirname "$BIN")" && pwd)/skarvel-testhost}"
if [ ! -x "$BIN" ] || [ ! -x "$SKARVEL_TESTHOST" ]; then
  echo "plan_markers_screenshot: binaire introuvable: $BIN ou $SKARVEL_TESTHOST"
  echo "plan_markers_screenshot: 0 passed, 1 failed"
  exit 1
fi
if ! unshare -rn true 2>/dev/null; then
  echo "plan_markers_screenshot: espace réseau isolé indisponible (unshare -rn)"
  echo "plan_markers_screenshot: 0 passed, 1 failed"
  exit 1
fi

if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi

NAME=plan_markers_screenshot
# shellcheck source=tests/app/session.sh
. tests/app/session.sh

# Pixels magenta (#ff00ff à 12 % près) de la carte, bandeau du haut exclu.
magenta() { # magenta <fichier>
  /usr/bin/convert "$1" -crop 1400x780+0+60 +repage -fuzz 12% -fill white -opaque '#ff00ff' -fill black +opaque white \
    -colorspace gray -format '%[fx:round(mean*w*h)]' info:
}

# shot <avec|sans> : navigation enregistrée, programme lancé, conditions acceptées, capture de la
# carte une fois la route dessinée et stable ; la variable shot_count reçoit les pixels magenta.
shot() {
  local kind=$1 count=0 last=-1 i sd
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  check "navigation $kind contraintes enregistrée" \
    unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/plan_markers_nav.mjs "$0"' "$kind"
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec "$0"' "$BIN" >"$art/skarvel-$kind.log" 2>&1 &
  pid=$!
  local wid
  wid=$(visible_window '^Skarvel$' 40 || true)
  check "la fenêtre principale est montrée ($kind)" test -n "$wid"
  [ -n "$wid" ] || { cat "$art/skarvel-$kind.log"; finish; }
  for ((i = 0; i < 60; i++)); do
    import -window "$wid" "$art/startup.png" 2>/dev/null || true
    sd=$(/usr/bin/convert "$art/startup.png" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
      -format '%[fx:round(standard_deviation*1000)]' info: 2>/dev/null || echo 0)
    [ "${sd:-0}" -gt 40 ] && break
    sleep 0.5
  done
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" Return
  # la route (magenta) paraît, puis le compte se stabilise sur deux captures
  for ((i = 0; i < 60; i++)); do
    sleep 0.5
    import -window "$wid" "$art/plan-$kind.png" 2>/dev/null || continue
    count=$(magenta "$art/plan-$kind.png")
    if [ "$count" -gt 200 ] && [ "$count" -eq "$last" ]; then break; fi
    last=$count
    if [ $((i % 8)) -eq 7 ]; then xdotool key --window "$wid" Return 2>/dev/null || true; fi
  done
  echo "# $kind contraintes : $count pixels magenta"
  check "le programme tourne encore ($kind)" kill -0 "$pid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  shot_count=$count
}

shot sans
route_only=$shot_count
shot avec
with_plan=$shot_count
check "la route est dessinée" test "$route_only" -gt 200
# trois flèches et leurs altitudes : plusieurs centaines de pixels de plus que la route seule
check "les repères du plan s'ajoutent à la route ($route_only → $with_plan)" test "$with_plan" -gt $((route_only + 300))
finish
