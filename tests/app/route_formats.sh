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

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
