#!/usr/bin/env bash
# app-suite
# La distribution d'essai (ninja sample_distribution), dont la France est construite par
# skarvel-distribution (le fichier OSM d'essai passé par tilemaker, un GeoTIFF fait par GDAL), copiée avec
# un fond mondial refait par « skarvel-distribution world » et servie en HTTPS sur le bouclage :
# l'adresse de la distribution choisie dans « Cartes et données » (vérifiée par son manifeste,
# refusée en http, et qui couvre aussi les couches aéronautiques publiées par « skarvel-distribution
# aero »), la France installée par le panneau avec ses couches venues de cet hôte (l'hôte intégré
# et openAIP injoignables), la ville du fond mondial au zoom 6, puis la carte au zoom 10 (couleur de
# l'eau sur le lac, couleur de route le long de l'autoroute, nom du bourg dessiné) et la même
# chose sur une carte imprimée au 1:500 000.
#   tests/app/distribution_country.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=distribution_country
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

SAMPLE="$(cd "$build" && pwd)/sample-distribution"
[ -s "$SAMPLE/oaci-manifest.json" ] || ninja -C "$build" sample_distribution >/dev/null

# Le fond mondial de la copie servie refait par « skarvel-distribution world » : terres d'un carré
# (-5..10 E, 41..52 N, shapefile par ogr2ogr) et une ville de 600 000 habitants (fichier OSM par osmium),
# à l'est de la zone du pays d'essai (1,9..2,7 E) qui se dessine par-dessus le fond mondial.
# (build/sample-distribution est un lien : la copie se fait par son contenu.)
DIST="$work/servie/oaci/v1"
mkdir -p "$work/monde" "$DIST"
cp -a "$SAMPLE/." "$DIST/"
cat >"$work/monde/terres.geojson" <<'JSON'
{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"FID":0},"geometry":{"type":"Polygon","coordinates":[[[-5,41],[10,41],[10,52],[-5,52],[-5,41]]]}}]}
JSON
cat >"$work/monde/ville.osm" <<'OSM'
<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="skarvel test">
  <node id="1" version="1" lat="46.5" lon="3.5">
    <tag k="place" v="city"/>
    <tag k="name" v="Essai City"/>
    <tag k="name:fr" v="Grandeville-d-Essai"/>
    <tag k="population" v="600000"/>
  </node>
</osm>
OSM
ogr2ogr -q -f 'ESRI Shapefile' "$work/monde/terres.shp" "$work/monde/terres.geojson"
osmium cat -o "$work/monde/ville.osm.pbf" "$work/monde/ville.osm"
build_world() {
  "$build/skarvel-distribution" world --land-polygons "$work/monde/terres.shp" --osm "$work/monde/ville.osm.pbf" \
    --version essai-monde --threads 2 --out "$work/servie" >"$art/world.log" 2>&1
}
check "le fond mondial est reconstruit par skarvel-distribution world" build_world
check "le manifeste servi annonce le fond mondial reconstruit" python3 -c "import json, sys
m = json.load(open(sys.argv[1])); assert m['world']['version'] == 'essai-monde' and 'FR' in m['countries']" "$DIST/oaci-manifest.json"
# Les couches aéronautiques de la France publiées par « skarvel-distribution aero » dans la copie
# servie : un espace réglementé, un point de report et une zone de parachutage, dans la vue du
# zoom 10 (loin des points dont la carte et l'impression lisent les couleurs).
mkdir -p "$work/aero"
cat >"$work/aero/asp.geojson" <<'JSON'
{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"R 45 ESSAI","type":1,"icaoClass":8,"lowerLimit":{"value":0,"unit":1,"referenceDatum":0},"upperLimit":{"value":65,"unit":6,"referenceDatum":2}},"geometry":{"type":"Polygon","coordinates":[[[2.50,47.06],[2.62,47.06],[2.62,47.13],[2.50,47.13],[2.50,47.06]]]}}]}
JSON
cat >"$work/aero/rpp.geojson" <<'JSON'
{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"NOVEMBRE","type":0,"compulsory":true},"geometry":{"type":"Point","coordinates":[2.56,47.18]}}]}
JSON
cat >"$work/aero/act.geojson" <<'JSON'
{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Essai parachutage","sia":{"kind":"Pje","id":"118"}},"geometry":{"type":"Point","coordinates":[2.25,47.12]}}]}
JSON
publish_aero() {
  "$build/skarvel-distribution" aero --country FR --cycle 2612 --version essai-aero --out "$work/servie" \
    --layer asp="$work/aero/asp.geojson" --layer rpp="$work/aero/rpp.geojson" --layer act="$work/aero/act.geojson" \
    >"$art/aero.log" 2>&1 && "$build/skarvel-distribution" verify "$work/servie" >>"$art/aero.log" 2>&1
}
check "les couches aéronautiques sont publiées par skarvel-distribution aero et vérifiées" publish_aero
trap 'cleanup; d=$(cat "$work/dist.pid" 2>/dev/null || true); [ -n "$d" ] && kill "$d" 2>/dev/null || true' EXIT

# Le programme et la distribution HTTPS dans le même espace réseau (bouclage seul). L'adresse
# intégrée pointe vers un port fermé, comme celle des couches et d'openAIP : seule l'adresse choisie
# dans le panneau mène aux cartes et aux couches.
probe_start_with_distribution "$DIST" "$art/skarvel.log" club
check "la distribution d'essai écoute en HTTPS ($url)" grep -q '^https://127.0.0.1:' "$work/dist.url"

# 1. L'adresse de la distribution, dans le panneau des données.
probe_eval "document.getElementById('dataBtn').click(); return true" >/dev/null
check "le panneau des données s'ouvre" probe_quiet_wait 20 "return document.getElementById('dataPanel').classList.contains('open')"
probe_eval "document.getElementById('dataDistributionToggle').click(); return true" >/dev/null
check "l'adresse intégrée est proposée en exemple" probe_quiet_wait 20 \
  "return document.getElementById('dataDistributionMap').placeholder === 'https://127.0.0.1:9'"
save_address() { # save_address <adresse>
  probe_eval "const i = document.getElementById('dataDistributionMap'); i.value = '$1';
    document.getElementById('dataDistributionMsg').textContent = '';
    document.getElementById('dataDistributionMapSave').click(); return true" >/dev/null
  probe_wait 60 "const m = document.getElementById('dataDistributionMsg');
    return (m.classList.contains('ok') || m.classList.contains('bad')) && m.textContent"
}
msg=$(save_address "http://127.0.0.1:1")
check "une adresse http est refusée ($msg)" grep -q 'https://' <<< "$msg"
msg=$(save_address "https://127.0.0.1:1")
check "une adresse sans distribution est refusée en une phrase ($msg)" grep -q "vérifiez l'adresse" <<< "$msg"
msg=$(save_address "$url/")
check "l'adresse de la distribution d'essai est vérifiée et gardée ($msg)" grep -q "Adresse enregistrée : $url\\\\n" <<< "$msg"
check "le message dit ce que l'hôte offre : cartes et couches aéronautiques, sans météo ($msg)" \
  grep -q "Cette distribution offre : cartes, couches aéronautiques\\.\"" <<< "$msg"
check "l'adresse est gardée dans la base" probe_quiet_wait 10 \
  "const s = await window.__SKARVEL__.invoke('db_get_settings', {}); return s.distributionAddresses?.map === '$url'"
# La distribution météo : même vérification (la distribution d'essai n'a pas de météo).
probe_eval "const i = document.getElementById('dataDistributionWeather'); i.value = '$url';
  document.getElementById('dataDistributionMsg').textContent = '';
  document.getElementById('dataDistributionWeatherSave').click(); return true" >/dev/null
msg=$(probe_wait 60 "const m = document.getElementById('dataDistributionMsg'); return m.classList.contains('bad') && m.textContent")
check "une adresse météo sans manifeste météo est refusée ($msg)" grep -q "manifeste météo" <<< "$msg"
expect=$(probe_eval "const s = await window.__SKARVEL__.invoke('get_distribution_addresses', {}); return s.weather.address + '|' + s.map.address")
check "l'adresse météo reste celle par défaut, celle des cartes est gardée ($expect)" test "$expect" = "\"|$url\""
probe_shot "$art/distribution-address.png"

# 2. La France de la distribution construite, installée par le panneau. Avant elle, le fond en
# ligne (injoignable ici) porte l'avis « installez un pays ».
before=$(probe_eval "return (await import('./src/js/state.js')).state.mapSource")
check "avant l'installation, le fond est en ligne ($before)" bash -c "[ '$before' != '\"oaci\"' ]"
check "la France est proposée" probe_quiet_wait 60 "return !!document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox:not(:disabled)')"
probe_eval "const b = document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox'); if (!b.checked) b.click(); return true" >/dev/null
probe_eval "document.getElementById('dataDownloadBtn').click(); return true" >/dev/null
check "la France est installée" probe_quiet_wait 300 \
  "const s = await window.__SKARVEL__.invoke('get_oaci_data_status', {}); return s.countries.find((c) => c.country === 'FR')?.installed === true"
# Les couches qu'openAIP aurait données (injoignable ici) manquent : la ligne le dit, la carte est installée.
check "la ligne de la France dit ce qui manque (« 3/7 fichiers installés »)" probe_quiet_wait 30 \
  "return /3\\/7 fichiers installés/.test(document.getElementById('dataPanel')?.textContent ?? '')"
probe_shot "$art/data-panel.png"
# Les couches de la France viennent de l'hôte choisi (source SIA, cycle du manifeste publié).
check "les couches publiées sont installées depuis l'hôte choisi (SIA, cycle 2612)" probe_quiet_wait 120 \
  "const s = await window.__SKARVEL__.invoke('check_geojson_updates', { country: 'FR' });
   const files = (s.activeFiles ?? []).filter((f) => f.country === 'FR' && f.active && f.exists);
   const sia = (k) => files.some((f) => f.key === k && f.airacCycle === '2612');
   return sia('asp') && sia('rpp') && sia('act')"
# Le fond installé est montré aussitôt, sans le choisir, et l'avis des tuiles en ligne s'en va.
check "le fond installé remplace les tuiles en ligne sans être choisi" probe_quiet_wait 120 \
  "return (await import('./src/js/state.js')).state.mapSource === 'oaci'"
notices=$(probe_eval "return [...(document.getElementById('mapNotices')?.children ?? [])].map((n) => n.dataset.notice + ': ' + n.textContent).join(' | ')")
check "plus d'avis « installez un pays » sur la carte ($notices)" bash -c "! grep -q 'installez un pays' <<< '$notices'"
probe_eval "document.getElementById('dataPanel').classList.contains('open') && document.getElementById('dataBtn').click(); return true" >/dev/null

# 3. Le fond mondial reconstruit, la ville de 600 000 habitants nommée en français : au zoom 6,
# le plus petit où le réglage livré des grandes villes les dessine (le pays n'a pas cette ville).
probe_eval "await (await import('./src/js/map/MapManager.js')).setMapSource('oaci');
  const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  gl.jumpTo({ center: [3.5, 46.5], zoom: 6 }); return true" >/dev/null
check "zoom 6 : la ville du fond mondial est dessinée (« Grandeville-d-Essai »)" probe_quiet_wait 120 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   if (!gl.loaded() || gl.getZoom() !== 6) return false;
   return gl.queryRenderedFeatures({ layers: ['w_place-city-label'] }).some((f) => f.source === 'world' && f.properties.name === 'Grandeville-d-Essai')"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 30000); }); return true" >/dev/null
sleep 1
probe_shot "$art/zoom6-monde.png"

# 4. La carte au zoom 10 : pixels lus sur la capture aux places projetées des objets du fichier OSM.
probe_eval "await (await import('./src/js/map/MapManager.js')).setMapSource('oaci');
  const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  gl.jumpTo({ center: [2.3, 47.2], zoom: 10 }); return true" >/dev/null
check "le fond OACI est affiché" probe_quiet_wait 60 "return (await import('./src/js/state.js')).state.mapSource === 'oaci'"
check "le nom du bourg est dessiné (« Bourg-sur-Essai »)" probe_quiet_wait 120 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   const ids = gl.getStyle().layers.map((l) => l.id).filter((id) => /place-(town|village|city)-label$/.test(id));
   return gl.queryRenderedFeatures({ layers: ids }).some((f) => f.properties.name === 'Bourg-sur-Essai')"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 30000); }); return true" >/dev/null
sleep 1
probe_shot "$art/zoom10.png"
# Position dans la capture (fenêtre) d'un point lon/lat : canevas de la carte, pixels CSS × dpr.
place() { # place <lon> <lat>
  probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
    const r = gl.getCanvas().getBoundingClientRect(); const p = gl.project([$1, $2]);
    return Math.round((r.left + p.x) * devicePixelRatio) + ' ' + Math.round((r.top + p.y) * devicePixelRatio)" | tr -d '"'
}
# Nombre de pixels proches d'une couleur dans un carré autour d'un point de la capture.
near() { # near <png> <x> <y> <demi-côté> <#rrggbb> <tolérance>
  python3 - "$@" <<'PY'
import subprocess, sys
png, x, y, h, hexc, tol = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
w = 2 * h + 1
raw = subprocess.run(['convert', png, '-crop', f'{w}x{w}+{x - h}+{y - h}', '+repage', '-depth', '8', 'rgb:-'],
                     capture_output=True, check=True).stdout
c = [int(hexc[i:i + 2], 16) for i in (1, 3, 5)]
print(sum(1 for i in range(0, len(raw) - 2, 3) if all(abs(raw[i + k] - c[k]) <= tol for k in range(3))))
PY
}
read -r lx ly <<< "$(place 2.14 47.28)"
n=$(near "$art/zoom10.png" "$lx" "$ly" 6 '#9cc4de' 10)
check "zoom 10 : couleur de l'eau au milieu du lac ($n px sur 169)" test "$n" -ge 120
read -r rx ry <<< "$(place 2.16 47.10)"
n=$(near "$art/zoom10.png" "$rx" "$ry" 3 '#efe3cc' 24)
m=$(near "$art/zoom10.png" "$rx" "$ry" 3 '#6e5844' 30)
check "zoom 10 : couleurs de l'autoroute le long de son tracé (remplissage $n px, bord $m px)" test "$n" -ge 2 -a "$m" -ge 2
read -r fx fy <<< "$(place 2.50 47.32)"
n=$(near "$art/zoom10.png" "$fx" "$fy" 6 '#9cc4de' 10)
check "zoom 10 : pas d'eau dans la forêt ($n px)" test "$n" -le 5
# Les couches de l'hôte choisi allumées comme le pilote le fait dans le panneau des couches.
probe_eval "for (const k of ['asp', 'rpp', 'act']) await window.toggleOverlayLayer(k, true); return true" >/dev/null
check "zoom 10 : l'espace, le point de report et la zone d'activité publiés par l'hôte sont dessinés" probe_quiet_wait 90 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   const f = gl.queryRenderedFeatures();
   const has = (src, test) => f.some((x) => x.source === src && test(x.properties ?? {}));
   return has('asp', (p) => p.name === 'R 45 ESSAI') && has('rpp', (p) => p.name === 'NOVEMBRE') && has('act', (p) => p._act === 'parachutisme')"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 30000); }); return true" >/dev/null
sleep 1
probe_shot "$art/zoom10-couches.png"

# 5. La même carte imprimée au 1:500 000 (A4 paysage), page rendue à 300 DPI.
probe_eval "window.__alerts = window.__alerts ?? []; const P = await import('./src/js/print/PrintManager.js');
  (await import('./src/js/map/ProtomapsOaciManager.js')).oaciRenderLimits.timeoutMs = 240000;
  P.exitPrintPlacementMode(); P.startMapPlacement(500000, 'a4-landscape'); return true" >/dev/null
expect=$(probe_eval "const P = await import('./src/js/print/PrintManager.js'); const Gm = await import('./src/js/print/printGeometry.js');
  const [page] = P.placedPrintPages(); const tr = Gm.pageTransform(page.bounds, 297, 210);
  const k = 300 / 25.4; const at = (lat, lng) => { const p = tr.toPx(lat, lng); return Math.round(p.x) + ' ' + Math.round(p.y); };
  return [at(47.28, 2.14), at(47.10, 2.16), at(47.10, 2.40)].join(';')" | tr -d '"')
probe_save "$work/carte.pdf"
probe_eval "document.getElementById('printGenerateBtn').click(); return true" >/dev/null
check "impression : le PDF est écrit" probe_quiet_wait 400 \
  "return !document.getElementById('printToolbar') || !document.getElementById('printGenerateBtn').disabled"
pdftoppm -r 300 -f 1 -l 1 "$work/carte.pdf" "$art/carte" 2>/dev/null || true
ppm="$art/carte-1.ppm"
check "impression : page A4 rendue à 300 DPI" bash -c "head -c 20 '$ppm' | tr '\n' ' ' | grep -q 'P6 35[01][0-9] 24[78][0-9]'"
convert "$ppm" "$art/carte.png" 2>/dev/null || true
IFS=';' read -r lake road town <<< "$expect"
read -r px py <<< "$lake"
# Couleur moyenne du lac et d'un carré de terre de même taille 9 mm plus à l'ouest (hors de tout
# objet du fichier) ; le lac imprimé doit être bien plus près de la couleur de l'eau (#9cc4de).
read -r dl dt <<< "$(python3 - "$art/carte.png" "$px" "$py" <<'PY'
import subprocess, sys
png, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def mean(cx, cy, h=20):
    raw = subprocess.run(['convert', png, '-crop', f'{2*h+1}x{2*h+1}+{cx-h}+{cy-h}', '+repage', '-depth', '8', 'rgb:-'],
                         capture_output=True, check=True).stdout
    n = len(raw) // 3
    return [sum(raw[k::3]) / n for k in range(3)]
water = (0x9c, 0xc4, 0xde)
dist = lambda c: sum((a - b) ** 2 for a, b in zip(c, water)) ** 0.5
print(round(dist(mean(x, y))), round(dist(mean(x - 106, y + 130))))
PY
)"
check "1:500 000 : le lac imprimé a la couleur de l'eau (écart $dl, terre voisine $dt)" test "${dl:-999}" -lt 60 -a "${dt:-0}" -gt 100
read -r px py <<< "$road"
n=$(node tests/app/print_pixels.mjs "$ppm" "$px" "$py" 8 '#6e5844' 40)
check "1:500 000 : trait de l'autoroute à sa place ($n px)" test "$n" -ge 4
pdftotext "$work/carte.pdf" "$art/carte.txt" 2>/dev/null || true
read -r px py <<< "$town"
n=$(node tests/app/print_pixels.mjs "$ppm" "$((px + 60))" "$py" 40 '#1a1a1a' 60)
check "1:500 000 : le nom du bourg est imprimé à droite de son point ($n px sombres)" test "$n" -ge 20
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
