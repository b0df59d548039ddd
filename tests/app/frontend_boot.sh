#!/usr/bin/env bash
# Le programme réel sous Xvfb : la fenêtre s'ouvre sur l'écran de démarrage et les conditions
# d'utilisation (capture non vide), accepter (touche Entrée sur le bouton focalisé) révèle la vue
# principale. Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/frontend_boot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
# Lancé depuis tests/app/run.sh (SKARVEL_APP_TESTS_INNER posé), il utilise l'affichage en cours.
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ ! -x "$BIN" ]; then
  echo "frontend_boot: binaire introuvable: $BIN"
  echo "frontend_boot: 0 passed, 1 failed"
  exit 1
fi

# Relance sous un serveur X virtuel dédié.
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi

work=$(mktemp -d /tmp/skarvel-app-boot.XXXXXX)
art="${SKARVEL_APP_ARTIFACTS:-$work}"
mkdir -p "$art"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work/xdg"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" XDG_CONFIG_HOME="$work/xdg/config"
export XDG_RUNTIME_DIR="$work/xdg/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
check() { # check <libellé> <commande…>
  local label=$1
  shift
  if "$@"; then
    echo "ok - $label"
    passed=$((passed + 1))
  else
    echo "not ok - $label"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "frontend_boot: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# Écart type (en millièmes) et moyenne (en millièmes) de la luminance du centre d'une capture.
center_stats() {
  /usr/bin/convert "$1" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
    -format '%[fx:round(standard_deviation*1000)] %[fx:round(mean*1000)]\n' info:
}

"$BIN" >"$art/skarvel.log" 2>&1 &
pid=$!

# La fenêtre est créée cachée : elle n'apparaît que lorsque la page demande « show ».
wid=$(timeout 40 xdotool search --sync --onlyvisible --name '^Skarvel$' 2>/dev/null | head -n1 || true)
check "la fenêtre principale est montrée" test -n "$wid"
if [ -z "$wid" ]; then
  cat "$art/skarvel.log"
  finish
fi

sleep 3 # conditions peintes (pas de fondu : la fenêtre s'ouvre dessus)
import -window "$wid" "$art/startup.png"
read -r sd mean < <(center_stats "$art/startup.png")
echo "# démarrage : écart type $sd, moyenne $mean"
check "capture de l'écran de démarrage non vide (texte des conditions)" test "$sd" -gt 40

xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" Return
sleep 3 # fondu des conditions puis de l'écran de démarrage
import -window "$wid" "$art/main.png"
read -r sd2 mean2 < <(center_stats "$art/main.png")
echo "# vue principale : écart type $sd2, moyenne $mean2"
check "après acceptation, le centre montre la carte (uniforme et sombre)" test "$sd2" -lt 15 -a "$mean2" -lt 120
check "le programme tourne encore" kill -0 "$pid"
finish
