#!/usr/bin/env bash
# app-suite
# Petits défauts de l'interface dans le programme réel (WebKitGTK sous Xvfb), par le pilote
# d'essai, hors ligne, avec une couche d'espaces d'essai posée dans le dossier des couches :
# - « Créer » d'un nouveau plan de vol cadre la carte sur la route neuve ;
# - un cartouche d'espace enregistré avec la navigation est dessiné au redémarrage, sans
#   attendre un déplacement de la carte ;
# - hors ligne, la ligne d'état du profil vertical dit que sa météo est indisponible ;
# - hors ligne, le plan de la fiche terrain dit simplement qu'il est indisponible ;
# - la visionneuse VAC sans carte a son bouton « Télécharger » grisé ;
# - les infobulles des boutons des calques et du mode vol partent au clic ;
# - les aérodromes éteints par leur case disparaissent avec leurs étiquettes, et reviennent
#   rallumés avec les mêmes étiquettes, sans que leurs sources aient été vidées ;
# - trois écritures rapprochées d'un même avion laissent la dernière en base.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/front_small_items.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=front_small_items
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

# Couche d'espaces d'essai lue comme le fichier d'un pays : la zone LF-R108B ESSAI couvre
# 44,6-44,8° N, 4,6-4,9° E, sur la route Avignon → Valence.
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
node --input-type=module -e "
  import { makeAirspaceLayer } from './tests/fixtures/overlay/make_airspace_layer.mjs';
  process.stdout.write(JSON.stringify(makeAirspaceLayer()));" > "$data/geojson/fr_asp.geojson"
# Les aérodromes du pays : ceux de la couche livrée (sans eux, le pays n'en aurait aucun).
cp frontend/data/fr_apt.geojson "$data/geojson/fr_apt.geojson"

probe_start
check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"

# --- « Créer » : la route neuve est cadrée ---
# La carte regarde la Bretagne, le profil vertical ouvert à sa plus grande hauteur (les marges
# ordinaires ne tiennent plus dans la carte), les avis hors ligne posés en haut ; le plan
# Avignon (LFMV) → Valence (LFLU) est créé par le formulaire.
probe_eval "const { state } = await import('./src/js/state.js');
  state.map.getMaplibreMap().jumpTo({ center: [-3.5, 48.2], zoom: 9 });
  const vp = await import('./src/js/profile/VerticalProfileManager.js');
  vp.setVerticalProfileOpen(true, { persist: false });
  vp.setPanelHeight(5000);
  document.getElementById('saveBtn').click();
  document.getElementById('newRouteBtn').click(); return true" >/dev/null
check "le formulaire du nouveau plan est ouvert" probe_quiet_wait 20 "return !document.getElementById('newRouteConfirm').hidden"
# pick <champ> <texte> : le texte tapé, puis la première ligne de la liste (appui de la souris).
pick() {
  probe_eval "const f = document.getElementById('$1'); f.focus(); f.value = '$2';
    f.dispatchEvent(new Event('input', { bubbles: true })); return true" >/dev/null
  probe_quiet_wait 30 "const li = document.querySelector('#$1Results .global-search-item');
    if (!li) return false; li.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true"
}
probe_eval "document.getElementById('newRouteName').value = 'Essai cadrage'; return true" >/dev/null
check "départ LFMV choisi dans la liste" pick newRouteDeparture LFMV
check "arrivée LFLU choisie dans la liste" pick newRouteArrival LFLU
probe_eval "document.getElementById('newRouteConfirmBtn').click(); return true" >/dev/null
check "la navigation neuve est courante" probe_quiet_wait 30 \
  "return (await import('./src/js/state.js')).state.currentNavName === 'Essai cadrage'"
sleep 1
# Chaque terrain (43,907° N 4,902° E ; 44,922° N 4,970° E) sur la carte même : ni hors d'elle,
# ni sous les avis, ni sous le profil.
framed=$(probe_eval "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  const box = map.getContainer().getBoundingClientRect();
  const seen = state.routePoints.map((p) => {
    const q = map.project([p.lng, p.lat]);
    const el = document.elementFromPoint(box.left + q.x, box.top + q.y);
    return !!el && map.getContainer().contains(el) && !el.closest('#mapNotices');
  });
  return JSON.stringify({ seen, profile: document.body.classList.contains('profile-open'),
    zoom: Math.round(map.getZoom() * 10) / 10, center: map.getCenter().toArray().map((v) => Math.round(v * 100) / 100) })")
check "les deux terrains de la route neuve sont visibles après « Créer » ($framed)" grep -qF '[true,true],\"profile\":true' <<<"$framed"
probe_shot "$art/new-route.png"
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setPanelHeight(258); return true" >/dev/null

# --- Cartouche d'espace restauré avec la navigation au redémarrage ---
# Cartouches dessinés autour du point 44,7° N 4,75° E (dans LF-R108B ESSAI).
card_drawn="await (async () => { const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  if (!map.getLayer('airspace-press-card-icon')) return 0;
  const c = map.project([4.75, 44.7]);
  return map.queryRenderedFeatures([[c.x - 200, c.y - 120], [c.x + 200, c.y + 120]], { layers: ['airspace-press-card-icon'] }).length; })()"
# Taille de l'icône au zoom courant, lue de l'expression du calque (interpolation exponentielle de
# base 2 entre ses arrêts), et la taille attendue calculée ici : 8,75 NM de large sur une carte
# de 316 px, r = 156 543,034 m × cos(lat) / 2^zoom (tuile de 256 px).
card_size="await (async () => { const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap(); const z = map.getZoom();
  const e = map.getLayoutProperty('airspace-press-card-icon', 'icon-size');
  if (!Array.isArray(e)) return JSON.stringify({ shown: e });
  const stops = []; for (let i = 3; i < e.length; i += 2) stops.push([e[i], e[i + 1]]);
  let shown = stops[stops.length - 1][1];
  for (let i = 0; i + 1 < stops.length; i++) {
    const [z0, v0] = stops[i]; const [z1, v1] = stops[i + 1];
    if (z <= z0) { shown = v0; break; }
    if (z <= z1) { const f = (Math.pow(2, z - z0) - 1) / (Math.pow(2, z1 - z0) - 1); shown = v0 + (v1 - v0) * f; break; }
  }
  const r = 156543.03392 * Math.cos(44.7 * Math.PI / 180) / Math.pow(2, z);
  const expected = 8.75 * 1852 / r / 316;
  return JSON.stringify({ ok: Math.abs(shown / expected - 1) < 0.01, shown: +shown.toFixed(4), expected: +expected.toFixed(4) }); })()"
probe_eval "await window.toggleOverlayLayer('asp', true);
  const { state } = await import('./src/js/state.js');
  state.map.getMaplibreMap().jumpTo({ center: [4.75, 44.7], zoom: 9 });
  await (await import('./src/js/map/AirspacePressCards.js')).loadAirspacePressCards([{ lat: 44.7, lng: 4.75 }]);
  globalThis._navDirty(true);
  await (await import('./src/js/storage/StorageManager.js')).flushAutosave();
  return true" >/dev/null
check "cartouche dessiné avant le redémarrage" probe_quiet_wait 30 "return ($card_drawn) > 0"
saved=$(probe_eval "const navs = await window.__SKARVEL__.invoke('db_get_navigations', {});
  return JSON.stringify(navs.find((n) => n.name === 'Essai cadrage')?.airspaceCards?.map((c) => [c.lat, c.lng, c.name]) ?? null)")
check "le cartouche est enregistré avec la navigation ($saved)" grep -qF '[[44.7,4.75,\"LF-R108B ESSAI\"]]' <<<"$saved"
probe_stop

# Relancé : la dernière navigation revient avec son cartouche, dessiné sans toucher à la carte,
# à sa taille au sol ; de même après un changement de fond de carte (calques reconstruits).
probe_start relance
check "la navigation revient au redémarrage" probe_quiet_wait 60 \
  "return (await import('./src/js/state.js')).state.currentNavName === 'Essai cadrage'"
check "le cartouche est restauré" probe_quiet_wait 60 \
  "return (await import('./src/js/map/AirspacePressCards.js')).getAirspacePressCardData().length === 1"
probe_eval "const { state } = await import('./src/js/state.js');
  window.__moves = 0; state.map.getMaplibreMap().on('moveend', () => { window.__moves += 1; }); return true" >/dev/null
check "le cartouche restauré est dessiné sans déplacement de la carte" probe_quiet_wait 30 "return ($card_drawn) > 0 && window.__moves === 0"
size=$(probe_eval "return $card_size")
check "le cartouche restauré a sa taille au sol ($size)" grep -qF '{\"ok\":true' <<<"$size"
probe_shot "$art/card-restored.png"
probe_eval "document.getElementById('msrc-sat').click(); return true" >/dev/null
check "fond satellite choisi" probe_quiet_wait 30 "return (await import('./src/js/state.js')).state.map.getMaplibreMap().getStyle()?.sources?.sat !== undefined || document.getElementById('msrc-sat')?.classList.contains('active')"
sleep 2
probe_quiet_wait 30 "return (await import('./src/js/state.js')).state.map.getMaplibreMap().getLayer('airspace-press-card-icon') ? true : false" || true
check "après le changement de fond, le cartouche est dessiné" probe_quiet_wait 30 "return ($card_drawn) > 0"
probe_eval "const { state } = await import('./src/js/state.js'); const map = state.map.getMaplibreMap();
  return JSON.stringify({ img: map.hasImage('airspace-press-card-1'), src: (await map.getSource('airspace-press-card')?.getData?.())?.features?.length, apt: map.queryRenderedFeatures({ layers: ['apt-icon'] }).length })"
size=$(probe_eval "return $card_size")
check "après le changement de fond, le cartouche garde sa taille au sol ($size)" grep -qF '{\"ok\":true' <<<"$size"
probe_shot "$art/card-after-basemap.png"

# --- Fiche terrain hors ligne : plan indisponible dit simplement, VAC sans carte ---
probe_eval "const layer = await (await fetch('data/fr_apt.geojson')).json();
  (await import('./src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(layer.features.find((f) => f.properties.icaoCode === 'LFMV'));
  return true" >/dev/null
check "le plan de la fiche dit qu'il est indisponible" probe_quiet_wait 60 \
  "return document.querySelector('#airportInfoPanel .airfield-diagram-viewport.is-unavailable .apt-diagram-error') ? true : false"
plan=$(probe_eval "return document.querySelector('#airportInfoPanel .apt-diagram-error').textContent")
check "texte du plan hors ligne, sans pistes promises ($plan)" \
  test "$plan" = '"Diagramme indisponiblePas de réseau : plan de l’aérodrome indisponible. Le plan revient avec le réseau.Réessayer"'
probe_shot "$art/plan-offline.png"
probe_eval "document.querySelector('#airportInfoPanel [data-apt-action=\"vac\"]').click(); return true" >/dev/null
check "la visionneuse VAC dit l'échec" probe_quiet_wait 60 "return !!document.querySelector('#vacViewerOverlay .vac-viewer-status.is-error')"
check "sans carte, « Télécharger » est grisé" test "$(probe_eval "return document.querySelector('#vacViewerOverlay [data-pdf-download]').disabled")" = true
probe_shot "$art/vac-offline.png"
probe_eval "(await import('./src/js/ui/VacViewer.js')).closeVacViewer();
  (await import('./src/js/map/AirportInfoPanel.js')).closeAirportInfoPanel(); return true" >/dev/null

# --- Infobulle du bouton des calques : partie au clic (vrai pointeur, xdotool) ---
read -r bx by <<<"$(probe_eval "const r = document.getElementById('overlayBtn').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)" | tr -d '"')"
xdotool mousemove --window "$wid" "$bx" "$by"; sleep 1.5
xdotool click 1; sleep 1
check "après le clic, le bouton des calques n'a plus d'infobulle" \
  test "$(probe_eval "return document.getElementById('overlayBtn').getAttribute('title')")" = null
import -window root "$art/tooltip-after-click.png" 2>/dev/null || true
xdotool mousemove --window "$wid" 700 600; sleep 0.5
check "le pointeur parti, le titre revient" \
  test "$(probe_eval "return document.getElementById('overlayBtn').getAttribute('title')")" = '"Cartes, calques aéronautiques et météo"'
probe_eval "document.getElementById('overlayPanel')?.classList.remove('open'); return true" >/dev/null

# --- Aérodromes éteints puis rallumés par leur case : symboles et étiquettes ---
probe_eval "const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  const box = document.querySelector('#overlayPanel input[data-overlay=apt]');
  if (!box.checked) box.click();
  map.jumpTo({ center: [1.45, 43.6], zoom: 9 });
  await new Promise((r) => { map.once('idle', r); map.triggerRepaint(); });
  return true" >/dev/null
# Symboles et étiquettes dessinés, entités des deux sources (carte au repos).
counts='const map = (await import("./src/js/state.js")).state.map.getMaplibreMap();
  await new Promise((r) => { map.once("idle", r); map.triggerRepaint(); });
  const n = (id) => map.queryRenderedFeatures({ layers: [id] }).length;
  const src = (id) => map.getSource(id).serialize().data.features.length;
  const v = [n("apt-icon"), n("apt-label-icon"), src("apt"), src("apt-labels")];'
shown="$counts return v.join(' ')"
check "étiquettes des aérodromes construites" probe_quiet_wait 30 "$counts return v[0] > 5 && v[1] > 5"
read -r icons labels sapt slabels <<<"$(probe_eval "$shown" | tr -d '"')"
probe_eval "document.querySelector('#overlayPanel input[data-overlay=apt]').click(); return true" >/dev/null
read -r icons_off labels_off sapt_off slabels_off <<<"$(probe_eval "$shown" | tr -d '"')"
probe_shot "$art/apt-off.png"
check "éteints : ni symbole ni étiquette ($icons_off, $labels_off)" test "$icons_off $labels_off" = "0 0"
check "éteints : sources gardées ($sapt_off/$sapt, $slabels_off/$slabels)" test "$sapt_off $slabels_off" = "$sapt $slabels"
probe_eval "document.querySelector('#overlayPanel input[data-overlay=apt]').click(); return true" >/dev/null
read -r icons_on labels_on _ _ <<<"$(probe_eval "$shown" | tr -d '"')"
probe_shot "$art/apt-on.png"
check "rallumés : mêmes symboles et étiquettes ($icons_on/$icons, $labels_on/$labels)" test "$icons_on $labels_on" = "$icons $labels"

# --- Profil vertical, météo hors ligne : la ligne d'état ne reste pas au chargement ---
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(true, { persist: false });
  (await import('./src/js/ui/WeatherViewManager.js')).activateWeatherView(); return true" >/dev/null
sleep 20
status=$(probe_eval "return document.getElementById('profileStatus').textContent")
check "la ligne d'état du profil ne dit plus « Chargement météo » ($status)" bash -c "! grep -q 'Chargement météo' <<<'$status'"
probe_shot "$art/profile-weather-offline.png"

# --- Écritures rapprochées d'un même document : la dernière reste en base ---
stored=$(probe_eval "const A = await import('./src/js/storage/AircraftManager.js');
  const { dbGetAircraftProfiles } = await import('./src/js/storage/DbClient.js');
  const id = A.getSelectedAircraftProfile().id;
  await Promise.all(['F-GAAA', 'F-GBBB', 'F-GCCC'].map((r) => A.updateAircraftProfile(id, (p) => { p.registration = r; })));
  return (await dbGetAircraftProfiles()).find((p) => p.id === id)?.registration ?? 'absent'" 2>&1 || true)
check "trois écritures rapprochées d'un avion : la dernière reste en base ($stored)" test "$stored" = '"F-GCCC"'

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
