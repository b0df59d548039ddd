#!/usr/bin/env bash
# app-suite
# Alertes du mode vol dans le programme réel (WebKitGTK sous Xvfb), par le pilote d'essai et le
# flux du simulateur (datagrammes UDP XGPS sur le port 49002, comme un simulateur les envoie) :
# - vol au nord à 150 kt et 3 000 ft vers une zone R d'essai (SFC – FL 065) dont le bord sud est à
#   120 s : annonce à 3 min dès la première mise à jour, rappel à 1 min à 60 s du départ, chacun à
#   une mise à jour près ; son joué une fois par alarme ; QNH posé par le pilote, altitude
#   pression dite ; rejet par Échap ; « Clairance obtenue » fait taire la zone, rien dedans ;
#   alertes inscrites dans la trace, montrées au rejeu ;
# - en mise en page tactile et interface anglaise, vol en palier à 4 400 ft vers le relief du programme (Vercors,
#   ETOPO5) : alerte de relief quand la marge de 500 ft entre dans les 2 min, au temps calculé ici
#   depuis le relief lu sous la trajectoire ; rejet d'un toucher ;
# - aucune alerte ne couvre l'avion ni les commandes du vol. Captures regardées.
# Horloge du mode vol trois fois plus rapide, deux fois sur moins de 4 cœurs (positions du
# simulateur de même) : temps et vitesses de l'essai sont ceux du vol.
#   tests/app/flight_alerts.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=flight_alerts
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_realtime

# Zone R d'essai au nord de 44,60° N, de 4,75° E à 4,95° E, SFC – FL 065, fréquence 119,250
# (export openAIP : type 1 = R, classe 8, unité 6 = FL, référence 2 = standard).
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
cat > "$data/geojson/fr_asp.geojson" <<'EOF'
{"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[4.75,44.60],[4.95,44.60],[4.95,44.75],[4.75,44.75],[4.75,44.60]]]},
 "properties":{"name":"LF-R 99 ESSAI","type":1,"icaoClass":8,"lowerLimit":{"value":0,"unit":1,"referenceDatum":0},
 "upperLimit":{"value":65,"unit":6,"referenceDatum":2},"frequencies":[{"value":"119.250","name":"ESSAI INFO","primary":true}],"country":"FR"}}]}
EOF

probe_start
check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"
# Horloge du mode vol trois fois plus rapide (deux fois sur moins de 4 cœurs : les réponses du
# terrain devant, en temps réel, y tardent assez sous charge pour décaler d'une mise à jour du vol
# accéléré les alertes attendues) ; l'émetteur avance l'avion de même. Temps et vitesses de
# l'essai sont ceux du vol.
probe_flight_clock "$([ "$(nproc)" -ge 4 ] && echo 3 || echo 2)"

# Émetteur du simulateur dans l'espace réseau du programme : lit sa consigne (départ, route,
# vitesse, altitude, instant de départ) et envoie deux positions par seconde du vol le long du
# grand cercle (sphère de 3 440,065 NM).
control="$work/sim.json"
probe_sim_sender "$control"

KT=0.514444           # m/s par nœud
GS_KT=150
NM_DEG=$(python3 -c 'import math; print(180 / math.pi / 3440.065)')
fly() { probe_sim_fly "$control" "$1" "$2" "$3" "$4" "${5:-150}"; }  # fly <lat> <lon> <route> <altitude ft> [vitesse kt]
alerts_state="return JSON.stringify((await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState())"
# Rien de couvert : rectangles des alertes contre l'avion et les commandes ; le point au centre de
# l'avion appartient à son symbole.
uncovered="const view = document.getElementById('flightAlerts');
  const plane = document.querySelector('.flight-plane');
  if (!view || !plane) return 'absent';
  const v = view.getBoundingClientRect();
  const hit = (r) => r.width > 0 && r.height > 0 && v.left < r.right && r.left < v.right && v.top < r.bottom && r.top < v.bottom;
  const covered = ['flightHud', 'flightBtn', 'mobileFlightBtn', 'flightSimulationStatus', 'flightQnh']
    .map((id) => document.getElementById(id)).filter((e) => e && hit(e.getBoundingClientRect())).map((e) => e.id);
  const p = plane.getBoundingClientRect();
  const top = document.elementFromPoint(p.left + p.width / 2, p.top + p.height * 0.55);
  if (hit(p)) covered.push('avion');
  if (!top?.closest('.flight-plane')) covered.push('avion (point)');
  return covered.join(',') || 'libre'"

# --- Vol 1 : zone R devant, bureau ---
probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  fm.setFlightModeActive(true, 'simulation'); return fm.isFlightModeActive()" >/dev/null
check "mode vol (simulateur), bureau" probe_quiet_wait 20 "return document.getElementById('flightSimulationStatus')?.dataset.status === 'waiting'"
# QNH posé par le pilote avant le départ : la zone en niveau de vol se jugera en altitude pression.
probe_eval "document.getElementById('flightQnh').click(); return true" >/dev/null
check "dialogue du QNH" probe_quiet_wait 10 "return document.querySelector('.flight-qnh-dialog[open]') !== null"
probe_eval "const d = document.querySelector('.flight-qnh-dialog'); d.querySelector('#flightQnhInput').value = '1003';
  d.querySelector('button[value=ok]').click(); return true" >/dev/null
qnh=$(probe_eval "return document.getElementById('flightQnh').textContent")
check "QNH 1003 du pilote affiché ($qnh)" test "$qnh" = '"QNH 1003 · pilote"'
# Entrée 120 s après le départ : l'annonce (à la première mise à jour, lente sous charge) laisse
# le temps de la rejeter par Échap avant le rappel.
entry_s=120
start_lat=$(python3 -c "print(44.60 - $entry_s * $GS_KT / 3600 * $NM_DEG)")
# Trace ouverte au roulage (10 kt, 100 ft plus bas), puis 6 s sans flux : le décollage est
# reconnu au départ du vol et la perte du flux remet les valeurs calculées à neuf.
fly "$start_lat" 4.85 0 2900 10 >/dev/null
check "roulage reçu" probe_quiet_wait 20 "return (await import('./src/js/storage/TrackRecorderManager.js')).isTrackRecording()"
echo '{"pause": true}' > "$control"
check "flux perdu" probe_quiet_wait 15 "return document.getElementById('flightSimulationStatus')?.dataset.status === 'lost'"
# Le rappel venu, le pilote répond « Clairance obtenue » sur sa carte : clic posé dans la page
# (l'essai, lent sous charge, ne doit pas le retarder jusqu'à l'entrée).
probe_eval "window.__ackAt = null; window.__cards = [];
  const watch = new MutationObserver(() => {
    for (const c of document.querySelectorAll('#flightAlerts .flight-alert')) {
      if (!window.__cards.some((x) => x.id === c.dataset.id)) window.__cards.push({ id: c.dataset.id, at: window.__flightNow() / 1000, text: c.innerText });
    }
    const card = [...document.querySelectorAll('#flightAlerts .flight-alert')].find((c) => c.dataset.id.endsWith('#final'));
    const b = card?.querySelector('[data-ack=clearance]');
    if (b && window.__ackAt === null) { window.__ackAt = window.__flightNow() / 1000; b.click(); }
  });
  watch.observe(document.body, { childList: true, subtree: true }); return true" >/dev/null
t0=$(fly "$start_lat" 4.85 0 3000)
check "annonce de la zone R à 3 min" probe_quiet_wait 30 "return document.querySelector('#flightAlerts .flight-alert.level-warning') !== null"
cover=$(probe_eval "$uncovered")
probe_shot "$art/alert-ahead-desktop.png"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" Escape
check "Échap rejette l'annonce (avant le rappel)" probe_quiet_wait 5 "return document.getElementById('flightAlerts') === null && window.__ackAt === null"
check "bureau : rien ne couvre l'avion ni les commandes ($cover)" test "$cover" = '"libre"'
card=$(probe_eval "const c = window.__cards[0]; return JSON.stringify([c.at, c.text])")
echo "# alerte : $card"
# Temps d'entrée lu sur la carte à son apparition contre 120 s − temps écoulé, à une mise à jour
# (6 s) près ; 3 000 ft + (1013,25 − 1003) × 27 = 3 276,75 ft, arrondi à 3 280 ft.
read -r shown expected < <(python3 - "$card" "$t0" "$entry_s" <<'EOF'
import json, re, sys
at, text = json.loads(json.loads(sys.argv[1]))
m = re.search(r"Entrée dans (\d\d):(\d\d)", text)
print(int(m.group(1)) * 60 + int(m.group(2)) if m else -999, round(float(sys.argv[3]) - (at - float(sys.argv[2]))))
EOF
)
check "carte : nom, nature et limites publiées, fréquence, altitude pression au QNH" \
  python3 -c "import json, sys; t = json.loads(json.loads(sys.argv[1]))[1]; sys.exit(0 if all(s in t for s in ['LF-R 99 ESSAI', 'R · SFC – FL 065', 'Fréq. 119,250', 'Alt. pression 3280 ft (QNH 1003 · pilote)', 'Contournez ou obtenez la clairance']) else 1)" "$card"
check "temps d'entrée affiché $shown s, calculé $expected s (à 6 s près)" \
  python3 -c "import sys; sys.exit(0 if abs($shown - $expected) <= 6 else 1)"
# Rappel à 1 min : 120 − 60 = 60 s après le départ, acquitté aussitôt.
check "rappel de la zone R à 1 min, clairance donnée" probe_quiet_wait 60 "return window.__ackAt !== null"
check "« Clairance obtenue » fait taire la zone" probe_quiet_wait 5 "return document.getElementById('flightAlerts') === null"
state1=$(probe_eval "$alerts_state")
times=$(python3 - "$state1" "$t0" <<'EOF'
import json, sys
s = json.loads(json.loads(sys.argv[1]))
t0 = float(sys.argv[2])
r = {x["stage"]: round(x["tMs"] / 1000 - t0, 1) for x in s["raised"]}
r["premiere_maj"] = round(s["firstUpdateAt"] / 1000 - t0, 1)
warnings = sum(1 for x in s["raised"] if x["level"] == "warning")
print(r.get("ahead", -1), r.get("final", -1), s["soundPlays"], warnings, ",".join(x["stage"] for x in s["raised"]), r)
EOF
)
read -r t_ahead t_final plays warnings stages all <<<"$times"
ack=$(probe_eval "return window.__ackAt")
echo "# clairance donnée $(python3 -c "print(round($ack - $t0, 1))") s après le départ"
echo "# toutes : $all"
echo "# levées (s après le départ) : annonce $t_ahead, rappel $t_final ; sons $plays pour $warnings alarmes ($stages)"
check "annonce levée à la première mise à jour ($all)" \
  python3 -c "import sys; r = $all; sys.exit(0 if 0 <= r['ahead'] - r['premiere_maj'] <= 0.6 else 1)"
sleep 1
check "rappel levé à $t_final s, attendu à $((entry_s - 60)) s (une mise à jour de 6 s près)" python3 -c "import sys; sys.exit(0 if $entry_s - 66 <= $t_final <= $entry_s - 54 else 1)"
check "son joué une fois par alarme ($plays sons, $warnings alarmes : $stages)" test "$plays $warnings $stages" = "2 2 ahead,final"
probe_shot "$art/alert-final-desktop.png"
# Dans la zone (bord sud franchi 120 s après le départ) : plus rien tant qu'elle n'est pas quittée.
wait_until=$(python3 -c "print($t0 + $entry_s + 8)")
while python3 -c "import sys; sys.exit(0 if $(flight_clock_now) < $wait_until else 1)"; do flight_sleep 1; done
inside=$(probe_eval "const p = (await import('./src/js/flight/FlightModeManager.js')).flightModeDebugState().lastPosition;
  const s = (await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState();
  return JSON.stringify({ inside: p.lat > 44.6, shown: document.getElementById('flightAlerts') !== null, stages: s.raised.map((r) => r.stage) })")
check "dans la zone acquittée : aucune alerte ($inside)" test "$inside" = '"{\"inside\":true,\"shown\":false,\"stages\":[\"ahead\",\"final\"]}"'
probe_shot "$art/inside-cleared.png"

# Sortie du vol : la trace rangée porte les deux alertes, placées ; le rejeu les montre.
echo '{"pause": true}' > "$control"
probe_eval "(await import('./src/js/flight/FlightModeManager.js')).setFlightModeActive(false); return true" >/dev/null
check "trace du vol rangée" probe_quiet_wait 20 \
  "return (await import('./src/js/storage/FlightTracksManager.js')).getFlightTrackSummaries().length > 0"
track=$(probe_eval "const m = await import('./src/js/storage/FlightTracksManager.js');
  const doc = await m.getFlightTrack(m.getFlightTrackSummaries()[0].id);
  window.__track = doc;
  return JSON.stringify((doc.alerts ?? []).map((a) => [a.kind, a.level, a.lat > 44.5 && a.lat < 44.6 && Math.abs(a.lon - 4.85) < 0.001]))")
check "alertes dans la trace, entre le départ et la zone ($track)" \
  test "$track" = '"[[\"airspace\",\"warning\",true],[\"airspace\",\"warning\",true]]"'
probe_eval "(await import('./src/js/map/FlightTrackLayer.js')).showFlightTrack(window.__track); return true" >/dev/null
check "rejeu : points des alertes dessinés" probe_quiet_wait 30 "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  return map.getLayer('skarvel-flight-track-events') && map.queryRenderedFeatures({ layers: ['skarvel-flight-track-events'] }).filter((f) => f.properties.kind === 'alert').length > 0"
check "rejeu : la trace passée au profil vertical" probe_quiet_wait 20 \
  "return (await import('./src/js/profile/profileContext.js')).S.track?.active === true"
sleep 2
probe_shot "$art/replay-alerts.png"
probe_eval "(await import('./src/js/map/FlightTrackLayer.js')).hideFlightTrack(); return true" >/dev/null
check "rejeu fermé : le profil vertical n'a plus de trace" probe_quiet_wait 20 \
  "return (await import('./src/js/profile/profileContext.js')).S.track?.active === false"

# --- Vol 2 : relief devant, mise en page tactile ---
# Relief du programme sous le grand cercle de route 090 depuis 45° N 5° E, tous les 0,1 NM ; la
# première distance où 4 400 ft passe à moins de 500 ft du sol (pente de 5,25° à 5,3° E), d* ;
# départ à d* − 5,5 NM (132 s à 150 kt) : alerte attendue 132 − 120 = 12 s après le départ.
path_pts=$(python3 -c "
import json, math
R = 3440.065
def dest(lat, lon, crs, d):
    p1, l1, b, dl = math.radians(lat), math.radians(lon), math.radians(crs), d / R
    p2 = math.asin(math.sin(p1) * math.cos(dl) + math.cos(p1) * math.sin(dl) * math.cos(b))
    l2 = l1 + math.atan2(math.sin(b) * math.sin(dl) * math.cos(p1), math.cos(dl) - math.sin(p1) * math.sin(p2))
    return [round(math.degrees(p2), 7), round(math.degrees(l2), 7)]
print(json.dumps([dest(45.0, 5.0, 90, i / 10) for i in range(0, 251)]))")
terrain=$(probe_eval "const m = await import('./src/js/terrain/TerrariumElevation.js');
  const pts = $path_pts;
  return JSON.stringify(await m.fetchTerrariumElevations(pts.map(([lat, lng]) => ({ lat, lng }))))")
leg2=$(python3 - "$terrain" <<'EOF'
import json, math, sys
t = json.loads(json.loads(sys.argv[1]))
# première distance d'où la marge reste sous 500 ft sur 0,5 NM (plus qu'un pas d'échantillon)
low = [v is not None and 4400 - v < 500 for v in t]
d = next(i / 10 for i in range(len(t) - 5) if all(low[i:i + 6]))
R = 3440.065
s = d - 5.5
p1, l1, b, dl = math.radians(45.0), math.radians(5.0), math.radians(90), s / R
p2 = math.asin(math.sin(p1) * math.cos(dl) + math.cos(p1) * math.sin(dl) * math.cos(b))
l2 = l1 + math.atan2(math.sin(b) * math.sin(dl) * math.cos(p1), math.cos(dl) - math.sin(p1) * math.sin(p2))
y = math.sin(l1 - l2) * math.cos(p1)
x = math.cos(p2) * math.sin(p1) - math.sin(p2) * math.cos(p1) * math.cos(l1 - l2)
print(round(d, 1), max(t[:int(d * 10) + 1]), math.degrees(p2), math.degrees(l2), (math.degrees(math.atan2(y, x)) + 180) % 360)
EOF
)
echo "# relief : d* (NM), sol max jusque-là (ft), départ lat, lon, route : $leg2"
read -r dstar tmax lat2 lon2 trk2 <<<"$leg2"
check "relief d'essai : d* au-delà de 5,5 NM ($dstar NM, sol $tmax ft)" python3 -c "import sys; sys.exit(0 if $dstar > 5.5 and $tmax > 3900 else 1)"
plays_before=$(probe_eval "return (await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState().soundPlays")
probe_eval "document.documentElement.classList.add('is-mobile');
  const fm = await import('./src/js/flight/FlightModeManager.js');
  fm.setFlightModeActive(true, 'simulation'); return fm.isFlightModeActive()" >/dev/null
check "mode vol (simulateur), tactile" probe_quiet_wait 20 "return document.querySelector('.flight-hud-mobile') !== null"
# Vol 2 en interface anglaise : la carte du relief se lit en anglais.
probe_eval "await (await import('./src/js/i18n.js')).setLanguage('en', { persist: false }); return true" >/dev/null
t2=$(fly "$lat2" "$lon2" "$trk2" 4400)
check "alerte de relief" probe_quiet_wait 60 "return document.querySelector('#flightAlerts .flight-alert.level-caution') !== null"
# Un toucher sur la carte la rejette (clic réel en son milieu), tout de suite : capture, place et
# texte lus d'abord, le clic posé aussitôt après la lecture de la place ; les clics reçus par une
# carte d'alerte sont comptés sur le document (la vue peut être refaite entre-temps).
cover=$(probe_eval "$uncovered")
probe_shot "$art/alert-terrain-touch.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
xy=$(probe_eval "const c = document.querySelector('#flightAlerts .flight-alert');
  if (!c) return 'absente';
  window.__terrainCard = c.innerText;
  if (window.__cardTaps === undefined) {
    window.__cardTaps = 0;
    document.addEventListener('click', (e) => { if (e.target instanceof Element && e.target.closest('#flightAlerts .flight-alert')) window.__cardTaps += 1; }, true);
  }
  const r = c.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)].join(' ')")
xy=${xy//\"/}
[ "$xy" = absente ] || xdotool mousemove $((X + ${xy% *})) $((Y + ${xy#* })) click 1
echo "# toucher en $X+${xy% *}, $Y+${xy#* }"
check "un toucher rejette l'alerte de relief" probe_quiet_wait 5 "return document.getElementById('flightAlerts') === null && window.__cardTaps === 1"
check "tactile : rien ne couvre l'avion ni les commandes ($cover)" test "$cover" = '"libre"'
echo "# levées au vol 2 : $(probe_eval "return JSON.stringify((await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState().raised.map((x) => [x.kind, x.level, x.tMs, x.soundPlays]))")"
# mises à jour du vol 2 (s avant maintenant, relief, montrées ; « perte » : flux perdu)
echo "# mises à jour : $(probe_eval "const s = (await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState(); const n = window.__flightNow();
  return s.updates.slice(-10).map((u) => [Math.round((u.t - n) / 100) / 10, u.cleared ? 'perte' : JSON.stringify(u.terrain), (u.shown ?? []).join('+')].join(' ')).join(' ; ')")"
terr=$(probe_eval "const s = (await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState();
  const r = s.raised.find((x) => x.kind === 'terrain');
  const warnings = new Set(s.raised.filter((x) => x.level === 'warning').map((x) => x.tMs)).size;
  return [Math.round(r.tMs / 100) / 10, r.level, s.soundPlays - warnings].join(' ')")
terr=${terr//\"/}
read -r tr_ms tr_level tr_plays <<<"$terr"
dt2=$(python3 -c "print(round($tr_ms - $t2, 1))")
# une mise à jour (6 s), un pas d'échantillon (25 NM / 63 à 150 kt, 9,5 s) et le délai de la
# réponse sous charge (6 s) près
check "relief signalé à ${dt2} s, attendu à 12 s" python3 -c "import sys; sys.exit(0 if 6 <= $dt2 <= 12 + 6 + 10 + 6 else 1)"
check "niveau prudence ; un son par alarme levée, aucun pour la prudence ($tr_level, sons hors alarmes $tr_plays)" test "$tr_level $tr_plays" = "caution $plays_before"
card2=$(probe_eval "return window.__terrainCard")
echo "# alerte : $card2"
check "carte du relief, en anglais : sol, distance, temps, altitude GPS" \
  python3 -c "import json, re, sys; t = json.loads(sys.argv[1]); sys.exit(0 if 'Terrain ahead' in t and re.search(r'Ground \d+ ft at \d+,\d NM in \d\d:\d\d · margin \d+ ft', t) and 'GPS alt. 4400 ft' in t and 'Climb or change course' in t else 1)" "$card2"
flight_sleep 7
# rejetée, elle ne revient qu'en passant en alarme (sol à moins de 300 ft dans la minute)
back=$(probe_eval "const v = document.getElementById('flightAlerts');
  const s = (await import('./src/js/flight/flightAlerts.js')).flightAlertsDebugState();
  return !v || (v.querySelector('.level-warning') !== null && s.raised.some((x) => x.kind === 'terrain' && x.level === 'warning'))")
check "rejetée, elle ne revient pas à la mise à jour suivante (sauf en alarme)" test "$back" = true
probe_eval "(await import('./src/js/flight/FlightModeManager.js')).setFlightModeActive(false);
  await (await import('./src/js/i18n.js')).setLanguage('fr', { persist: false }); return true" >/dev/null

kill "$sender" 2>/dev/null || true
check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
