#!/usr/bin/env bash
# app-suite
# Carte imprimée dans le programme réel (WebKitGTK sous Xvfb), profil vertical ouvert : la barre
# d'impression reste visible au-dessus du profil ; une carte au 1:500 000 sur la région dense de
# Marseille (terrains et hélistations livrés, couches d'essai) et un kneeboard avec ses pages carte
# au 1:250 000. Les PDF sont relus à part du programme (tests/app/print_chart_read.mjs) : aucun
# mot de la couche de texte n'en chevauche un autre, les terrains de la route sont étiquetés près de
# leur place Web Mercator sans couvrir leur symbole, aucun jaune du rectangle de placement dans le
# cadre, parallèles de 30′ et isogones aux places calculées ; face incorporée du kneeboard.
#   tests/app/print_chart.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

NAME=print_chart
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
probe_eval "(await import('./src/js/map/ProtomapsOaciManager.js')).oaciRenderLimits.timeoutMs = 240000; return true" >/dev/null
probe_eval - < tests/app/print_layers.js > "$art/layers.json" 2>&1 || true
check "les couches d'essai sont chargées ($(cat "$art/layers.json"))" grep -q '"asp":2' "$art/layers.json"

# À l'écran, sur la région dense : aucune étiquette de terrain, balise ou point de report n'en
# couvre une autre.
probe_eval "const { state } = await import('./src/js/state.js'); state.map.getMaplibreMap().jumpTo({ center: [5.75, 43.62], zoom: 9 }); return true" >/dev/null
# Étiquettes posées (lent sur deux cœurs), puis placement stabilisé.
probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); const m = state.map.getMaplibreMap();
  const l = ['apt-label-icon', 'nav-label-icon', 'rpp-label-icon'].filter((id) => m.getLayer(id));
  return m.queryRenderedFeatures({ layers: l }).length >= 10" || true
sleep 2
probe_eval - < tests/app/screen_labels.js > "$art/screen-labels.json" 2>&1 || true
echo "# écran : $(cat "$art/screen-labels.json")"
check "écran : étiquettes montrées sans surimpression" node -e '
  const v = JSON.parse(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")));
  process.exit(v.labels >= 10 && v.overlaps.length === 0 && v.stale === 0 ? 0 : 1)' "$art/screen-labels.json"
probe_shot "$art/screen-labels.png"

# Profil vertical ouvert, puis placement d'une page au 1:500 000 sur A4 paysage.
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(true, { persist: false }); return true" >/dev/null
check "le profil vertical est ouvert" probe_quiet_wait 20 "return document.body.classList.contains('profile-open')"
probe_eval - < tests/app/print_expect.js > "$art/chart-page.json"
check "la barre d'impression est montrée" probe_quiet_wait 20 "return !!document.getElementById('printGenerateBtn')"
probe_eval "const b = document.getElementById('printGenerateBtn').getBoundingClientRect();
  const p = document.getElementById('verticalProfilePanel').getBoundingClientRect();
  const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
  return JSON.stringify({ button: [b.top, b.bottom], profileTop: p.top, hit: hit?.id || hit?.className || '' })" > "$art/toolbar.json"
echo "# barre : $(cat "$art/toolbar.json")"
check "« Générer PDF » au-dessus du profil et non couvert" node -e '
  const v = JSON.parse(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")));
  process.exit(v.button[1] <= v.profileTop && v.hit === "printGenerateBtn" ? 0 : 1)' "$art/toolbar.json"
check "« + Ajouter » en caractère simple" probe_quiet_wait 5 "return document.querySelector('.print-add')?.textContent === '+ Ajouter'"
probe_shot "$art/toolbar.png"

# Emprise de la page et terrains de la route (coordonnées des couches) pour la relecture.
probe_eval "const V = await import('./src/js/map/VectorOverlayManager.js');
  const P = await import('./src/js/print/PrintManager.js');
  const apt = V.getLoadedDataset('apt')?.features ?? [];
  const at = (code) => { const f = apt.find((x) => (x.properties?.icaoCode ?? x.properties?.icao) === code); return f ? { lat: f.geometry.coordinates[1], lng: f.geometry.coordinates[0] } : null; };
  const [page] = P.placedPrintPages();
  return JSON.stringify({ bounds: page.bounds, wMM: 297, hMM: 210, points: { LFML: at('LFML'), LFMC: at('LFMC') } })" > "$art/chart-expect.json.raw"
node -e 'const fs = require("fs"); fs.writeFileSync(process.argv[2], JSON.parse(fs.readFileSync(process.argv[1], "utf8")))' "$art/chart-expect.json.raw" "$art/chart-expect.json"

# Le fond rendu pour l'impression : couches du style de fond seules, alors que la carte porte le
# rectangle de la page, la route et les couches aéronautiques.
probe_eval "const O = await import('./src/js/map/ProtomapsOaciManager.js');
  const { state } = await import('./src/js/state.js');
  const all = state.map.getMaplibreMap().getStyle().layers.map((l) => l.id);
  const base = new Set(O.currentPrintBaseStyle().layers.map((l) => l.id));
  const screenOnly = all.filter((id) => /^(route-|skarvel-paths|apt|asp|nav|rpp|obs|act|hot|airspace-press)/.test(id));
  return JSON.stringify({ screenOnly: screenOnly.length, kept: screenOnly.filter((id) => base.has(id)), base: base.size })" > "$art/base-style.json"
echo "# fond imprimé : $(cat "$art/base-style.json")"
check "carte : le fond rendu n'a ni route, ni rectangle de page, ni couche aéronautique de l'écran" node -e '
  const v = JSON.parse(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")));
  process.exit(v.screenOnly >= 5 && v.kept.length === 0 && v.base > 5 ? 0 : 1)' "$art/base-style.json"
probe_save "$work/chart.pdf"
probe_eval "window.__alerts.length = 0; document.getElementById('printGenerateBtn').click(); return true" >/dev/null
check "carte : le PDF est écrit" probe_quiet_wait 400 "return !document.getElementById('printToolbar')"
probe_eval "return window.__alerts.join(' | ')" > "$art/chart-alerts.txt" || true
echo "# alertes : $(cat "$art/chart-alerts.txt")"
check "carte : aucune erreur signalée" bash -c "! grep -qi 'type error\|erreur\|manques\|absent' '$art/chart-alerts.txt'"
pdftoppm -r 300 -f 1 -l 1 "$work/chart.pdf" "$art/chart" 2>/dev/null || true
node tests/app/print_chart_read.mjs "$work/chart.pdf" 1 "$art/chart-1.ppm" "$art/chart-expect.json" "$art/chart-read.json" || true
read_json() { node -e 'const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); const r = (new Function("v", "return " + process.argv[2]))(v); console.log(typeof r === "object" ? JSON.stringify(r) : r)' "$@"; }
echo "# relecture : $(read_json "$art/chart-read.json" '({ words: v.words, overlaps: v.overlaps.slice(0, 5), points: v.points, yellow: v.yellow, parallels: v.parallels, isogones: v.isogones })')"
check "carte : couche de texte des étiquettes lue ($(read_json "$art/chart-read.json" v.words) mots)" \
  test "$(read_json "$art/chart-read.json" v.words)" -ge 20
check "carte : aucune étiquette n'en chevauche une autre" test "$(read_json "$art/chart-read.json" v.overlaps.length)" -eq 0
for code in LFML LFMC; do
  check "carte : $code (terrain de la route) étiqueté à moins de 16 mm de sa place, hors de son symbole" \
    test "$(read_json "$art/chart-read.json" "v.points.$code.found && v.points.$code.distMm < 16 && !v.points.$code.onSymbol")" = true
done
check "carte : aucun jaune du rectangle de placement dans le cadre" test "$(read_json "$art/chart-read.json" v.yellow)" -eq 0
check "carte : parallèles de 30′ aux rangées calculées" \
  test "$(read_json "$art/chart-read.json" 'v.parallels.length > 0 && v.parallels.every((p) => p.on > 0.4 && p.off < 0.2)')" = true
check "carte : isogones aux places calculées par le modèle WMM" \
  test "$(read_json "$art/chart-read.json" 'v.isogones.length > 0 && v.isogones.filter((i) => i.violet >= 8).length >= Math.ceil(v.isogones.length * 2 / 3)')" = true
pdftotext -layout "$work/chart.pdf" "$art/chart.txt" 2>/dev/null || true
check "carte : cartouche d'édition (date, AIRAC, sources) dans la couche de texte" \
  bash -c "grep -q 'Imprimée le [0-9][0-9]/[0-9][0-9]/20[0-9][0-9]' '$art/chart.txt' && grep -q 'AIRAC [0-9]\{4\}' '$art/chart.txt' && grep -q 'OpenStreetMap' '$art/chart.txt'"
convert "$art/chart-1.ppm" -resize 50% "$art/chart.png" 2>/dev/null || true

# --- Kneeboard avec ses pages carte, profil toujours ouvert ---
probe_eval "window.__alerts.length = 0; await window.openKneeboardDialog(); return true" >/dev/null || true
check "kneeboard : dialogue ouvert" probe_quiet_wait 30 "return !!document.querySelector('#kbModal .kb-generate')"
probe_eval "const D = await import('./src/js/print/KneeboardDocument.js');
  const G = await import('./src/js/print/printGeometry.js');
  const S = await import('./src/js/print/kneeboardSession.js');
  const d = S.dlg;
  const c = D.mapPageCenters(d.model);
  const V = await import('./src/js/map/VectorOverlayManager.js');
  const apt = V.getLoadedDataset('apt')?.features ?? [];
  const f = apt.find((x) => (x.properties?.icaoCode ?? x.properties?.icao) === 'LFML');
  return JSON.stringify({ bounds: G.pageBoundsFromCenter(c[0], d.model.mapScale, 148, 210), wMM: 148, hMM: 210, pages: c.length,
    points: f ? { LFML: { lat: f.geometry.coordinates[1], lng: f.geometry.coordinates[0] } } : {} })" > "$art/kb-expect.json.raw" || true
node -e 'const fs = require("fs"); fs.writeFileSync(process.argv[2], JSON.parse(fs.readFileSync(process.argv[1], "utf8")))' "$art/kb-expect.json.raw" "$art/kb-expect.json" || true
probe_save "$work/kneeboard.pdf"
probe_eval "document.querySelector('#kbModal .kb-generate').click(); return true" >/dev/null
check "kneeboard : PDF écrit, dialogue fermé" probe_quiet_wait 900 "return !document.getElementById('kbModal')"
probe_eval "return window.__alerts.join(' | ')" > "$art/kb-alerts.txt" || true
echo "# alertes : $(cat "$art/kb-alerts.txt")"
check "kneeboard : aucune erreur de génération" bash -c "! grep -qi 'type error\|erreur' '$art/kb-alerts.txt'"
pages=$(pdfinfo "$work/kneeboard.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
mapPages=$(read_json "$art/kb-expect.json" v.pages 2>/dev/null || echo 0)
first=$(( ${pages:-0} - ${mapPages:-0} + 1 ))
pdftoppm -r 300 -f "$first" -l "$first" "$work/kneeboard.pdf" "$art/kb-map" 2>/dev/null || true
kbppm=$(ls "$art"/kb-map-*.ppm 2>/dev/null | head -1)
node tests/app/print_chart_read.mjs "$work/kneeboard.pdf" "$first" "$kbppm" "$art/kb-expect.json" "$art/kb-read.json" || true
echo "# kneeboard, page carte $first : $(read_json "$art/kb-read.json" '({ words: v.words, overlaps: v.overlaps.slice(0, 5), points: v.points, yellow: v.yellow })')"
check "kneeboard : première page carte relue ($first/$pages)" test "$(read_json "$art/kb-read.json" v.words)" -ge 3
check "kneeboard : aucune étiquette n'en chevauche une autre sur la page carte" test "$(read_json "$art/kb-read.json" v.overlaps.length)" -eq 0
check "kneeboard : LFML étiqueté près de sa place, hors de son symbole (1:250 000)" \
  test "$(read_json "$art/kb-read.json" 'v.points.LFML.found && v.points.LFML.distMm < 16 && !v.points.LFML.onSymbol')" = true
check "kneeboard : aucun jaune du rectangle de placement" test "$(read_json "$art/kb-read.json" v.yellow)" -eq 0
pdffonts "$work/kneeboard.pdf" > "$art/kb-fonts.txt" 2>/dev/null || true
check "kneeboard : face Noto Sans Condensed incorporée" grep -q 'NotoSansCondensed.* yes ' "$art/kb-fonts.txt"
convert "$kbppm" -resize 50% "$art/kb-map.png" 2>/dev/null || true
probe_shot "$art/print_chart.png"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
