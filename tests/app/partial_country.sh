#!/usr/bin/env bash
# app-suite
# Un pays installé sans sa couche d'aérodromes (téléchargement d'openAIP en échec : seuls les
# espaces sont dans le dossier des couches), dans le programme réel : la couche d'aérodromes
# retombe sur le fichier livré, les aérodromes sont dessinés, le menu radial trouve le terrain
# sous le pointeur ; le rappel de mise à jour dit ce qui manque au pays et attend la fin des
# conditions d'utilisation.
#   tests/app/partial_country.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=partial_country
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

# La France « 1/6 fichiers installés » : ses espaces seuls.
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
node --input-type=module -e "
  import { makeAirspaceLayer } from './tests/fixtures/overlay/make_airspace_layer.mjs';
  process.stdout.write(JSON.stringify(makeAirspaceLayer()));" > "$data/geojson/fr_asp.geojson"

# Lancement sans accepter tout de suite les conditions d'utilisation : le rappel de mise à jour
# (4 s après le chargement, derrière les conditions) ne se pose pas par-dessus elles.
rm -f "$PROBE_SOCKET"
SKARVEL_PROBE_SOCKET="$PROBE_SOCKET" unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec "$0"' "$PROBE_BIN" \
  >"$art/skarvel.log" 2>&1 &
pid=$!
wid=$(visible_window '^Skarvel$' 60 || true)
check "la fenêtre principale est montrée" test -n "$wid"
[ -n "$wid" ] || { cat "$art/skarvel.log"; finish; }
deadline=$((SECONDS + 60))
while [ ! -S "$PROBE_SOCKET" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
check "les conditions d'utilisation sont montrées" \
  probe_quiet_wait 60 "const b = document.getElementById('startupDisclaimerAccept'); return !!(b && b.offsetParent)"
check "l'application est chargée derrière les conditions" \
  probe_quiet_wait 90 "return performance.getEntriesByName('skarvel:map-ready').length > 0"
# le délai du rappel (4 s) et sa question au panneau des données
sleep 10
hidden=$(probe_eval "return document.getElementById('dataUpdateToast').hidden")
check "aucun rappel par-dessus les conditions ($hidden)" test "$hidden" = true
probe_shot "$art/disclaimer.png"
probe_eval "document.getElementById('startupDisclaimerAccept').click(); return true" >/dev/null
check "la carte est montrée" probe_quiet_wait 90 "return performance.getEntriesByName('skarvel:map-shown').length > 0"
check "le rappel paraît une fois les conditions acceptées" probe_quiet_wait 60 \
  "const t = document.getElementById('dataUpdateToast'); return !t.hidden && t.classList.contains('is-visible') && !document.getElementById('startupScreen')"
toast=$(probe_eval "return document.getElementById('dataUpdateToastText').textContent")
check "le rappel dit ce qui manque au pays ($toast)" grep -q 'France : il manque les aérodromes' <<< "$toast"
check "le rappel n'annonce pas de nouvelles données du cycle installé" bash -c "! grep -q 'nouvelles données' <<< '$toast'"
probe_shot "$art/update-card.png"

check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"

answers=$(probe_eval "const size = async (key) => { const a = await window.__SKARVEL__.invoke('read_geojson_data', { key });
    return a instanceof ArrayBuffer ? a.byteLength : String(a).length; };
  return (await size('asp') > 100) + ' ' + (await size('apt'))")
check "les espaces du pays sont lus, la couche d'aérodromes absente laisse le repli ($answers)" test "$answers" = '"true 0"'
check "la couche d'aérodromes chargée est celle livrée (LFBO présent)" probe_quiet_wait 30 \
  "const fc = await (await import('./src/js/data/GeojsonDataManager.js')).loadManagedGeojson('apt');
   return fc.features.length > 1000 && fc.features.some((f) => f.properties.icaoCode === 'LFBO')"

# Les aérodromes dessinés autour de Toulouse.
probe_eval "await window.toggleOverlayLayer('apt', true);
  const { state } = await import('./src/js/state.js');
  state.map.getMaplibreMap().jumpTo({ center: [1.5, 43.7], zoom: 9 }); return true" >/dev/null
check "des aérodromes sont dessinés sur la carte" probe_quiet_wait 60 \
  "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
   return gl.getLayer('apt-icon') ? gl.queryRenderedFeatures({ layers: ['apt-icon'] }).length > 3 : false"
probe_eval "const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  await new Promise((r) => { gl.once('idle', r); gl.triggerRepaint(); setTimeout(r, 20000); }); return true" >/dev/null
probe_shot "$art/aerodromes.png"

# Le menu radial : le terrain sous le pointeur (LFBO) est trouvé, « Terrain » n'est pas grisé.
found=$(probe_eval "const { state } = await import('./src/js/state.js'); const gl = state.map.getMaplibreMap();
  const r = gl.getCanvas().getBoundingClientRect(); const p = gl.project([1.36382, 43.629101]);
  const probe = (await import('./src/js/map/AirspaceInspector.js')).probeMapContextAt;
  const c = await probe({ x: r.left + p.x, y: r.top + p.y });
  const items = (await import('./src/js/map/MapContextMenu.js')).buildMapContextItems(c, {});
  const info = items.find((i) => i.id === 'airfield');
  return (c.airport?.properties?.icaoCode ?? 'aucun') + ' ' + (info?.state ?? 'sans entrée')")
check "le menu radial trouve LFBO et propose « Terrain » ($found)" grep -qE '^"LFBO (enabled|active)"$' <<< "$found"

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
