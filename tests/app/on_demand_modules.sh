#!/usr/bin/env bash
# Modules chargés au premier usage dans le programme réel (WebKitGTK) : les relais de l'impression
# laissent la place aux fonctions du module au premier appel, le kneeboard s'ouvre sur la route au
# premier appel, la vue météo s'active au premier clic de son bouton (clic retenu puis rejoué).
#   tests/app/on_demand_modules.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=on_demand_modules
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

# Fond installé (données d'essai) : la vue météo se dessine sur le fond mondial.
SKARVEL_TESTHOST="$(dirname "$BIN")/skarvel-testhost" node tests/app/basemap_data.mjs "$XDG_DATA_HOME/fr.skarvel.vfr/data" >/dev/null 2>&1 ||
  check "données du fond posées" false
probe_start
check "les relais d'impression et du kneeboard sont posés au démarrage" \
  test "$(probe_eval "return [typeof window.openPrintDialog, typeof window.openKneeboardDialog].join()")" = '"function,function"'
probe_eval "await window.closePrintDialog(); return true" >/dev/null
check "le premier appel charge l'impression : ses fonctions prennent la place des relais" \
  probe_quiet_wait 30 "const m = await import('./src/js/print/PrintManager.js');
    return window.closePrintDialog === m.closePrintDialog && window.enterPrintPlacementMode === m.enterPrintPlacementMode"

probe_eval "const { state } = await import('./src/js/state.js');
  state.routePoints = [{ lat: 43.4367, lng: 5.2150, name: 'LFML' }, { lat: 43.6064, lng: 5.1092, name: 'LFMY' }];
  window.redrawRoute?.(); await window.openKneeboardDialog(); return true" >/dev/null
check "le kneeboard s'ouvre sur la route au premier appel" \
  probe_quiet_wait 60 "return document.querySelectorAll('#kbModal .kb-rail .kb-tile').length > 3"
probe_shot "$art/kneeboard.png"
probe_eval "document.querySelector('#kbModal .kb-cancel')?.click(); return true" >/dev/null
check "le kneeboard se referme" probe_quiet_wait 10 "return !document.querySelector('#kbModal')"

probe_eval "window.toggleOverlayPanel(); return true" >/dev/null
probe_quiet_wait 10 "return !!document.getElementById('weatherViewBtn')?.offsetParent" || true
probe_eval "document.getElementById('weatherViewBtn').click(); return true" >/dev/null
check "le premier clic du bouton active la vue météo" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.mapSource === 'weather'"
probe_shot "$art/weather-view.png"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
