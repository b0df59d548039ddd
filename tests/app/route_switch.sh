#!/usr/bin/env bash
# app-suite
# Interrupteur « Route » du panneau des calques dans le programme réel (WebKitGTK sous Xvfb,
# pilote d'essai) : décoché, les lignes de la route ne sont plus rendues sur la carte et la
# préférence est enregistrée ; relancé, le programme dessine la route masquée, case décochée ;
# recochée, elle revient. Le panneau prévient la route par un événement
# « skarvel:route-visibility », sans l'importer.
#   tests/app/route_switch.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=route_switch
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window
export SKARVEL_CONSOLE_STDOUT=1

ready="return typeof window.redrawRoute === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"
draw_route() {
  probe_eval "const { state } = await import('./src/js/state.js');
    state.routePoints = [{ lat: 46, lng: 2, label: 'SUD' }, { lat: 46.5, lng: 2.2, label: 'NORD' }];
    state.alternateAirport = null;
    globalThis.redrawRoute?.();
    state.map.getMaplibreMap().jumpTo({ center: [2.1, 46.25], zoom: 8 });
    return true" >/dev/null
}
probe_start
check "carte prête" probe_quiet_wait 90 "$ready"
draw_route
rendered="const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  return map.getLayer('route-line') ? map.queryRenderedFeatures({ layers: ['route-line'] }).length : -1"
switch_route() {
  probe_eval "const box = document.querySelector('#overlayPanel input[data-route-layer]');
    box.checked = $1;
    box.dispatchEvent(new Event('change'));
    return true" >/dev/null
}
lines() { echo "const n = await (async () => { $rendered })(); return n $1"; }
check "route dessinée sur la carte" probe_quiet_wait 30 "$(lines '> 0')"
sleep 1; probe_shot "$art/route-shown.png"

switch_route false
check "décochée : plus aucune ligne de route rendue" probe_quiet_wait 20 "$(lines '=== 0')"
check "décochée : préférence enregistrée" probe_quiet_wait 20 "const { loadPrefs } = await import('./src/js/storage/PrefsManager.js'); return (await loadPrefs()).routeVisible === false"
sleep 1; probe_shot "$art/route-hidden.png"

# Relance : la préférence relue, la route posée ensuite est dessinée masquée.
probe_stop
probe_start relance
check "relance : carte prête" probe_quiet_wait 90 "$ready"
draw_route
check "relance : route dessinée masquée, case décochée" probe_quiet_wait 30 "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  const src = map.getSource('route-lines');
  const data = src && (typeof src.getData === 'function' ? await src.getData() : src.serialize().data);
  const legs = (data?.features ?? []).filter((f) => f.properties._src === 'route-line').length;
  const box = document.querySelector('#overlayPanel input[data-route-layer]');
  return legs > 0 && map.getLayoutProperty('route-line', 'visibility') === 'none' && box.checked === false"
sleep 1; probe_shot "$art/route-restart.png"

switch_route true
check "recochée : la route est rendue de nouveau" probe_quiet_wait 20 "$(lines '> 0')"
sleep 1; probe_shot "$art/route-again.png"

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
