#!/usr/bin/env bash
# app-suite
# Ce qui arrête un pilote qui découvre le programme réel (WebKitGTK sous Xvfb, pilote d'essai) :
# - le run météo d'essai (ninja sample_weather) servi en HTTPS à l'adresse d'un club, choisie dans
#   « Cartes et données » après le démarrage : ses échéances et la barre des échéances arrivent
#   sans relance ;
# - profil vertical ouvert, les commandes météo du panneau des calques restent cliquables, et la
#   barre des échéances ne couvre ni le panneau de la route ni le profil ;
# - un retour posé par « ARRIVÉE » de la fiche terrain porte le nom de l'aérodrome, sur la
#   datacard du kneeboard comme dans le profil ; aller et retour sur une même ligne : cases de cap
#   à part, altitudes du plan vertical hors des minutes ;
# - en-têtes du profil (échéance dessinée, en français et en anglais), plafonds titrés avec leur
#   référence (profil au-dessus de la mer, météogramme au-dessus du sol), pression du météogramme
#   hors du panneau des altitudes, étiquettes des isobares posées ;
# - un plan importé : la phrase dit où il est rangé ; « Autres plans » se ferme par Échap.
#   tests/app/pilot_trips.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=pilot_trips
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

DIST="$(cd "$build" && pwd)/sample-weather"
[ -s "$DIST/weather/v1/manifest.json" ] || ninja -C "$build" sample_weather >/dev/null
trap 'cleanup; d=$(cat "$work/dist.pid" 2>/dev/null || true); [ -n "$d" ] && kill "$d" 2>/dev/null || true' EXIT

# Le programme et la distribution HTTPS du club dans le même espace réseau (bouclage seul).
# L'adresse intégrée pointe vers un port fermé : au démarrage, aucun manifest météo n'est lisible.
log="$art/skarvel.log"
probe_start_with_distribution "$DIST" "$log" club
check "la distribution du club écoute en HTTPS ($url)" grep -q '^https://127.0.0.1:' "$work/dist.url"

expect_eq() { # expect_eq <libellé> <attendu JSON> <corps>
  local got
  got=$(probe_eval "$3" 2>&1 || true)
  check "$1 (lu : ${got:0:300})" test "$got" = "$2"
}
WX="(await import('./src/js/dev/EcmwfWeatherManager.js'))"

# Échéances du run d'essai : toutes les 3 h de H+0 à H+24 après runAt (lu dans le manifest servi).
RUN_S=$(python3 -c "import json,datetime as d; m=json.load(open('$DIST/weather/v1/manifest.json')); print(int(d.datetime.fromisoformat(m['runAt'].replace('Z','+00:00')).timestamp()))")
TIMES=$(python3 -c "print([($RUN_S + h * 3600) * 1000 for h in range(0, 25, 3)])" | tr -d ' ')

# --- 1. L'adresse météo du club choisie après le démarrage ---
check "au démarrage, aucune échéance publiée (distribution intégrée injoignable)" probe_quiet_wait 30 \
  "return $WX.weatherForecastOptions().options.every((o) => o.timestamp == null)"
probe_eval "document.getElementById('dataBtn').click(); return true" >/dev/null
check "le panneau des données s'ouvre" probe_quiet_wait 20 "return document.getElementById('dataPanel').classList.contains('open')"
probe_eval "document.getElementById('dataDistributionToggle').click();
  const i = document.getElementById('dataDistributionWeather'); i.value = '$url';
  document.getElementById('dataDistributionMsg').textContent = '';
  document.getElementById('dataDistributionWeatherSave').click(); return true" >/dev/null
msg=$(probe_wait 60 "const m = document.getElementById('dataDistributionMsg');
  return (m.classList.contains('ok') || m.classList.contains('bad')) && m.textContent" || true)
check "l'adresse météo du club est vérifiée et gardée ($msg)" grep -q "Adresse enregistrée : $url" <<< "$msg"
probe_eval "document.getElementById('dataPanel').classList.contains('open') && document.getElementById('dataBtn').click(); return true" >/dev/null
check "sans relance, les échéances sont celles du run du club" probe_quiet_wait 30 \
  "return JSON.stringify($WX.weatherForecastOptions().options.map((o) => o.timestamp)) === '$TIMES'"
expect_eq "échéances proposées" "$TIMES" "return $WX.weatherForecastOptions().options.map((o) => o.timestamp)"

probe_eval "window.toggleOverlayPanel(); return true" >/dev/null
check "la section météo est là" probe_quiet_wait 20 "return !!document.querySelector('[data-weather-layer=\"wind\"]')?.offsetParent"
probe_eval "document.querySelector('[data-weather-layer=\"wind\"]').click(); return true" >/dev/null
check "le vent du club est affiché" probe_quiet_wait 60 "return document.getElementById('weatherGridMsg').textContent === 'Couche vent ECMWF affichée.'"
check "la barre des échéances est montrée sans relance" probe_quiet_wait 30 "return !document.getElementById('weatherTimeline').hidden"
expect_eq "cycle du run du club" '"00Z"' "return document.querySelector('#weatherTimeline .wx-tl-cycle').textContent"
expect_eq "un bouton de pas est actif (9 échéances)" 'true' \
  "const q = (c) => document.querySelector('#weatherTimeline .wx-tl-' + c); return q('prev').disabled === false || q('next').disabled === false"
probe_shot "$art/timeline-after-address.png"
# Isobares du run du club : les étiquettes sont posées (pastille ajustée à son chiffre).
probe_eval "await $WX.setDisplayedWeatherLayers(['wind', 'isobars']); (await import('./src/js/state.js')).state.map.getMaplibreMap().jumpTo({ center: [4, 47], zoom: 4.5 }); return true" >/dev/null
check "étiquettes des isobares posées" probe_quiet_wait 60 "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  return gl.getLayer('weather-pmtiles-isobar-label') && gl.queryRenderedFeatures({ layers: ['weather-pmtiles-isobar-label'] }).length >= 2"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 20000); }); return true" >/dev/null
sleep 1
probe_shot "$art/isobars.png"
probe_eval "await $WX.setDisplayedWeatherLayers(['wind']); return true" >/dev/null

# Une navigation Tours - Vichy créée par le formulaire, barre des échéances montrée : la
# route cadrée (nord-ouest vers sud-est, elle touche le coin haut gauche) ne passe pas dessous
# (avis de la carte fermés : rien d'autre ne tient le haut de la carte).
probe_eval "if (document.getElementById('overlayPanel').classList.contains('open')) window.toggleOverlayPanel();
  for (const b of document.querySelectorAll('#mapNotices .map-notice-close')) b.click();
  const P = await import('./src/js/ui/AirfieldPicker.js'); const S = await import('./src/js/map/SearchManager.js');
  (await import('./src/js/route/RouteManager.js')).promptNewRoute();
  document.getElementById('newRouteName').value = 'Tours - Vichy';
  P.setPickedAirfield(document.getElementById('newRouteDeparture'), S.searchAirfields('LFOT')[0]);
  P.setPickedAirfield(document.getElementById('newRouteArrival'), S.searchAirfields('LFLV')[0]);
  return await (await import('./src/js/route/RouteManager.js')).confirmNewRoute()" >/dev/null
check "la navigation Tours - Vichy est créée" probe_quiet_wait 20 \
  "const { state } = await import('./src/js/state.js'); return state.currentNavName === 'Tours - Vichy' && state.routePoints.length === 2"
UNDER="const { state } = await import('./src/js/state.js'); const gl = state.map.getMaplibreMap();
  const c = gl.getContainer().getBoundingClientRect(); const bar = document.getElementById('weatherTimeline').getBoundingClientRect();
  const [a, b] = state.routePoints; let hits = 0;
  for (let i = 0; i <= 50; i++) {
    const p = gl.project([a.lng + (b.lng - a.lng) * i / 50, a.lat + (b.lat - a.lat) * i / 50]);
    const x = c.left + p.x; const y = c.top + p.y;
    if (x >= bar.left - 4 && x <= bar.right + 4 && y >= bar.top - 4 && y <= bar.bottom + 4) hits++;
  }
  const p0 = gl.project([a.lng, a.lat]);
  return hits + ' ' + (!document.getElementById('weatherTimeline').hidden) + ' ' + Math.round(c.left + p0.x) + ',' + Math.round(c.top + p0.y)"
got=$(probe_eval "$UNDER" 2>&1 || true)
check "la route cadrée ne passe pas sous la barre des échéances (points dessous, barre montrée, départ : $got)" grep -q '^"0 true ' <<< "$got"
probe_shot "$art/route-fit-timeline.png"

# --- 2. Bourges - Vierzon (la ville, hors de l'aérodrome), puis le retour à Bourges par « ARRIVÉE » de la fiche terrain ---
APT="const layer = await (await fetch('data/fr_apt.geojson')).json();
  const apt = (code) => layer.features.find((f) => f.properties.icaoCode === code);"
probe_eval "$APT
  const { state } = await import('./src/js/state.js');
  const at = (f) => ({ lat: f.geometry.coordinates[1], lng: f.geometry.coordinates[0] });
  state.currentNavId = 'essai-retour'; state.currentNavName = 'Bourges - Vierzon - Bourges';
  state.routePoints = [{ ...at(apt('LFLD')), name: 'BOURGES' }, { lat: 47.222, lng: 2.068, name: 'VIERZON' }];
  state.departureIsAirport = true; state.arrivalIsAirport = false; state.alternateAirport = null; state.hdgPositions = {};
  globalThis.redrawRoute?.();
  (await import('./src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(apt('LFLD'));
  return true" >/dev/null
check "la fiche de Bourges est ouverte" probe_quiet_wait 20 "return !!document.querySelector('#airportInfoPanel [data-apt-role=\"arrival\"]')"
SHEET=$(probe_eval "return document.querySelector('#airportInfoPanel h2')?.textContent ?? ''" 2>&1 || true)
probe_eval "document.querySelector('#airportInfoPanel [data-apt-role=\"arrival\"]').click(); return true" >/dev/null
check "le retour est posé en troisième point" probe_quiet_wait 20 \
  "const { state } = await import('./src/js/state.js'); return state.routePoints.length === 3 && state.arrivalIsAirport === true"
RET=$(probe_eval "$APT return apt('LFLD').properties.name" | python3 -c "import json,sys; print(json.load(sys.stdin))")
expect_eq "le retour porte le nom de l'aérodrome ($SHEET)" "\"$RET\"" \
  "const { state } = await import('./src/js/state.js'); return state.routePoints[2].name ?? null"
probe_eval "document.querySelector('#airportInfoPanel .apt-close, #airportInfoPanel [data-apt-action=\"close\"]')?.click(); return true" >/dev/null
probe_kneeboard_datacard "$work/kneeboard.pdf" "$art/kneeboard.txt"
grep -nE 'BOURGES|VIERZON|Bourges|LFLD|WPT' "$art/kneeboard.txt" | head -8 | sed 's/^/    /' || true
check "datacard : le retour est nommé, pas « WPT3 »" bash -c "! grep -q 'WPT3' '$art/kneeboard.txt' && grep -qE 'LFLD|Bourges airport' '$art/kneeboard.txt'"

# --- 3. Profil vertical ouvert : le panneau des calques garde ses commandes météo accessibles ---
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(true, { persist: false }); return true" >/dev/null
check "le profil est ouvert" probe_quiet_wait 20 "return document.getElementById('verticalProfilePanel')?.classList.contains('open') === true"
check "le profil nomme le retour" probe_quiet_wait 30 \
  "const t = [...document.querySelectorAll('#verticalProfilePanel .vp-waypoint-label')].map((e) => e.textContent); return t.length === 3 && t[2] === '$RET'"
# Aller et retour sur une même ligne : les cases de cap des deux branches ne se couvrent pas, les
# altitudes du plan vertical ne couvrent pas les minutes du retour.
probe_eval "const { state } = await import('./src/js/state.js'); const gl = state.map.getMaplibreMap();
  gl.jumpTo({ center: [2.22, 47.14], zoom: 10.3, bearing: 0 }); return true" >/dev/null
sleep 2
probe_eval "globalThis.redrawRoute?.(); return true" >/dev/null
check "les repères du plan vertical sont sur la carte" probe_quiet_wait 20 "return document.querySelectorAll('.route-vp-label').length > 0"
sleep 1
OVER="const { state } = await import('./src/js/state.js'); const gl = state.map.getMaplibreMap();
  const R = await import('./src/js/map/VectorGLRenderer.js'); const c = gl.getContainer().getBoundingClientRect();
  const hdg = (R.getSourceData('route-hdg')?.features ?? []).map((f) => gl.project(f.geometry.coordinates));
  const size = (await import('./src/js/route/routeStyle.js')).computeRouteStyle(gl.getZoom(), gl.getCenter().lat).hdgW;
  const hdgOverlap = hdg.some((a, i) => hdg.some((b, j) => j > i && Math.abs(a.x - b.x) < size && Math.abs(a.y - b.y) < size));
  const T = await import('./src/js/route/routeTickBoxes.js');
  const boxes = T.routeTickLabelBoxes({ project: (p) => state.map.latLngToContainerPoint(p), zoom: gl.getZoom(), lat: gl.getCenter().lat, bearingDeg: gl.getBearing() });
  const labels = [...document.querySelectorAll('.route-vp-label')].map((e) => e.getBoundingClientRect());
  const crossed = labels.filter((l) => boxes.some((b) => {
    const cx = c.left + b.cx; const cy = c.top + b.cy;
    return Math.abs((l.left + l.right) / 2 - cx) < (l.width + b.width) / 2 - 1 && Math.abs((l.top + l.bottom) / 2 - cy) < (l.height + b.height) / 2 - 1; }));
  return [hdg.length, hdgOverlap ? 'cases couvertes' : 'cases à part', boxes.length > 0 ? 'minutes' : 'sans minutes', labels.length, crossed.length].join('|')"
got=$(probe_eval "$OVER" 2>&1 || true)
check "cases de cap à part, altitudes hors des minutes (cases, état, minutes, altitudes, croisées : $got)" \
  python3 -c "import sys; p = sys.argv[1].strip('\"').split('|'); sys.exit(0 if p[0] == '2' and p[1] == 'cases à part' and p[2] == 'minutes' and int(p[3]) > 0 and p[4] == '0' else 1)" "$got"
probe_shot "$art/out-and-back.png"

# En-têtes du profil : l'échéance dessinée, sans nom de stockage, dans la langue de l'interface.
HEAD="return [document.getElementById('profileStatus')?.textContent ?? '', document.querySelector('#verticalProfilePanel .vp-weather-legend')?.textContent ?? ''].join(' | ')"
check "en-têtes du profil en français" probe_quiet_wait 60 \
  "const t = (() => { $HEAD })(); return /^Profil de la route · (sans altitude imposée|altitudes imposées)/.test(t) && /\\| Prévision ECMWF du /.test(t) && !/R2|zone/.test(t) && t"
got=$(probe_eval "$HEAD" 2>&1 || true); echo "    $got"
probe_eval "await (await import('./src/js/i18n.js')).setLanguage('en', { persist: false }); return true" >/dev/null
check "en-têtes du profil en anglais" probe_quiet_wait 30 \
  "const t = (() => { $HEAD })(); return /^Route profile · (no altitude constraint|altitude constraints)/.test(t) && /\\| ECMWF forecast for \\d+ [A-Z][a-z]{2}, \\d\\d:\\d\\d · .*clouds max/.test(t) && t"
got=$(probe_eval "$HEAD" 2>&1 || true); echo "    $got"
probe_shot "$art/profile-english.png"
probe_eval "await (await import('./src/js/i18n.js')).setLanguage('fr', { persist: false }); return true" >/dev/null
# Rangée des plafonds du profil : titre entier (référence au-dessus de la mer), valeurs après lui.
CEIL="const svg = document.getElementById('profileChart'); const r = svg.getBoundingClientRect();
  const title = svg.querySelector('.vp-ceiling-title'); if (!title) return null; const tt = title.getBoundingClientRect();
  const cells = [...svg.querySelectorAll('.vp-weather-ceiling .vp-ceiling-value')].map((e) => e.getBoundingClientRect());
  return [title.textContent, tt.left >= r.left - 0.5 && tt.right <= r.right, cells.length > 0 && cells.every((c) => c.left >= tt.right), cells.length].join('|')"
check "rangée des plafonds du profil titrée en entier, valeurs à côté" probe_quiet_wait 30 "const v = (() => { $CEIL })(); return /^PLAFOND ft AMSL\\|true\\|true\\|/.test(v ?? '') && v"
got=$(probe_eval "$CEIL" 2>&1 || true); echo "    $got"
# Météogramme : pression dans sa rangée (sous le panneau des altitudes), libellés entiers.
probe_eval "(await import('./src/js/ui/MeteogramPanel.js')).openMeteogramAt({ lat: 47, lng: 2.3 }); return true" >/dev/null
check "le météogramme est dessiné" probe_quiet_wait 60 "return !!document.querySelector('#meteogramPanel svg .mg-pressure')"
MG="const svg = document.querySelector('#meteogramPanel svg'); const r = svg.getBoundingClientRect();
  const cloud = svg.querySelector('.mg-cloud-bg').getBoundingClientRect();
  const pres = [svg.querySelector('.mg-pressure'), ...svg.querySelectorAll('.mg-pressure-label')].map((e) => e.getBoundingClientRect());
  const labels = [...svg.querySelectorAll('.mg-row-label')];
  return [pres.every((b) => b.top >= cloud.bottom), labels.every((e) => e.getBoundingClientRect().bottom <= r.bottom + 0.5),
    labels.map((e) => e.textContent).find((x) => /^Plafond/.test(x))].join('|')"
expect_eq "météogramme : pression hors du panneau des altitudes, libellés dans le dessin, plafond au-dessus du sol" '"true|true|Plafond ft AGL"' "$MG"
TAG="const svg = document.querySelector('#meteogramPanel svg'); const tag = svg.querySelector('.mg-cursor-tag');
  if (!tag) return 'sans curseur'; const t = tag.getBoundingClientRect();
  const hidden = [...svg.querySelectorAll('.mg-base, .mg-pressure-label, .mg-temp-label, .mg-wind-label')].filter((e) => {
    const b = e.getBoundingClientRect(); return b.right > t.left && b.left < t.right && b.bottom > t.top && b.top < t.bottom; });
  return hidden.length"
expect_eq "l'étiquette du curseur ne cache aucune valeur du météogramme" 0 "$TAG"
probe_shot "$art/meteogram.png"
probe_eval "(await import('./src/js/ui/MeteogramPanel.js')).closeMeteogram(); return true" >/dev/null
probe_eval "if (!document.getElementById('overlayPanel').classList.contains('open')) window.toggleOverlayPanel(); return true" >/dev/null
REACH="const out = [];
  const probeEl = (e) => { e.scrollIntoView({ block: 'nearest' }); const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === e || e.contains(hit); };
  for (const e of [...document.querySelectorAll('#overlayPanel [data-weather-layer]'), document.getElementById('weatherAltitudeSelect'),
    document.getElementById('weatherTransparency'), ...document.querySelectorAll('#overlayPanel [data-meteogram-pick], #overlayPanel #meteogramPickBtn')]) {
    if (e && e.offsetParent && !probeEl(e)) out.push(e.dataset.weatherLayer || e.id);
  }
  return out.join(',') || 'tout'"
expect_eq "commandes météo du panneau des calques atteintes au-dessus du profil" '"tout"' "$REACH"
probe_shot "$art/layers-over-profile.png"

# --- 4. Un plan importé (GPX d'un autre outil) : la phrase dit où il est rangé ; « Autres plans »
# se ferme par Échap (vraie touche), son filtre montre son texte d'aide en entier ---
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(false, { persist: false });
  if (document.getElementById('overlayPanel').classList.contains('open')) window.toggleOverlayPanel();
  const gpx = '<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"essai\" xmlns=\"http://www.topografix.com/GPX/1/1\"><rte><name>Essai import</name>'
    + '<rtept lat=\"47.06\" lon=\"2.37\"><name>LFLD</name></rtept><rtept lat=\"47.19\" lon=\"2.07\"><name>LFFV</name></rtept></rte></gpx>';
  return await (await import('./src/js/storage/StorageManager.js')).importNavText('essai.gpx', gpx)" > "$art/import.json" 2>&1 || true
check "le GPX est importé ($(head -c 200 "$art/import.json"))" grep -q true "$art/import.json"
expect_eq "la phrase dit où est rangé le plan importé" '"« Essai import » importé : il est rangé dans « Autres plans ».|visible|signalé"' \
  "const m = document.getElementById('navImportMsg'); return [m.textContent, m.hidden || !m.offsetParent ? 'cachée' : 'visible',
    document.getElementById('openNavLibrary').classList.contains('is-attention') ? 'signalé' : 'non signalé'].join('|')"
probe_shot "$art/import-message.png"
probe_eval "document.getElementById('openNavLibrary').click(); return true" >/dev/null
check "« Autres plans » s'ouvre et liste le plan importé" probe_quiet_wait 10 \
  "const d = document.getElementById('navLibraryDialog'); return d.open && d.textContent.includes('Essai import')"
PH="const f = document.getElementById('navLibraryFilter'); const cs = getComputedStyle(f);
  const ctx = document.createElement('canvas').getContext('2d'); ctx.font = cs.font;
  const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  return Math.round(ctx.measureText(f.placeholder).width) + ' ' + Math.round(room)"
got=$(probe_eval "$PH" | tr -d '"')
check "le texte d'aide du filtre tient dans le champ (largeur du texte, place : $got)" bash -c "read -r a b <<< '$got'; [ \"\$a\" -gt 50 ] && [ \"\$a\" -le \"\$b\" ]"
probe_shot "$art/nav-library.png"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" Escape
check "Échap ferme « Autres plans », le filtre ayant la main" probe_quiet_wait 10 "return !document.getElementById('navLibraryDialog').open"

probe_stop
finish
