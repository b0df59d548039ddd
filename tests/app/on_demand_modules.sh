#!/usr/bin/env bash
# Modules chargés au premier usage dans le programme réel (WebKitGTK) : au démarrage, carte vide,
# aucun d'eux n'est servi ; le bouton du mode vol est posé et un vrai premier clic l'active ; le
# premier clic du météogramme passe en choix du point ; la première route de deux points charge le
# profil, qui dessine les repères du plan sur la carte, panneau fermé, puis un vrai premier clic sur
# son bouton ouvre le panneau ; le panneau de signalement s'ouvre au premier clic avec les actions
# relevées depuis le démarrage ; les relais de l'impression laissent la place aux fonctions du
# module, le kneeboard s'ouvre sur la route, la vue météo s'active au premier clic de son bouton.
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
probe_small_window

# Fond installé (données d'essai) : la vue météo se dessine sur le fond mondial.
SKARVEL_TESTHOST="$(dirname "$BIN")/skarvel-testhost" node tests/app/basemap_data.mjs "$XDG_DATA_HOME/fr.skarvel.vfr/data" >/dev/null 2>&1 ||
  check "données du fond posées" false
probe_start
# Fin du démarrage : plus rien de nouveau servi pendant 3 s.
probe_quiet_wait 120 "return performance.getEntriesByName('skarvel:map-ready').length > 0" || true
probe_served_settle
ON_DEMAND=(profile/VerticalProfileManager.js profile/ProfileRendering.js flight/FlightModeManager.js
  flight/flightSession.js ui/MeteogramPanel.js dev/ReportIssueManager.js print/PrintManager.js
  print/KneeboardManager.js ui/WeatherViewManager.js)
served_now() { probe_served | python3 -c '
import json, sys
served = {p.split("?")[0] for p in json.load(sys.stdin)}
print(" ".join(m for m in sys.argv[1:] if "/src/js/" + m in served))' "$@"; }
loaded=$(served_now "${ON_DEMAND[@]}")
echo "# servis au démarrage parmi les modules du premier usage : ${loaded:-aucun}"
check "au démarrage, aucun module du premier usage n'est servi" test -z "$loaded"
check "le relevé du signalement et le bouton du mode vol sont servis au démarrage" \
  test "$(served_now dev/issueActivity.js flight/flightButton.js)" = "dev/issueActivity.js flight/flightButton.js"
check "le bouton du mode vol est posé, inactif, avec son titre" \
  test "$(probe_eval "const b = document.getElementById('flightBtn');
    return [b?.getAttribute('aria-pressed'), b?.title, !!b?.offsetParent].join('|')")" = '"false|Mode vol — suivi GPS|true"'

# Un vrai clic (X) au centre d'un élément visible de la page.
real_click() {
  local x y w h X Y
  read -r x y w h <<< "$(probe_eval "const r = document.querySelector('$1').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]" | tr -d '[]' | tr ',' ' ')"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + x + w / 2)) $((Y + y + h / 2)) click 1
}

real_click '#flightBtn'
check "un vrai premier clic sur le bouton du mode vol charge le mode vol : choix de la source" \
  probe_quiet_wait 60 "return (document.querySelector('.flight-source-dialog')?.getBoundingClientRect().width ?? 0) > 0"
probe_shot "$art/flight-source.png"
real_click '.flight-source-cancel'
check "« Annuler » referme le choix, mode vol inactif" \
  probe_quiet_wait 30 "return (document.querySelector('.flight-source-dialog')?.getBoundingClientRect().width ?? 0) === 0
    && document.getElementById('flightBtn').getAttribute('aria-pressed') === 'false'"

probe_eval "window.toggleOverlayPanel(); return true" >/dev/null
probe_quiet_wait 10 "return !!document.getElementById('meteogramPickBtn')?.offsetParent" || true
probe_eval "document.getElementById('meteogramPickBtn').click(); return true" >/dev/null
check "le premier clic du météogramme charge son module et passe en choix du point" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js');
    return state.weather.pointPickMode === true && document.getElementById('meteogramPickBtn').getAttribute('aria-pressed') === 'true'"
probe_eval "document.getElementById('meteogramPickBtn').click(); window.toggleOverlayPanel(); return true" >/dev/null

check "une route d'un point ne charge pas le profil" \
  probe_quiet_wait 10 "const { state } = await import('./src/js/state.js');
    state.routePoints = [{ lat: 43.4367, lng: 5.2150, name: 'LFML' }]; window.redrawRoute?.(); return true"
sleep 2
check "le profil n'est toujours pas servi" test -z "$(served_now profile/VerticalProfileManager.js)"
# Route de deux points avec ses contraintes d'altitude : flèches BOC, TOC et TOD sur la carte.
probe_eval "const { state } = await import('./src/js/state.js');
  const { distNM } = await import('./src/js/utils/geo.js');
  const route = [{ lat: 43.4367, lng: 5.2150, name: 'LFML' }, { lat: 44.1381, lng: 4.8664, name: 'LFMO' }];
  const total = distNM(route[0], route[1]);
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, alternateConstraint: null, constraints: [
    { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 100 },
    { id: 'route_initial_segment_altitude', distanceNm: total / 2, altitudeFt: 4500 },
    { id: 'route_end_altitude', distanceNm: total, altitudeFt: 200 }] };
  state.routePoints = route;
  window.redrawRoute?.(); return true" >/dev/null
check "la première route de deux points charge le profil : repères du plan sur la carte, panneau fermé" \
  probe_quiet_wait 60 "return document.querySelectorAll('.route-vp-marker-icon').length > 0
    && !document.getElementById('verticalProfilePanel').classList.contains('open')"
probe_shot "$art/plan-markers.png"
real_click '#profileBtn'
check "un vrai premier clic sur son bouton ouvre le panneau du profil sur la route" \
  probe_quiet_wait 60 "return document.getElementById('verticalProfilePanel').classList.contains('open')
    && document.getElementById('profileBtn').getAttribute('aria-pressed') === 'true'
    && document.querySelectorAll('#profileLine, #profileFill').length > 0"
probe_quiet_wait 60 "return (document.getElementById('profileDistance')?.textContent ?? '').includes('NM')" || true
probe_shot "$art/profile-open.png"
real_click '#profileBtn'
check "un second clic le referme" \
  probe_quiet_wait 20 "return !document.getElementById('verticalProfilePanel').classList.contains('open')"

probe_eval "(await import('./src/js/app/devMenu.js')).showDevMenu(); document.getElementById('issueReportBtn').click(); return true" >/dev/null
check "le premier clic ouvre le panneau de signalement, avec les actions relevées depuis le démarrage" \
  probe_quiet_wait 60 "const p = document.getElementById('issueReportPanel');
    const text = document.getElementById('issueContextPreview')?.textContent ?? '';
    const c = (await import('./src/js/dev/ReportIssueManager.js')).buildContext();
    return p.classList.contains('open') && text.includes('Route: 2 point(s)')
      && c.recentActions.some((a) => a.target.includes('#flightBtn'))"
probe_shot "$art/issue-report.png"
probe_eval "document.getElementById('issueReportBtn').click(); (await import('./src/js/app/devMenu.js')).hideDevMenu(); return true" >/dev/null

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
