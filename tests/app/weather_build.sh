#!/usr/bin/env bash
# app-suite
# L'outil météo du programme réel sur un run météo d'essai : un run analytique écrit en GRIB2
# par ecCodes (découpe régionale à 6° O) puis construit par skarvel-weather-build, servi en local.
# Une barbule de vent en un point lit la vitesse et la direction analytiques, le météogramme de
# ce point montre les valeurs analytiques, la barre des échéances celles du run.
#   tests/app/weather_build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=weather_build
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

# Le run d'essai tel qu'une découpe régionale des centres le donne : bord ouest à 6° O, hors de
# la grille des zones de 5°, construit sans --bounds (la zone N45W010 n'a de données qu'à l'est
# de 6° O). Mêmes champs analytiques que le run d'essai de la distribution d'exemple.
DIST="$work/cut6w"
"$build/skarvel-grib-fixture" "$work/cut6w.grib2" --bounds -6,41,11,53 --step 0.25 --hours 0,3,6,9,12,15,18,21,24 \
  --run "$(date -u +%Y%m%d)00" >/dev/null
"$build/skarvel-weather-build" --grib "$work/cut6w.grib2" --out "$DIST" >/dev/null 2>"$work/cut6w.log" ||
  { cat "$work/cut6w.log" >&2; exit 1; }
trap 'cleanup; d=$(cat "$work/dist.pid" 2>/dev/null || true); [ -n "$d" ] && kill "$d" 2>/dev/null || true' EXIT

# Le programme et la distribution d'essai dans le même espace réseau (bouclage seul).
log="$art/skarvel.log"
probe_start_with_distribution "$DIST" "$log" builtin

expect_eq() { # expect_eq <libellé> <attendu JSON> <corps>
  local got
  got=$(probe_eval "$3" 2>&1 || true)
  check "$1 (lu : ${got:0:300})" test "$got" = "$2"
}

RUN_S=$(python3 -c "import json,sys,datetime as d; m=json.load(open('$DIST/weather/v1/manifest.json')); print(int(d.datetime.fromisoformat(m['runAt'].replace('Z','+00:00')).timestamp()))")
TIMES=$(python3 -c "print([($RUN_S + h * 3600) * 1000 for h in range(0, 25, 3)])" | tr -d ' ')
H=6
T_MS=$(( (RUN_S + H * 3600) * 1000 ))
# Les formules analytiques du run d'essai (tools/weather_fixture/analytic.hpp), à l'heure H.
ANALYTIC="const h = $H;
  const u10 = (lat, lon) => 5 + 0.5 * (lon - 2);
  const v10 = (lat, lon) => -3 + 0.2 * (lat - 45) + 0.1 * h;
  const t2 = (lat, lon, hh = h) => 15 - 0.6 * (lat - 45) + 0.1 * lon + 0.25 * hh;
  const wind = (u, v) => ({ kt: Math.hypot(u, v) * 3600 / 1852, from: (Math.atan2(-u, -v) * 180 / Math.PI + 360) % 360 });"

# 1. Le vent de surface affiché depuis la distribution construite, à l'échéance H+6.
probe_eval "window.toggleOverlayPanel(); return true" >/dev/null
check "la section météo est là" probe_quiet_wait 20 "return !!document.querySelector('[data-weather-layer=\"wind\"]')?.offsetParent"
probe_eval "document.querySelector('[data-weather-layer=\"wind\"]').click(); return true" >/dev/null
check "le vent est affiché" probe_quiet_wait 60 "return document.getElementById('weatherGridMsg').textContent === 'Couche vent ECMWF affichée.'"
expect_eq "les échéances proposées sont celles du run" "$TIMES" \
  "return (await import('./src/js/dev/EcmwfWeatherManager.js')).weatherForecastOptions().options.map((o) => o.timestamp)"
probe_eval "await (await import('./src/js/dev/EcmwfWeatherManager.js')).selectWeatherForecastAtTimestamp($T_MS); return true" >/dev/null
probe_eval "window.toggleOverlayPanel(); (await import('./src/js/state.js')).state.map.getMaplibreMap().jumpTo({ center: [2, 47], zoom: 6 }); return true" >/dev/null

# 2. La barre des échéances : run 00Z, pas H+6 et son heure UTC, 9 échéances.
check "la barre des échéances est montrée" probe_quiet_wait 30 "return !document.getElementById('weatherTimeline').hidden"
expect_eq "cycle du run" '"00Z"' "return document.querySelector('#weatherTimeline .wx-tl-cycle').textContent"
expect_eq "pas affiché" '"H+6"' "return document.querySelector('#weatherTimeline .wx-tl-step').textContent.replace(/\\s+/g, '')"
expect_eq "heure UTC de l'échéance" '"06:00Z"' "return document.querySelector('#weatherTimeline .wx-tl-utc').textContent"

# 3. Une barbule au plus près de 47° N, 2° E : vitesse et direction d'où vient le vent, analytiques.
BARB="$ANALYTIC
  const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  const fs = gl.queryRenderedFeatures({ layers: ['weather-pmtiles-wind-barb'] });
  if (!fs.length) return null;
  const at = (f) => f.geometry.coordinates;
  const f = fs.reduce((a, b) => (Math.hypot(at(a)[0] - 2, at(a)[1] - 47) <= Math.hypot(at(b)[0] - 2, at(b)[1] - 47) ? a : b));
  const [lon, lat] = at(f);
  const w = wind(u10(lat, lon), v10(lat, lon));
  const dd = Math.abs(((f.properties.directionDeg - w.from + 540) % 360) - 180);
  return { n: fs.length, near: Math.hypot(lon - 2, lat - 47) < 1, speedOk: Math.abs(f.properties.speedKt - w.kt) < 0.2, dirOk: dd <= 1,
    icon: gl.getLayoutProperty('weather-pmtiles-wind-barb', 'icon-rotate') !== undefined, got: f.properties, want: w };"
# Les tuiles arrivent l'une après l'autre : attendre aussi celle de 47° N 2° E.
check "des barbules sont dessinées, dont une près de 47° N 2° E" probe_quiet_wait 60 "const r = await (async () => { $BARB })(); return r && r.n > 10 && r.near"
got=$(probe_eval "$BARB" 2>&1 || true)
check "la barbule près de 47° N 2° E lit la vitesse analytique ($got)" python3 -c "import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if r and r['near'] and r['speedOk'] else 1)" "$got"
check "et la direction d'où vient le vent" python3 -c "import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if r and r['dirOk'] else 1)" "$got"
probe_shot "$art/weather-wind.png"
# Crédits de la carte : le modèle que nomme le manifest du run (centre émetteur des GRIB2).
got=$(probe_eval "return document.querySelector('.maplibregl-ctrl-attrib-inner')?.textContent ?? ''" 2>&1 || true)
check "crédits de la carte : le modèle du run (lu : ${got:0:200})" grep -qF "© ECMWF IFS Open Data" <<< "$got"

# 4. Les isobares du run (pression mer) : le centre L de la dépression à sa place à H+6 (47° N,
# 6° E), sa valeur analytique, et la ligne de 996 hPa dessinée.
probe_eval "await (await import('./src/js/dev/EcmwfWeatherManager.js')).setDisplayedWeatherLayers(['wind', 'isobars']); return true" >/dev/null
LOW="const gl = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  if (!gl.getLayer('weather-pmtiles-pressure-center')) return null;
  const c = gl.queryRenderedFeatures({ layers: ['weather-pmtiles-pressure-center'] }).filter((f) => f.properties.kind === 'L');
  const lines = gl.queryRenderedFeatures({ layers: ['weather-pmtiles-isobar-line'] }).map((f) => f.properties.pressureHpa);
  if (!c.length) return null;
  const [lon, lat] = c[0].geometry.coordinates;
  return { text: [Math.round(lat * 10) / 10, Math.round(lon * 10) / 10, c[0].properties.pressureHpa, lines.includes(996)].join(' '), has996: lines.includes(996) };"
check "le centre L est dessiné" probe_quiet_wait 60 "const r = await (async () => { $LOW })(); return r && r.has996"
# 1013 + 0,3 × (47 − 45) − 20 = 993,6 hPa au centre.
expect_eq "centre L à 47° N 6° E, 994 hPa, isobare 996 dessinée" '"47 6 994 true"' "return (await (async () => { $LOW })()).text"
probe_shot "$art/weather-isobars.png"

# 5. Le météogramme en 47° N, 2° E : 9 colonnes, vent et température analytiques à chaque échéance.
probe_eval "(await import('./src/js/ui/MeteogramPanel.js')).openMeteogramAt({ lat: 47, lng: 2 }); return true" >/dev/null
check "le météogramme est dessiné" probe_quiet_wait 60 "return !!document.querySelector('#meteogramPanel svg .mg-hit')"
expect_eq "une colonne par échéance" 9 "return document.querySelectorAll('#meteogramPanel .mg-hour').length"
expect_eq "vent du météogramme (kt) aux 9 échéances" \
  "$(python3 -c "import math; print([math.floor(math.hypot(5, -3 + 0.4 + 0.1 * h) * 3600 / 1852 + 0.5) for h in range(0, 25, 3)])" | tr -d ' ')" \
  "return [...document.querySelectorAll('#meteogramPanel .mg-wind-label')].map((t) => Number(t.textContent))"
expect_eq "température du météogramme (°C) aux 9 échéances" \
  "$(python3 -c "import math; print([str(math.floor(15 - 0.6 * 2 + 0.2 + 0.25 * h + 0.5)) + '°' for h in range(0, 25, 3)])" | sed "s/'/\"/g; s/ //g")" \
  "return [...document.querySelectorAll('#meteogramPanel .mg-temp-label')].map((t) => t.textContent)"
probe_shot "$art/weather-meteogram.png"

# 6. Le météogramme en 47° N, 5,5° O, à l'ouest de 5° O (zone N45W010 de la découpe à 6° O) :
# températures analytiques 15 − 0,6 × 2 − 0,55 + 0,25 h, pas des cases vides.
probe_eval "const m = await import('./src/js/ui/MeteogramPanel.js'); m.closeMeteogram(); m.openMeteogramAt({ lat: 47, lng: -5.5 }); return true" >/dev/null
check "le météogramme à 5,5° O est dessiné" probe_quiet_wait 60 "const t = [...document.querySelectorAll('#meteogramPanel .mg-temp-label')].map((t) => t.textContent); return t.length === 9 && t[0] === '$(python3 -c "import math; print(str(math.floor(15 - 1.2 - 0.55 + 0.5)) + '°')")'"
expect_eq "température du météogramme à 5,5° O (°C) aux 9 échéances" \
  "$(python3 -c "import math; print([str(math.floor(15 - 0.6 * 2 - 0.55 + 0.25 * h + 0.5)) + '°' for h in range(0, 25, 3)])" | sed "s/'/\"/g; s/ //g")" \
  "return [...document.querySelectorAll('#meteogramPanel .mg-temp-label')].map((t) => t.textContent)"
probe_shot "$art/weather-meteogram-6w.png"
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
