#!/usr/bin/env bash
# L'apparence dans le programme réel (WebKitGTK sous Xvfb), une route LFCI → LFBO et les terrains
# livrés affichés :
# - l'habillage posé sur la carte (contrôles de fenêtre, coordonnées, échelle, crédits, onglet des
#   calques) reste lisible sur chaque fond : contraste WCAG ≥ 4,5 mesuré sur la capture, sur la
#   grille sombre réelle puis sur des fonds peints sous la carte aux teintes de la carte OACI, du
#   relief et de l'imagerie (les fonds en ligne sont injoignables dans l'espace réseau isolé) ;
# - chaque panneau, feuille et dialogue qui porte du texte est opaque : ses pixels ne changent
#   pas quand le fond passe du blanc au noir ;
# - un dialogue ouvert par-dessus le panneau des calques reçoit chaque point de sa surface
#   (elementFromPoint), et le bouton « Générer PDF » reçoit un vrai clic ;
# - repères de minutes et textes des caps à ±90° de l'endroit, carte au nord puis tournée ;
# - aucun contrôle visible n'est peint par le thème du moteur (appearance).
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/appearance_screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
NAME=appearance_screenshot
if [ ! -x "$(dirname "$BIN")/skarvel-probe" ]; then
  echo "$NAME: pilote d'essai introuvable: $(dirname "$BIN")/skarvel-probe"
  echo "$NAME: 0 passed, 1 failed"
  exit 1
fi
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 SKARVEL_OWN_WM=1 "$0" "$@"
fi

# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
own_window_manager

CONTRAST="$(dirname "${BASH_SOURCE[0]}")/contrast.py"
# Capture répétée : import échoue parfois pendant que la fenêtre se redessine.
shot() { local i; for ((i = 0; i < 10; i++)); do probe_shot "$1" && return 0; sleep 0.3; done; return 1; }

# Aides de la page, posées une fois : fonds peints sous la carte, rectangles, attente de la carte.
probe_start
probe_eval - >/dev/null <<'JS'
const { state } = await import('./src/js/state.js');
const map = state.map.getMaplibreMap();
// Prochaine image complète de la carte, au plus 30 s (machine chargée : le test continue).
const idle = () => new Promise((r) => { map.once('idle', () => r()); map.triggerRepaint(); setTimeout(r, 30000); });
const BASES = {
  grid: null,
  oaci: '#f3efe0',
  relief: 'linear-gradient(135deg, #f1e9cf 0 30%, #d9c7a0 30% 60%, #b9a27a 60%)',
  imagery: 'repeating-linear-gradient(45deg, #ffffff 0 6px, #6b7a4f 6px 12px, #0b0f08 12px 18px, #c9c2b0 18px 24px)',
  white: '#ffffff',
  black: '#000000',
};
window.__look = {
  state, map, idle,
  base(kind) {
    const canvas = document.querySelector('#map canvas.maplibregl-canvas');
    const paint = BASES[kind];
    canvas.style.visibility = paint ? 'hidden' : '';
    document.getElementById('map').style.background = paint ?? '';
    return kind;
  },
  rect(target) {
    const el = typeof target === 'string' ? document.querySelector(target) : target;
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];
  },
  async closeAll() {
    document.querySelectorAll('.panel.open').forEach((p) => p.classList.remove('open'));
    document.querySelector('.kb-backdrop')?.remove();
    (await import('./src/js/flight/flightSource.js')).closeSourceDialog();
    document.querySelectorAll('dialog[open]').forEach((d) => d.close());
    document.getElementById('verticalProfilePanel').classList.remove('open');
    document.activeElement?.blur?.();
  },
  // Contrôles visibles que le thème du moteur peindrait (appearance autre que none).
  engineControls() {
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    return [...document.querySelectorAll('button, select, textarea, input:not([type="hidden"])')]
      .filter(shown)
      .filter((el) => !['none', 'textfield'].includes(getComputedStyle(el).appearance))
      .map((el) => `${el.tagName.toLowerCase()}${el.type ? `[${el.type}]` : ''}${el.id ? `#${el.id}` : ''}.${el.className}`);
  },
};
return true;
JS

# La route LFCI → LFBO (route vraie 242°, vers l'ouest-sud-ouest), repères toutes les 2 min.
probe_eval - >/dev/null <<'JS'
const { state, map, idle } = window.__look;
state.routePoints = [{ lat: 43.9139, lng: 2.1131, name: 'LFCI' }, { lat: 43.6291, lng: 1.3638, name: 'LFBO' }];
state.tickInterval = 2;
window.redrawRoute();
const apt = document.querySelector('[data-overlay=apt]');
if (!apt.checked) apt.click();
map.jumpTo({ center: [1.74, 43.77], zoom: 9.3, bearing: 0 });
await idle();
return true;
JS
check "les terrains livrés sont affichés autour de la route" \
  probe_quiet_wait 30 "return window.__look.map.queryRenderedFeatures({ layers: ['apt-icon'] }).length > 20"

# Angles à l'écran des repères et des caps (icon-rotate évalué moins le cap de la carte).
rotations() {
  probe_eval "const { map } = window.__look;
    const f = map.queryRenderedFeatures({ layers: ['route-tick-icon', 'route-hdg-label-icon'] });
    const b = map.getBearing();
    const screen = f.map((x) => { const r = ((x.layer.layout['icon-rotate'] - b) % 360 + 540) % 360 - 180; return Math.round(r); });
    return { ticks: f.filter((x) => x.layer.id === 'route-tick-icon').length, headings: f.filter((x) => x.layer.id === 'route-hdg-label-icon').length, worst: Math.max(...screen.map(Math.abs)) }"
}
probe_wait 20 "return window.__look.map.queryRenderedFeatures({ layers: ['route-tick-icon'] }).length >= 5" >/dev/null || true
rot=$(rotations)
echo "# carte au nord : $rot"
worst=$(sed -n 's/.*"worst":\(-\?[0-9]*\).*/\1/p' <<< "$rot")
ticks=$(sed -n 's/.*"ticks":\([0-9]*\).*/\1/p' <<< "$rot")
check "carte au nord : au moins 5 repères de minutes dessinés ($ticks)" test "${ticks:-0}" -ge 5
check "carte au nord : repères et caps à ±90° de l'endroit (pire ${worst}°)" test "${worst:-999}" -le 90
shot "$art/route-north.png"

probe_eval "const { map, idle } = window.__look; map.rotateTo(135, { duration: 0 }); await idle(); await idle(); return map.getBearing()" >/dev/null
rot=$(rotations)
echo "# carte au 135° : $rot"
worst=$(sed -n 's/.*"worst":\(-\?[0-9]*\).*/\1/p' <<< "$rot")
check "carte tournée au 135° : repères et caps toujours à ±90° de l'endroit (pire ${worst}°)" test "${worst:-999}" -le 90
shot "$art/route-rotated.png"
probe_eval "const { map, idle } = window.__look; map.rotateTo(0, { duration: 0 }); await idle(); return true" >/dev/null

# Habillage sur la carte, sur chaque fond.
chrome="#winControls .skarvel-scale-control #coordDisplay .skarvel-attribution .skarvel-layer-tab"
for base in grid oaci relief imagery; do
  probe_eval "window.__look.base('$base'); await window.__look.idle(); return true" >/dev/null
  sleep 0.3
  shot "$art/base-$base.png"
  rects=$(probe_eval "return '$chrome'.split(' ').map((s) => [s, ...window.__look.rect(s)].join(' ')).join(';')" | tr -d '"')
  while IFS=' ' read -r sel x y w h; do
    # Intérieur de l'élément, sans le liseré.
    read -r ratio fg bg <<< "$(python3 "$CONTRAST" "$art/base-$base.png" $((x + 2)) $((y + 2)) $((w - 4)) $((h - 4)))"
    echo "# $base $sel : $ratio ($fg sur $bg)"
    check "fond $base : $sel lisible (contraste $ratio ≥ 4,5)" python3 -c "import sys; sys.exit(0 if float('$ratio') >= 4.5 else 1)"
  done <<< "$(tr ';' '\n' <<< "$rects")"
done
probe_eval "window.__look.base('grid'); return true" >/dev/null

# Écrans : chacun ouvert par les commandes de la page, capturé, opaque là où il porte du texte.
open_screen() { # open_screen <nom> : ouvre l'écran, répond le sélecteur de sa surface
  probe_eval - <<JS
const L = window.__look; await L.closeAll();
const name = '$1';
const click = (id) => document.getElementById(id).click();
const until = async (fn) => { for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 50)); };
if (name === 'route') { click('saveBtn'); return '#savePanel'; }
if (name === 'aircraft') {
  click('aircraftBtn');
  await until(() => document.querySelector('#aircraftPanel .aircraft-row'));
  document.querySelector('#aircraftPanel .aircraft-row').click();
  await until(() => document.querySelector('#aircraftPanel input'));
  return '#aircraftPanel';
}
if (name === 'profile') { click('profileBtn'); await until(() => document.querySelector('#profileChart path')); return '#verticalProfilePanel'; }
if (name === 'settings') { click('settingsBtn'); return '#settingsPanel'; }
if (name === 'data') { document.getElementById('dataPanel').classList.add('open'); return '#dataPanel'; }
if (name === 'layers') { document.getElementById('overlayPanel').classList.add('open'); return '#overlayPanel'; }
if (name === 'kneeboard') { click('kneeboardBtn'); await until(() => document.querySelector('.kb-sheet')); return '.kb-dialog'; }
if (name === 'flight') { (await import('./src/js/flight/flightSource.js')).openSourceDialog(); return '.flight-source-dialog'; }
throw new Error('écran inconnu ' + name);
JS
}

engine=""
for screen in route aircraft profile settings data layers kneeboard flight; do
  sel=$(open_screen "$screen" 2>"$work/open.err" | tr -d '"') || true
  if [ -z "$sel" ]; then
    check "$screen : écran ouvert ($(head -c 200 "$work/open.err"))" false
    continue
  fi
  probe_eval "document.activeElement?.blur?.(); return true" >/dev/null
  sleep 0.6  # fin de l'animation d'ouverture des panneaux (0,18 s)
  read -r x y w h <<< "$(probe_eval "return window.__look.rect('$sel')" | tr -d '[]' | tr ',' ' ')"
  probe_eval "window.__look.base('white'); return true" >/dev/null
  sleep 0.3
  shot "$art/screen-$screen-white.png"
  probe_eval "window.__look.base('black'); return true" >/dev/null
  sleep 0.3
  shot "$art/screen-$screen.png"
  probe_eval "window.__look.base('grid'); return true" >/dev/null
  # Pixels de la surface (bande de 15 px au bord exclue : liseré et coins arrondis, dans la marge
  # intérieure des panneaux) identiques sur les deux fonds.
  crop="$((w - 30))x$((h - 30))+$((x + 15))+$((y + 15))"
  /usr/bin/convert "$art/screen-$screen-white.png" -crop "$crop" +repage "$work/a.png"
  /usr/bin/convert "$art/screen-$screen.png" -crop "$crop" +repage "$work/b.png"
  diff=$(/usr/bin/compare -metric AE -fuzz 1% "$work/a.png" "$work/b.png" null: 2>&1 || true)
  echo "# $screen ($sel, $w×$h) : $diff pixels changent avec le fond"
  check "$screen : opaque, rien du fond ne traverse ($diff pixels)" test "${diff%%.*}" = 0
  more=$(probe_eval "return window.__look.engineControls().join(' ')" | tr -d '"')
  [ -n "$more" ] && engine="$engine $screen: $more"
done
check "aucun contrôle peint par le thème du moteur${engine:+ :$engine}" test -z "$engine"

# Le panneau des calques ouvert, un dialogue par-dessus : le dialogue reçoit toute sa surface.
stack_check() { # stack_check <écran> : points de la surface du dialogue qui tombent ailleurs
  open_screen "$1" >/dev/null
  probe_eval "document.getElementById('overlayPanel').classList.add('open');
    const d = document.querySelector('$2');
    const b = d.getBoundingClientRect();
    const misses = [];
    for (let i = 0; i <= 8; i++) for (let j = 0; j <= 8; j++) {
      const x = b.left + 4 + (b.width - 8) * i / 8, y = b.top + 4 + (b.height - 8) * j / 8;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !d.contains(hit)) misses.push(Math.round(x) + ',' + Math.round(y) + ' ' + (hit ? (hit.id || hit.className) : '-'));
    }
    return misses.length + (misses.length ? ' : ' + misses.slice(0, 3).join(' | ') : '')" | tr -d '"'
}
for pair in "kneeboard .kb-dialog" "flight .flight-source-dialog"; do
  read -r screen sel <<< "$pair"
  misses=$(stack_check "$screen" "$sel")
  echo "# $screen au-dessus des calques : $misses"
  check "$screen au-dessus du panneau des calques : aucun point de sa surface ailleurs ($misses)" test "${misses%% *}" = 0
done

# Un vrai clic sur « Générer PDF », le panneau des calques ouvert : le bouton le reçoit et le
# dialogue reste ouvert (un clic tombé sur le fond fermerait le kneeboard).
open_screen kneeboard >/dev/null
probe_eval "document.getElementById('overlayPanel').classList.add('open');
  const b = document.querySelector('.kb-generate'); window.__lookClicks = 0;
  b.addEventListener('click', (e) => { window.__lookClicks++; e.stopImmediatePropagation(); e.preventDefault(); }, { capture: true, once: true });
  return true" >/dev/null
read -r x y w h <<< "$(probe_eval "return window.__look.rect('.kb-generate')" | tr -d '[]' | tr ',' ' ')"
shot "$art/kneeboard-over-layers.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + x + w / 2)) $((Y + y + h / 2)) click 1
check "« Générer PDF » reçoit le clic au-dessus du panneau des calques" \
  probe_quiet_wait 5 "return window.__lookClicks === 1 && !!document.querySelector('.kb-backdrop')"

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
