#!/usr/bin/env bash
# app-suite
# Formats d'échange dans le programme réel (WebKitGTK sous Xvfb, pilote d'essai) :
# - une route exportée du panneau des plans de vol en GPX (boîte d'enregistrement), relue par
#   gpsbabel, puis importée de nouveau par le bouton « IMPORTER » ;
# - un GPX déposé sur la fenêtre est importé (le dépôt est un événement « drop » envoyé dans la
#   page par le pilote d'essai : Xvfb n'a pas de source de glisser-déposer de fichiers) ;
# - un vol simulé (positions UDP du simulateur) est enregistré, sa trace exportée en IGC et
#   relue par gpsbabel ; sa ligne du carnet de vol donne les temps bloc et vol du vol envoyé.
#   tests/app/route_formats.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=route_formats
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window
export SKARVEL_CONSOLE_STDOUT=1

probe_start

# --- Export de la route active en GPX ---
# LFPN (Toussus-le-Noble, couche livrée) → « Château d'Eau » → LFOB (Beauvais-Tillé), palier 2500 ft.
seeded=$(probe_eval "const db = await import('./src/js/storage/DbClient.js');
  const sm = await import('./src/js/storage/StorageManager.js');
  const { distNM } = await import('./src/js/utils/geo.js');
  const p0 = { lat: 48.7519, lng: 2.10619 }, p1 = { lat: 49.1, lng: 2.2 }, p2 = { lat: 49.454399, lng: 2.11278 };
  const nav = { id: 'nav-formats', name: 'Toussus → Beauvais', date: new Date().toISOString(), sortOrder: 0,
    points: [{ lat: 48.7519, lng: 2.10619, name: 'Toussus-le-Noble Airport' }, { lat: 49.1, lng: 2.2, name: 'Château d\\'Eau' },
             { lat: 49.454399, lng: 2.11278, name: 'Beauvais-Tillé airport' }],
    departureIsAirport: true, arrivalIsAirport: true,
    verticalPlan: { constraints: [{ id: 'route_start_altitude', distanceNm: 0, altitudeFt: 538 },
      { id: 'route_initial_segment_altitude', distanceNm: distNM(p0, p1), altitudeFt: 2500, manual: true },
      { id: 'route_end_altitude', distanceNm: distNM(p0, p1) + distNM(p1, p2), altitudeFt: 359 }] } };
  await db.dbPutNavigation(nav);
  await sm.reloadNavsFromDb();
  const i = sm.listNavs().findIndex((d) => d.id === 'nav-formats');
  await sm.loadNav(i, { closePanel: false, saveCurrent: false, force: true });
  const { state } = await import('./src/js/state.js');
  return state.currentNavId")
check "route d'essai ouverte ($seeded)" test "$seeded" = '"nav-formats"'
probe_eval "document.getElementById('saveBtn').click(); return true" >/dev/null
check "panneau des plans de vol ouvert" probe_quiet_wait 20 "return document.getElementById('savePanel').classList.contains('open')"
probe_save "$work/route.gpx"
probe_eval "const s = document.getElementById('exportNavFormat'); s.value = 'gpx'; s.dispatchEvent(new Event('change', { bubbles: true }));
  document.getElementById('exportActiveNavBtn').click(); return true" >/dev/null
deadline=$((SECONDS + 30)); while [ ! -s "$work/route.gpx" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
probe_shot "$art/export-panel.png"
check "GPX écrit par la boîte d'enregistrement" test -s "$work/route.gpx"
gpsbabel -i gpx -f "$work/route.gpx" -o unicsv -F "$work/route.csv" 2>"$work/babel.err" || true
# Lu par gpsbabel : trois points de route dans l'ordre, noms et altitudes (2500 ft = 762 m).
route_csv=$(python3 - "$work/route.gpx" <<'PY'
import sys, xml.etree.ElementTree as ET, subprocess
out = subprocess.run(["gpsbabel", "-i", "gpx", "-f", sys.argv[1], "-x", "nuketypes,waypoints", "-o", "gpx", "-F", "-"], capture_output=True, text=True).stdout
root = ET.fromstring(out)
ns = {"g": root.tag.split("}")[0][1:]}
pts = root.findall(".//g:rtept", ns)
print(";".join(f"{p.find('g:name', ns).text}@{float(p.find('g:ele', ns).text):.0f}" for p in pts))
PY
)
check "gpsbabel relit la route : LFPN@164;Château d'Eau@762;LFOB@109 ($route_csv)" \
  test "$route_csv" = "LFPN@164;Château d'Eau@762;LFOB@109"

# --- Import du même fichier par le bouton « IMPORTER » ---
gpx_b64=$(base64 -w0 "$work/route.gpx")
imported=$(probe_eval "const text = new TextDecoder().decode(Uint8Array.from(atob('$gpx_b64'), (c) => c.charCodeAt(0)));
  const input = document.getElementById('importNavInput');
  const dt = new DataTransfer();
  dt.items.add(new File([text], 'route.gpx', { type: 'application/gpx+xml' }));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  const sm = await import('./src/js/storage/StorageManager.js');
  for (let i = 0; i < 100; i++) {
    const doc = sm.listNavs().find((d) => d.name === 'Toussus → Beauvais (2)');
    if (doc) return doc.points.map((p) => p.name).join(';') + '|' + doc.departureIsAirport + '|' + doc.arrivalIsAirport;
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
check "GPX importé sous « Toussus → Beauvais (2) », noms de la couche pour les aérodromes ($imported)" \
  test "$imported" = "\"Toussus-le-Noble Airport;Château d'Eau;Beauvais-Tillé airport|true|true\""
probe_shot "$art/import-panel.png"

# --- Un GPX d'un autre outil déposé sur la fenêtre ---
dropped=$(probe_eval "const gpx = '<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"autre\" xmlns=\"http://www.topografix.com/GPX/1/1\">'
    + '<rte><name>Déposé</name><rtept lat=\"48.9\" lon=\"2.0\"><ele>300</ele><name>Début</name></rtept>'
    + '<rtept lat=\"49.0\" lon=\"2.1\"><ele>600</ele><name>Fin</name></rtept></rte></gpx>';
  const dt = new DataTransfer();
  dt.items.add(new File([gpx], 'depose.gpx'));
  const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
  document.getElementById('map').dispatchEvent(over);
  const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
  document.getElementById('map').dispatchEvent(drop);
  const sm = await import('./src/js/storage/StorageManager.js');
  for (let i = 0; i < 100; i++) {
    const doc = sm.listNavs().find((d) => d.name === 'Déposé');
    if (doc) return over.defaultPrevented + '|' + drop.defaultPrevented + '|' + doc.points.map((p) => p.name + '@' + p.lat).join(';');
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
check "GPX déposé sur la fenêtre importé ($dropped)" test "$dropped" = '"true|true|Début@48.9;Fin@49"'
# Un GPX d'un poste Windows, déclaré ISO-8859-1 (octets Latin-1) : noms accentués intacts.
latin1=$(probe_eval "const gpx = '<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">'
    + '<rte><name>Étang latin</name><rtept lat=\"48.9\" lon=\"2.0\"><name>Château d\\'Eau</name></rtept>'
    + '<rtept lat=\"49.0\" lon=\"2.1\"><name>Forêt</name></rtept></rte></gpx>';
  const bytes = Uint8Array.from(gpx, (c) => c.charCodeAt(0));
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], 'windows.gpx'));
  document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  const sm = await import('./src/js/storage/StorageManager.js');
  for (let i = 0; i < 100; i++) {
    const doc = sm.listNavs().find((d) => d.name === 'Étang latin');
    if (doc) return doc.points.map((p) => p.name).join(';');
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
check "GPX ISO-8859-1 déposé : noms accentués intacts ($latin1)" test "$latin1" = "\"Château d'Eau;Forêt\""
bad=$(probe_eval "const dt = new DataTransfer();
  dt.items.add(new File(['<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><gpx>&x;</gpx>'], 'x.gpx'));
  document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  for (let i = 0; i < 50; i++) {
    const t = document.querySelector('.app-alert, [role=alert], .alert-box')?.textContent ?? '';
    if (t) return t;
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
probe_shot "$art/drop-refused.png"
check "fichier hostile déposé : la phrase du cœur est montrée ($bad)" \
  sh -c "printf '%s' '$bad' | grep -q 'DOCTYPE'"
probe_eval "document.querySelectorAll('.app-alert button, .alert-box button').forEach((b) => b.click()); return true" >/dev/null || true
big=$(probe_eval "const dt = new DataTransfer();
  dt.items.add(new File([new Uint8Array(50 * 1024 * 1024)], 'gros.gpx'));
  const t0 = performance.now();
  document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  for (let i = 0; i < 50; i++) {
    const t = document.querySelector('.app-alert')?.textContent ?? '';
    if (t) return t;
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
check "fichier de 50 Mo déposé : refusé sans être lu ($big)" sh -c "printf '%s' '$big' | grep -q 'trop volumineux'"
probe_eval "document.querySelectorAll('.app-alert button').forEach((b) => b.click()); return true" >/dev/null || true

# --- Vol simulé : positions UDP du simulateur (port 49002, espace réseau du programme) ---
# Roulage 20 s à 10 kt, décollage (80 kt, 100 ft au-dessus du roulage), 40 s en l'air, retour au
# sol à 15 kt pendant 40 s, puis sortie du mode vol. Le décollage est daté au premier point en
# l'air, l'atterrissage au premier point au sol, les cales à la première et à la dernière
# position gardée (échantillonnage de 5 s au plus au sol) : bloc ≈ 95 à 100 s → 2 min, vol 40 s
# → 1 min. L'émetteur écrit les instants d'envoi de chaque phase. Durées et instants sont ceux du
# vol, sur l'horloge du mode vol trois fois plus rapide.
probe_flight_clock 3
entered=$(probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  fm.setFlightModeActive(true, 'simulation'); return fm.isFlightModeActive()" 2>&1 || true)
check "mode vol (simulateur) ($entered)" test "$entered" = true
cat > "$work/sender.py" <<'PY'
import json, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
B, RATE = float(sys.argv[2]), float(sys.argv[3])
now = lambda: B + (time.time() - B) * RATE  # temps du vol
lat, lon = 48.7519, 2.10619
marks = {}
def phase(name, seconds, kt, alt_m):
    global lat
    marks[name] = int(now() * 1000)
    end = now() + seconds
    while now() < end:
        s.sendto(f"XGPSEssai,{lon:.6f},{lat:.6f},{alt_m:.1f},0.0,{kt * 0.514444:.2f}\r\n".encode(), ("127.0.0.1", 49002))
        lat += kt * 0.2 / 3600 / 60
        time.sleep(0.2 / RATE)
    marks[name + "_end"] = int(now() * 1000)
phase("taxi", 20, 10, 160)
phase("air", 40, 80, 200)
phase("ground", 40, 15, 160)
json.dump(marks, open(sys.argv[1], "w"))
PY
nsenter -t "$pid" -U -n --preserve-credentials python3 "$work/sender.py" "$work/marks.json" "$FLIGHT_CLOCK_B" "$FLIGHT_CLOCK_RATE" 2>/dev/null &
sender=$!
sleep 1
if ! kill -0 "$sender" 2>/dev/null && [ ! -s "$work/marks.json" ]; then
  nsenter -t "$pid" -n python3 "$work/sender.py" "$work/marks.json" "$FLIGHT_CLOCK_B" "$FLIGHT_CLOCK_RATE" & sender=$!
fi
check "position reçue du simulateur" probe_quiet_wait 30 \
  "return (await import('./src/js/flight/FlightModeManager.js')).flightModeDebugState().lastPosition"
wait "$sender" 2>/dev/null || true
check "vol simulé envoyé" test -s "$work/marks.json"
probe_eval "(await import('./src/js/flight/FlightModeManager.js')).setFlightModeActive(false); return true" >/dev/null
check "vol enregistré" probe_quiet_wait 30 "const db = await import('./src/js/storage/DbClient.js'); return (await db.dbGetFlightTracks()).length === 1"
probe_eval "const db = await import('./src/js/storage/DbClient.js'); const [s] = await db.dbGetFlightTracks();
  return await db.dbGetFlightTrack(s.id)" > "$work/track.json"

# --- Export de la trace en IGC depuis la liste des vols ---
probe_eval "document.getElementById('tracksBtn').click(); return true" >/dev/null
check "liste des vols avec le vol" probe_quiet_wait 20 "return document.querySelectorAll('#tracksList .track-export').length === 1"
probe_shot "$art/tracks-list.png"
probe_save "$work/vol.igc"
probe_eval "document.querySelector('#tracksList .track-export').click();
  document.querySelector('.track-export-choice [data-format=igc]').click(); return true" >/dev/null
deadline=$((SECONDS + 30)); while [ ! -s "$work/vol.igc" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
check "IGC écrit par la boîte d'enregistrement" test -s "$work/vol.igc"
igc=$(python3 - "$work/track.json" "$work/vol.igc" "$work/marks.json" <<'PY'
import datetime, json, subprocess, sys, xml.etree.ElementTree as ET
doc = json.load(open(sys.argv[1]))
marks = json.load(open(sys.argv[3]))
gpx = subprocess.run(["gpsbabel", "-i", "igc", "-f", sys.argv[2], "-o", "gpx", "-F", "-"], capture_output=True, text=True).stdout
root = ET.fromstring(gpx)
ns = {"g": root.tag.split("}")[0][1:]}
pts = root.findall(".//g:trkpt", ns)
n = len(doc["points"]["t"])
t0 = datetime.datetime.strptime(pts[0].find("g:time", ns).text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
first = datetime.datetime.fromtimestamp(doc["startedAt"] // 1000, datetime.timezone.utc)
# premier point : envoyé au début du roulage (à 1 s près), 48.7519 N, 160 m
ok = (len(pts) == n and n > 10 and t0 == first and abs(doc["startedAt"] - marks["taxi"]) < 1500
      and abs(float(pts[0].get("lat")) - 48.7519) < 2e-5 and abs(float(pts[0].find("g:ele", ns).text) - 160) <= 1)
print(f"{'ok' if ok else 'faux'} {len(pts)}/{n} {t0.isoformat()}")
PY
)
check "gpsbabel relit l'IGC : un point par point gardé, heure et position du premier ($igc)" sh -c "case '$igc' in ok*) true;; *) false;; esac"

# --- Carnet de vol : la ligne du vol ---
probe_eval "document.getElementById('logbookToggle').click(); return true" >/dev/null
check "carnet de vol montré" probe_quiet_wait 20 "return document.querySelectorAll('#logbookView .logbook-row').length === 1"
line=$(probe_eval "const r = document.querySelector('#logbookView .logbook-row');
  const c = [...r.querySelectorAll('td')].map((td) => td.textContent); return [c[0], c[2], c[3], c[4], c[5], c[6]].join('|')")
expected=$(python3 - "$work/marks.json" <<'PY'
import datetime, json, sys
m = json.load(open(sys.argv[1]))
# hors cales : premier point du roulage ; sur cales : dernier point gardé, 0 à 5 s avant la fin
block = [round((m["ground_end"] - d - m["taxi"]) / 60000 + 1e-9) for d in (0, 5000)]
flight = round((m["ground"] - m["air"]) / 60000 + 1e-9)
assert block[0] == block[1], block
date = datetime.datetime.fromtimestamp(m["taxi"] / 1000, datetime.timezone.utc).date().isoformat()
print(f'"{date}|LFPN|LFPN|{block[0] // 60}:{block[0] % 60:02d}|{flight // 60}:{flight % 60:02d}|1"')
PY
)
check "ligne du carnet : date, terrains, bloc et vol du vol envoyé ($line, attendu $expected)" test "$line" = "$expected"
probe_shot "$art/logbook.png"
probe_save "$work/carnet.csv"
probe_eval "document.querySelector('#logbookView .logbook-csv').click(); return true" >/dev/null
deadline=$((SECONDS + 20)); while [ ! -s "$work/carnet.csv" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
csv_total=$(tail -n 1 "$work/carnet.csv" | tr -d '\r')
# Le vol envoyé est une séance au simulateur : totalisée à part des vols.
check "CSV du carnet écrit, ligne des totaux du simulateur ($csv_total)" sh -c "printf '%s' '$csv_total' | grep -q '^total,.*,oui,1 séance au simulateur$'"
probe_save "$work/carnet.pdf"
probe_eval "document.querySelector('#logbookView .logbook-pdf').click(); return true" >/dev/null
deadline=$((SECONDS + 40)); while [ ! -s "$work/carnet.pdf" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
pdf_text=$(pdftotext -layout "$work/carnet.pdf" - 2>/dev/null | tr -s ' ' | tr '\n' ' ' || true)
check "page PDF du carnet : titre, terrains, bloc et vol ($pdf_text)" \
  sh -c "printf '%s' \"\$1\" | grep -q 'Carnet de vol' && printf '%s' \"\$1\" | grep -q 'LFPN LFPN .* 0:02 0:01 1'" _ "$pdf_text"
# Correction à la main : bloc 0h05, 2 atterrissages, une remarque ; la ligne et les totaux suivent.
fixed=$(probe_eval "document.querySelector('#logbookView .logbook-edit-btn').click();
  const f = document.querySelector('#logbookView .logbook-edit');
  f.querySelector('input[name=block]').value = '0h05';
  f.querySelector('input[name=landings]').value = '2';
  f.querySelector('input[name=remarks]').value = 'Tour de piste, d’après le carnet';
  f.querySelector('.logbook-save').click();
  for (let i = 0; i < 50; i++) {
    const r = document.querySelector('#logbookView .logbook-row');
    if (r && r.querySelector('.logbook-block').textContent === '0:05') {
      // une séance au simulateur : ses totaux sont sur la ligne du simulateur
      const total = document.querySelector('#logbookView .logbook-sim-total').textContent;
      const db = await import('./src/js/storage/DbClient.js');
      const [e] = await db.dbGetLogbook();
      return [r.querySelector('.logbook-landings').textContent, total.includes('0:05'), e.blockMin, e.landings, e.edited].join('|');
    }
    await new Promise((res) => setTimeout(res, 100));
  }
  return null")
check "ligne corrigée à la main, gardée dans la base ($fixed)" test "$fixed" = '"2|true|5|2|true"'
probe_shot "$art/logbook-corrected.png"

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
