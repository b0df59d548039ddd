#!/usr/bin/env bash
# Layer toggle in the real program (WebKitGTK, software renderer, under Xvfb): the shipped airfields
# switched off then on by a click on their row, France at zoom 6. For each toggle, times from the
# click to: the end of the click handler (script), the style change handed to the map, the last
# airfield tile laid out again by the worker (source), the first frame drawn after it, the number
# of frames drawn, and the first complete frame (idle), when the row drops its spinner. Prints one
# line per toggle and the medians; load average first. With "resend", each toggle also empties the
# airfield source when off and hands it the whole collection again when on (the way toggles went
# before sources kept their data), for a comparison under the same load. Then the floor
# (bench/floor) switches the same layers, with the same sources and images as the program gave
# them, at the same view, timed by the same code (bench/floor/page/measure.js), and the medians
# are printed program / floor with the load average.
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
here="$(pwd)/bench/layer_toggle"
. tests/app/session.sh
. bench/floor/floor.sh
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
  { cat "$floor_page/measure.js"; cat <<'JS'
const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
const input = document.querySelector('#overlayPanel input[data-overlay="apt"]');
const row = input.closest('label') ?? input;
// Dernière tuile des aérodromes refaite ; première image après elle.
let t0 = 0, source, frame;
const onData = (e) => { if (e.sourceId === 'apt') { source = Math.round(performance.now() - t0); frame = undefined; } };
const onRender = () => { if (source !== undefined) frame ??= Math.round(performance.now() - t0); };
map.on('sourcedata', onData);
map.on('render', onRender);
const on = !input.checked;
let unbusy;
const t = await measureToggle(map, async () => {
  t0 = performance.now();
  unbusy = new Promise((r) => {
    const poll = () => (row.classList.contains('is-busy') ? setTimeout(poll, 5) : r(Math.round(performance.now() - t0)));
    setTimeout(poll, 0);
  });
  input.click();
  if (window.__benchResend) {
    const GL = await import('./src/js/map/VectorGLRenderer.js');
    const OM = await import('./src/js/map/VectorOverlayManager.js');
    await new Promise((r) => setTimeout(r, 0));
    const all = OM.getLoadedDataset('apt');
    GL.setSourceData('apt', on ? { type: 'FeatureCollection', features: [...all.features] } : { type: 'FeatureCollection', features: [] });
  }
});
const spinner = await Promise.race([unbusy, new Promise((r) => setTimeout(() => r(-1), 30000))]);
map.off('sourcedata', onData);
map.off('render', onRender);
const shown = map.queryRenderedFeatures({ layers: ['apt-icon'] }).length;
return `${on ? 'on ' : 'off'} script ${t.script} ms, style ${t.style ?? '-'} ms, first ${t.first ?? '-'} ms, source ${source ?? '-'} ms, frame ${frame ?? '-'} ms, frames ${t.frames}, idle ${t.idle} ms, spinner ${spinner} ms, symbols ${shown}`;
JS
  } | probe_eval -
done | tr -d '"' | tee "$work/lines"
# Le plancher : les mêmes calques, sources et images, donnés tels quels à la page nue.
{ cat "$floor_page/measure.js"; cat <<'JS'
const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
const GL = await import('./src/js/map/VectorGLRenderer.js');
const ids = GL.VISIBILITY_GROUPS.apt;
return dumpExtra(map, (l) => ids.includes(l.id));
JS
} | probe_eval - > "$work/extra.json"
probe_stop
echo "# floor: $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["layers"]), "layers,", len(d["images"]), "images,", sum(len(s.get("data",{}).get("features",[])) for s in d["sources"].values() if isinstance(s.get("data"),dict)), "features")' "$work/extra.json")"
mkdir -p "$work/floor/data"
cp -r "$XDG_DATA_HOME/." "$work/floor/data/"
floor_layers=$(python3 -c 'import json,sys; print(",".join(l["id"] for l in json.load(open(sys.argv[1]))["layers"]))' "$work/extra.json")
floor_scenario "$work/floor" "view=2.5,46.6,6&toggle=$floor_layers&n=$toggles" "$work/floor.log" "$work/extra.json" || echo "# floor: failed"
grep -o '\[floor\] toggle .*' "$work/floor.log" | sed 's/^\[floor\] toggle //' > "$work/floor.jsonl" || true
python3 - "$work/lines" "$work/floor.jsonl" <<'PY'
import json, re, statistics, sys
rows = [l for l in open(sys.argv[1]) if l.strip()]
floor = [json.loads(l) for l in open(sys.argv[2]) if l.strip().startswith('{')]
print(f"# load average: {' '.join(open('/proc/loadavg').read().split()[:3])}")
for f in floor:
    print(f"floor {'on ' if f['on'] else 'off'} style {f.get('style', '-')} ms, first {f.get('first', '-')} ms, frames {f['frames']}, idle {f.get('idle', '-')} ms")
def med(v): return statistics.median(v) if v else None
for kind in ('on ', 'off'):
    sel = [r for r in rows if r.startswith(kind)]
    fl = [f for f in floor if f['on'] == (kind == 'on ')]
    if not sel: continue
    out = []
    for key in ('style', 'first', 'idle'):
        p = med([int(m.group(1)) for r in sel for m in [re.search(key + r' (\d+)', r)] if m])
        f = med([x[key] for x in fl if x.get(key) is not None])
        ratio = f"{p / f:.2f}" if p is not None and f else 'n/a'
        out.append(f"{key} {p} / {f} ms ({ratio})")
    src = [int(m.group(1)) for r in sel for m in [re.search(r'source (\d+)', r)] if m]
    print(f"# median {kind.strip()}, program / floor: " + ', '.join(out) + (f"; source {med(src)} ms" if src else "") + f" ({len(sel)} / {len(fl)} toggles)")
PY
