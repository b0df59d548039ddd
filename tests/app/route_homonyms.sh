#!/usr/bin/env bash
# app-suite
# Homonymes à l'import d'une route dans le programme réel (WebKitGTK sous Xvfb, pilote
# d'essai) : le dossier des couches installées tient le VOR TOU et un NDB TOU à 25 km (le NDB
# en premier) ; un GPX d'un autre outil déposé sur la fenêtre cite les deux. Chaque point prend
# la position et le nom de la balise de son type ; un VOR « TOU » loin de tout garde la sienne.
#   tests/app/route_homonyms.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=route_homonyms
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
export SKARVEL_CONSOLE_STDOUT=1

data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
# VOR TOU 43.6806 N 1.3097 E, NDB TOU 43.4806 N 1.4597 E (openAIP : type 3 VOR-DME, 2 NDB).
cat > "$data/geojson/fr_nav.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[1.4597,43.4806]},"properties":{"name":"TOULOUSE NDB","identifier":"TOU","type":2,"country":"FR"}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[1.3097,43.6806]},"properties":{"name":"TOULOUSE VOR","identifier":"TOU","type":3,"country":"FR"}}]}
JSON

probe_start
check "client de la base prêt" probe_quiet_wait 60 "return (await import('./src/js/storage/DbClient.js')).hasNativeDb()"
imported=$(probe_eval "const gpx = '<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"autre\" xmlns=\"http://www.topografix.com/GPX/1/1\"><rte><name>Homonymes</name>'
    + '<rtept lat=\"43.6836\" lon=\"1.3097\"><name>TOU</name><type>VOR</type></rtept>'
    + '<rtept lat=\"43.4806\" lon=\"1.4567\"><name>TOU</name><type>NDB</type></rtept>'
    + '<rtept lat=\"45.0\" lon=\"3.0\"><name>TOU</name><desc>VOR du fichier</desc><type>VOR</type></rtept></rte></gpx>';
  const dt = new DataTransfer();
  dt.items.add(new File([gpx], 'homonymes.gpx'));
  document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  const sm = await import('./src/js/storage/StorageManager.js');
  for (let i = 0; i < 100; i++) {
    const doc = sm.listNavs().find((d) => d.name === 'Homonymes');
    if (doc) return doc.points.map((p) => p.name + '@' + p.lat.toFixed(4) + ',' + p.lng.toFixed(4)).join(';');
    await new Promise((r) => setTimeout(r, 100));
  }
  return null")
probe_shot "$art/homonyms.png"
check "VOR et NDB TOU chacun à sa place, le VOR lointain à la sienne ($imported)" \
  test "$imported" = '"TOULOUSE VOR@43.6806,1.3097;TOULOUSE NDB@43.4806,1.4597;VOR du fichier@45.0000,3.0000"'

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
