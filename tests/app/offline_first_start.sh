#!/usr/bin/env bash
# Premier démarrage sans réseau dans le programme réel (espace réseau réduit au bouclage local) :
# l'avis qui montre le panneau des données et les aérodromes fournis, le fond en ligne qui dit
# une fois que ses tuiles manquent, la carte VAC hors ligne en une phrase (jamais le corps brut),
# puis l'installation de la France depuis la distribution d'essai servie en local (ninja
# sample_distribution) par le panneau des données, et la vue météo hors ligne (ses repères du plan
# vertical partent avec leur route), le météogramme et la recherche d'adresses hors ligne.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/offline_first_start.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=offline_first_start
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

DIST="$(cd "$build" && pwd)/sample-distribution"
[ -s "$DIST/oaci-manifest.json" ] || ninja -C "$build" sample_distribution >/dev/null
dist_pid=""
trap 'cleanup; dist_pid=$(cat "$work/dist.pid" 2>/dev/null || true); [ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null || true' EXIT

# Le programme et la distribution d'essai dans le même espace réseau (bouclage seul) : la
# distribution écrit son adresse, le programme la lit dans son fichier d'adresses de services.
start_offline() {
  local log="$art/skarvel.log"
  probe_start_with_distribution "$DIST" "$log" builtin
  dist_pid=$(cat "$work/dist.pid" 2>/dev/null || true)
}

# Égalité d'une valeur de la page (JSON) avec l'attendu ; l'écart est écrit dans le libellé.
expect_eq() { # expect_eq <libellé> <attendu JSON> <corps>
  local got
  got=$(probe_eval "$3" 2>&1 || true)
  check "$1 (lu : ${got:0:300})" test "$got" = "$2"
}

# Aucun texte de transport (hôte, texte de curl, corps JSON) dans le texte visible de la page.
no_transport_text() {
  probe_quiet_wait 5 "const txt = document.body.innerText;
    return !/Could not|resolve host|connexion impossible|injoignable :|\\{\"error\"|aviation-civile\\.gouv|opentopomap\\.org|skarvel\\.fr :|api-adresse|\\bHTTP [0-9]{3}\\b/.test(txt)"
}

start_offline
NOTICE_NO_DATA='Aucune carte n’est installée : les aérodromes de France fournis avec le programme sont affichés. Pour la carte hors ligne et les espaces aériens, installez un pays depuis « Cartes et données ».'
TILES='Pas de réseau : tuiles du fond de carte indisponibles. Pour une carte hors ligne, installez un pays depuis « Cartes et données ».'

# 1. Premier démarrage : l'avis, les aérodromes fournis cochés, chargés et dessinés.
check "l'avis du premier démarrage est posé" probe_quiet_wait 30 "return !!document.querySelector('#mapNotices [data-notice=\"no-data\"]')"
expect_eq "l'avis pointe vers le panneau des données" "\"$NOTICE_NO_DATA\"" \
  "return document.querySelector('#mapNotices [data-notice=\"no-data\"] .map-notice-text').textContent"
expect_eq "le calque Aérodromes est coché" true "return document.querySelector('#overlayPanel input[data-overlay=\"apt\"]').checked"
check "les 1 510 aérodromes fournis sont chargés" probe_quiet_wait 60 \
  "const m = await import('./src/js/map/VectorOverlayManager.js'); return (m.getLoadedDataset('apt')?.features?.length ?? 0) === 1510"
check "des aérodromes sont dessinés sur la carte" probe_quiet_wait 60 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   return gl.queryRenderedFeatures().filter((f) => /apt/.test(f.layer.id)).length > 10"
# 2. Le fond en ligne : une fois, sur la carte et sur son bouton.
check "l'avis des tuiles en ligne est posé" probe_quiet_wait 60 "return !!document.querySelector('#mapNotices [data-notice=\"basemap-tiles\"]')"
expect_eq "l'avis des tuiles dit pourquoi et quoi faire" "\"$TILES\"" \
  "return document.querySelector('#mapNotices [data-notice=\"basemap-tiles\"] .map-notice-text').textContent"
expect_eq "un seul avis des tuiles" 1 "return document.querySelectorAll('#mapNotices [data-notice=\"basemap-tiles\"]').length"
check "le bouton du fond porte la phrase" probe_quiet_wait 5 \
  "const b = document.getElementById('msrc-aip'); return b.classList.contains('map-status-warn') && b.title.includes('Pas de réseau')"
probe_shot "$art/first-start.png"
check "pas de texte de transport au premier démarrage" no_transport_text

# 3. Carte VAC hors ligne : une phrase, aucun cadre ni corps brut.
probe_eval "(await import('./src/js/ui/VacViewer.js')).openVacViewer('LFMV', 'Avignon'); return true" >/dev/null
check "la visionneuse VAC dit l'échec" probe_quiet_wait 60 "return !!document.querySelector('#vacViewerOverlay .vac-viewer-status.is-error')"
expect_eq "la phrase de la carte VAC hors ligne" '"Pas de réseau : carte VAC indisponible. Vérifiez la connexion puis réessayez."' \
  "return document.querySelector('.vac-viewer-status').textContent"
expect_eq "aucun cadre ni corps d'erreur dans la visionneuse" 0 "return document.querySelectorAll('#vacViewerOverlay iframe, #vacViewerOverlay pre').length"
probe_shot "$art/vac-offline.png"
check "pas de texte de transport dans la visionneuse" no_transport_text
probe_eval "(await import('./src/js/ui/VacViewer.js')).closeVacViewer(); return true" >/dev/null

# 4. Installation de la France depuis la distribution d'essai, par le panneau des données.
probe_eval "document.querySelector('#mapNotices [data-notice=\"no-data\"] .map-notice-action').click(); return true" >/dev/null
check "le bouton de l'avis ouvre le panneau des données" probe_quiet_wait 20 "return document.getElementById('dataPanel').classList.contains('open')"
check "la France est proposée" probe_quiet_wait 60 "return !!document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox:not(:disabled)')"
probe_eval "const b = document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox'); if (!b.checked) b.click(); return true" >/dev/null
check "l'en-tête nomme la part commune du téléchargement" probe_quiet_wait 10 \
  "return /dont .* communs à tous les pays \\(carte du monde, relief, polices\\)/.test(document.getElementById('dataOverallState').textContent)"
probe_eval "document.getElementById('dataDownloadBtn').click(); return true" >/dev/null
check "l'installation se termine" probe_quiet_wait 300 \
  "const m = document.getElementById('dataPanelMsg'); return m.classList.contains('ok') || m.classList.contains('warn') || m.classList.contains('bad')"
probe_eval "return document.getElementById('dataPanelMsg').textContent" >"$art/data-message.json" 2>&1 || true
probe_shot "$art/data-panel.png"
check "le message dit ce qui manque, en français ($(head -c 500 "$art/data-message.json"))" \
  grep -qE 'fichiers? non téléchargés? \(pas de réseau\)' "$art/data-message.json"
check "pas de texte de transport dans le panneau des données" no_transport_text
expect_eq "le calque Aérodromes choisi reste coché après l'installation" true \
  "return document.querySelector('#overlayPanel input[data-overlay=\"apt\"]').checked"
expect_eq "la France est installée (carte, relief, polices de la distribution d'essai)" true \
  "const s = await window.__SKARVEL__.invoke('get_oaci_data_status', {}); return s.countries.find((c) => c.country === 'FR')?.installed === true"
check "la ligne de la France dit « Installé »" probe_quiet_wait 30 \
  "return /^Installé/.test(document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-copy small')?.textContent ?? '')"
check "l'avis du premier démarrage s'en va" probe_quiet_wait 30 "return !document.querySelector('#mapNotices [data-notice=\"no-data\"]')"

# 5. Le fond hors ligne installé dessine les noms des villes (glyphes de la distribution).
probe_eval "document.getElementById('dataPanel').classList.contains('open') && document.getElementById('dataBtn').click(); return true" >/dev/null
probe_eval "await (await import('./src/js/map/MapManager.js')).setMapSource('oaci');
  (await import('./src/js/state.js')).state.map.getMaplibreMap().jumpTo({ center: [2.35, 47.0], zoom: 6 }); return true" >/dev/null
check "le fond OACI est affiché" probe_quiet_wait 60 "return (await import('./src/js/state.js')).state.mapSource === 'oaci'"
# Les noms des villes du paquet (la France d'essai, construite par skarvel-distribution autour de
# 2,3° E 47,3° N) au zoom 9, où ses deux bourgs et son village sont nommés.
JUMP_NAMES="(await import('./src/js/state.js')).state.map.getMaplibreMap().jumpTo({ center: [2.3, 47.3], zoom: 9 }); return true"
JUMP_COUNTRY="(await import('./src/js/state.js')).state.map.getMaplibreMap().jumpTo({ center: [2.35, 47.0], zoom: 6 }); return true"
probe_eval "$JUMP_NAMES" >/dev/null
check "les noms des villes sont dessinés" probe_quiet_wait 90 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   const ids = gl.getStyle().layers.map((l) => l.id).filter((id) => /place-(city|town|village)-label$/.test(id));
   return ids.length > 0 && gl.queryRenderedFeatures({ layers: ids }).length >= 2"
probe_eval "$JUMP_COUNTRY" >/dev/null
# Les aérodromes au zoom du pays : désencombrés entre eux (aucun pictogramme sur un autre, taille
# du pictogramme lue sur la carte), les noms des villes ci-dessus toujours placés.
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 30000); }); return true" >/dev/null
overlap=$(probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  const seen = new Map();
  for (const f of gl.queryRenderedFeatures({ layers: ['apt-icon'] })) seen.set(f.properties._id ?? f.properties.name, f.geometry.coordinates);
  const pts = [...seen.values()].map((c) => gl.project(c));
  // Côté du pictogramme : 128 px × icon-size (interpolation linéaire de ses paliers au zoom
  // courant) ; le dessin tient dans 0,91 côté.
  const [, , , ...stops] = gl.getLayoutProperty('apt-icon', 'icon-size');
  const z = gl.getZoom();
  let k = stops[1];
  for (let i = 2; i < stops.length; i += 2) if (z >= stops[i - 2]) k = z >= stops[i] ? stops[i + 1] : stops[i - 1] + (stops[i + 1] - stops[i - 1]) * (z - stops[i - 2]) / (stops[i] - stops[i - 2]);
  const size = 128 * k;
  let worst = Infinity;
  for (let i = 0; i < pts.length; i++) for (let j = i + 1; j < pts.length; j++) worst = Math.min(worst, Math.hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y));
  return pts.length + ' ' + worst.toFixed(1) + ' ' + (0.91 * size).toFixed(1)" | tr -d '"')
read -r shown worst need <<< "$overlap"
echo "# zoom 6 : $shown aérodromes montrés, centres à $worst px au plus près (pictogramme $need px)"
check "au zoom du pays, des aérodromes montrés ($shown)" test "${shown:-0}" -ge 100
check "au zoom du pays, aucun pictogramme d'aérodrome sur un autre ($worst px ≥ $need px)" \
  python3 -c "import sys; sys.exit(0 if float('${worst:-0}') >= float('${need:-99}') else 1)"
probe_eval "$JUMP_NAMES" >/dev/null
check "les noms des villes restent placés avec les aérodromes" probe_quiet_wait 30 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   const ids = gl.getStyle().layers.map((l) => l.id).filter((id) => /place-(city|town|village)-label$/.test(id));
   return gl.queryRenderedFeatures({ layers: ids }).length >= 2"
sleep 2
probe_shot "$art/installed-labels.png"
# L'habillage sur la carte reste lisible sur le vrai fond OACI installé (contraste WCAG ≥ 4,5
# mesuré sur la capture, à l'intérieur de chaque élément).
chrome="#winControls .skarvel-scale-control #coordDisplay .skarvel-attribution .skarvel-layer-tab"
rects=$(probe_eval "return '$chrome'.split(' ').map((s) => { const b = document.querySelector(s)?.getBoundingClientRect();
  return b ? [s, Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)].join(' ') : s + ' 0 0 0 0'; }).join(';')" | tr -d '"')
while IFS=' ' read -r sel x y w h; do
  [ -n "$sel" ] || continue
  read -r ratio fg bg <<< "$(python3 tests/app/contrast.py "$art/installed-labels.png" $((x + 2)) $((y + 2)) $((w - 4)) $((h - 4)) 2>/dev/null || echo 0)"
  echo "# fond OACI installé, $sel : $ratio ($fg sur $bg)"
  check "fond OACI installé : $sel lisible (contraste $ratio ≥ 4,5)" python3 -c "import sys; sys.exit(0 if float('${ratio:-0}') >= 4.5 else 1)"
done <<< "$(tr ';' '\n' <<< "$rects")"
probe_stop
[ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null || true

# 6. Relancé sans aucun service joignable, données installées : la vue météo dit que les
# prévisions manquent et pourquoi.
probe_start hors-ligne
WEATHER='Prévisions météo indisponibles hors ligne : vérifiez la connexion puis réessayez.'
probe_eval "(await import('./src/js/ui/WeatherViewManager.js')).activateWeatherView(); return true" >/dev/null
check "la vue météo est active" probe_quiet_wait 60 "return (await import('./src/js/state.js')).state.weather.viewActive === true"
check "la vue météo pose son avis" probe_quiet_wait 90 "return !!document.querySelector('#mapNotices [data-notice=\"weather\"]')"
expect_eq "l'avis de la vue météo" "\"$WEATHER\"" \
  "return document.querySelector('#mapNotices [data-notice=\"weather\"] .map-notice-text').textContent"
expect_eq "le panneau des couches dit la même phrase" "\"$WEATHER\"" "return document.getElementById('weatherGridMsg').textContent"
probe_shot "$art/weather-offline.png"
check "pas de texte de transport dans la vue météo" no_transport_text

# 7. Vue météo hors ligne : les repères du plan vertical partent avec leur route, qu'elle soit
# supprimée, remplacée ou rechargée ; aussi quand le profil ne les redessine pas (son relais absent).
ROUTE_SET="const { state } = await import('./src/js/state.js');
  state.routePoints = [{ lat: 43.44, lng: 5.21 }, { lat: 43.75, lng: 5.75 }, { lat: 43.55, lng: 6.3 }];
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, alternateConstraint: null, constraints: [
    { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 300 },
    { id: 'route_initial_segment_altitude', distanceNm: 25, altitudeFt: 2100 },
    { id: 'route_end_altitude', distanceNm: 50, altitudeFt: 518 }] };
  globalThis.redrawRoute(); state.map.getMaplibreMap().jumpTo({ center: [5.75, 43.6], zoom: 9 }); return true"
VP_COUNT="return document.querySelectorAll('.route-vp-marker-icon, .route-vp-constraint-icon').length"
markers_gone() { probe_quiet_wait 20 "$VP_COUNT === 0 ? true : false"; }
# remove_route <libellé> <corps qui retire ou remplace la route>
remove_route() {
  probe_eval "$ROUTE_SET" >/dev/null
  check "repères du plan dessinés avant : $1" probe_quiet_wait 30 "$VP_COUNT >= 3"
  probe_eval "$2" >/dev/null
  check "les repères partent avec la route : $1 (restants : $(sleep 1; probe_eval "$VP_COUNT" 2>&1))" markers_gone
}
remove_route "supprimée" "(await import('./src/js/route/RouteManager.js')).clearRoute(); return true"
remove_route "nouvelle navigation vide" "(await import('./src/js/route/library/navRouteContext.js')).resetRouteContext([]); return true"
remove_route "autre navigation chargée" \
  "(await import('./src/js/route/library/navRouteContext.js')).applyNavToRoute({ id: 'autre', name: 'Autre', points: [{ lat: 44.1, lng: 4.8 }, { lat: 44.2, lng: 4.9 }] }, { keepView: true }); return true"
remove_route "supprimée sans le relais du profil" \
  "delete window._verticalProfileRouteChanged; (await import('./src/js/route/RouteManager.js')).clearRoute(); return true"
probe_shot "$art/weather-route-removed.png"
expect_eq "aucun repère HTML ne reste sur la carte sans route" 0 \
  "return [...document.querySelectorAll('.maplibregl-marker')].filter((m) => /route-vp/.test(m.className)).length"

# 8. Météogramme et recherche d'adresses hors ligne : une phrase française, rien du transport.
probe_eval "(await import('./src/js/ui/MeteogramPanel.js')).openMeteogramAt({ lat: 43.6, lng: 5.75 }); return true" >/dev/null
check "le météogramme dit l'échec" probe_quiet_wait 90 "return document.querySelector('#meteogramPanel .meteogram-status')?.dataset.tone === 'bad'"
expect_eq "la phrase du météogramme hors ligne" '"Météogramme indisponible : pas de réseau. Vérifiez la connexion puis réessayez."' \
  "return document.querySelector('#meteogramPanel .meteogram-status').textContent"
probe_shot "$art/meteogram-offline.png"
check "pas de texte de transport dans le météogramme" no_transport_text
probe_eval "(await import('./src/js/ui/MeteogramPanel.js')).closeMeteogram(); return true" >/dev/null
probe_eval "const i = document.getElementById('globalSearchInput'); i.focus(); i.value = 'rue de la paix'; i.dispatchEvent(new Event('input', { bubbles: true })); return true" >/dev/null
check "la recherche d'adresses dit l'échec" probe_quiet_wait 60 "return !!document.querySelector('.global-search-error')"
expect_eq "la phrase de la recherche d'adresses hors ligne" '"Pas de réseau : recherche d’adresses indisponible. Vérifiez la connexion puis réessayez."' \
  "return document.querySelector('.global-search-error').textContent"
expect_eq "la liste des résultats est montrée" false "return document.querySelector('.global-search-error').closest('ul, ol').hidden"
probe_shot "$art/search-offline.png"
check "pas de texte de transport dans la recherche" no_transport_text
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
