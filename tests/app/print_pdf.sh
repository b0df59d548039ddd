#!/usr/bin/env bash
# Impression dans le programme réel (WebKitGTK sous Xvfb, pilote d'essai) : une navigation de trois
# points près de Marseille avec son plan vertical, des couches d'essai (obstacle, zone d'activité,
# balise, point de report, CTR, zone réglementée). Carte au 1:500 000 sur le fond OACI puis sur un
# fond raster hors ligne, et kneeboard avec ses pages carte : PDF relus par pdftotext et pdffonts,
# pages rendues par pdftoppm à 300 DPI et pixels vérifiés aux places calculées.
# Fichiers dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/print_pdf.sh [BUILD_DIR]    (BUILD_DIR/skarvel-probe, ou $SKARVEL_BIN à côté)
set -euo pipefail
cd "$(dirname "$0")/../.."

NAME=print_pdf
. tests/app/testhost_prologue.sh "$@"
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

data="$XDG_DATA_HOME/fr.skarvel.vfr/data"
check "les données d'essai du fond OACI sont posées" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/basemap_data.mjs "$0"' "$data"
check "la navigation d'essai est enregistrée" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/plan_markers_nav.mjs avec'

probe_start
check "la navigation est rouverte" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routePoints.length === 3"
# machine chargée : le rendu logiciel du fond OACI peut passer les 30 s du programme
probe_eval "(await import('./src/js/map/ProtomapsOaciManager.js')).oaciRenderLimits.timeoutMs = 240000; return true" >/dev/null
probe_eval - < tests/app/print_layers.js > "$art/layers.json" 2>&1 || true
check "les couches d'essai sont chargées ($(cat "$art/layers.json"))" \
  node -e 'const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); process.exit(c.asp === 2 && c.obs === 1 && c.act === 1 && c.nav === 1 && c.rpp === 1 ? 0 : 1)' "$art/layers.json"

pixels() { node tests/app/print_pixels.mjs "$@"; }
json() { node -e 'const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(process.argv[2].split(".").reduce((o, k) => o[k], v))' "$@"; }

# print_chart <nom> <clé du fond> : page posée, PDF généré par le bouton, alertes notées.
print_chart() {
  local name=$1 source=$2
  probe_eval "const { state } = await import('./src/js/state.js'); state.mapSource = '$source'; window.__alerts.length = 0; return state.mapSource" >/dev/null
  probe_eval - < tests/app/print_expect.js > "$art/$name-expect.json"
  probe_save "$work/$name.pdf"
  probe_eval "document.getElementById('printGenerateBtn').click(); return true" >/dev/null
  check "carte $name : le PDF est écrit" probe_quiet_wait 400 \
    "return !document.getElementById('printToolbar') || !document.getElementById('printGenerateBtn').disabled"
  check "carte $name : fichier PDF" bash -c "head -c 5 '$work/$name.pdf' 2>/dev/null | grep -q '%PDF-'"
  probe_eval "return window.__alerts.join(' | ')" > "$art/$name-alerts.txt" || true
  pdftoppm -r 300 -f 1 -l 1 "$work/$name.pdf" "$art/$name" 2>/dev/null || true
  ppm="$art/$name-1.ppm"
  check "carte $name : page rendue à la taille A4 à 300 DPI" \
    bash -c "head -c 20 '$ppm' | tr '\n' ' ' | grep -q 'P6 35[01][0-9] 24[78][0-9]'"
}

at() { json "$art/$1-expect.json" "$2.x"; }
aty() { json "$art/$1-expect.json" "$2.y"; }

# --- Fond OACI ---
print_chart oaci oaci
echo "# alertes : $(cat "$art/oaci-alerts.txt")"
check "OACI : aucune erreur de type ni manque signalé" bash -c "! grep -qi 'type error\|erreur\|manques' '$art/oaci-alerts.txt'"
base=$(pixels "$ppm" share '#ffffff' 3)
echo "# OACI : part de blanc pur $base ‰"
check "OACI : le fond vectoriel est dessiné (la page n'est pas blanche)" test "$base" -lt 600
ox=$(at oaci obstacle); oy=$(aty oaci obstacle)
check "OACI : symbole d'obstacle à sa place (#134094)" test "$(pixels "$ppm" "$ox" "$oy" 14 '#134094' 60)" -ge 15
check "OACI : altitude de l'obstacle à droite du symbole" \
  test "$(pixels "$ppm" "$(echo "$ox + 60" | bc)" "$oy" 30 '#134094' 60)" -ge 20
check "OACI : pictogramme d'activité à sa place (#e30613)" \
  test "$(pixels "$ppm" "$(at oaci activity)" "$(aty oaci activity)" 18 '#e30613' 60)" -ge 15
# à l'est comme sur la carte, ou à l'ouest quand l'est est pris (symbole ou étiquette voisins)
navEast=$(pixels "$ppm" "$(echo "$(at oaci navaid) + 57 + 60" | bc)" "$(echo "$(aty oaci navaid) - 10" | bc)" 50 '#244384' 50)
navWest=$(pixels "$ppm" "$(echo "$(at oaci navaid) - 27 - 5 - 60" | bc)" "$(aty oaci navaid)" 50 '#244384' 50)
check "OACI : cartouche de la balise à côté d'elle (rgb 36,67,132 ; est $navEast, ouest $navWest)" \
  test "$navEast" -ge 30 -o "$navWest" -ge 30
check "OACI : nom du point de report (rgb 36,67,132)" \
  test "$(pixels "$ppm" "$(echo "$(at oaci rpp) + 36 + 30" | bc)" "$(echo "$(aty oaci rpp) + 0" | bc)" 30 '#244384' 50)" -ge 20
check "OACI : route magenta au milieu de la première branche" \
  test "$(pixels "$ppm" "$(at oaci route)" "$(aty oaci route)" 12 '#ff00ff' 60)" -ge 20

# --- Fond raster hors ligne (OpenTopo) ---
print_chart topo aip
echo "# alertes : $(cat "$art/topo-alerts.txt")"
check "raster : la page dit quelles tuiles manquent" grep -q 'Fond incomplet : [0-9]* tuile(s) sur [0-9]*' "$art/topo-alerts.txt"
check "raster : tuiles manquantes en gris (#e8e8e8)" test "$(pixels "$ppm" share '#e8e8e8' 4)" -ge 300
check "raster : l'obstacle et la route restent imprimés" \
  test "$(pixels "$ppm" "$(at topo obstacle)" "$(aty topo obstacle)" 14 '#134094' 60)" -ge 15 -a \
  "$(pixels "$ppm" "$(at topo route)" "$(aty topo route)" 12 '#ff00ff' 60)" -ge 20
probe_eval "const { state } = await import('./src/js/state.js'); state.mapSource = 'oaci'; (await import('./src/js/print/PrintManager.js')).exitPrintPlacementMode(); return true" >/dev/null

# --- Fond OACI qui ne se rend pas : message clair, page sans fond mais avec le reste ---
probe_eval "const O = await import('./src/js/utils/optionalModule.js');
  window.__oaci = await O.loadOptionalModule('map/ProtomapsOaciManager.js');
  O.registerOptionalModule('map/ProtomapsOaciManager.js', { renderProtomapsOaci: () => Promise.reject(new Error('Délai dépassé pendant le rendu de la carte OACI')) });
  return true" >/dev/null
print_chart panne oaci
echo "# alertes : $(cat "$art/panne-alerts.txt")"
check "fond en panne : message en français, sans « Type error »" \
  bash -c "grep -q 'Fond de carte absent : Délai dépassé pendant le rendu de la carte OACI' '$art/panne-alerts.txt' && ! grep -qi 'type error' '$art/panne-alerts.txt'"
check "fond en panne : la page est blanche sous les couches" test "$(pixels "$ppm" share '#ffffff' 3)" -ge 600
check "fond en panne : obstacle et route imprimés" \
  test "$(pixels "$ppm" "$(at panne obstacle)" "$(aty panne obstacle)" 14 '#134094' 60)" -ge 15 -a \
  "$(pixels "$ppm" "$(at panne route)" "$(aty panne route)" 12 '#ff00ff' 60)" -ge 20
check "fond en panne : le bouton est rendu" probe_quiet_wait 10 "return !document.getElementById('printToolbar')"
probe_eval "(await import('./src/js/utils/optionalModule.js')).registerOptionalModule('map/ProtomapsOaciManager.js', window.__oaci); return true" >/dev/null

# --- Kneeboard avec ses pages carte ---
probe_eval "window.__alerts.length = 0; await window.openKneeboardDialog(); return true" >/dev/null || true
check "kneeboard : dialogue ouvert" probe_quiet_wait 30 "return !!document.querySelector('#kbModal .kb-generate')"
probe_eval - < tests/app/print_weather.js > "$art/kb-weather.json" 2>&1 || true
echo "# météo : $(cat "$art/kb-weather.json")"
check "kneeboard : météo lue dans le cache météo, « (cache) »" grep -q 'maj [0-9][0-9]:[0-9][0-9] (cache)' "$art/kb-weather.json"
check "kneeboard : âge du METAR (12 min) et TAF périmé marqué" \
  bash -c "grep -q 'METAR 1[23] min\"' '$art/kb-weather.json' && grep -q 'TAF 1 jour \[périmé\]' '$art/kb-weather.json'"
probe_save "$work/kneeboard.pdf"
probe_eval "document.querySelector('#kbModal .kb-generate').click(); return true" >/dev/null
check "kneeboard : PDF écrit, dialogue fermé" probe_quiet_wait 900 "return !document.getElementById('kbModal')"
probe_eval "return window.__alerts.join(' | ')" > "$art/kb-alerts.txt" || true
echo "# alertes : $(cat "$art/kb-alerts.txt")"
check "kneeboard : aucune erreur de génération" bash -c "! grep -qi 'type error\|erreur génération' '$art/kb-alerts.txt'"
check "kneeboard : fichier PDF" bash -c "head -c 5 '$work/kneeboard.pdf' 2>/dev/null | grep -q '%PDF-'"
pdftotext -layout "$work/kneeboard.pdf" "$art/kneeboard.txt" 2>/dev/null || true
pdffonts "$work/kneeboard.pdf" > "$art/kneeboard-fonts.txt" 2>/dev/null || true
check "kneeboard : datacard en texte (DATA CARD, WAYPOINT)" bash -c "grep -q 'DATA' '$art/kneeboard.txt' && grep -q 'WAYPOINT' '$art/kneeboard.txt'"
check "kneeboard : page météo hors ligne avec son bandeau accentué" grep -q 'MÉTÉO · METAR / TAF' "$art/kneeboard.txt"
check "kneeboard : METAR du cache sur la page météo" grep -q '31012KT CAVOK 14/02 Q1018' "$art/kneeboard.txt"
check "kneeboard : « — » et « · » relus" bash -c "grep -q 'NOTAM indisponibles — à consulter' '$art/kneeboard.txt' && grep -q 'NOAA AWC · ' '$art/kneeboard.txt'"
# Textes dans la face livrée Noto Sans Condensed, incorporée (jsPDF déclare aussi les 14 polices
# standard, inemployées).
check "kneeboard : face Noto Sans Condensed incorporée" \
  bash -c "grep -q 'NotoSansCondensed.* yes ' '$art/kneeboard-fonts.txt'"
pages=$(pdfinfo "$work/kneeboard.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
check "kneeboard : pages carte en fin de document ($pages pages)" test "${pages:-0}" -ge 3
pdftoppm -r 300 -f "$pages" -l "$pages" "$work/kneeboard.pdf" "$art/kb-map" 2>/dev/null || true
kbppm=$(ls "$art"/kb-map-*.ppm 2>/dev/null | head -1)
check "kneeboard : page carte A5 à 300 DPI" bash -c "head -c 20 '$kbppm' | tr '\n' ' ' | grep -q 'P6 17[45][0-9] 24[78][0-9]'"
check "kneeboard : la route est dessinée sur la page carte" test "$(pixels "$kbppm" share '#ff00ff' 40)" -ge 1
check "kneeboard : le fond OACI est dessiné sur la page carte" test "$(pixels "$kbppm" share '#ffffff' 3)" -lt 600
probe_shot "$art/print.png"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
