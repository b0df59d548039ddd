// Étiquettes texte des espaces aériens (type et limites) posées le long du plus long bord libre
// de l'anneau intérieur, ou à l'horizontale près du haut des zones rondes, avec un index de
// collision par cellules. Le placement sert aussi la carte imprimée (autre projection, autre échelle).
import { createLabelCanvas, measureTextWidth } from './LabelCanvas.js';
import { LOCAL_M_PER_DEG } from '../utils/geo.js';

const ASP_LABEL_TYPES = new Set(['CTR', 'TMA', 'CTA', 'ATZ', 'MATZ', 'RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'TMZ', 'RMZ']);
const ASP_TEXT_FONT = '400 8.4px Arial, sans-serif';
const INNER_INSET_NM = 0.15;
const CIRCLE_INSET = 0.18;
const MAX_CELLS = 256;
const TEXT_CACHE_MAX = 512;

// --- Index de collision ---

export function createBoxCollisionIndex(pad, cellSize = 64) {
  const cells = new Map();
  const oversized = [];
  const overlaps = (b, q) =>
    b.x < q.x + q.w + pad && b.x + b.w + pad > q.x && b.y < q.y + q.h + pad && b.y + b.h + pad > q.y;
  const range = (x0, y0, x1, y1) => {
    const r = [Math.floor(x0 / cellSize), Math.floor(y0 / cellSize), Math.floor(x1 / cellSize), Math.floor(y1 / cellSize)];
    if (!r.every(Number.isFinite)) return null;
    r.count = (r[2] - r[0] + 1) * (r[3] - r[1] + 1);
    return r;
  };
  return {
    add(box) {
      const r = range(box.x - pad, box.y - pad, box.x + box.w + pad, box.y + box.h + pad);
      if (!r) return;
      if (r.count > MAX_CELLS) {
        oversized.push(box);
        return;
      }
      for (let cx = r[0]; cx <= r[2]; cx++) {
        for (let cy = r[1]; cy <= r[3]; cy++) {
          const key = `${cx},${cy}`;
          const list = cells.get(key);
          if (list) list.push(box);
          else cells.set(key, [box]);
        }
      }
    },
    collides(box) {
      for (const q of oversized) if (overlaps(box, q)) return true;
      const r = range(box.x, box.y, box.x + box.w, box.y + box.h);
      if (!r) return false;
      if (r.count > MAX_CELLS) {
        for (const list of cells.values()) for (const q of list) if (overlaps(box, q)) return true;
        return false;
      }
      for (let cx = r[0]; cx <= r[2]; cx++) {
        for (let cy = r[1]; cy <= r[3]; cy++) {
          const list = cells.get(`${cx},${cy}`);
          if (list) for (const q of list) if (overlaps(box, q)) return true;
        }
      }
      return false;
    },
  };
}

// --- Texte ---

function limitLabel(text) {
  const t = String(text ?? '');
  if (!t) return '?';
  if (t === 'SFC') return t;
  if (t.startsWith('FL')) return t.replace(/\s+/g, '');
  const m = /^\d+/.exec(t);
  // Les limites en mètres gardent leur unité et leur valeur publiée ; les pieds, à la centaine.
  if (m && /^\d+\s*M\b/.test(t)) return `${m[0]}M`;
  if (m) return `${Math.round(Number(m[0]) / 100) * 100}`;
  return t;
}

export function airspaceLabelText(props) {
  const p = props ?? {};
  const type = String(p.type ?? '').toUpperCase();
  let head = type;
  if (type === 'RESTRICTED' || type === 'DANGER' || type === 'PROHIBITED') {
    const m = /^LF-?([RDP]\d+\S*)/.exec(String(p.name ?? ''));
    head = m ? m[1] : p.name || type;
  }
  return `${head} ${limitLabel(p.lowerLimit)}-${limitLabel(p.upperLimit)}`;
}

const textCache = new Map();

export function aspTextCanvas(text) {
  let canvas = textCache.get(text);
  if (canvas) return canvas;
  const w = measureTextWidth(text, ASP_TEXT_FONT) + 4;
  canvas = createLabelCanvas(w, 8.4 + 4);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.font = ASP_TEXT_FONT;
  ctx.fillStyle = '#000000';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, canvas.__cssW / 2, canvas.__cssH / 2);
  canvas.__aspText = text;
  if (textCache.size >= TEXT_CACHE_MAX) textCache.delete(textCache.keys().next().value);
  textCache.set(text, canvas);
  return canvas;
}

export const aspTextCacheHas = (text) => textCache.has(text);

// --- Géométrie, en cache par entité ---

const ringCache = new WeakMap();
const circleCache = new WeakMap();
const edgeCache = new WeakMap();

function firstOuterRing(geometry) {
  if (!geometry) return null;
  if (geometry.type === 'Polygon') return geometry.coordinates?.[0] ?? null;
  if (geometry.type === 'MultiPolygon') return geometry.coordinates?.[0]?.[0] ?? null;
  return null;
}

function innerRing(feature) {
  if (ringCache.has(feature)) return ringCache.get(feature);
  let ring = null;
  const turf = globalThis.turf;
  if (turf?.buffer) {
    try {
      const inner = turf.buffer(feature, -INNER_INSET_NM, { units: 'nauticalmiles', steps: 8 });
      ring = firstOuterRing(inner?.geometry);
    } catch {
      ring = null;
    }
  }
  ringCache.set(feature, ring);
  return ring;
}

function circleInfo(feature) {
  if (circleCache.has(feature)) return circleCache.get(feature);
  let info = null;
  const ring = firstOuterRing(feature.geometry);
  if (ring && ring.length >= 12) {
    const n = ring.length - 1;
    let lng = 0;
    let lat = 0;
    for (let i = 0; i < n; i++) {
      lng += ring[i][0];
      lat += ring[i][1];
    }
    lng /= n;
    lat /= n;
    const k = Math.cos((lat * Math.PI) / 180);
    let min = Infinity;
    let max = 0;
    for (let i = 0; i < n; i++) {
      const d = Math.hypot((ring[i][0] - lng) * k, ring[i][1] - lat);
      if (d < min) min = d;
      if (d > max) max = d;
    }
    if (min > 0 && max / min < 1.15) info = { center: [lng, lat] };
  }
  circleCache.set(feature, info);
  return info;
}

function sortedEdges(feature, ring) {
  if (edgeCache.has(feature)) return edgeCache.get(feature);
  const ref = ((ring[0][1] + ring[Math.floor(ring.length / 2)][1]) / 2) * (Math.PI / 180);
  const k = Math.cos(ref);
  const edges = [];
  for (let i = 0; i + 1 < ring.length; i++) {
    const a = ring[i];
    const b = ring[i + 1];
    edges.push({ a, b, len: Math.hypot((b[0] - a[0]) * k, b[1] - a[1]) * LOCAL_M_PER_DEG });
  }
  edges.sort((x, y) => y.len - x.len);
  edgeCache.set(feature, edges);
  return edges;
}

// --- Placement ---

export function computeAspLabelPlacements({ features, projectFn, aspFilters, getFilterCategoryFn, scale = 1 }) {
  const items = [];
  (features ?? []).forEach((f, order) => {
    if (!f?.geometry) return;
    if (!aspFilters?.[getFilterCategoryFn(f)]) return;
    const type = String(f.properties?.type ?? '').toUpperCase();
    if (!ASP_LABEL_TYPES.has(type)) return;
    const ring = innerRing(f);
    if (!ring || ring.length < 2) return;
    const canvas = aspTextCanvas(airspaceLabelText(f.properties));
    const area = canvas.__cssW * canvas.__cssH;
    const circle = circleInfo(f);
    if (circle) {
      let top = ring[0];
      for (const p of ring) if (p[1] > top[1]) top = p;
      items.push({ canvas, area, order, circle: true, center: circle.center, top, feature: f });
    } else {
      const edges = sortedEdges(f, ring);
      if (edges.length) items.push({ canvas, area, order, circle: false, edges, feature: f });
    }
  });
  items.sort((a, b) => b.area - a.area || a.order - b.order);
  const index = createBoxCollisionIndex(2 * scale);
  const out = [];
  for (const item of items) {
    const w = item.canvas.__cssW * scale;
    const h = item.canvas.__cssH * scale;
    let chosen = null;
    // toutes les places essayées, pour l'impression qui repose les étiquettes elle-même
    let options = [];
    if (item.circle) {
      const c = projectFn(item.center[1], item.center[0]);
      const t = projectFn(item.top[1], item.top[0]);
      const bx = t.x + (c.x - t.x) * CIRCLE_INSET;
      const by = t.y + (c.y - t.y) * CIRCLE_INSET;
      const s = h + 4 * scale;
      const boxes = [0, s, 2 * s, -s, -2 * s].map((dy) => ({
        cx: bx, cy: by + dy,
        box: { x: bx - (w / 2 + 2 * scale), y: by + dy - h / 2, w: w + 4 * scale, h },
      }));
      const c0 = boxes.find((b) => !index.collides(b.box)) ?? boxes[0];
      chosen = { ...c0, angle: 0 };
      options = boxes.map((b) => ({ ...b, angle: 0 }));
    } else {
      let first = null;
      for (const e of item.edges) {
        const a = projectFn(e.a[1], e.a[0]);
        const b = projectFn(e.b[1], e.b[0]);
        let dx = b.x - a.x;
        let dy = b.y - a.y;
        const len = Math.hypot(dx, dy);
        if (!(len >= w + 4 * scale)) break;
        if (dx < 0) {
          dx = -dx;
          dy = -dy;
        }
        const cos = dx / len;
        const sin = dy / len;
        const bw = Math.abs(w * cos) + Math.abs(h * sin);
        const bh = Math.abs(w * sin) + Math.abs(h * cos);
        const cx = (a.x + b.x) / 2;
        const cy = (a.y + b.y) / 2;
        const cand = { cx, cy, angle: Math.atan2(sin, cos), box: { x: cx - bw / 2, y: cy - bh / 2, w: bw, h: bh } };
        if (!first) first = cand;
        options.push(cand);
        if (!chosen && !index.collides(cand.box)) chosen = cand;
      }
      if (!chosen) chosen = first;
    }
    if (!chosen) continue;
    index.add(chosen.box);
    out.push({
      canvas: item.canvas, cx: chosen.cx, cy: chosen.cy, angleRad: chosen.angle, isCircle: item.circle, feature: item.feature,
      options: [chosen, ...options.filter((c) => c !== chosen)].map((c) => ({ cx: c.cx, cy: c.cy, angleRad: c.angle })),
    });
  }
  return out;
}
