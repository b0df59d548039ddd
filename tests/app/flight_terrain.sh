#!/usr/bin/env bash
# app-suite
# Relief devant dans le programme réel (WebKitGTK sous Xvfb), par le pilote d'essai et le flux du
# simulateur (datagrammes XGPS sur UDP 49002) :
# - crête est-ouest faite à la main (sommet 2 800 ft, pentes de 3 000 ft/NM, fond 2 000 ft), servie
#   à la page en tuiles Terrarium du zoom 11 : vol en palier à 3 000 ft et 120 kt vers le nord ;
#   alarme une minute avant la première maille à moins de 300 ft de l'avion (temps calculé ici
#   depuis les mailles), tenue sans trou jusqu'à la crête passée, puis plus rien ; la carte dit
#   « sous l'avion » au-dessus de la crête, jamais « à 0,0 NM » ;
# - instruments : altitude montrée, au-dessus de la barre de position du curseur ;
# - simulateur replacé à 100 km, route 133° : le symbole pointe à 133° en moins de 3 s ;
# - curseur au-dessus de la mer (relief d'essai à −7 831 ft au sud de 43,5° N) : « ALT 0 FT » ;
# - vent prévu d'une fausse prévision horaire sur trois branches de 120 NM à 100 kt : chaque
#   branche au vent de l'heure publiée la plus proche de son milieu (calculée ici), dite dans le
#   panneau de la route ;
# - ce vol, commencé en l'air (3 000 ft, 120 kt), est rangé avec son départ « en vol au départ »,
#   dans les vols enregistrés et au carnet de vol.
# - profil vertical d'une route qui passe cette crête à 4 NM du départ, en montée, moins de 1 000 ft
#   au-dessus du départ : marge et lieu du point le plus bas recalculés ici depuis les relevés et
#   le chemin prévu (tout relevé à plus de 2 NM des deux terrains compte).
#   tests/app/flight_terrain.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=flight_terrain
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_realtime

probe_start
check "carte prête" probe_quiet_wait 90 "return performance.getEntriesByName('skarvel:map-ready').length > 0"

# Crête le long du parallèle LAT_C ; chaque rangée de pixels vaut le relief en son centre.
LAT0=44.0
LON0=5.3
LAT_C=44.1
relief_js="const LAT_C = $LAT_C;
  const ftAt = (lat) => (lat < 43.5 ? -7831 : Math.max(2000, 2800 - 3000 * Math.abs((lat - LAT_C) * Math.PI / 180 * 3440.065)));
  const rowLat = (z, Y) => Math.atan(Math.sinh(Math.PI * (1 - 2 * Y / (256 * 2 ** z)))) * 180 / Math.PI;
  const orig = window.fetch.bind(window);
  window.__reliefTiles = 0;
  window.fetch = async (input, init) => {
    const m = /\\/dem\\/terrarium\\/(\\d+)\\/(\\d+)\\/(\\d+)\\.png/.exec(String(input?.url ?? input));
    if (!m) return orig(input, init);
    const [z, , y] = m.slice(1).map(Number);
    const canvas = document.createElement('canvas');
    canvas.width = 256; canvas.height = 256;
    const ctx = canvas.getContext('2d');
    const img = ctx.createImageData(256, 256);
    for (let py = 0; py < 256; py += 1) {
      const v = ftAt(rowLat(z, y * 256 + py + 0.5)) * 0.3048 + 32768;
      const r = Math.floor(v / 256), g = Math.floor(v) % 256, b = Math.floor((v - Math.floor(v)) * 256);
      for (let px = 0; px < 256; px += 1) {
        const o = (py * 256 + px) * 4;
        img.data[o] = r; img.data[o + 1] = g; img.data[o + 2] = b; img.data[o + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);
    const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
    window.__reliefTiles += 1;
    return new Response(blob, { status: 200, headers: { 'Content-Type': 'image/png' } });
  };
  (await import('./src/js/terrain/TerrariumElevation.js')).clearTerrariumTileCache();
  return true"
probe_eval "$relief_js" >/dev/null

# Mailles du zoom 11 le long du méridien LON0, vers le nord depuis LAT0 : bord sud de la première
# rangée au-dessus de 2 700 ft (alarme), bord nord de la dernière au-dessus de 2 700 ft (crête
# passée) et de 2 500 ft (relief redescendu) ; distances sur la sphère de 3 440,065 NM.
read -r d_warn d_pass d_clear row_ft < <(python3 - "$LAT0" "$LAT_C" <<'EOF'
import math, sys
lat0, latc = map(float, sys.argv[1:3])
R = 3440.065
N = 256 * 2 ** 11
ft = lambda lat: max(2000, 2800 - 3000 * abs(math.radians(lat - latc) * R))
row = lambda lat: math.floor((0.5 - math.log((1 + math.sin(math.radians(lat))) / (1 - math.sin(math.radians(lat)))) / (4 * math.pi)) * N)
edge = lambda Y: math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * Y / N))))
centre = lambda Y: edge(Y + 0.5)
nm = lambda lat: math.radians(lat - lat0) * R
Y = row(lat0)
while ft(centre(Y)) <= 2700: Y -= 1
warn = nm(edge(Y + 1))          # bord sud de la rangée
top = max(ft(centre(k)) for k in range(Y - 200, Y + 1))
while ft(centre(Y)) > 2700: Y -= 1
passed = nm(edge(Y + 1))        # bord nord de la dernière rangée au-dessus de 2 700 ft
while ft(centre(Y)) > 2500: Y -= 1
clear = nm(edge(Y + 1))
print(round(warn, 4), round(passed, 4), round(clear, 4), round(top))
EOF
)
echo "# relief d'essai : alarme à $d_warn NM, crête passée à $d_pass NM, dégagé à $d_clear NM, maille la plus haute $row_ft ft"
lat_probe=$(python3 -c "import math; print($LAT_C)")
read_back=$(probe_eval "const m = await import('./src/js/terrain/TerrariumElevation.js');
  return Math.round(await m.fetchTerrariumElevation({ lat: $lat_probe, lng: $LON0 }))")
check "relief d'essai lu par la page tel que fait ($read_back ft contre $row_ft ft à 1 ft près)" \
  python3 -c "import sys; sys.exit(0 if abs($read_back - $row_ft) <= 1 else 1)"

# --- Altitude sous le curseur au-dessus de la mer ---
probe_eval "const { state } = await import('./src/js/state.js');
  state.map.setView({ lat: 43.0, lng: 5.9 }, 10, { animate: false }); return true" >/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)); sleep 0.3; xdotool mousemove $((X + WIDTH / 2 + 5)) $((Y + HEIGHT / 2 + 5))
sea=$(probe_wait 10 "const t = document.getElementById('cursorElevation')?.textContent ?? ''; return /\\d/.test(t) ? t : ''" || true)
check "curseur sur la mer : la surface, ALT 0 FT ($sea)" test "$sea" = '"ALT 0 FT"'

# --- Profil : crête passée de peu en montée, à 4 NM du départ ---
# Départ 4 NM au sud de la crête, arrivée 30 NM plus au nord ; palier manuel de 2 920 ft posé sur
# la crête : le chemin ne s'y tient jamais à 1 000 ft au-dessus du départ (2 000 ft).
probe_eval "const { state } = await import('./src/js/state.js');
  const lat = (nm) => $LAT_C + (nm / 3440.065) * 180 / Math.PI;
  state.useForecastWind = false;
  state.plannedDepartureAt = null;
  state.routePoints = [{ lat: lat(-4), lng: $LON0, label: 'SUD' }, { lat: lat(26), lng: $LON0, label: 'NORD' }];
  state.alternateAirport = null;
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, alternateConstraint: null,
    constraints: [{ id: 'route_initial_segment_altitude', distanceNm: 4, altitudeFt: 2920, manual: true }] };
  globalThis.redrawRoute?.();
  window._verticalProfileRouteChanged({ resetView: true });
  if (!document.getElementById('verticalProfilePanel')?.classList.contains('open')) document.getElementById('profileBtn').click();
  return true" >/dev/null
check "profil de la route dessiné" probe_quiet_wait 60 "return (document.getElementById('profileClearanceAt')?.textContent ?? '') !== ''"
sleep 1
probe_eval "const { S } = await import('./src/js/profile/profileContext.js');
  return JSON.stringify({ stations: S.profile.map((s) => [s.distanceNm, s.altitudeFt]), plan: S.plan.points.map((p) => [p.distanceNm, p.altitudeFt]),
    text: document.getElementById('profileClearance').textContent, at: document.getElementById('profileClearanceAt').textContent,
    bad: document.getElementById('profileClearance').classList.contains('bad') })" > "$art/margin.json"
# Marge recalculée ici : altitude prévue interpolée à chaque relevé, moins le relief ; relevés à
# plus de 2 NM du départ et de l'arrivée (route droite : le long d'elle comme à vol d'oiseau) ;
# le premier des plus bas.
margin=$(python3 - "$art/margin.json" <<'PY'
import json, sys
doc = json.loads(json.loads(open(sys.argv[1]).read()))
st, plan = doc["stations"], doc["plan"]
def alt(d):
    if d <= plan[0][0]: return plan[0][1]
    for (d0, a0), (d1, a1) in zip(plan, plan[1:]):
        if d <= d1: return a1 if d1 == d0 else a0 + (d - d0) / (d1 - d0) * (a1 - a0)
    return plan[-1][1]
L = st[-1][0]
best = None
for d, a in st:
    g = alt(d) - a
    if (d > 2 + 1e-6 and L - d > 2 + 1e-6) or (0 < d < L and g < 0):
        if best is None or g < best[0]: best = (g, d)
text = "Marge %d ft" % round(best[0])
at = "au plus bas à %s NM" % ("%.1f" % best[1]).replace(".", ",")
ok = doc["text"] == text and doc["at"] == at and doc["bad"] == (best[0] < 500) and abs(best[1] - 4) <= 0.5
print("ok" if ok else "ko", "|", doc["text"], "/", doc["at"], "| recalculé :", text, "/", at, "| alerte", doc["bad"])
PY
)
echo "# profil : $margin"
check "profil : marge de la montée au-dessus de la crête, recalculée à part, et son lieu" grep -q '^ok' <<< "$margin"
probe_shot "$art/profile-margin.png"
probe_eval "const { state } = await import('./src/js/state.js');
  document.getElementById('profileBtn').click();
  state.routePoints = []; globalThis.redrawRoute?.(); window._verticalProfileRouteChanged({ resetView: true }); return true" >/dev/null

# --- Vent prévu, branche par branche ---
# Avion à 100 kt à toute altitude, sans plan vertical ; trois branches de 2° de latitude plein nord
# (3 440,065 × π / 90 = 120,08 NM, 72,05 min sans vent), départ à H − 10 min, prévisions horaires
# de H à H + 4 h, vent de face de 2, 4, 6 et 8 kt à H, H + 1, H + 2, H + 3. Branche 1 : 98 kt,
# 73,52 min, milieu H + 26,8 min → H ; branche 2 : milieu sans vent H + 98,1 min → H + 2 h, puis
# à 94 kt (76,65 min) H + 101,8 min → H + 2 h ; branche 3 : 92 kt (78,31 min), milieu
# H + 179,3 min → H + 3 h.
H=$(python3 -c "import time; print((int(time.time()) // 3600 + 2) * 3600 * 1000)")
probe_eval "const { state } = await import('./src/js/state.js');
  const am = await import('./src/js/storage/AircraftManager.js');
  await am.updateSelectedAircraftProfile((p) => ({ ...p, defaultAltitudeFt: 3000,
    performance: { ...(p.performance ?? {}),
      cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Essai',
        entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 30 }, { altitudeFt: 12000, speedKt: 100, burnLph: 30 }] }] } } }));
  const H = $H, HOUR = 3600e3;
  const head = new Map([[H, -2], [H + HOUR, -4], [H + 2 * HOUR, -6], [H + 3 * HOUR, -8]]);
  const N = await import('./src/js/route/RouteNeighbours.js');
  await N.loadRouteNeighbours();
  N.provideRouteNeighbours({
    loadWeatherManifest: async () => ({ validTimes: [0, 1, 2, 3, 4].map((h) => (H + h * HOUR) / 1000) }),
    loadRouteWeatherProfile: async (pts, terrain, opts) => ({ columns: [{ step: opts.targetTimestamp }] }),
    interpolatedWindComponentKt: (cols) => head.get(cols[0].step) ?? -50,
    interpolatedWindVectorKt: () => null,
  });
  state.routePoints = [{ lat: 44, lng: 2, label: 'A' }, { lat: 46, lng: 2, label: 'B' }, { lat: 48, lng: 2, label: 'C' }, { lat: 50, lng: 2, label: 'D' }];
  state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null };
  state.plannedDepartureAt = H - 10 * 60e3;
  state.useForecastWind = true;
  globalThis.redrawRoute?.();
  await (await import('./src/js/route/RouteWind.js')).refreshRouteWind({ force: true });
  (await import('./src/js/route/ActiveRoutePanel.js')).renderActiveRouteSummary();
  const s = state.routeWindSamples ?? [];
  const leg = 2 * Math.PI / 180 * 3440.065;
  const byLeg = [0, 1, 2].map((k) => [...new Set(s.filter((x) => x.distanceNm >= k * leg && x.distanceNm < (k + 1) * leg).map((x) => x.componentKt))].join('/'));
  return [byLeg.join(' '), document.querySelector('#activeRouteSummary .active-route-wind-steps')?.textContent ?? 'absent'].join('|')" > "$art/steps.json" 2>&1 || true
steps=$(cat "$art/steps.json")
want=$(python3 -c "
import datetime
f = lambda h: datetime.datetime.fromtimestamp($H / 1000 + h * 3600, datetime.timezone.utc).strftime('%H:%M UTC')
print('-2 -6 -8|Vent prévu pour %s (branche 1), %s (branche 2), %s (branche 3).' % (f(0), f(2), f(3)))")
echo "# vent par branche : $steps (attendu : $want)"
check "vent de chaque branche à l'heure de son milieu, heures dites dans le panneau" test "$steps" = "\"$want\""
probe_eval "const { state } = await import('./src/js/state.js');
  state.useForecastWind = false; state.plannedDepartureAt = null; state.routePoints = []; globalThis.redrawRoute?.(); return true" >/dev/null

# Horloge du mode vol deux fois plus rapide (les temps et vitesses du vol sont ceux de cette
# horloge, l'émetteur avance l'avion de même). L'avance de l'alarme (54-63 s) se lit depuis la
# position que la page tient : une page chargée qui reçoit ses positions en retard ne la fausse pas.
probe_flight_clock 2
# Émetteur du simulateur dans l'espace réseau du programme (consigne : départ, route, vitesse,
# altitude, instant de départ), deux positions par seconde du vol le long du grand cercle.
control="$work/sim.json"
probe_sim_sender "$control"
fly() { probe_sim_fly "$control" "$@"; }  # fly <lat> <lon> <route> <altitude ft> <vitesse kt> : écrit t0 (s)

probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  fm.setFlightModeActive(true, 'simulation'); return fm.isFlightModeActive()" >/dev/null
check "mode vol (simulateur)" probe_quiet_wait 20 "return document.getElementById('flightSimulationStatus')?.dataset.status === 'waiting'"
# Relevé dans la page, deux fois par seconde du vol : alarme de relief montrée, texte de sa carte.
# Avec la position que la page tient alors (lat) : l'avance se juge sur ce que la page sait de
# l'avion, son retard sur l'émetteur (charge de la machine) est dit à part.
probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  window.__vis = [];
  window.__visTimer = setInterval(() => {
    const card = document.querySelector('#flightAlerts .flight-alert[data-id=terrain]');
    window.__vis.push({ t: window.__flightNow() / 1000, lat: fm.flightModeDebugState().lastPosition?.lat ?? null, level: card ? [...card.classList].find((c) => c.startsWith('level-')) : null, text: card?.innerText ?? '' });
  }, 500 / $FLIGHT_CLOCK_RATE); return true" >/dev/null

# Départ 150 s avant la maille d'alarme, en palier à 3 000 ft, 120 kt, au nord.
GS=120
start_nm=$(python3 -c "print($d_warn - 150 * $GS / 3600)")
start_lat=$(python3 -c "import math; print($LAT0 + math.degrees($start_nm / 3440.065))")
t0=$(fly "$start_lat" "$LON0" 0 3000 "$GS")
check "alarme de relief" probe_quiet_wait 150 "return document.querySelector('#flightAlerts .flight-alert.level-warning[data-id=terrain]') !== null"
echo "# mises à jour des alertes : $(probe_eval "return JSON.stringify((await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState().updates.slice(-8).map((u) => [Math.round(u.t / 1000 - $t0), u.gsKt, u.terrain, u.shown]))")"
probe_shot "$art/terrain-warning.png"
hud=$(probe_eval "const h = document.getElementById('flightHud').getBoundingClientRect();
  const c = document.getElementById('coordDisplay').getBoundingClientRect();
  const over = h.left < c.right && c.left < h.right && h.top < c.bottom && c.top < h.bottom;
  return [document.getElementById('fhAlt')?.textContent ?? '', over ? 'dessus' : 'libre'].join(' ')")
check "instruments : altitude 3000 montrée, hors de la barre du curseur ($hud)" test "$hud" = '"3000 libre"'
# Crête passée et relief redescendu : 10 s de plus.
end_s=$(python3 -c "print(($d_clear - $start_nm) / $GS * 3600 + 12)")
until_t=$(python3 -c "print($t0 + $end_s)")
while python3 -c "import sys; sys.exit(0 if $(flight_clock_now) < $until_t else 1)"; do flight_sleep 1; done
vis=$(probe_eval "return JSON.stringify(window.__vis)")
verdict=$(python3 - "$vis" "$t0" "$start_nm" "$d_warn" "$d_pass" "$d_clear" "$GS" "$LAT0" <<'EOF'
import json, math, sys
vis = json.loads(json.loads(sys.argv[1]))
t0, start, warn, passed, clear, gs, lat0 = map(float, sys.argv[2:9])
at = lambda d: t0 + (d - start) / gs * 3600          # instant où l'avion est à d NM
first = next(v for v in vis if v["level"] == "level-warning")
# avance de l'alarme sur la maille, depuis la position que la page tenait (le long du méridien)
held = math.radians(first["lat"] - lat0) * 3440.065
lead = (warn - held) / gs * 3600
lag = first["t"] - at(held)                          # retard de la page sur l'émetteur (s)
hole = [round(v["t"] - t0, 1) for v in vis if first["t"] <= v["t"] <= at(passed) - 1 and v["level"] != "level-warning"]
after = [round(v["t"] - t0, 1) for v in vis if v["t"] >= at(clear) + 8 and v["level"]]
texts = sorted({l for v in vis for l in v["text"].split("\n") if l.startswith("Sol ")})
below = any("sous l’avion" in s for s in texts)
zero = [s for s in texts if "0,0 NM" in s]
print(json.dumps({"avance": round(lead, 1), "retard_page": round(lag, 1), "trous": hole, "apres": after, "sous": below, "zero": zero, "texte": first["text"].replace("\n", " | ")}))
EOF
)
echo "# relevé : $verdict"
check "alarme une minute avant la maille à moins de 300 ft (54 à 63 s)" \
  python3 -c "import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if 54 <= v['avance'] <= 63 else 1)" "$verdict"
check "alarme tenue sans trou jusqu'à la crête passée" \
  python3 -c "import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if v['trous'] == [] else 1)" "$verdict"
check "plus d'alerte le relief redescendu" \
  python3 -c "import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if v['apres'] == [] else 1)" "$verdict"
check "au-dessus de la crête : « sous l’avion », jamais « à 0,0 NM »" \
  python3 -c "import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if v['sous'] and not v['zero'] else 1)" "$verdict"
check "carte : relief, temps d'environ une minute, marge" \
  python3 -c "import json, re, sys; t = json.loads(sys.argv[1])['texte']; sys.exit(0 if 'RELIEF — MONTEZ' in t and re.search(r'Sol 2[78]\d0 ft à [12],\d NM dans 0[01]:\d\d · marge \d+ ft', t) else 1)" "$verdict"

# Simulateur replacé à 100 km au sud-ouest, route 133° : symbole et route à 133° en moins de 3 s,
# sur le temps réel : horloge du vol revenue à ×1 et émetteur relancé au même pas, qui reprend le
# vol là où l'avion est (moins d'une seconde sans position, loin des 5 s d'un flux perdu) ; puis
# le déplacement, l'instant du virage relevé dans la page tous les 50 ms.
kill $(pgrep -P "$sender" 2>/dev/null) "$sender" 2>/dev/null || true
here=$(probe_eval "(await import('./src/js/flight/flightClock.js')).setFlightClockRate(1);
  const p = (await import('./src/js/flight/FlightModeManager.js')).flightModeDebugState().lastPosition;
  return [p.lat, p.lng].join(' ')")
here=${here//\"/}
FLIGHT_CLOCK_RATE=1
FLIGHT_CLOCK_B=0
fly ${here% *} ${here#* } 0 3000 "$GS" >/dev/null
probe_sim_sender "$control"
probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  window.__rotAt = null;
  window.__rotTimer = setInterval(() => {
    const el = document.querySelector('.flight-plane-rot');
    const m = /rotate\\(([-\\d.]+)deg\\)/.exec(el?.style.transform ?? '');
    const p = fm.flightModeDebugState().lastPosition;
    if (!m || !p || Math.abs(p.lat - 43.3) > 0.05 || Math.abs(((Number(m[1]) - 133 + 540) % 360) - 180) >= 3) return;
    window.__rotAt = Date.now() / 1000;
    clearInterval(window.__rotTimer);
  }, 50); return true" >/dev/null
rm -f "$control.sent"
fly 43.3 4.4 133 3000 "$GS" >/dev/null
check "symbole tourné vers 133° après le déplacement" probe_quiet_wait 10 "return window.__rotAt !== null"
# depuis la première position envoyée au nouvel endroit (le délai de l'émetteur d'essai à lire sa
# consigne n'est pas celui du programme)
moved=$(cat "$control.sent" 2>/dev/null || date +%s.%N)
rot_s=$(probe_eval "return window.__rotAt")
check "en moins de 3 s ($(python3 -c "print(round($rot_s - $moved, 1))") s)" python3 -c "import sys; sys.exit(0 if $rot_s - $moved < 3 else 1)"
probe_shot "$art/relocated.png"

probe_eval "clearInterval(window.__visTimer); (await import('./src/js/flight/FlightModeManager.js')).setFlightModeActive(false); return true" >/dev/null
check "vol commencé en l'air rangé" probe_quiet_wait 20 \
  "return (await import('./src/js/storage/FlightTracksManager.js')).getFlightTrackSummaries().length > 0"
kept=$(probe_eval "const s = (await import('./src/js/storage/FlightTracksManager.js')).getFlightTrackSummaries()[0];
  const lb = await import('./src/js/flight/LogbookManager.js');
  await lb.reloadLogbook();
  const e = lb.getLogbookEntries().find((x) => x.trackId === s.id) ?? lb.getLogbookEntries()[0];
  return [s.name.split(' · ')[0], s.departure?.name, s.source, s.stats.flightMin > 0, e?.departure ?? 'absent'].join('|')")
check "vols et carnet : départ « en vol au départ » ($kept)" \
  python3 -c "import json, sys; p = json.loads(sys.argv[1]).split('|'); sys.exit(0 if p[0].startswith('en vol au départ → ') and p[1:] == ['en vol au départ', 'simulation', 'true', 'en vol au départ'] else 1)" "$kept"
# l'émetteur tourne sous nsenter : ses enfants d'abord
kill $(pgrep -P "$sender" 2>/dev/null) "$sender" 2>/dev/null || true
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
