#!/usr/bin/env bash
# La fenêtre réelle avec son gestionnaire de fenêtres (WebKitGTK sous Xvfb + openbox) :
# - le dialogue d'enregistrement de GTK s'ouvre dans le dossier personnel, même quand le
#   programme est lancé depuis « / » (lanceur), et Échap le ferme sans rien enregistrer ;
# - la bulle d'aide de chaque bouton de la barre d'outils et de la fenêtre apparaît contre son
#   bouton, pointeur posé dessus (xdotool), et non sous un autre bouton.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/desktop_window.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
NAME=desktop_window
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 SKARVEL_OWN_WM=1 "$0" "$@"
fi
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
own_window_manager

# Dossier personnel à part, programme lancé depuis la racine.
export HOME="$work/home"
mkdir -p "$HOME"
repo=$(pwd)
cd /
probe_start
cd "$repo"

# 1. Dialogue d'enregistrement : un vrai dialogue (aucune réponse préparée).
probe_eval "window.__saveAnswer = 'attente';
  window.__SKARVEL__.invoke('save_json', { defaultName: 'essai.json', content: '{}' })
    .then((v) => { window.__saveAnswer = v; }, (e) => { window.__saveAnswer = 'erreur ' + e; });
  return true" >/dev/null
folder=""
for ((i = 0; i < 120; i++)); do
  folder=$(probe_eval "#dialog" 2>/dev/null || true)
  [ -n "$folder" ] && [ "$folder" != null ] && break
  sleep 0.25
done
echo "# dossier du dialogue : $folder"
check "le dialogue d'enregistrement est montré" test -n "$folder" -a "$folder" != null
check "il s'ouvre dans le dossier personnel ($folder)" test "$folder" = "\"$HOME\""
sleep 0.5
import -window root "$art/save-dialog.png" 2>/dev/null || true
dialog=$(xdotool getactivewindow 2>/dev/null || true)
check "le dialogue a le focus, pas la fenêtre principale" test -n "$dialog" -a "$dialog" != "$wid"
[ -n "$dialog" ] && xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
check "Échap ferme le dialogue" probe_quiet_wait 20 "return window.__saveAnswer !== 'attente'"
check "rien n'est enregistré (réponse : $(probe_eval 'return window.__saveAnswer' 2>&1))" \
  test "$(probe_eval 'return window.__saveAnswer' 2>&1)" = false
check "plus aucun dialogue à l'écran" test "$(probe_eval '#dialog')" = null

# 2. Bulles d'aide : le pointeur sur chaque bouton titré visible du haut de la fenêtre.
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
buttons=$(probe_eval "return [...document.querySelectorAll('button[title]')].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.width > 0 && r.top < 80 && document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('button') === b;
  }).map((b) => { const r = b.getBoundingClientRect(); return [b.id || b.className.split(' ')[0], Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)].join(' '); }).join(';')" | tr -d '"')
check "des boutons titrés en haut de la fenêtre" test -n "$buttons"
# Fenêtres visibles du programme au premier niveau, hors cadre du gestionnaire (les bulles de
# GTK, posées sans cadre) : un seul appel par relevé.
popups() { xdotool search --onlyvisible --maxdepth 1 --name '^Skarvel$' 2>/dev/null | sort || true; }
far=""
shown=0
while IFS=' ' read -r id x y w h; do
  [ -n "$id" ] || continue
  xdotool mousemove $((wx + 5)) $((wy + 300))
  sleep 0.5
  before=$(popups)
  px=$((wx + x + w / 2)) py=$((wy + y + h / 2))
  xdotool mousemove "$px" "$py"
  tip=""
  for ((i = 0; i < 20; i++)); do
    sleep 0.2
    tip=$(comm -13 <(echo "$before") <(popups) | head -n1 || true)
    [ -n "$tip" ] && break
  done
  [ -n "$tip" ] || { echo "# $id : aucune bulle"; continue; }
  eval "$(xdotool getwindowgeometry --shell "$tip" | sed 's/^/T/')"
  tx=$TX ty=$TY tw=$TWIDTH th=$THEIGHT
  [ "$tw" -gt 8 ] || continue
  shown=$((shown + 1))
  [ "$shown" -le 3 ] && { import -window root "$art/tooltip-$id.png" 2>/dev/null || true; }
  # La bulle de GTK se pose contre le pointeur : à moins de 40 px de lui en largeur, et son bord
  # le plus proche à moins de 60 px de lui en hauteur.
  dx=$(( px < tx ? tx - px : (px > tx + tw ? px - tx - tw : 0) ))
  dy=$(( ty > py ? ty - py : (py > ty + th ? py - ty - th : 0) ))
  echo "# $id : bouton ${x},${y} ${w}×${h}, bulle ${tx},${ty} ${tw}×${th} (écart ${dx}, ${dy})"
  if [ "$dx" -gt 40 ] || [ "$dy" -gt 60 ]; then far="$far $id"; fi
done <<< "$(tr ';' '\n' <<< "$buttons")"
check "des bulles d'aide montrées ($shown)" test "$shown" -ge 3
check "chaque bulle contre son bouton${far:+ (loin :$far)}" test -z "$far"

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
