#!/usr/bin/env bash
# app-suite
# Activité des zones le long de l'horaire du vol, dans le programme réel (WebKitGTK sous Xvfb) :
# un briefing NOTAM d'essai (PIB de route au format de SOFIA, servi à la page à la place des
# routes /sia, le service SOFIA étant hors d'atteinte et le programme sans adresse de rechange)
# et un SUP AIP en heures locales ; route plein nord à 100 kt le mercredi 22 avril 2026 à 10:00 UTC
# à travers quatre zones :
# - ZRT ESSAI ALPHA (SUP AIP 208/26, activité 13h00-15h00 heures locales = 11:00-13:00 UTC) : inactive ;
# - LF-R 99 ESSAI, NOTAM D101/26 « MON-FRI 0800-1600 » : active 08:00-16:00 UTC ;
# - LF-D 98 ESSAI, activée par NOTAM, aucun NOTAM au briefing : inactive ;
# - LF-R 97 ESSAI, NOTAM D103/26 d'horaire illisible : inconnue, avertie en vol.
# Vérifié : panneau de la route (verdict et heures de passage calculées ici), carte (couches des
# verdicts rendues), profil (bande des espaces colorée par verdict), kneeboard (PDF, pdftotext),
# briefing gardé avec la navigation et relu après relance. Captures regardées.
#   tests/app/zone_activity.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=zone_activity
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

# Espaces d'essai (export openAIP : type 1 = R, 2 = D ; unité 6 = FL) le long de 4,85° E, et deux
# terrains aux extrémités de la route (44,40° N et 45,00° N).
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
zone() { # zone <nom> <type> <sud> <nord> [byNotam]
  printf '{"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[4.75,%s],[4.95,%s],[4.95,%s],[4.75,%s],[4.75,%s]]]},"properties":{"name":"%s","type":%s,"icaoClass":8,"lowerLimit":{"value":0,"unit":1,"referenceDatum":0},"upperLimit":{"value":65,"unit":6,"referenceDatum":2},"byNotam":%s,"country":"FR"}}' \
    "$3" "$3" "$4" "$4" "$3" "$1" "$2" "${5:-false}"
}
printf '{"type":"FeatureCollection","features":[%s,%s,%s]}\n' \
  "$(zone 'LF-R 99 ESSAI' 1 44.60 44.75)" "$(zone 'LF-D 98 ESSAI' 2 44.80 44.88 true)" "$(zone 'LF-R 97 ESSAI' 1 44.92 44.97)" \
  > "$data/geojson/fr_asp.geojson"
cat > "$data/geojson/fr_apt.geojson" <<'EOF'
{"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[4.85,44.40]},"properties":{"name":"ESSAI SUD","icaoCode":"LFZS","type":2,"country":"FR"}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[4.85,45.00]},"properties":{"name":"ESSAI NORD","icaoCode":"LFZN","type":2,"country":"FR"}}]}
EOF

probe_start
check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function'"

# Briefing d'essai : PIB de route (validité du 22/04 00:00 au 23/04 00:00 UTC) et texte du SUP AIP.
probe_eval - > "$art/setup.json" 2>&1 <<'JS' || true
const raw = (number, extra) => ({ id: 9000 + number, series: 'D', number, year: 26, nof: 'LFFA', type: 'N',
  startValidityFormat: '22/04 00:00', endValidityFormat: '30/04 23:59', ...extra });
const PIB = {
  dateProd: '2026-04-22 05:00', validFrom: '2026-04-22T00:00:00Z', validTo: '2026-04-23T00:00:00Z', nbNotams: 3,
  listnotams: { ADDep: { code: 'LFZS', name: 'ESSAI SUD', navigation: [
    raw(101, { qLine: { code23: 'RR', code45: 'CA', lower: 0, upper: 65 }, itemE: 'ZONE REGLEMENTEE LF-R99 ESSAI ACTIVE.', itemD: 'MON-FRI 0800-1600' }),
    raw(103, { qLine: { code23: 'RR', code45: 'CA', lower: 0, upper: 65 }, itemE: 'ZONE REGLEMENTEE LF-R97 ESSAI ACTIVE.', itemD: 'ACT AS REQUESTED BY MIL AUTH' }),
    raw(104, { qLine: { code23: 'RT', code45: 'TT', lower: 0, upper: 65 }, itemE: 'TRIGGER NOTAM - SUP AIP 208/26 : ZRT ESSAI ALPHA.' }),
  ] } },
};
const SUP = ['SUP AIP 208/26', 'Objet : création d\'une zone réglementée temporaire pour essai.',
  'Activité : le 22 avril 2026 de 13h00 à 15h00 heures locales.', '', 'ZRT ESSAI ALPHA', 'LIMITES LATÉRALES',
  '44°27\'00\'\'N, 004°45\'00\'\'E - 44°27\'00\'\'N, 004°57\'00\'\'E - 44°33\'00\'\'N, 004°57\'00\'\'E - 44°33\'00\'\'N, 004°45\'00\'\'E',
  'LIMITES VERTICALES', 'SFC / FL 065'].join('\n');
const real = window.fetch.bind(window);
window.__siaAsked = [];
window.fetch = async (input, init) => {
  const url = String(input?.url ?? input);
  const answer = (body) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  if (/\/sia\/notam-route\?/.test(url)) { window.__siaAsked.push(url); return answer(PIB); }
  if (/\/sia\/supaip\/2026\/208$/.test(url)) { window.__siaAsked.push(url); return answer({ seq: 208, year: 2026, number: '208/26', title: 'ZRT ESSAI', validFrom: '20/04/2026', validTo: '24/04/2026', url: '', text: SUP }); }
  return real(input, init);
};
await window.toggleOverlayLayer('asp', true);
const am = await import('./src/js/storage/AircraftManager.js');
await am.updateSelectedAircraftProfile((p) => ({ ...p, name: 'Essai', defaultAltitudeFt: 3000,
  performance: { ...(p.performance ?? {}), climb: { seaLevelRateFpm: 500, seaLevelBurnLph: 30 }, descent: { seaLevelRateFpm: 500, seaLevelBurnLph: 30 },
    cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco', entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 30 }, { altitudeFt: 12000, speedKt: 100, burnLph: 30 }] }] } } }));
const { state } = await import('./src/js/state.js');
state.routePoints = [{ lat: 44.40, lng: 4.85, name: 'LFZS' }, { lat: 45.00, lng: 4.85, name: 'LFZN' }];
state.departureIsAirport = true;
state.arrivalIsAirport = true;
state.alternateAirport = null;
state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null };
state.plannedDepartureAt = Date.parse('2026-04-22T10:00:00Z');
state.useForecastWind = false;
state.currentNavName = 'Zones actives';
state.currentNavId = 'essai-zones';
globalThis.redrawRoute?.();
state.map.setView({ lat: 44.70, lng: 4.85 }, 9, { animate: false });
return true
JS
check "route, avion et briefing d'essai posés ($(head -c 200 "$art/setup.json"))" grep -q true "$art/setup.json"

# Le panneau NOTAM de la route demande le PIB et le SUP AIP (chemin réel du programme).
probe_eval "(await import('./src/js/ui/NotamRoutePanel.js')).openNotamRoutePanel(); return true" >/dev/null 2>&1 || true
check "PIB de la route et SUP AIP 208/26 demandés" \
  probe_quiet_wait 60 "return window.__siaAsked.some((u) => /notam-route/.test(u)) && window.__siaAsked.some((u) => /supaip\\/2026\\/208/.test(u))"
check "verdicts des quatre zones calculés" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routeZoneActivity?.zones?.length === 4"
probe_eval "(await import('./src/js/ui/NotamRoutePanel.js')).closeNotamRoutePanel(); return true" >/dev/null 2>&1 || true

# --- Panneau de la route ---
# Heures de passage à 100 kt depuis 10:00:00 (1° de latitude = 3440,065 × π / 180 = 60,0405 NM) :
# ZRT 44,45-44,55° N : 3,002-9,006 NM → 10:01:48-10:05:24 ; R 99 44,60-44,75° N : 12,008-21,014 NM
# → 10:07:12-10:12:36 ; D 98 44,80-44,88° N : 24,016-28,819 NM → 10:14:25-10:17:17 ;
# R 97 44,92-44,97° N : 31,221-34,223 NM → 10:18:44-10:20:32.
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null 2>&1 || true
rows=$(probe_wait 30 "
  (await import('./src/js/route/ActiveRoutePanel.js')).renderActiveRouteSummary();
  const r = [...document.querySelectorAll('#activeRouteSummary .route-zone-activity-row')];
  return r.length === 4 ? r.map((e) => [e.dataset.verdict, e.querySelector('.route-zone-activity-name').textContent,
    e.querySelector('.route-zone-activity-time').textContent, e.querySelector('.route-zone-activity-verdict').textContent,
    e.querySelector('.route-zone-activity-detail').textContent].join(' | ')).join(' // ') : ''" 2>/dev/null || true)
echo "# panneau : $rows"
check "panneau : ZRT ESSAI ALPHA inactive de 10:01 à 10:05, prochaine 11:00-13:00 UTC (13h-15h locales)" \
  grep -q 'inactive | ZRT ESSAI ALPHA | 10:01–10:05 UTC | inactive | prochaine 22/04 11:00–13:00 UTC · SUP AIP 208/26' <<< "$rows"
check "panneau : LF-R 99 ESSAI active de 10:07 à 10:12, période 08:00-16:00 et NOTAM D101/26" \
  grep -q 'active | LF-R 99 ESSAI | 10:07–10:12 UTC | active | 22/04 08:00–16:00 UTC · NOTAM D101/26' <<< "$rows"
check "panneau : LF-D 98 ESSAI (activée par NOTAM, aucun au briefing) inactive de 10:14 à 10:17" \
  grep -q 'inactive | LF-D 98 ESSAI | 10:14–10:17 UTC | inactive' <<< "$rows"
check "panneau : LF-R 97 ESSAI inconnue de 10:18 à 10:20, horaire illisible" \
  grep -qE 'unknown \| LF-R 97 ESSAI \| 10:18–10:20 UTC \| inconnue \| horaire illisible.*NOTAM D103/26' <<< "$rows"
judged=$(probe_eval "return document.querySelector('#activeRouteSummary .route-zone-activity').textContent" 2>/dev/null || true)
check "panneau : heure jugée et marge de 15 min dites" grep -q 'Activité jugée de 22/04 09:46–10:35 UTC (marge 15 min)' <<< "$judged"
sleep 1
probe_shot "$art/route-panel.png"
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null 2>&1 || true
probe_quiet_wait 10 "return !document.getElementById('savePanel')?.classList.contains('open')" || true

# --- Carte : couches des verdicts rendues, actives soulignées, inactives voilées ---
onmap=$(probe_wait 30 "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  const got = (id) => map.getLayer(id) ? map.queryRenderedFeatures({ layers: [id] }).map((f) => f.properties.name + ':' + f.properties.verdict) : [];
  const all = [...new Set([...got('zone-activity-line'), ...got('zone-activity-unknown-line'), ...got('zone-activity-veil')])].sort();
  return all.length >= 4 ? all.join(',') : ''" 2>/dev/null || true)
echo "# carte : $onmap"
check "carte : les quatre zones avec leur verdict" \
  bash -c "grep -q 'LF-R 99 ESSAI:active' <<< '$onmap' && grep -q 'LF-D 98 ESSAI:inactive' <<< '$onmap' && grep -q 'LF-R 97 ESSAI:unknown' <<< '$onmap' && grep -q 'ZRT ESSAI ALPHA:inactive' <<< '$onmap'"
veil=$(probe_eval "const { state } = await import('./src/js/state.js'); const m = state.map.getMaplibreMap();
  return m.queryRenderedFeatures({ layers: ['zone-activity-veil'] }).map((f) => f.properties.verdict).join(',')" 2>/dev/null || true)
check "carte : voile sur les seules zones inactives ($veil)" bash -c "[ -n '$veil' ] && ! grep -qE 'active\"?,|unknown' <<< '${veil//inactive/}'"
sleep 1
probe_shot "$art/map-timetable.png"
# Heure choisie dans le panneau : 12:00 UTC, la ZRT (11:00-13:00 UTC) devient active sur la carte.
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null 2>&1 || true
probe_quiet_wait 10 "return !!document.querySelector('#activeRouteSummary [data-zone-activity-map-time]')" || true
probe_eval "const i = document.querySelector('#activeRouteSummary [data-zone-activity-map-time]'); i.value = '12:00'; i.dispatchEvent(new Event('change')); return true" >/dev/null 2>&1 || true
# Verdicts recalculés pour cette heure (fenêtre de chaque zone posée à 12:00) : l'heure est prise
# aussitôt, les verdicts de la carte suivent le recalcul.
at=$(probe_wait 20 "const { state } = await import('./src/js/state.js'); const z = state.routeZoneActivityMap?.zones ?? [];
  const noon = Date.parse('2026-04-22T12:00:00Z');
  return state.zoneActivityMapAtMs === noon && z.length === 4 && z.every((x) => x.window?.[0] === noon) ? z.map((x) => x.name + ':' + x.verdict).join(',') : ''" 2>/dev/null || true)
echo "# carte à 12:00 UTC : $at"
check "carte à 12:00 UTC choisie : ZRT ESSAI ALPHA active (11:00-13:00 UTC)" \
  bash -c "grep -q 'ZRT ESSAI ALPHA:active' <<< '$at' && grep -q 'LF-R 99 ESSAI:active' <<< '$at'"
panelKept=$(probe_eval "return [...document.querySelectorAll('#activeRouteSummary .route-zone-activity-row')].map((e) => e.dataset.verdict).join(',')" 2>/dev/null || true)
check "le panneau garde les verdicts de l'horaire ($panelKept)" test "$panelKept" = '"inactive,active,inactive,unknown"'
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null 2>&1 || true
sleep 1
probe_shot "$art/map-1200.png"
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null 2>&1 || true
probe_quiet_wait 10 "return !!document.querySelector('#activeRouteSummary .route-zone-activity-map-reset')" || true
probe_eval "document.querySelector('#activeRouteSummary .route-zone-activity-map-reset').click(); return true" >/dev/null 2>&1 || true
check "retour à l'horaire de la route" \
  probe_quiet_wait 20 "const { state } = await import('./src/js/state.js'); return state.zoneActivityMapAtMs === null && state.routeZoneActivityMap === state.routeZoneActivity"
probe_eval "document.getElementById('saveBtn')?.click(); return true" >/dev/null 2>&1 || true

# --- Mode vol : même verdict à l'instant ; l'horaire illisible avertit ---
fl=$(probe_eval "const { state } = await import('./src/js/state.js');
  const I = await import('./src/js/data/ZoneActivityInputs.js');
  const M = await import('./src/js/flight/flightZoneAlerts.js');
  const asp = (await import('./src/js/map/VectorOverlayManager.js')).getLoadedDataset('asp').features;
  const at = Date.parse('2026-04-22T10:18:00Z');
  return asp.map((f) => { const v = I.zoneActivityAt(f, at)?.verdict ?? null; return f.properties.name + ':' + v + ':' + M.zoneAlertLevel(f.properties, at, v); }).join(',')" 2>/dev/null || true)
echo "# alertes en vol à 10:18 : $fl"
check "vol : R 97 inconnue avertie, D 98 inactive en information, R 99 active avertie" \
  bash -c "grep -q 'LF-R 97 ESSAI:unknown:warning' <<< '$fl' && grep -q 'LF-D 98 ESSAI:inactive:info' <<< '$fl' && grep -q 'LF-R 99 ESSAI:active:warning' <<< '$fl'"

# --- Profil : bande des espaces colorée par verdict ---
probe_eval "
  if (!document.getElementById('verticalProfilePanel')?.classList.contains('open')) document.getElementById('profileBtn').click();
  window._verticalProfileRouteChanged?.({ resetView: true });
  return true" >/dev/null 2>&1 || true
bands=$(probe_wait 90 "const g = [...document.querySelectorAll('#verticalProfilePanel .vp-airspace[data-activity]')];
  return g.length >= 3 ? g.map((e) => e.querySelector('title')?.textContent + '=' + e.dataset.activity).join(',') : ''" 2>/dev/null || true)
echo "# profil : $bands"
check "profil : R 99 active, D 98 inactive, R 97 inconnue sur la bande des espaces" \
  bash -c "grep -q 'LF-R 99 ESSAI · SFC - FL 065 · active=active' <<< '$bands' && grep -q 'LF-D 98 ESSAI · SFC - FL 065 · inactive=inactive' <<< '$bands' && grep -q 'LF-R 97 ESSAI · SFC - FL 065 · activité inconnue=unknown' <<< '$bands'"
red=$(probe_eval "return [...document.querySelectorAll('#verticalProfilePanel .vp-airspace--active .vp-airspace-activity')].filter((p) => p.getBoundingClientRect().width > 5).length" 2>/dev/null || true)
check "profil : bande rouge de la zone active dessinée ($red)" test "${red:-0}" -ge 1
sleep 1
probe_shot "$art/profile.png"

# --- Kneeboard : la page des zones traversées, telle que l'écran la montrait ---
pdf="$work/kneeboard.pdf"
probe_kneeboard_datacard "$pdf" "$art/kneeboard.txt"
sed -n '/ZONES TRAVERS/,$p' "$art/kneeboard.txt" | head -30 | sed 's/^/    /' || true
check "kneeboard : page des zones traversées" grep -q 'ZONES TRAVERSÉES · ACTIVITÉ' "$art/kneeboard.txt"
check "kneeboard : R 99 active 10:07–10:12, période et NOTAM" \
  bash -c "grep -qE 'LF-R 99 ESSAI +10:07–10:12 UTC +ACTIVE' '$art/kneeboard.txt' && grep -q '22/04 08:00–16:00 UTC · NOTAM D101/26' '$art/kneeboard.txt'"
check "kneeboard : ZRT inactive et sa prochaine période, R 97 inconnue" \
  bash -c "grep -qE 'ZRT ESSAI ALPHA +10:01–10:05 UTC +INACTIVE' '$art/kneeboard.txt' && grep -q 'prochaine 22/04 11:00–13:00 UTC · SUP AIP 208/26' '$art/kneeboard.txt' && grep -qE 'LF-R 97 ESSAI +10:18–10:20 UTC +INCONNUE' '$art/kneeboard.txt'"
check "kneeboard : heure jugée" grep -q 'Activité jugée de 22/04 09:46–10:35 UTC (marge 15 min)' "$art/kneeboard.txt"
# Aperçu du kneeboard : la tuile des zones et la même liste que le panneau.
probe_eval "(await import('./src/js/print/KneeboardManager.js')).openKneeboardDialog(); return true" >/dev/null 2>&1 || true
kb=$(probe_wait 60 "const tile = document.querySelector('.kb-tile[data-view=\"zones\"]');
  if (!tile) return '';
  tile.click();
  await new Promise((r) => setTimeout(r, 300));
  const rows = [...document.querySelectorAll('.route-zone-activity-row')].filter((e) => e.closest('.kb-tile, #activeRouteSummary') === null);
  return rows.length ? tile.querySelector('.kb-tile-sub').textContent + ' | ' + rows.map((e) => e.dataset.verdict).join(',') : ''" 2>/dev/null || true)
echo "# aperçu du kneeboard : $kb"
check "aperçu du kneeboard : tuile des zones et verdicts du panneau" grep -q '4 traversée(s) · verdicts du panneau de la route | inactive,active,inactive,unknown' <<< "$kb"
sleep 1
probe_shot "$art/kneeboard-preview.png"
probe_eval "(await import('./src/js/print/kneeboardSession.js')).closeKneeboardDialog(); return true" >/dev/null 2>&1 || true

# --- Briefing gardé avec la navigation : relance sans PIB ni SUP AIP servis, mêmes verdicts ---
saved=$(probe_wait 20 "const c = await (await import('./src/js/storage/DbClient.js')).dbGetCache('zone_activity', 'essai-zones');
  return c?.inputs?.notams?.length === 3 && c.inputs.supTexts?.['208/26'] && c.inputs.supZones?.length === 1 ? 'oui' : ''" 2>/dev/null || true)
check "briefing (3 NOTAM, texte et zone du SUP AIP) gardé avec la navigation" test "$saved" = '"oui"'
before=$(probe_eval "const { state } = await import('./src/js/state.js'); return state.routeZoneActivity.zones.map((z) => z.name + ':' + z.verdict).join(',')" 2>/dev/null || true)
probe_stop
probe_start relance
probe_eval "
  window.__siaAsked = [];
  const real = window.fetch.bind(window);
  window.fetch = async (input, init) => { const url = String(input?.url ?? input); if (/\/sia\//.test(url)) window.__siaAsked.push(url); return real(input, init); };
  const { state } = await import('./src/js/state.js');
  state.currentNavId = 'essai-zones';
  state.routePoints = [{ lat: 44.40, lng: 4.85, name: 'LFZS' }, { lat: 45.00, lng: 4.85, name: 'LFZN' }];
  state.departureIsAirport = true;
  state.arrivalIsAirport = true;
  state.alternateAirport = null;
  state.plannedDepartureAt = Date.parse('2026-04-22T10:00:00Z');
  globalThis.redrawRoute?.();
  return true" >/dev/null 2>&1 || true
after=$(probe_wait 60 "const { state } = await import('./src/js/state.js'); const z = state.routeZoneActivity?.zones ?? [];
  return z.length === 4 ? z.map((x) => x.name + ':' + x.verdict).join(',') : ''" 2>/dev/null || true)
asked=$(probe_eval "return window.__siaAsked.length" 2>/dev/null || true)
echo "# avant : $before ; après relance : $after ; demandes /sia : $asked"
check "relance : mêmes verdicts relus du briefing gardé, sans demande au SIA" \
  bash -c "[ -n '$after' ] && [ '$before' = '$after' ] && [ '$asked' = 0 ]"
probe_stop
finish
