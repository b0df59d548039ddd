#!/usr/bin/env bash
# Chiffres lus par le pilote, dans le programme réel : le kneeboard d'une route avec dégagement et
# des réservoirs pas pleins (le PDF enregistré, lu par pdftotext, porte le MIN et le FOB du panneau
# de la route et l'autonomie calculée à la main) ; la marge du profil vertical d'une route de plaine
# mesurée en route (pas 0 ft aux terrains) ; les barbules du météogramme ; la lumière de catégorie
# des drapeaux METAR/TAF.
#   tests/app/pilot_figures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=pilot_figures
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

probe_start

# Avion : 100 kt et 30 L/h à toute altitude ; roulage 5 L, réserve 30 min, marge 10 % ; deux
# réservoirs de 80 L chargés à 30 et 25 L, 2 L inutilisables chacun (55 L chargés, 51 L utilisables).
# Route plein nord de 46° N à 47° N par 2° E : 3440,065 NM × π/180 = 60,04 NM, 36,02 min, 18,01 L ;
# dégagement à 47° N 2,35° E : 14,33 NM, 4,30 L. Minimum = 5 + 18,01 + 1,80 + 15 + 4,30 = 44,11 L
# → « 44 L » ; autonomie = 51 L / 30 L/h = 102 min → « 1h42 ».
probe_eval "
  const { state } = await import('./src/js/state.js');
  const am = await import('./src/js/storage/AircraftManager.js');
  await am.updateSelectedAircraftProfile((p) => ({ ...p,
    name: 'Essai', registration: 'F-GKNB', defaultAltitudeFt: 3000,
    performance: { ...(p.performance ?? {}), cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco',
      entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 30 }, { altitudeFt: 8000, speedKt: 100, burnLph: 30 }] }] } },
    fuel: { ...(p.fuel ?? {}),
      tanks: [{ id: 'l', name: 'G', capacityL: 80, defaultQtyL: 30, unusableL: 2 }, { id: 'r', name: 'D', capacityL: 80, defaultQtyL: 25, unusableL: 2 }],
      consumption: { taxiTakeoffL: 5, landingL: 0, holdingMin: 0, reserveMin: 30, contingencyPercent: 10 } },
  }));
  state.routePoints = [{ lat: 46, lng: 2, label: 'SUD' }, { lat: 46.5, lng: 2, label: 'MILIEU' }, { lat: 47, lng: 2, label: 'NORD' }];
  state.alternateAirport = { lat: 47, lng: 2.35, name: 'DEGAGEMENT' };
  state.useForecastWind = false;
  state.currentNavName = 'Essai carburant';
  globalThis.redrawRoute?.();
  return true" > "$art/setup.json" 2>&1 || true
check "route et avion posés par la page ($(head -c 200 "$art/setup.json"))" grep -q true "$art/setup.json"

panel=$(probe_eval "
  const m = await import('./src/js/route/ActiveRoutePanel.js');
  m.renderActiveRouteSummary();
  const v = [...document.querySelectorAll('#activeRouteSummary .active-route-metric-value')].map((e) => e.textContent);
  return v.join('|')" 2>&1 || true)
echo "panneau de la route : $panel"
min=$(cut -d'|' -f1 <<< "${panel//\"/}")
fob=$(cut -d'|' -f2 <<< "${panel//\"/}")
check "panneau : minimum 44 L calculé à la main ($min)" test "$min" = "44 L"
check "panneau : carburant chargé 55 L ($fob)" test "$fob" = "55 L"

pdf="$work/kneeboard.pdf"
# Datacard seule : ni carte, ni météo, ni NOTAM (services hors d'atteinte ici).
probe_kneeboard_datacard "$pdf" "$art/kneeboard.txt"
grep -E 'MIN|TOTAL|Hdg|Crs' "$art/kneeboard.txt" | sed 's/^ */    /' || true
check "PDF : MIN du panneau ($min)" grep -qE "MIN $min" "$art/kneeboard.txt"
check "PDF : FOB du panneau ($fob), pas la capacité des réservoirs" grep -qE "FOB $fob" "$art/kneeboard.txt"
check "PDF : AUTON 1h42 (51 L utilisables à 30 L/h)" grep -qE "AUTON 1h42" "$art/kneeboard.txt"
check "PDF : CONSO 30 L/h" grep -qE "30 L/h" "$art/kneeboard.txt"
check "PDF : sans vent prévu, la colonne des caps est une route (Crs°M)" grep -q "Crs°M" "$art/kneeboard.txt"

# Drapeau METAR/TAF à la taille de son icône (26 × 13) : la lumière garde ses 6 px.
light=$(probe_eval "
  const { metarTafFlagHtml } = await import('./src/js/weather/MetarTafLayer.js');
  const box = document.createElement('div');
  box.className = 'metar-taf-flag-icon';
  box.style.cssText = 'position:fixed;left:10px;top:10px;width:26px;height:13px';
  box.innerHTML = metarTafFlagHtml({ fltCat: 'MVFR' });
  document.body.append(box);
  const r = box.querySelector('.metar-taf-light').getBoundingClientRect();
  const bg = getComputedStyle(box.querySelector('.metar-taf-light')).backgroundColor;
  box.remove();
  return Math.round(r.width) + ' ' + bg" 2>&1 || true)
check "lumière de catégorie MVFR : 6 px de large, violette ($light)" test "${light//\"/}" = "6 rgb(168, 85, 247)"

# Barbules du météogramme dessinées par WebKitGTK (vent de 25 kt, vue agrandie 10 fois) : la
# première barbe est au bout de la hampe tourné vers le lit du vent, pas au bout opposé. Milieux de
# cette barbe, relevés à la main pour une hampe de 12 unités de part et d'autre du centre (20, 20)
# et une barbe de 6,5 unités du côté horaire, penchée de 20° vers le lit du vent (son milieu à
# 12 + 3,25 tan 20° = 13,18 le long de la hampe, 3,25 de côté) : vent du 0 → (23,25 ; 6,82), du 90 →
# (33,18 ; 23,25), du 180 → (16,75 ; 33,18), du 270 → (6,82 ; 16,75) ; le point opposé par le centre
# doit être vide.
barbs=$(probe_eval "
  const { meteogramBarbSvg } = await import('./src/js/ui/MeteogramPanel.js');
  const cases = [[0, 23.25, 6.82], [90, 33.18, 23.25], [180, 16.75, 33.18], [270, 6.82, 16.75]];
  const out = [];
  for (const [dir, x, y] of cases) {
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px;z-index:2147483647;background:#fff';
    box.innerHTML = '<svg width=\"400\" height=\"400\" viewBox=\"0 0 40 40\">' + meteogramBarbSvg(20, 20, 25, dir) + '</svg>';
    document.body.append(box);
    const on = (px, py) => document.elementFromPoint(px * 10, py * 10)?.tagName === 'path';
    out.push(dir + ':' + (on(x, y) ? 'barbe' : 'vide') + '/' + (on(40 - x, 40 - y) ? 'barbe' : 'vide'));
    box.remove();
  }
  return out.join(' ')" 2>&1 || true)
check "météogramme : barbes au bout du lit du vent ($barbs)" test "${barbs//\"/}" = "0:barbe/vide 90:barbe/vide 180:barbe/vide 270:barbe/vide"

# Profil vertical de la même route (Sologne et Beauce, relief du programme) : le chemin prévu part
# du sol et y revient ; la marge se lit en route, au-dessus de 500 ft, sans alerte.
probe_eval "
  window._verticalProfileRouteChanged({ resetView: true });
  document.getElementById('profileBtn').click();
  return true" >/dev/null 2>&1 || true
margin=$(probe_wait 90 "const t = document.getElementById('profileClearance')?.textContent ?? '';
  return /^Marge -?\\d+ ft$/.test(t) && document.querySelector('#profileConstraints .vp-constraint') ? t : ''" 2>/dev/null || true)
bad=$(probe_eval "return document.getElementById('profileClearance').classList.contains('bad')" 2>/dev/null || true)
terrain=$(probe_eval "return document.getElementById('profileMaxAlt').textContent" 2>/dev/null || true)
probe_shot "$art/profile.png"
n=$(grep -oE -- '-?[0-9]+' <<< "$margin" | head -1 || true)
check "profil : marge en route au-dessus de 500 ft, sans alerte ($margin, $terrain, alerte $bad)" \
  bash -c "[ -n '$n' ] && [ '$n' -ge 500 ] && [ '$bad' = false ]"

probe_shot "$art/kneeboard.png"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
