#!/usr/bin/env bash
# Petits défauts dans le programme réel (WebKitGTK sous Xvfb), par le pilote d'essai, avec une
# couche d'espaces et une couche de balises d'essai posées dans le dossier des couches :
# - une écriture de réglage qui échoue (journal de la base impossible à créer) est journalisée
#   sans rejet non traité dans la page ;
# - le rechargement des couches publie de nouveau la source des cartouches d'espace ;
# - en vol, un point de route sans nom posé sur une balise s'affiche par le nom de la balise ;
# - un Direct To choisi juste avant la sortie du mode vol n'est pas posé après elle ;
# - en vol, avec une mise à jour téléchargée, le panneau dit pourquoi son bouton est grisé.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/small_faults.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=small_faults
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

# La console de la page au journal : les lignes « [sqlite] … » s'y lisent.
export SKARVEL_CONSOLE_STDOUT=1

# Couches d'essai lues comme le fichier d'un pays sans installation : espaces générés (CTR
# d'essai centrée 45° N 4° E) et une balise, MONTELIMAR (MTL), en 44,57° N 4,75° E.
data="$XDG_DATA_HOME/fr.skarvel.vfr"
mkdir -p "$data/geojson"
node --input-type=module -e "
  import { makeAirspaceLayer } from './tests/fixtures/overlay/make_airspace_layer.mjs';
  process.stdout.write(JSON.stringify(makeAirspaceLayer()));" > "$data/geojson/fr_asp.geojson"
cat > "$data/geojson/fr_nav.geojson" <<'EOF'
{"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[4.75,44.57]},
 "properties":{"name":"MONTELIMAR","identifier":"MTL","type":3,"frequency":{"value":"116.300","unit":2}}}]}
EOF

probe_start
check "fonctions des calques publiées" probe_quiet_wait 90 "return typeof window.toggleOverlayLayer === 'function' && performance.getEntriesByName('skarvel:map-ready').length > 0"

# --- Écriture de réglage en échec ---
# Rejets non traités notés dans la page ; un rejet témoin prouve que WebKitGTK les signale.
probe_eval "window.__unhandled = [];
  window.addEventListener('unhandledrejection', (e) => window.__unhandled.push(String(e.reason?.message ?? e.reason)));
  Promise.reject(new Error('témoin'));
  return true" >/dev/null
check "un rejet non traité témoin est signalé par la page" \
  probe_quiet_wait 20 "return window.__unhandled.includes('témoin')"
# Un dossier à la place du journal de SQLite : il ne peut plus le créer, l'écriture échoue
# (même pour root, que les droits du dossier n'arrêteraient pas).
mkdir "$data/skarvel.sqlite-journal"
probe_eval "window.toggleOverlayLayer('nav', true); return true" >/dev/null
check "l'écriture refusée est journalisée par le client de la base" \
  bash -c "for _ in \$(seq 300); do grep -q '\[sqlite\] écriture réglage prefs' '$art/skarvel.log' && exit 0; sleep 0.2; done; exit 1"
# Un second témoin : les rejets se signalent dans l'ordre, celui de l'écriture serait avant lui.
probe_eval "Promise.reject(new Error('témoin 2')); return true" >/dev/null
probe_quiet_wait 20 "return window.__unhandled.includes('témoin 2')" || true
rmdir "$data/skarvel.sqlite-journal"
unhandled=$(probe_eval "return window.__unhandled.filter((r) => !r.startsWith('témoin')).join(' | ')")
check "aucun rejet non traité de l'écriture ($unhandled)" test "$unhandled" = '""'
check "la copie de travail garde le choix" \
  test "$(probe_eval "return (await import('./src/js/storage/PrefsManager.js')).loadPrefs().overlays?.includes('nav') ?? false")" = true

# --- Cartouche d'espace après un rechargement des couches ---
probe_eval "await window.toggleOverlayLayer('asp', true);
  const { state } = await import('./src/js/state.js');
  state.map.getMaplibreMap().jumpTo({ center: [4.0, 45.0], zoom: 9 });
  await (await import('./src/js/map/AirspacePressCards.js')).loadAirspacePressCards([{ lat: 45.0, lng: 4.0 }]);
  return true" >/dev/null
# Cartouches dessinés autour du centre de la carte, et entités de leur source.
drawn_cards="await (async () => { const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  if (!map.getLayer('airspace-press-card-icon')) return 0;
  const c = map.project([4.0, 45.0]);
  return map.queryRenderedFeatures([[c.x - 200, c.y - 120], [c.x + 200, c.y + 120]], { layers: ['airspace-press-card-icon'] }).length; })()"
card_features="await (async () => { const { state } = await import('./src/js/state.js');
  return state.map.getMaplibreMap().querySourceFeatures('airspace-press-card').length; })()"
check "cartouche de la CTR d'essai dans sa source" probe_quiet_wait 60 "return ($card_features) > 0"
probe_shot "$art/card-before-reload.png"
# La carte a perdu les données de la source (comme après une mise à jour des données), puis le
# rechargement des couches : à sa fin, le cartouche est publié de nouveau et dessiné. La source
# est vidée une fois la carte au repos (la restauration republie elle-même au premier repos).
probe_eval "const { state } = await import('./src/js/state.js');
  const map = state.map.getMaplibreMap();
  await new Promise((resolve) => { map.once('idle', resolve); map.triggerRepaint(); });
  map.getSource('airspace-press-card').setData({ type: 'FeatureCollection', features: [] });
  return true" >/dev/null
check "source des cartouches vidée" probe_quiet_wait 30 "return ($card_features) === 0 && ($drawn_cards) === 0"
probe_eval "await (await import('./src/js/map/VectorOverlayManager.js')).reloadGeojsonData(); return true" >/dev/null
check "cartouche dessiné de nouveau après le rechargement des couches" probe_quiet_wait 60 "return ($drawn_cards) > 0"
probe_shot "$art/card-after-reload.png"

# --- En vol : nom du point de route sur la balise ---
# L'affichage de vol avec la destination est celui de la mise en page tactile (classe posée par
# la version mobile). Route : Valence → point sans nom sur MONTELIMAR. Le simulateur reçoit
# par UDP (port 49002, espace réseau du programme) une position fixe à Valence, 100 kt au 200.
entered=$(probe_eval "document.documentElement.classList.add('is-mobile');
  const { state } = await import('./src/js/state.js');
  state.routePoints = [{ lat: 44.92, lng: 4.97 }, { lat: 44.57, lng: 4.75 }];
  globalThis.redrawRoute?.();
  const fm = await import('./src/js/flight/FlightModeManager.js');
  fm.setFlightModeActive(true, 'simulation');
  return fm.isFlightModeActive()" 2>&1 || true)
check "mode vol (simulateur) ($entered)" test "$entered" = true
sender_py='import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    s.sendto(b"XGPSEssai,4.970000,44.920000,900.0,200,51.4\r\n", ("127.0.0.1", 49002))
    time.sleep(0.2)'
nsenter -t "$pid" -U -n --preserve-credentials python3 -c "$sender_py" 2>/dev/null &
sender=$!
sleep 1
if ! kill -0 "$sender" 2>/dev/null; then nsenter -t "$pid" -n python3 -c "$sender_py" & sender=$!; fi
check "position reçue du simulateur" probe_quiet_wait 60 \
  "return (await import('./src/js/flight/FlightModeManager.js')).flightModeDebugState().lastPosition"
dest=$(probe_wait 30 "const t = document.getElementById('fhDest')?.textContent ?? ''; return t === 'MON' ? t : ''" || \
  probe_eval "return document.getElementById('fhDest')?.textContent ?? null")
check "point sans nom sur la balise : « MON » au lieu de son numéro ($dest)" test "$dest" = '"MON"'
probe_shot "$art/flight-dest.png"

# --- Direct To ---
# Ligne MTL du dialogue, choisie ; la réponse (vitesse prévue de l'avion) vient après coup.
direct_row="const fd = await import('./src/js/flight/flightDestination.js');
  if (!document.querySelector('.flight-direct-dialog')) fd.openDirectTo();
  return document.querySelector('.flight-direct-dialog .flight-direct-item[data-kind=\"nav\"]') ? true : false"
settle="await (await import('./src/js/utils/optionalModule.js')).loadOptionalModule('storage/AircraftManager.js');
  await new Promise((r) => setTimeout(r, 0));"
check "dialogue Direct To avec la balise" probe_quiet_wait 30 "$direct_row"
direct=$(probe_eval "document.querySelector('.flight-direct-dialog .flight-direct-item[data-kind=\"nav\"]').click();
  $settle
  const { state } = await import('./src/js/state.js');
  return state.flightDirectTo?.to?.name ?? null")
check "témoin : le Direct To choisi en vol est posé ($direct)" test "$direct" = '"MTL"'
# Retour à la route, puis le même choix suivi tout de suite de la sortie du mode vol.
probe_eval "(await import('./src/js/flight/flightDestination.js')).endDirectTo(); return true" >/dev/null
check "dialogue Direct To rouvert" probe_quiet_wait 30 "$direct_row"
# Le module du vol est importé avant : le clic et la sortie se suivent sans attente entre eux.
after=$(probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  document.querySelector('.flight-direct-dialog .flight-direct-item[data-kind=\"nav\"]').click();
  fm.setFlightModeActive(false);
  $settle
  const { state } = await import('./src/js/state.js');
  return JSON.stringify({ direct: state.flightDirectTo, active: fm.isFlightModeActive() })")
check "Direct To choisi juste avant la sortie du vol : pas posé après elle ($after)" \
  test "$after" = '"{\"direct\":null,\"active\":false}"'

kill "$sender" 2>/dev/null || true
wait "$sender" 2>/dev/null || true
probe_eval "document.documentElement.classList.remove('is-mobile'); return true" >/dev/null

# --- Mise à jour téléchargée, en vol ---
# Le programme n'a aucun autre manifeste que le sien : le contrôleur de la page reçoit ici des
# réponses de vérification et de téléchargement d'essai et dessine dans le vrai panneau.
# Le téléchargement est lancé avant le vol ; le mode vol commence pendant qu'il dure.
probe_eval "const fm = await import('./src/js/flight/FlightModeManager.js');
  const u = await import('./src/js/ui/AppUpdateManager.js');
  const page = await import('./src/js/ui/appUpdatePage.js');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const answers = {
    app_update_check: { available: true, currentVersion: '1.0.0', version: '9.9.9', notes: 'Essai', date: null },
  };
  const c = u.createAppUpdateController({
    invoke: async (cmd) => (cmd === 'app_update_download' ? held : answers[cmd]),
    isFlightActive: page.isFlightModeActive,
    onChange: u.renderAppUpdate,
  });
  await c.check({ manual: true });
  const updating = c.update();
  fm.setFlightModeActive(true, 'simulation');
  release(null);
  await updating;
  document.getElementById('appUpdatePanel')?.classList.add('open');
  window.__updateState = c.getState().status;
  return true" >/dev/null
panel=$(probe_eval "const b = document.getElementById('appUpdateActionBtn');
  const m = document.getElementById('appUpdateMessage');
  const r = m.getBoundingClientRect();
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return JSON.stringify({ status: window.__updateState, disabled: b.disabled, shown: !m.hidden && r.height > 0 && m.contains(top), text: m.textContent })")
check "en vol, mise à jour téléchargée : bouton grisé et message visible qui dit pourquoi ($panel)" \
  test "$panel" = '"{\"status\":\"ready\",\"disabled\":true,\"shown\":true,\"text\":\"Mode vol actif : la mise à jour sera possible après le vol.\"}"'
probe_shot "$art/update-in-flight.png"
probe_eval "document.getElementById('appUpdatePanel')?.classList.remove('open');
  (await import('./src/js/flight/FlightModeManager.js')).setFlightModeActive(false); return true" >/dev/null

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
