#!/usr/bin/env bash
# Le fond aéronautique installé dans le programme réel sous Xvfb : données d'essai posées dans le
# dossier DATA (tests/app/basemap_data.mjs), conditions acceptées au clavier, puis le fond OACI
# choisi par défaut s'affiche avec son relief (teinte hypsométrique et ombrage) autour de
# Marseille, et l'altitude du terrain suit le pointeur. Le programme tourne dans un espace réseau réduit au bouclage local.
# Capture dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/basemap_screenshot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
set -euo pipefail
cd "$(dirname "$0")/../.."

NAME=basemap_screenshot
. tests/app/testhost_prologue.sh "$@"
# shellcheck source=tests/app/session.sh
. tests/app/session.sh

data="$XDG_DATA_HOME/fr.skarvel.vfr/data"
check "les données d'essai sont posées dans le dossier DATA" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/basemap_data.mjs "$0"' "$data"

start_and_accept "$BIN"

# Luminosité moyenne d'une zone, en millièmes : les conditions et la carte vide sont sombres.
light() { # light <fichier> <géométrie>
  /usr/bin/convert "$1" -gravity center -crop "$2" +repage -colorspace gray -format '%[fx:round(mean*1000)]' info:
}

relief=0
bright=0
for ((i = 0; i < 60; i++)); do
  sleep 0.5
  import -window "$wid" "$art/basemap.png" 2>/dev/null || continue
  bright=$(light "$art/basemap.png" 600x400+0+0)
  relief=$(/usr/bin/convert "$art/basemap.png" -gravity center -crop 600x400+0+0 +repage -colorspace gray -format '%[fx:round(standard_deviation*1000)]' info:)
  [ "$bright" -ge 400 ] && [ "$relief" -ge 20 ] && break
  # conditions encore affichées : nouvel appui sur Entrée
  if [ $((i % 8)) -eq 7 ]; then xdotool key --window "$wid" Return 2>/dev/null || true; fi
done
echo "# centre : luminosité $bright, écart type $relief millièmes"
check "le centre est le fond OACI clair, pas les conditions ni le fond sombre" test "$bright" -ge 400
check "le fond OACI montre le relief ombré (teinte et ombrage variés)" test "$relief" -ge 20

# Le pointeur posé sur le relief : l'altitude du terrain s'affiche en bas à gauche (tuiles
# Terrarium décodées par la vue web du programme), capturée pour être lue.
# La zone de l'altitude change quand le nombre remplace « ALT — FT » : relue toutes les demi-
# secondes (la vue web chargée met à dessiner), le pointeur bougé d'un pixel à chaque tour (la
# recherche part d'un mouvement).
eval "$(xdotool getwindowgeometry --shell "$wid")"
readout() { /usr/bin/convert "$1" -crop 120x22+203+868 +repage -format '%#' info: 2>/dev/null || echo "$2"; }
before=$(readout "$art/basemap.png" a)
xdotool mousemove --window "$wid" $((WIDTH * 3 / 4)) $((HEIGHT / 4))
sleep 0.3
after=$before
i=0
while [ "$after" = "$before" ] && [ $i -lt 20 ]; do
  xdotool mousemove --window "$wid" $((WIDTH * 3 / 4 + 10 + i % 2)) $((HEIGHT / 4 + 10))
  sleep 0.5
  i=$((i + 1))
  import -window "$wid" "$art/basemap-cursor.png" 2>/dev/null || continue
  after=$(readout "$art/basemap-cursor.png" b)
done
echo "# altitude sous le pointeur : lue au tour $i"
check "l'altitude sous le pointeur s'affiche" test "$before" != "$after"
check "le programme tourne encore" kill -0 "$pid"
finish
