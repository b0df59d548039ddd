#!/usr/bin/env bash
# Layer toggle in the real program (WebKitGTK, software renderer, under Xvfb): the shipped airfields
# switched off then on by a click on their row, France at zoom 6. For each toggle, times from the
# click to: the end of the click handler (script), the style change handed to the map, the last
# airfield tile laid out again by the worker (source), the first frame drawn after it, the number
# of frames drawn, and the first complete frame (idle), when the row drops its spinner. Prints one
# line per toggle and the medians; load average first. With "resend", each toggle also empties the
# airfield source when off and hands it the whole collection again when on (the way toggles went
# before sources kept their data), for a comparison under the same load.
#   bench/layer_toggle/run.sh [BUILD_DIR] [TOGGLES] [resend]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
toggles="${2:-6}"
resend="${3:-}"
BIN="$build/skarvel"
if [ -z "${SKARVEL_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=layer_toggle
. tests/app/session.sh
. tests/app/probe.sh
echo "# load average: $(cut -d' ' -f1-3 /proc/loadavg)"
probe_start >/dev/null
probe_quiet_wait 90 "const m = await import('./src/js/map/VectorOverlayManager.js'); return (m.getLoadedDataset('apt')?.features?.length ?? 0) > 1000"
probe_eval "const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  map.jumpTo({ center: [2.5, 46.6], zoom: 6 });
  await new Promise((r) => { map.once('idle', r); map.triggerRepaint(); });
  window.__benchResend = '$resend' === 'resend';
  return true" >/dev/null
for ((i = 0; i < toggles; i++)); do
  probe_eval - <<'JS'
const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
const input = document.querySelector('#overlayPanel input[data-overlay="apt"]');
const row = input.closest('label') ?? input;
const t = {};
let t0 = 0;
const since = () => Math.round(performance.now() - t0);
const onStyle = () => { t.style ??= since(); };
// Dernière tuile des aérodromes refaite ; première image après elle ; images dessinées.
const onData = (e) => { if (e.sourceId === 'apt') { t.source = since(); t.frame = undefined; } };
let frames = 0;
const onRender = () => { frames++; if (t.source !== undefined) t.frame ??= since(); };
map.on('styledata', onStyle);
map.on('sourcedata', onData);
map.on('render', onRender);
const idle = new Promise((r) => map.once('idle', () => { t.idle = since(); r(); }));
const unbusy = new Promise((r) => {
  const poll = () => (row.classList.contains('is-busy') ? setTimeout(poll, 5) : r(since()));
  setTimeout(poll, 0);
});
const on = !input.checked;
t0 = performance.now();
input.click();
if (window.__benchResend) {
  const GL = await import('./src/js/map/VectorGLRenderer.js');
  const OM = await import('./src/js/map/VectorOverlayManager.js');
  await new Promise((r) => setTimeout(r, 0));
  const all = OM.getLoadedDataset('apt');
  GL.setSourceData('apt', on ? { type: 'FeatureCollection', features: [...all.features] } : { type: 'FeatureCollection', features: [] });
}
t.script = since();
await idle;
t.spinner = await Promise.race([unbusy, new Promise((r) => setTimeout(() => r(-1), 30000))]);
map.off('styledata', onStyle);
map.off('sourcedata', onData);
map.off('render', onRender);
const shown = map.queryRenderedFeatures({ layers: ['apt-icon'] }).length;
return `${on ? 'on ' : 'off'} script ${t.script} ms, style ${t.style ?? '-'} ms, source ${t.source ?? '-'} ms, frame ${t.frame ?? '-'} ms, frames ${frames}, idle ${t.idle} ms, spinner ${t.spinner} ms, symbols ${shown}`;
JS
done | tr -d '"' | tee "$work/lines"
python3 - "$work/lines" <<'PY'
import re, statistics, sys
rows = [l for l in open(sys.argv[1]) if l.strip()]
for kind in ('on ', 'off'):
    sel = [r for r in rows if r.startswith(kind)]
    if not sel: continue
    idle = [int(re.search(r'idle (\d+)', r).group(1)) for r in sel]
    src = [int(m.group(1)) for r in sel for m in [re.search(r'source (\d+)', r)] if m]
    print(f"# median {kind.strip()}: idle {statistics.median(idle)} ms" + (f", source {statistics.median(src)} ms" if src else "") + f" ({len(sel)} toggles)")
PY
probe_stop
