#!/usr/bin/env bash
# app-suite
# Chiffres de la route dans le programme réel (WebKitGTK sous Xvfb, pilote d'essai) :
# - vent prévu d'une fausse prévision qui porte le vecteur du vent : temps, carburant, vitesse sol
#   et cap au triangle des vitesses, relus sur la datacard du kneeboard (PDF) ; une branche au vent
#   traversier plus fort que la vitesse propre est signalée, sans temps ;
# - profil vertical d'une route qui monte dans le relief : marge négative recalculée à part depuis
#   les relevés et le chemin prévu, tronçon sous le terrain en couleur d'alerte sur le profil et
#   sur la route de la carte ;
# - relance avec une navigation enregistrée : repères de minutes et cases de cap dessinés sans
#   que la carte ait bougé ;
# - de vrais gestes : un Ctrl+clic sur la carte ajoute un point, montre la marque « non
#   enregistré » que l'enregistrement automatique efface en écrivant le point ; le bouton des
#   calques ouvre et referme leur panneau.
#   tests/app/route_figures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
NAME=route_figures
. tests/app/testhost_prologue.sh "$@"
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

data="$XDG_DATA_HOME/fr.skarvel.vfr/data"
check "les données d'essai du fond OACI sont posées" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/basemap_data.mjs "$0"' "$data"
check "la navigation d'essai est enregistrée" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/plan_markers_nav.mjs sans'
probe_start
check "la navigation enregistrée est rouverte" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routePoints.length === 3"

# --- Vent prévu au triangle des vitesses ---
# Avion : 100 kt et 30 L/h à toute altitude, montée 250 ft/min ; roulage 5 L, réserve 30 min.
# Route plein nord de 46° N à 46,5° N par 2° E : 3440,065 × π / 360 = 30,0202 NM, route vraie 000.
# Fausse prévision : vent du 090/40 partout (vers l'ouest : u = −40, v = 0 kt), déclinaison nulle
# (modèle magnétique remplacé : seul le vent corrige le cap). Vitesse sol = √(100² − 40²) =
# 91,65 kt → ETE 30,0202 / 91,65 × 60 = 19,653 min « 19:39 » (18:01 sans le traversier), GS
# « 92 kt », cap 000 + asin(40 / 100) = 023,6 → « 024 ». Carburant : étape 19,653 / 60 × 30 =
# 9,83 L ; minimum = 5 + 9,83 + 15 (réserve) = 29,83 L « 30 L » (marge nulle, vent compté).
probe_eval "
  const { state } = await import('./src/js/state.js');
  globalThis.geomagnetism = { model: () => ({ point: () => ({ decl: 0 }) }) };
  const am = await import('./src/js/storage/AircraftManager.js');
  await am.updateSelectedAircraftProfile((p) => ({ ...p,
    name: 'Essai', registration: 'F-GVNT', defaultAltitudeFt: 3000,
    performance: { ...(p.performance ?? {}),
      climb: { seaLevelRateFpm: 250, seaLevelBurnLph: 30 }, descent: { seaLevelRateFpm: 500, seaLevelBurnLph: 30 },
      cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco',
        entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 30 }, { altitudeFt: 12000, speedKt: 100, burnLph: 30 }] }] } },
    fuel: { ...(p.fuel ?? {}),
      tanks: [{ id: 'l', name: 'G', capacityL: 80, defaultQtyL: 40, unusableL: 2 }],
      consumption: { taxiTakeoffL: 5, landingL: 0, holdingMin: 0, reserveMin: 30, contingencyPercent: 10 } },
  }));
  const wind = { kt: 40 };
  window.__wind = wind;
  const level = (h) => ({ altitudeFt: h, uKt: -wind.kt, vKt: 0, componentKt: 0, speedKt: wind.kt, directionDeg: 90 });
  const N = await import('./src/js/route/RouteNeighbours.js');
  await N.loadRouteNeighbours();
  N.provideRouteNeighbours({
    loadWeatherManifest: async () => ({ validTimes: [Math.floor(Date.now() / 1000)] }),
    loadRouteWeatherProfile: async () => ({ columns: [0, 15, 30.1].map((d) => ({ distanceNm: d, levels: [level(0), level(20000)] })) }),
  });
  state.routePoints = [{ lat: 46, lng: 2, label: 'SUD' }, { lat: 46.5, lng: 2, label: 'NORD' }];
  state.alternateAirport = null;
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null };
  state.hdgPositions = {};
  state.plannedDepartureAt = Date.now();
  state.useForecastWind = true;
  state.currentNavName = 'Vent de travers';
  globalThis.redrawRoute?.();
  await (await import('./src/js/route/RouteWind.js')).refreshRouteWind({ force: true });
  return true" > "$art/wind.json" 2>&1 || true
check "route, avion et fausse prévision posés ($(head -c 200 "$art/wind.json"))" grep -q true "$art/wind.json"
check "vent prévu lu le long de la route (vecteur compris)" \
  probe_quiet_wait 30 "const { state } = await import('./src/js/state.js'); const s = state.routeWindSamples; return Array.isArray(s) && s.length > 10 && s.every((x) => x.uKt === -40 && x.vKt === 0)"
# Repères de minute (une par minute) : 19 sur 19,65 min (18 sans le traversier).
ticks=$(probe_eval "return (await import('./src/js/map/VectorGLRenderer.js')).getSourceData('route-ticks')?.features?.length ?? -1" 2>/dev/null || true)
panel=$(probe_eval "
  (await import('./src/js/route/ActiveRoutePanel.js')).renderActiveRouteSummary();
  return [...document.querySelectorAll('#activeRouteSummary .active-route-metric-value')].map((e) => e.textContent).join('|')" 2>/dev/null || true)
min=$(cut -d'|' -f1 <<< "${panel//\"/}")
echo "# repères : $ticks ; panneau : $panel"
check "repères de minutes au triangle des vitesses : 19, pas 18 ($ticks)" test "$ticks" = 19
check "panneau : minimum 30 L calculé à la main ($min)" test "$min" = "30 L"

pdf="$work/kneeboard.pdf"
probe_kneeboard_datacard "$pdf" "$art/kneeboard.txt"
grep -E 'NORD|GS|kt|MIN|TOTAL|Hdg' "$art/kneeboard.txt" | sed 's/^ */    /' || true
check "datacard : cap corrigé du vent 024 et ETE 19:39 sur la branche de 30 NM" grep -qE '^ +024 +30 +19:39 *$' "$art/kneeboard.txt"
check "datacard : colonne Hdg°M (cap corrigé du vent)" grep -q 'Hdg°M' "$art/kneeboard.txt"
check "datacard : GS 92 kt, CONSO 30 L/h" grep -qE '92 kt · 30 L/h' "$art/kneeboard.txt"
check "datacard : MIN du panneau ($min), TOTAL 0h20 avec vent, AUTON 1h16 (38 L à 30 L/h)" \
  bash -c "grep -qE 'MIN $min · FOB 40 L · AUTON 1h16' '$art/kneeboard.txt' && grep -qE 'TOTAL 30 NM · 0h20 avec vent' '$art/kneeboard.txt'"

# Vent du 090/100 : traversier plus fort que la vitesse propre, la branche ne peut pas être tenue.
probe_eval "window.__wind.kt = 100; await (await import('./src/js/route/RouteWind.js')).refreshRouteWind({ force: true }); return true" >/dev/null 2>&1 || true
check "traversier de 100 kt lu" \
  probe_quiet_wait 30 "const { state } = await import('./src/js/state.js'); return state.routeWindSamples?.[0]?.uKt === -100"
blocked=$(probe_eval "
  (await import('./src/js/route/ActiveRoutePanel.js')).renderActiveRouteSummary();
  const v = document.querySelector('#activeRouteSummary .active-route-metric-value')?.textContent;
  const w = document.querySelector('#activeRouteSummary .active-route-unflyable')?.textContent ?? '';
  const gl = await import('./src/js/map/VectorGLRenderer.js');
  return [v, w, gl.getSourceData('route-ticks')?.features?.length].join('|')" 2>/dev/null || true)
echo "# traversier 100 kt : $blocked"
check "branche infaisable : minimum « — », la branche nommée, aucun repère de minute" \
  bash -c "grep -q '^\"—|Branche 1 (SUD → NORD) : vent traversier de 100 kt' <<< '$blocked' && grep -q '|0\"$' <<< '$blocked'"
# Capture : la route sans repères, le panneau des plans de vol ouvert sur l'avertissement.
probe_eval "(await import('./src/js/state.js')).state.map.setView({ lat: 46.25, lng: 2 }, 10, { animate: false }); return true" > "$art/view.json" 2>&1 || true
probe_eval "document.getElementById('saveBtn').click(); return true" >> "$art/view.json" 2>&1 || true
probe_quiet_wait 10 "return document.getElementById('savePanel')?.classList.contains('open') && !!document.querySelector('#activeRouteSummary .active-route-unflyable')" || true
sleep 2
probe_shot "$art/unflyable.png"
probe_eval "document.getElementById('saveBtn')?.click(); return true" >/dev/null 2>&1 || true

# Sans débit de croisière connu : minimum « — » et la raison, pas roulage + atterrissage.
noburn=$(probe_eval "
  const { state } = await import('./src/js/state.js');
  state.useForecastWind = false;
  const am = await import('./src/js/storage/AircraftManager.js');
  await am.updateSelectedAircraftProfile((p) => ({ ...p, fuelBurnLph: 0,
    performance: { ...p.performance, climb: {}, descent: {}, cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco',
      entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 0 }, { altitudeFt: 12000, speedKt: 100, burnLph: 0 }] }] } } }));
  (await import('./src/js/route/ActiveRoutePanel.js')).renderActiveRouteSummary();
  const v = document.querySelector('#activeRouteSummary .active-route-metric-value')?.textContent;
  const w = [...document.querySelectorAll('#activeRouteSummary .active-route-warning')].map((e) => e.textContent).join(' ');
  await am.updateSelectedAircraftProfile((p) => ({ ...p, performance: { ...p.performance,
    climb: { seaLevelRateFpm: 250, seaLevelBurnLph: 30 }, descent: { seaLevelRateFpm: 500, seaLevelBurnLph: 30 },
    cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco', entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 30 }, { altitudeFt: 12000, speedKt: 100, burnLph: 30 }] }] } } }));
  return v + '|' + w" 2>/dev/null || true)
echo "# sans débit : $noburn"
check "sans débit de croisière : minimum « — » et « débit de croisière inconnu »" \
  grep -q '^"—|Carburant minimum : débit de croisière inconnu.' <<< "$noburn"

# --- Profil : une montée qui entre dans le relief (Chambéry vers l'est, relief livré) ---
probe_eval "
  const { state } = await import('./src/js/state.js');
  state.useForecastWind = false;
  state.plannedDepartureAt = null;
  state.routeWindSamples = null;
  state.routePoints = [{ lat: 45.6381, lng: 5.8803, label: 'LFLB' }, { lat: 45.62, lng: 6.45, label: 'EST' }];
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null };
  globalThis.redrawRoute?.();
  state.map.setView({ lat: 45.63, lng: 6.16 }, 10, { animate: false });
  window._verticalProfileRouteChanged({ resetView: true });
  if (!document.getElementById('verticalProfilePanel')?.classList.contains('open')) document.getElementById('profileBtn').click();
  return true" >/dev/null 2>&1 || true
margin=$(probe_wait 90 "const t = document.getElementById('profileClearance')?.textContent ?? '';
  return /^Marge -?\\d+ ft$/.test(t) && document.querySelector('#profileConstraints .vp-constraint') ? t : ''" 2>/dev/null || true)
probe_eval "const { S } = await import('./src/js/profile/profileContext.js');
  return JSON.stringify({ stations: S.profile.map((s) => [s.distanceNm, s.altitudeFt]), plan: S.plan.points.map((p) => [p.distanceNm, p.altitudeFt]) })" > "$art/ridge.json" 2>/dev/null || true
# Marge recalculée ici depuis les relevés et le chemin prévu : hors montée initiale (avant le
# premier passage à 1000 ft au-dessus du départ) et descente finale (après le dernier passage à
# 1000 ft au-dessus de l'arrivée), mais tout écart négatif hors des deux terrains compte.
want=$(python3 - "$art/ridge.json" <<'PY'
import json, sys
doc = json.loads(json.loads(open(sys.argv[1]).read()))
st, plan = doc["stations"], doc["plan"]
def alt(d):
    if d <= plan[0][0]: return plan[0][1]
    for (d0, a0), (d1, a1) in zip(plan, plan[1:]):
        if d <= d1: return a1 if d1 == d0 else a0 + (d - d0) / (d1 - d0) * (a1 - a0)
    return plan[-1][1]
first = next(d for d, a in st if alt(d) >= plan[0][1] + 1000) if any(alt(d) >= plan[0][1] + 1000 for d, a in st) else None
gaps = [(d, alt(d) - (a or 0)) for d, a in st if plan[0][0] - 1e-6 <= d <= plan[-1][0] + 1e-6]
inside_lo = next((d for d in [x / 1000 for x in range(0, int(plan[-1][0] * 1000) + 1)] if alt(d) >= plan[0][1] + 1000), None)
inside_hi = next((d for d in [x / 1000 for x in range(int(plan[-1][0] * 1000), -1, -1)] if alt(d) >= plan[-1][1] + 1000), None)
vals = []
for d, g in gaps:
    airfield = abs(d - plan[0][0]) < 1e-6 or abs(d - plan[-1][0]) < 1e-6
    inside = inside_lo is not None and inside_hi is not None and inside_lo - 1e-3 <= d <= inside_hi + 1e-3
    if inside or (not airfield and g < 0): vals.append(g)
print(round(min(vals)) if vals else "--")
PY
)
echo "# profil : $margin (recalculée : $want)"
bad=$(probe_eval "return document.getElementById('profileClearance').classList.contains('bad')" 2>/dev/null || true)
check "profil : marge $want ft recalculée à part, négative et signalée ($margin, alerte $bad)" \
  bash -c "[ '$margin' = '\"Marge $want ft\"' ] && [ '$want' -lt 0 ] && [ '$bad' = true ]"
conflict=$(probe_eval "const p = document.querySelector('#profileWarnings .vp-terrain-conflict');
  if (!p) return '';
  const b = p.getBoundingClientRect();
  return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height), getComputedStyle(p).stroke].join(' ')" 2>/dev/null || true)
echo "# tronçon sous le terrain sur le profil : $conflict"
check "profil : tronçon sous le terrain tracé en couleur d'alerte" grep -q 'rgb(255, 107, 53)' <<< "$conflict"
onmap=$(probe_wait 30 "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  return map.queryRenderedFeatures({ layers: ['route-line'] }).filter((f) => f.properties._terrain === true).length" 2>/dev/null || true)
check "carte : le même tronçon sur la route ($onmap lignes)" test "${onmap:-0}" -ge 1
probe_shot "$art/ridge.png"
orange=$(/usr/bin/convert "$art/ridge.png" -fuzz 10% -fill white -opaque '#ff6b35' -fill black +opaque white -colorspace gray -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
echo "# pixels #ff6b35 de la capture : $orange"
check "capture : tronçons en couleur d'alerte dessinés ($orange px)" test "$orange" -ge 150

# --- Relance avec la navigation enregistrée ---
probe_eval "await (await import('./src/js/storage/StorageManager.js')).flushAutosave?.({ refreshList: false }); return true" >/dev/null 2>&1 || true
probe_stop
probe_start relance
check "relance : la navigation est rouverte" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routePoints.length >= 2"
view0=$(probe_eval "const c = (await import('./src/js/state.js')).state.map.getMaplibreMap().getCenter(); return c.lng.toFixed(5) + ' ' + c.lat.toFixed(5)" 2>/dev/null || true)
marks=$(probe_wait 60 "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  const n = (l) => map.queryRenderedFeatures({ layers: [l] }).length;
  const v = [n('route-tick-dot'), n('route-tick-icon'), n('route-hdg-icon'), n('route-hdg-label-icon')];
  return v.every((x) => x > 0) ? v.join(' ') : ''" 2>/dev/null || true)
view1=$(probe_eval "const c = (await import('./src/js/state.js')).state.map.getMaplibreMap().getCenter(); return c.lng.toFixed(5) + ' ' + c.lat.toFixed(5)" 2>/dev/null || true)
echo "# relance : repères, minutes, cases, caps dessinés : $marks ; centre $view0 puis $view1"
check "relance : repères de minutes et cases de cap dessinés ($marks)" test -n "$marks"
check "relance : la carte n'a pas bougé ($view0 / $view1)" test "$view0" = "$view1"
probe_shot "$art/restart.png"

# --- Signal de navigation modifiée et panneau des calques, par de vrais gestes (X) ---
# real_click <sélecteur> [fx fy] [touche] : clic au point (fx, fy) de la boîte de l'élément
# (fractions, le centre par défaut), la touche tenue.
real_click() {
  local x y w h X Y
  read -r x y w h <<< "$(probe_eval "const r = document.querySelector('$1').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]" | tr -d '[]' | tr ',' ' ')"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove "$(python3 -c "print(round($X + $x + $w * ${2:-0.5}))")" "$(python3 -c "print(round($Y + $y + $h * ${3:-0.5}))")"
  if [ -n "${4:-}" ]; then xdotool keydown "$4" click 1 keyup "$4"; else xdotool click 1; fi
}
before=$(probe_eval "const { state } = await import('./src/js/state.js');
  const mark = document.getElementById('nav-dirty-mark');
  window.__dirtyMarks = [];
  new MutationObserver(() => window.__dirtyMarks.push(mark.hidden)).observe(mark, { attributes: true, attributeFilter: ['hidden'] });
  return [state.routePoints.length, mark.hidden, state.currentNavId !== null].join(' ')" | tr -d '"')
read -r npoints mark_hidden has_nav <<< "$before"
check "avant le geste : navigation courante, marque « non enregistré » cachée ($before)" test "$mark_hidden $has_nav" = "true true"
real_click '#map' 0.3 0.35 ctrl
check "Ctrl+clic : un point de plus, la marque montrée puis effacée par l'enregistrement automatique" \
  probe_quiet_wait 20 "const { state } = await import('./src/js/state.js');
    return state.routePoints.length === $((npoints + 1)) && window.__dirtyMarks[0] === false && window.__dirtyMarks.at(-1) === true
      && document.getElementById('nav-dirty-mark').hidden"
check "le point ajouté est écrit avec la navigation" \
  probe_quiet_wait 20 "const { state } = await import('./src/js/state.js');
    const nav = (await import('./src/js/storage/StorageManager.js')).listNavs().find((n) => n.id === state.currentNavId);
    return nav?.points?.length === $((npoints + 1))"
real_click '#overlayBtn'
check "un vrai clic sur le bouton des calques ouvre leur panneau" \
  probe_quiet_wait 10 "return document.getElementById('overlayPanel').classList.contains('open')
    && document.getElementById('overlayBtn').classList.contains('active')
    && document.getElementById('overlayPanel').getBoundingClientRect().width > 100"
sleep 1
probe_shot "$art/overlay-panel.png"
real_click '#overlayBtn'
check "un second clic le referme" probe_quiet_wait 10 "return !document.getElementById('overlayPanel').classList.contains('open')"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
