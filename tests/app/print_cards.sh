#!/usr/bin/env bash
# app-suite
# Carte imprimée et page carte du kneeboard dans le programme réel (WebKitGTK sous Xvfb), avec un
# fichier d'espaces du SIA installé (AIRAC 2612, en vigueur le 26/11/2026) :
# - une page A5 du kneeboard dont la route sort par le coin bas droit : la légende n'y est plus,
#   le tracé magenta se lit dans ce coin (pixels de la page rendue) ;
# - premier tirage de la séance, panneau des données jamais ouvert : le cartouche d'édition
#   nomme le cycle du fichier installé et crédite son éditeur, pas openAIP ;
# - la police CID du PDF déclare la collection « Identity », relue par poppler sans avertissement ;
# - l'étiquette d'une zone est imprimée dans sa zone, sans couper sa limite.
#   tests/app/print_cards.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=print_cards
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

# Espaces du SIA installés : une CTR d'essai carrée de 0,3° autour de 43,6° N 1,4° E.
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
cat > "$data/geojson/fr_asp.geojson" <<'JSON'
{"type":"FeatureCollection","skarvel":{"airac":"2026-11-26","attribution":"SIA France"},"features":[
 {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[1.25,43.45],[1.55,43.45],[1.55,43.75],[1.25,43.75],[1.25,43.45]]]},
  "properties":{"name":"ESSAI CTR","type":4,"icaoClass":3,"lowerLimit":{"value":0,"unit":1,"referenceDatum":0},
   "upperLimit":{"value":2500,"unit":1,"referenceDatum":1},"frequencies":[]}}]}
JSON

probe_start
check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"
# alertes notées au lieu d'être montrées (une boîte modale arrêterait la page)
probe_eval "window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m)); await window.toggleOverlayLayer('asp', true);
  (await import('./src/js/map/ProtomapsOaciManager.js')).oaciRenderLimits.timeoutMs = 240000; return true" >/dev/null
check "la CTR du fichier installé est chargée" probe_quiet_wait 60 \
  "const V = await import('./src/js/map/VectorOverlayManager.js'); const fc = await V.getDataset('asp');
   return fc?.features?.some((f) => f.properties?.name === 'ESSAI CTR' && f.properties?._skarvelAirac === '2026-11-26')"

# Fond OACI qui ne se rend pas (aucun fond installé ici) : les pages se font sans fond, vite, et
# les étiquettes des espaces se posent le long de leurs bords (fond autre que topographique).

probe_eval "const O = await import('./src/js/utils/optionalModule.js');
  await O.loadOptionalModule('map/ProtomapsOaciManager.js');
  O.registerOptionalModule('map/ProtomapsOaciManager.js', { renderProtomapsOaci: () => Promise.reject(new Error('fond absent')) });
  // premier tirage d'une séance : le module du panneau des données n'est pas encore chargé
  O.registerOptionalModule('data/DataPanel.js', null);
  (await import('./src/js/state.js')).state.mapSource = 'oaci'; return true" >/dev/null
# --- Page carte du kneeboard (A5 portrait, 1:250 000) dont la route sort par le coin bas droit ---
# La route : du haut de la page vers un point à 6 mm des bords du coin bas droit, puis hors de la
# page. Les pixels sont lus sur le canevas de la page, aux points du tracé dans ce coin.
probe_eval "const { state } = await import('./src/js/state.js');
  const G = await import('./src/js/print/printGeometry.js');
  const b = G.pageBoundsFromCenter({ lat: 43.6, lng: 1.4 }, 250000, 148, 210);
  const tr = G.pageTransform(b, 148, 210);
  const mm = 300 / 25.4;
  const at = (x, y) => tr.fromPx(x, y);
  const A = at(tr.pageW * 0.35, tr.margin + 30 * mm);
  const C = at(tr.pageW - tr.margin - 6 * mm, tr.pageH - tr.margin - 6 * mm);
  const D = at(tr.pageW + 40 * mm, tr.pageH + 10 * mm);
  state.routePoints = [{ ...A, name: 'A' }, { ...C, name: 'C' }, { ...D, name: 'D' }];
  state.routeVisible = true;
  window.__kbPage = { b, A, C, D };
  return true" >/dev/null
corner=$(probe_eval "const P = await import('./src/js/print/PrintManager.js');
  const G = await import('./src/js/print/printGeometry.js');
  await P.ensurePrintAssetsLoaded();
  const { b, A, C } = window.__kbPage;
  const canvas = await P.renderRoutePageCanvas(b, 250000, 148, 210, 2, 3);
  const tr = G.pageTransform(b, 148, 210);
  const mm = 300 / 25.4;
  const g = canvas.getContext('2d');
  // points du premier tronçon dans le coin bas droit (45 × 35 mm), hors des 8 mm autour de C
  const p = tr.toPx(A.lat, A.lng), q = tr.toPx(C.lat, C.lng);
  const x0 = tr.pageW - tr.margin - 45 * mm, y0 = tr.pageH - tr.margin - 35 * mm;
  let samples = 0, magenta = 0;
  for (let k = 0; k <= 400; k++) {
    const x = p.x + ((q.x - p.x) * k) / 400, y = p.y + ((q.y - p.y) * k) / 400;
    if (x < x0 || y < y0 || Math.hypot(x - q.x, y - q.y) < 8 * mm) continue;
    samples += 1;
    const d = g.getImageData(Math.round(x) - 3, Math.round(y) - 3, 7, 7).data;
    let hit = false;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 90 && d[i + 2] > 200) hit = true;
    if (hit) magenta += 1;
  }
  window.__kbCanvas = canvas;
  return samples + ' ' + magenta")
read -r samples magenta <<< "$(tr -d '"' <<< "$corner")"
check "kneeboard : le tracé traverse le coin bas droit ($samples points relevés)" test "${samples:-0}" -ge 40
check "kneeboard : la route reste visible dans ce coin, aucune carte dessus ($magenta/$samples points magenta)" \
  test "${magenta:-0}" -ge "$(( ${samples:-1} * 9 / 10 ))"
# L'étiquette de la CTR (couche de texte de la page) est toute dans sa zone, sans couper sa limite.
zone=$(probe_eval "const G = await import('./src/js/print/printGeometry.js');
  const tr = G.pageTransform(window.__kbPage.b, 148, 210);
  const sw = tr.toPx(43.45, 1.25), ne = tr.toPx(43.75, 1.55);
  const t = (window.__kbCanvas.printTexts ?? []).find((x) => x.text === 'ESSAI CTR');
  if (!t) return 'absente';
  const inside = t.x0 >= sw.x && t.x1 <= ne.x && t.y0 >= ne.y && t.y1 <= sw.y;
  return (inside ? 'dedans' : 'dehors') + ' ' + [t.x0, t.y0, t.x1, t.y1].map(Math.round).join(',') + ' zone ' + [sw.x, ne.y, ne.x, sw.y].map(Math.round).join(',')")
check "kneeboard : l'étiquette de la CTR est dans sa zone ($zone)" grep -q '^"dedans' <<< "$zone"
# la page rendue, réduite au quart, pour la regarder
probe_eval "const c = window.__kbCanvas; const s = document.createElement('canvas');
  s.width = Math.round(c.width / 4); s.height = Math.round(c.height / 4);
  s.getContext('2d').drawImage(c, 0, 0, s.width, s.height); return s.toDataURL('image/png')" | python3 -c "
import base64, json, sys
uri = json.loads(sys.stdin.read()); open(sys.argv[1], 'wb').write(base64.b64decode(uri.split(',', 1)[1]))" "$art/kneeboard-page.png" || true

# --- Premier tirage de la carte : édition lue du fichier installé, police CID ---
probe_eval "const { state } = await import('./src/js/state.js');
  state.map.getMaplibreMap().jumpTo({ center: [1.4, 43.6], zoom: 9 });
  const P = await import('./src/js/print/PrintManager.js');
  P.exitPrintPlacementMode(); P.startMapPlacement(500000, 'a4-landscape'); return true" >/dev/null
check "la barre d'impression est montrée" probe_quiet_wait 20 "return !!document.getElementById('printGenerateBtn')"
probe_save "$work/chart.pdf"
probe_eval "window.__alerts.length = 0; document.getElementById('printGenerateBtn').click(); return true" >/dev/null
check "carte : le PDF est écrit" probe_quiet_wait 400 \
  "return !document.getElementById('printToolbar') || !document.getElementById('printGenerateBtn').disabled"
check "carte : le fichier PDF existe" bash -c "for _ in \$(seq 100); do [ -s '$work/chart.pdf' ] && exit 0; sleep 0.2; done; exit 1"
pdftotext -layout "$work/chart.pdf" "$art/chart.txt" 2>"$art/pdftotext.err" || true
edition=$(grep -m1 'Données :' "$art/chart.txt" | sed 's/^ *//' || true)
sources=$(grep -m1 'Sources :' "$art/chart.txt" | sed 's/^ *//' || true)
check "carte : l'édition nomme le cycle du fichier installé ($edition)" grep -q 'espaces aériens : AIRAC 2612' <<< "$edition"
check "carte : l'édition ne dit pas « fichier livré » des espaces" bash -c "! grep -q 'espaces aériens[^;]*fichier livré' <<< '$edition'"
check "carte : les sources créditent le SIA, pas openAIP ($sources)" bash -c "grep -q 'SIA France' <<< '$sources' && ! grep -q openAIP <<< '$sources'"
pdffonts "$work/chart.pdf" >"$art/fonts.txt" 2>"$art/pdffonts.err" || true
pdftoppm -r 50 -f 1 -l 1 "$work/chart.pdf" "$art/chart" 2>"$art/pdftoppm.err" || true
echo "# polices : $(tr '\n' '|' < "$art/fonts.txt")"
check "carte : police CID incorporée" grep -q 'CID TrueType' "$art/fonts.txt"
check "carte : la collection CID est « Identity »" bash -c "grep -qa '/Ordering (Identity)' '$work/chart.pdf' && ! grep -qa '/Ordering (Identity-H)' '$work/chart.pdf'"
check "carte : poppler relit le PDF sans avertissement ($(cat "$art"/*.err | head -c 200))" \
  bash -c "! [ -s '$art/pdffonts.err' ] && ! [ -s '$art/pdftotext.err' ] && ! [ -s '$art/pdftoppm.err' ]"
probe_eval "return window.__alerts.join(' | ')" > "$art/alerts.txt" || true
check "carte : rien d'autre que le fond absent n'est signalé ($(cat "$art/alerts.txt"))" bash -c "! grep -qi 'type error\|erreur\|surcharges' '$art/alerts.txt'"
ls "$art"/chart-*.ppm >/dev/null 2>&1 && convert "$art"/chart-*.ppm "$art/chart.png" 2>/dev/null || true

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
