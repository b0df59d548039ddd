#!/usr/bin/env bash
# La carte dans le programme réel sous Xvfb : après acceptation des conditions, la vue montre le
# fond de repli (carte topographique, les données hors ligne n'étant pas installées) avec sa
# graticule, l'échelle et l'îlot des calques. Le programme tourne dans un espace réseau réduit au
# bouclage local : ses demandes de tuiles passent par le relais local mais ne quittent jamais la
# machine (aucune adresse de tuiles du programme ne peut être pointée vers un faux : la capture
# avec un faux service de tuiles est faite dans Chromium, tests/e2e/map.spec.mjs).
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/map_screenshot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ ! -x "$BIN" ]; then
  echo "map_screenshot: binaire introuvable: $BIN"
  echo "map_screenshot: 0 passed, 1 failed"
  exit 1
fi
if ! unshare -rn true 2>/dev/null; then
  echo "map_screenshot: espace réseau isolé indisponible (unshare -rn)"
  echo "map_screenshot: 0 passed, 1 failed"
  exit 1
fi

if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi

NAME=map_screenshot
# shellcheck source=tests/app/session.sh
. tests/app/session.sh

# Part des pixels d'une zone qui diffèrent du fond de la carte (#0a0f1a), en millièmes.
non_background() { # non_background <fichier> <géométrie>
  /usr/bin/convert "$1" -crop "$2" +repage -fuzz 6% -fill black -opaque '#0a0f1a' -fill white +opaque black \
    -colorspace gray -format '%[fx:round(mean*1000)]' info:
}

start_and_accept "$BIN"

# La vue principale : la graticule (lignes fines) sur le fond sombre au centre.
grid=0
for ((i = 0; i < 40; i++)); do
  sleep 0.5
  import -window "$wid" "$art/map.png" 2>/dev/null || continue
  grid=$(non_background "$art/map.png" 600x400+400+250)
  [ "$grid" -ge 3 ] && [ "$grid" -le 150 ] && break
done
echo "# centre : $grid millièmes de pixels hors fond"
check "la carte montre la graticule du fond de repli sur le fond sombre" test "$grid" -ge 3 -a "$grid" -le 150
check "la carte a demandé ses tuiles au relais local (carte topographique)" grep -q '^\[otm proxy\]' "$art/skarvel.log"
# l'îlot des calques, au bord droit sous la barre de menu
island=$(non_background "$art/map.png" 44x120+1356+130)
echo "# îlot des calques : $island millièmes de pixels hors fond"
check "l'îlot des calques est peint au bord droit" test "$island" -gt 20
# l'échelle NM en bas à gauche
scale=$(non_background "$art/map.png" 120x24+8+828)
echo "# échelle : $scale millièmes de pixels hors fond"
check "l'échelle NM est peinte en bas à gauche" test "$scale" -gt 20
check "le programme tourne encore" kill -0 "$pid"
finish
