#!/usr/bin/env bash
# app-suite
# Noms des terrains du fichier livré (OurAirports, en anglais) remplacés par ceux du fond de carte
# installé : un pays d'essai construit par skarvel-distribution depuis un fichier OSM (osmium) qui
# nomme l'aérodrome de Bourges et un héliport à 200 m de celui du fichier livré, servi en
# HTTPS et installé par le panneau des données. Vus au zoom 10 : la couche des terrains, la fiche,
# la recherche et la lecture des couches (planches) portent les noms installés ; Avord, qu'aucun
# aérodrome du fond ne nomme à moins de 300 m, garde le sien.
#   tests/app/airfield_names.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=airfield_names
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window
expect_eq() { # expect_eq <libellé> <attendu JSON> <corps>
  local got
  got=$(probe_eval "$3" 2>&1 || true)
  check "$1 (lu : ${got:0:300})" test "$got" = "$2"
}

SAMPLE="$(cd "$build" && pwd)/sample-distribution"
[ -s "$SAMPLE/oaci-manifest.json" ] || ninja -C "$build" sample_distribution >/dev/null

# Le pays de la copie servie refait depuis ce fichier OSM (relief et terres de l'essai du pays).
# Bourges LFLD du fichier livré : 2,369633 E 47,060158 N (centre de l'aérodrome OSM : 2,370 E 47,060 N,
# à 30 m ; les tuiles ne portent pas son code OACI) ; héliport FR-0059 : 2,435278 E 47,084167 N
# (l'aérodrome OSM 0,001 8° = 200 m plus au nord, sans code) ; Avord LFOA : 2,6325 E 47,053299 N
# (un aérodrome OSM à 0,01° = 1,1 km au nord).
DIST="$work/servie/oaci/v1"
mkdir -p "$work/pays" "$DIST"
cp -a "$SAMPLE/." "$DIST/"
tests/fixtures/distribution/make_inputs.sh "$work/pays" >/dev/null
cat >"$work/pays/noms.osm" <<'OSM'
<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="skarvel test">
  <node id="1" version="1" lat="47.055" lon="2.362"/>
  <node id="2" version="1" lat="47.055" lon="2.378"/>
  <node id="3" version="1" lat="47.065" lon="2.378"/>
  <node id="4" version="1" lat="47.065" lon="2.362"/>
  <node id="10" version="1" lat="47.085967" lon="2.435278">
    <tag k="aeroway" v="aerodrome"/>
    <tag k="name" v="Héliport du centre hospitalier Jacques-Cœur"/>
  </node>
  <node id="11" version="1" lat="47.063299" lon="2.6325">
    <tag k="aeroway" v="aerodrome"/>
    <tag k="name" v="Aérodrome voisin"/>
  </node>
  <way id="100" version="1">
    <nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="1"/>
    <tag k="aeroway" v="aerodrome"/>
    <tag k="name" v="Bourges"/>
    <tag k="name:fr" v="Aéroport de Bourges"/>
    <tag k="icao" v="LFLD"/>
  </way>
</osm>
OSM
osmium cat --overwrite -o "$work/pays/noms.osm.pbf" "$work/pays/noms.osm"
build_country() {
  "$build/skarvel-distribution" country --code FR --osm "$work/pays/noms.osm.pbf" --dem "$work/pays/dem.tif" \
    --land-polygons "$work/pays/land.shp" --version noms-1 --out "$work/servie" >"$art/country.log" 2>&1 &&
    "$build/skarvel-distribution" verify "$work/servie" >>"$art/country.log" 2>&1
}
check "le pays d'essai est construit par skarvel-distribution country et vérifié" build_country
trap 'cleanup; d=$(cat "$work/dist.pid" 2>/dev/null || true); [ -n "$d" ] && kill "$d" 2>/dev/null || true' EXIT

probe_start_with_distribution "$DIST" "$art/skarvel.log" club
check "la distribution d'essai écoute en HTTPS ($url)" grep -q '^https://127.0.0.1:' "$work/dist.url"

# 1. L'adresse de la distribution, puis la France installée par le panneau.
probe_eval "document.getElementById('dataBtn').click(); return true" >/dev/null
check "le panneau des données s'ouvre" probe_quiet_wait 20 "return document.getElementById('dataPanel').classList.contains('open')"
probe_eval "document.getElementById('dataDistributionToggle').click();
  const i = document.getElementById('dataDistributionMap'); i.value = '$url/';
  document.getElementById('dataDistributionMsg').textContent = '';
  document.getElementById('dataDistributionMapSave').click(); return true" >/dev/null
check "l'adresse de la distribution est gardée" probe_quiet_wait 60 \
  "return document.getElementById('dataDistributionMsg').classList.contains('ok')"
check "la France est proposée" probe_quiet_wait 60 "return !!document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox:not(:disabled)')"
probe_eval "const b = document.querySelector('.data-map-row[data-country=\"FR\"] .data-map-checkbox'); if (!b.checked) b.click(); return true" >/dev/null
probe_eval "document.getElementById('dataDownloadBtn').click(); return true" >/dev/null
check "la France est installée" probe_quiet_wait 300 \
  "const s = await window.__SKARVEL__.invoke('get_oaci_data_status', {}); return s.countries.find((c) => c.country === 'FR')?.installed === true"
probe_eval "document.getElementById('dataPanel').classList.contains('open') && document.getElementById('dataBtn').click(); return true" >/dev/null

# 2. Le fond OACI autour de Bourges au zoom 10, la couche des terrains affichée.
probe_eval "await (await import('./src/js/map/MapManager.js')).setMapSource('oaci');
  await (await import('./src/js/map/VectorOverlayManager.js')).toggleOverlayLayer('apt', true, { persist: false });
  const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  gl.jumpTo({ center: [2.45, 47.07], zoom: 10 }); return true" >/dev/null
OV="const ov = await import('./src/js/map/VectorOverlayManager.js');
  const byId = (id) => ov.getLoadedDataset('apt')?.features.find((f) => f.properties._id === id);"
check "la couche des terrains vient du fichier livré" probe_quiet_wait 60 "$OV return ov.getLoadedDataset('apt')?.shippedFile === true"
check "Bourges (aérodrome du fond à 30 m) porte son nom « Aéroport de Bourges »" probe_quiet_wait 120 \
  "$OV return byId('LFLD')?.properties.name === 'Aéroport de Bourges'"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  const ids = gl.getLayersOrder().filter((id) => id.endsWith('aerodrome-point'));
  return ids.map((id) => id + ':' + gl.getLayer(id).source + ':' + gl.querySourceFeatures(gl.getLayer(id).source, { sourceLayer: 'pois' }).map((f) => f.properties.name).join('/')).join(' ; ')" >"$art/pois.txt" 2>&1 || true
expect_eq "l'héliport (à 200 m, sans code) porte le nom du fond" '"Héliport du centre hospitalier Jacques-Cœur|Centre Hospitalier Heliport"' \
  "$OV const p = byId('FR-0059')?.properties; return p.name + '|' + p.shippedName"
expect_eq "Avord (aérodrome du fond à 1,1 km) garde son nom" '"Avord (BA 702) Air Base"' "$OV return byId('LFOA')?.properties.name"

# 3. La fiche, la recherche et la lecture des couches (datacard, planches).
probe_eval "$OV (await import('./src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(byId('LFLD')); return true" >/dev/null
check "la fiche de Bourges est ouverte" probe_quiet_wait 20 "return !!document.querySelector('#airportInfoPanel h2')"
expect_eq "la fiche titre « Aéroport de Bourges »" true \
  "return document.querySelector('#airportInfoPanel h2').textContent.includes('Aéroport de Bourges')"
probe_shot "$art/fiche-bourges.png"
probe_eval "(await import('./src/js/map/AirportInfoPanel.js')).closeAirportInfoPanel?.(); return true" >/dev/null || true
probe_eval "const f = document.getElementById('globalSearchInput'); f.focus(); f.value = 'Jacques';
  f.dispatchEvent(new Event('input', { bubbles: true })); return true" >/dev/null
check "la recherche trouve l'héliport sous son nom installé" probe_quiet_wait 60 \
  "return [...document.querySelectorAll('#globalSearchResults .global-search-item')].some((li) => li.textContent.includes('Jacques-Cœur'))"
probe_shot "$art/recherche.png"
expect_eq "la couche lue par les planches porte les noms installés" '"Aéroport de Bourges|Avord (BA 702) Air Base"' \
  "const fc = await (await import('./src/js/data/GeojsonDataManager.js')).loadManagedGeojson('apt');
   const n = (id) => fc.features.find((f) => f.properties._id === id)?.properties.name; return n('LFLD') + '|' + n('LFOA')"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
