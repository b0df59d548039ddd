#!/usr/bin/env bash
# Le programme réel sous Xvfb : la fenêtre s'ouvre sur l'écran de démarrage et les conditions
# d'utilisation (capture non vide), accepter (touche Entrée sur le bouton focalisé) révèle la vue
# principale. Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/frontend_boot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
# Lancé depuis tests/app/run.sh (SKARVEL_APP_TESTS_INNER posé), il utilise l'affichage en cours.
set -euo pipefail
# As root a plain network namespace; otherwise one inside a user namespace.
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
cd "$(dirname "$0")/../.."

BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ ! -x "$BIN" ]; then
  echo "frontend_boot: binaire introuvable: $BIN"
  echo "frontend_boot: 0 passed, 1 failed"
  exit 1
fi

# Relance sous un serveur X virtuel dédié.
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  # Boucle locale seulement : le programme essayé ne doit joindre aucune autre adresse.
  if [ -z "${SKARVEL_TEST_NETNS:-}" ] && unshare $(netns_flags) sh -c 'ip link set lo up' 2>/dev/null; then
    export SKARVEL_TEST_NETNS=1
    exec unshare $(netns_flags) sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi

NAME=frontend_boot
# shellcheck source=tests/app/session.sh
. tests/app/session.sh

# Écart type (en millièmes) et moyenne (en millièmes) de la luminance du centre d'une capture.
center_stats() {
  /usr/bin/convert "$1" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
    -format '%[fx:round(standard_deviation*1000)] %[fx:round(mean*1000)]\n' info:
}

"$BIN" >"$art/skarvel.log" 2>&1 &
pid=$!

# La fenêtre est créée cachée : elle n'apparaît que lorsque la page demande « show ».
wid=$(visible_window '^Skarvel$' 40 || true)
check "la fenêtre principale est montrée" test -n "$wid"
if [ -z "$wid" ]; then
  cat "$art/skarvel.log"
  finish
fi

# Capture répétée jusqu'à ce que le centre réponde au critère (le premier rendu peut tarder
# sur une machine chargée) ; écrit « écart_type moyenne » dans $stats.
capture_until() { # capture_until <fichier> <secondes> <critère sur $sd et $mean>
  local file=$1 limit=$2 test_expr=$3 i
  for ((i = 0; i < limit * 2; i++)); do
    import -window "$wid" "$file" 2>/dev/null || true
    if [ -s "$file" ]; then
      read -r sd mean < <(center_stats "$file")
      stats="$sd $mean"
      if eval "$test_expr"; then return 0; fi
    fi
    sleep 0.5
  done
  return 1
}

stats=""
capture_until "$art/startup.png" 30 '[ "$sd" -gt 40 ]' || true
echo "# démarrage : écart type et moyenne du centre : $stats"
check "capture de l'écran de démarrage non vide (texte des conditions)" capture_until "$art/startup.png" 1 '[ "$sd" -gt 40 ]'

sleep 0.5 # le bouton d'acceptation a le focus une fois les conditions peintes
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" Return
# fondu des conditions puis de l'écran de démarrage : le centre devient la carte, sombre (les
# aérodromes fournis y sont semés ; les conditions, texte sur photo, varient bien davantage)
capture_until "$art/main.png" 20 '[ "$sd" -lt 120 ] && [ "$mean" -lt 100 ]' || true
echo "# vue principale : écart type et moyenne du centre : $stats"
check "après acceptation, le centre montre la carte (sombre)" capture_until "$art/main.png" 1 '[ "$sd" -lt 120 ] && [ "$mean" -lt 100 ]'
# l'îlot central de l'en-tête (boutons) est peint au-dessus de la carte
isle_sd=$(/usr/bin/convert "$art/main.png" -gravity north -crop 200x36+0+8 +repage -colorspace gray \
  -format '%[fx:round(standard_deviation*1000)]' info:)
echo "# îlot central : écart type $isle_sd"
check "l'îlot central de l'en-tête est visible" test "$isle_sd" -gt 20
check "le programme tourne encore" kill -0 "$pid"
finish
