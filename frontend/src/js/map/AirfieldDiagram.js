// Diagramme d'aérodrome de la fiche (et des planches) : image SVG nord en haut, construite à
// partir des éléments OSM et du modèle de pistes commun ; zoom et déplacement dans la fiche.
import { escapeHtml } from '../utils/html.js';
import { localProjection, defaultSurfaceClass } from './AirfieldRunwayModel.js';
import { loadAirfieldDiagramElements, featurePoint, POSITION_UNAVAILABLE } from './AirfieldData.js';
import { sortAirfieldElements, wayPoints, pavementClass, extentPoints, extentSpans, foldAngle, screenAngle, longestRunwayAngle, add, runwayRect } from './AirfieldElements.js';
import { WheelGestureClassifier } from './WheelGestureClassifier.js';

const DIAGRAM_WIDTH = 1176;
const DIAGRAM_HEIGHT = 1004;
const MARGIN = 18;
const AREA_W = DIAGRAM_WIDTH - 2 * MARGIN;
const AREA_H = DIAGRAM_HEIGHT - 2 * MARGIN;
const FONT = 'Helvetica,Arial,sans-serif';
const NO_GEOMETRY = 'Aucune géométrie d’aérodrome disponible dans OpenStreetMap.';

const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1).replace(/\.0$/, '');
const pts = (list) => list.map((p) => `${f1(p.x)},${f1(p.y)}`).join(' ');
const positive = (v) => {
  const n = parseFloat(v);
  return Number.isFinite(n) && n > 0 ? n : null;
};

function props(feature) {
  return feature?._sourceProperties ?? feature?.properties ?? {};
}


const text = (x, y, body, { size, fill, weight, rot, anchor = 'middle' }) =>
  `<text x="${f1(x)}" y="${f1(y)}" font-size="${f1(size)}" fill="${fill}"${weight ? ` font-weight="${weight}"` : ''} text-anchor="${anchor}" dominant-baseline="central"${rot ? ` transform="rotate(${f1(rot)} ${f1(x)} ${f1(y)})"` : ''}>${escapeHtml(body)}</text>`;

function windsockSvg(p, rot) {
  const bands = [];
  for (let i = 0; i < 5; i++) {
    const x0 = -19 + (38 * i) / 5;
    const x1 = -19 + (38 * (i + 1)) / 5;
    const h0 = 7 - ((7 - 1.4) * i) / 5;
    const h1 = 7 - ((7 - 1.4) * (i + 1)) / 5;
    bands.push(`<polygon points="${pts([{ x: x0, y: -h0 }, { x: x1, y: -h1 }, { x: x1, y: h1 }, { x: x0, y: h0 }])}" fill="${i % 2 ? '#ffffff' : '#e2342a'}" stroke="#b5281f" stroke-width="0.4"/>`);
  }
  return `<g class="windsock" transform="translate(${f1(p.x)} ${f1(p.y)}) rotate(${f1(rot)})">${bands.join('')}</g>`;
}

export function buildAirfieldDiagramSvg(feature, elements) {
  const arp = featurePoint(feature);
  if (!arp) throw new Error(POSITION_UNAVAILABLE);
  const sorted = sortAirfieldElements(feature, elements, arp, { outline: 'first' });
  const hasPoints = sorted.fieldPts.length || sorted.runways.length || sorted.taxiways.some((w) => wayPoints(w).length) || sorted.aprons.some((w) => wayPoints(w).length);
  if (!hasPoints) throw new Error(NO_GEOMETRY);
  const ext = extentSpans(extentPoints(sorted), arp);
  const scale = Math.min(AREA_W / ext.spanX, AREA_H / ext.spanY) * 0.93;
  const cx = (ext.minX + ext.maxX) / 2;
  const cy = (ext.minY + ext.maxY) / 2;
  const local = localProjection(arp);
  const P = (p) => {
    const q = local(p);
    return { x: MARGIN + AREA_W / 2 + (q.x - cx) * scale, y: MARGIN + AREA_H / 2 + (q.y - cy) * scale };
  };
  const fallback = defaultSurfaceClass(feature);
  const out = [];
  const p0 = props(feature);
  const title = p0.name || p0.icaoCode || p0.icao || '';
  out.push(`<svg xmlns="http://www.w3.org/2000/svg" class="airfield-diagram-svg" viewBox="0 0 ${DIAGRAM_WIDTH} ${DIAGRAM_HEIGHT}" role="img" aria-label="${escapeHtml(`Diagramme de l’aérodrome ${title}`)}" font-family="${FONT}">`);
  out.push(`<rect x="0" y="0" width="${DIAGRAM_WIDTH}" height="${DIAGRAM_HEIGHT}" fill="#ffffff"/>`);

  if (sorted.fieldPts.length > 2) out.push(`<polygon class="aerodrome" points="${pts(sorted.fieldPts.map(P))}" fill="#cbe3a2" stroke="#7bb04e" stroke-width="2.5"/>`);
  for (const apron of sorted.aprons) {
    const list = wayPoints(apron);
    if (list.length < 3) continue;
    const paved = /asphalt|concrete|paved/.test(String(apron.tags?.surface ?? '').toLowerCase());
    out.push(`<polygon class="apron" points="${pts(list.map(P))}" fill="${paved ? '#d3d7dc' : '#bcd98f'}" stroke="#9aa6ad" stroke-width="1"/>`);
  }
  const twys = sorted.taxiways.map((w) => ({ w, list: wayPoints(w).map(P), grass: pavementClass(w.tags, fallback) === 'grass', width: (positive(w.tags?.width) ?? 12) * scale }))
    .filter((t) => t.list.length >= 2);
  for (const t of twys) out.push(`<polyline class="twy-edge" points="${pts(t.list)}" fill="none" stroke="${t.grass ? '#74a049' : '#9aa0a6'}" stroke-width="${f1(t.width + 2)}" stroke-linecap="round" stroke-linejoin="round"/>`);
  for (const t of twys) out.push(`<polyline class="twy-fill" points="${pts(t.list)}" fill="none" stroke="${t.grass ? '#a9cd7d' : '#c5c9ce'}" stroke-width="${f1(t.width)}" stroke-linecap="round" stroke-linejoin="round"/>`);

  const drawn = sorted.runways.map((r) => {
    const g = r.way.geometry;
    return { r, a: P(g[0]), b: P(g[g.length - 1]), w: r.widthM * scale, grass: r.surfaceClass === 'grass' };
  });
  for (const d of drawn) {
    if (d.r.isSurfaceStrip) continue;
    out.push(`<polygon class="rwy-casing" points="${pts(runwayRect(d.a, d.b, d.w / 2, 2))}" fill="${d.grass ? '#FEFB53' : '#ffffff'}"/>`);
  }
  for (const d of drawn) out.push(`<polygon class="rwy-fill" points="${pts(runwayRect(d.a, d.b, d.w / 2, 0))}" fill="${d.grass ? '#6f9e44' : '#6f7378'}"/>`);
  for (const d of drawn) {
    if (d.r.dimensionText) {
      out.push(text((d.a.x + d.b.x) / 2, (d.a.y + d.b.y) / 2, d.r.dimensionText, { size: 15, fill: '#ffffff', rot: foldAngle(screenAngle(d.a, d.b)) }).replace('<text', '<text class="rwy-dim"'));
    }
    if (d.r.isSurfaceStrip || d.r.ends.length !== 2) continue;
    for (const end of d.r.ends) {
      const e = P(end.point);
      const tw = P(end.towards);
      const len = Math.hypot(tw.x - e.x, tw.y - e.y) || 1;
      const dir = { x: (tw.x - e.x) / len, y: (tw.y - e.y) / len };
      const disp = end.displacementM * scale;
      const at = add(e, dir, disp + 14 + 0.6 * d.w);
      const size = Math.min(20, d.w / (end.designator.length * 0.62 + 0.1));
      out.push(text(at.x, at.y, end.designator, { size, fill: '#ffffff', weight: 'bold', rot: screenAngle(e, tw) + 90 }).replace('<text', '<text class="rwy-qfu"'));
      if (!(end.displacementM > 30)) continue;
      const n = { x: -dir.y, y: dir.x };
      const bar = add(e, dir, disp);
      out.push(`<line class="thr-bar" x1="${f1(bar.x + n.x * d.w * 0.45)}" y1="${f1(bar.y + n.y * d.w * 0.45)}" x2="${f1(bar.x - n.x * d.w * 0.45)}" y2="${f1(bar.y - n.y * d.w * 0.45)}" stroke="#fff" stroke-width="2.5"/>`);
      const count = Math.min(4, Math.max(1, Math.round(disp / 16)));
      const tip = Math.min(10, disp / (count + 2));
      const side = 0.55 * 0.45 * d.w;
      for (let i = 1; i <= count; i++) {
        const t = add(e, dir, (disp * i) / (count + 1) + tip);
        const back = add(t, dir, -tip);
        out.push(`<polyline class="thr-chevron" points="${pts([add(back, n, side), t, add(back, n, -side)])}" fill="none" stroke="#fff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>`);
      }
    }
  }

  const pads = [];
  for (const h of sorted.helipads) {
    if (!h) continue;
    const p = P(h);
    if (pads.some((q) => Math.hypot(q.x - p.x, q.y - p.y) < 28)) continue;
    pads.push(p);
    out.push(`<g class="helipad"><circle cx="${f1(p.x)}" cy="${f1(p.y)}" r="12" fill="none" stroke="#e08a24" stroke-width="2.5"/>${text(p.x, p.y, 'H', { size: 14, fill: '#e08a24', weight: 'bold' })}</g>`);
  }
  for (const b of sorted.buildings) {
    const list = wayPoints(b);
    if (list.length >= 3) out.push(`<polygon class="building" points="${pts(list.map(P))}" fill="#F2A984" stroke="#000000" stroke-width="1"/>`);
  }

  // Libellés avec une liste commune d'anticollision.
  const labels = [];
  const free = (x, y, gap) => {
    if (labels.some((l) => Math.abs(l.x - x) < gap && Math.abs(l.y - y) < gap)) return false;
    labels.push({ x, y });
    return true;
  };
  const byRef = new Map();
  for (const t of twys) {
    const ref = t.w.tags?.ref;
    if (!ref) continue;
    for (let i = 1; i < t.list.length; i++) {
      const len = Math.hypot(t.list[i].x - t.list[i - 1].x, t.list[i].y - t.list[i - 1].y);
      if (!byRef.has(ref) || len > byRef.get(ref).len) byRef.set(ref, { ref, len, a: t.list[i - 1], b: t.list[i] });
    }
  }
  for (const s of [...byRef.values()].sort((x, y) => y.len - x.len)) {
    const x = (s.a.x + s.b.x) / 2;
    const y = (s.a.y + s.b.y) / 2;
    if (!free(x, y, 30)) continue;
    out.push(text(x, y, String(s.ref), { size: 12, fill: '#33502b', weight: 'bold', rot: foldAngle(screenAngle(s.a, s.b)) }).replace('<text', '<text class="twy-label"'));
  }
  for (const pk of sorted.parkings) {
    if (!Number.isFinite(pk.lat)) continue;
    const p = P(pk);
    if (!free(p.x, p.y, 24)) continue;
    let g = `<g class="parking"><rect x="${f1(p.x - 6.5)}" y="${f1(p.y - 6.5)}" width="13" height="13" rx="2.5" fill="#2b4b9b"/>${text(p.x, p.y, 'P', { size: 10, fill: '#ffffff', weight: 'bold' })}`;
    if (pk.ref) g += text(p.x + 6.5 + 3, p.y, String(pk.ref), { size: 11, fill: '#33502b', weight: 'bold', anchor: 'start' });
    out.push(`${g}</g>`);
  }
  const sockRot = longestRunwayAngle(sorted.runways, P);
  for (const w of sorted.windsocks) if (w) out.push(windsockSvg(P(w), sockRot));

  const nx = MARGIN + AREA_W - 44;
  const ny = MARGIN + 74;
  out.push(`<g class="north-arrow" fill="#1c1c1c" stroke="#1c1c1c">${text(nx, ny - 34, 'N', { size: 15, fill: '#1c1c1c', weight: '600' })}`
    + `<line x1="${nx}" y1="${ny - 22}" x2="${nx}" y2="${ny + 20}" stroke-width="1.6"/><polygon points="${pts([{ x: nx, y: ny - 24 }, { x: nx - 6, y: ny - 10 }, { x: nx + 6, y: ny - 10 }])}" stroke="none"/></g>`);
  out.push('</svg>');
  return out.join('');
}

export async function loadAirfieldDiagramSvg(feature) {
  if (!featurePoint(feature)) throw new Error(POSITION_UNAVAILABLE);
  const elements = await loadAirfieldDiagramElements(feature);
  return buildAirfieldDiagramSvg(feature, elements);
}

// --- Zoom et déplacement ---

function parseViewBox(svg) {
  const raw = svg.getAttribute('viewBox') ?? '';
  const v = raw.trim().split(/[\s,]+/).map(Number);
  return v.length === 4 && v.every(Number.isFinite) && v[2] > 0 && v[3] > 0
    ? { x: v[0], y: v[1], w: v[2], h: v[3] }
    : { x: 0, y: 0, w: DIAGRAM_WIDTH, h: DIAGRAM_HEIGHT };
}

// Vue bornée : largeur entre base/8 et base, proportions de la base, dans la base.
export function clampView(view, base) {
  const w = Math.min(base.w, Math.max(base.w / 8, view.w));
  const h = (w * base.h) / base.w;
  const x = Math.min(base.x + base.w - w, Math.max(base.x, view.x));
  const y = Math.min(base.y + base.h - h, Math.max(base.y, view.y));
  return { x, y, w, h };
}

// Zoom d'un facteur f autour du point du diagramme (px, py) : il reste sous le même point d'écran.
export function zoomViewAt(view, base, f, px, py) {
  const w = view.w / f;
  const h = view.h / f;
  const rx = (px - view.x) / view.w;
  const ry = (py - view.y) / view.h;
  return clampView({ x: px - rx * w, y: py - ry * h, w, h }, base);
}

export function initAirfieldDiagramZoom(root) {
  const viewport = root?.querySelector?.('.airfield-diagram-viewport');
  const svg = viewport?.querySelector('svg');
  if (!viewport || !svg) return null;
  const base = parseViewBox(svg);
  let view = { ...base };
  const label = root.querySelector('[data-airfield-zoom-label]');
  const apply = () => {
    svg.setAttribute('viewBox', `${view.x} ${view.y} ${view.w} ${view.h}`);
    const zoom = base.w / view.w;
    if (label) label.textContent = `${Math.round(zoom * 100)} %`;
    viewport.classList.toggle('is-zoomed', zoom > 1.001);
  };
  const rect = () => viewport.getBoundingClientRect();
  // Point du diagramme sous un point d'écran (préserveAspectRatio par défaut : centré, « meet »).
  const toDiagram = (clientX, clientY) => {
    const r = rect();
    const s = Math.min(r.width / view.w, r.height / view.h) || 1;
    const ox = r.left + (r.width - view.w * s) / 2;
    const oy = r.top + (r.height - view.h * s) / 2;
    return { x: view.x + (clientX - ox) / s, y: view.y + (clientY - oy) / s, s };
  };
  const zoomAt = (factor, clientX, clientY) => {
    const p = toDiagram(clientX, clientY);
    view = zoomViewAt(view, base, factor, p.x, p.y);
    apply();
  };
  const centre = () => {
    const r = rect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  };
  const panBy = (dx, dy) => {
    const s = toDiagram(0, 0).s;
    view = clampView({ ...view, x: view.x + dx / s, y: view.y + dy / s }, base);
    apply();
  };
  const reset = () => { view = { ...base }; apply(); };
  const wheelFactor = (dy) => Math.exp(-dy * 0.0025 * 1.5);
  const classifier = new WheelGestureClassifier({
    onWheel: ({ delta, clientX, clientY }) => zoomAt(wheelFactor(delta.y), clientX, clientY),
    onTrackpad: ({ delta }) => panBy(delta.x, delta.y),
  });
  const onWheel = (e) => {
    e.preventDefault();
    const r = rect();
    const k = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? r.height : 1;
    const kx = e.deltaMode === 2 ? r.width : k;
    const delta = { x: e.deltaX * kx, y: e.deltaY * k };
    if (e.ctrlKey) {
      classifier.reset();
      zoomAt(wheelFactor(delta.y), e.clientX, e.clientY);
      return;
    }
    classifier.handle(e, delta);
  };
  const onDblClick = (e) => { e.preventDefault(); zoomAt(1.65, e.clientX, e.clientY); };
  const pointers = new Map();
  let gesture = null;
  const startGesture = () => {
    const list = [...pointers.values()];
    if (list.length === 1) gesture = { kind: 'pan', last: list[0] };
    else if (list.length >= 2) {
      const [a, b] = list;
      const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      gesture = { kind: 'pinch', dist: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)), anchor: toDiagram(mid.x, mid.y), w0: view.w };
    } else gesture = null;
  };
  const onDown = (e) => {
    if (e.button !== undefined && e.button !== 0 && e.pointerType === 'mouse') return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    viewport.setPointerCapture?.(e.pointerId);
    startGesture();
  };
  const onMove = (e) => {
    if (!pointers.has(e.pointerId) || !gesture) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (gesture.kind === 'pan') {
      const p = pointers.get(e.pointerId);
      panBy(gesture.last.x - p.x, gesture.last.y - p.y);
      gesture.last = p;
      return;
    }
    const [a, b] = [...pointers.values()];
    const dist = Math.max(1, Math.hypot(a.x - b.x, a.y - b.y));
    const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    const w = gesture.w0 * (gesture.dist / dist);
    const h = (w * base.h) / base.w;
    const r = rect();
    const s = Math.min(r.width / w, r.height / h) || 1;
    const ox = r.left + (r.width - w * s) / 2;
    const oy = r.top + (r.height - h * s) / 2;
    view = clampView({ x: gesture.anchor.x - (mid.x - ox) / s, y: gesture.anchor.y - (mid.y - oy) / s, w, h }, base);
    apply();
  };
  const onUp = (e) => {
    if (!pointers.delete(e.pointerId)) return;
    startGesture();
  };
  const onClick = (e) => {
    const btn = e.target.closest?.('[data-airfield-zoom]');
    if (!btn || !root.contains(btn)) return;
    const kind = btn.dataset.airfieldZoom;
    if (kind === 'reset') reset();
    else if (kind === 'in' || kind === 'out') zoomAt(kind === 'in' ? 1.35 : 1 / 1.35, ...centre());
  };
  const listeners = [
    [viewport, 'wheel', onWheel, { passive: false }],
    [viewport, 'dblclick', onDblClick],
    [viewport, 'pointerdown', onDown],
    [viewport, 'pointermove', onMove],
    [viewport, 'pointerup', onUp],
    [viewport, 'pointercancel', onUp],
    [viewport, 'lostpointercapture', onUp],
    [root, 'click', onClick],
  ];
  for (const [target, type, fn, opts] of listeners) target.addEventListener(type, fn, opts);
  apply();
  return {
    reset,
    zoomAt,
    destroy() {
      classifier.reset();
      for (const [target, type, fn] of listeners) target.removeEventListener(type, fn);
    },
  };
}
