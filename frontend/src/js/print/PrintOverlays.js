// Dessin au-dessus du fond d'une page imprimée : graticule, couches aéronautiques, route avec
// cartouches de cap, branche de dégagement et repères de temps, annotations du pilote.
// Tailles fixes sur papier ; visibilité des couches selon le réglage de zoom de la carte évalué au
// zoom effectif de l'échelle ; placement des étiquettes par règles fixes (sortie déterministe).
import { state } from '../state.js';
import { isOverlayZoomVisible } from '../map/OverlayZoomTuning.js';
import { distNM, trueBearing, interpolate, greatCirclePoints } from '../utils/geo.js';
import { mmToPrintPx, PRINT_LINE_SCALE, rotatedBounds, boundsOverlap } from './PrintSymbolSizes.js';
import { uprightAngle } from '../route/routeStyle.js';

export const CSS_TO_PRINT = 300 / 96;

// Une partie de couche nommée par une clé de réglage est-elle visible à ce zoom ?
export const tuningVisible = isOverlayZoomVisible;

// Minutes des repères strictement à l'intérieur d'une branche.
export function tickMinutes(elapsedMin, legMin, interval, { restart = false } = {}) {
  const out = [];
  if (!(interval > 0) || !(legMin > 0)) return out;
  const start = restart ? 0 : elapsedMin;
  let m = Math.floor((start + 0.001) / interval) * interval + interval;
  if (m <= start + 0.001) m += interval;
  for (; m < start + legMin - 0.001; m += interval) out.push(Math.round(m * 1000) / 1000);
  return out;
}

const finite = (v) => Number.isFinite(v);


// --- 2. Couches (PrintLayers.js) ---

export { drawLayers, drawPressCards } from './PrintLayers.js';

// --- 4. Route ---

function pathPx(tr, a, b) {
  return greatCirclePoints(a, b, 10).map((q) => tr.toPx(q.lat, q.lng));
}

// Chemin rogné de r pixels à chaque bout (au plus 45 % de sa longueur chacun).
export function trimPath(pts, r) {
  const lens = [];
  let total = 0;
  for (let i = 1; i < pts.length; i++) {
    const d = Math.hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    lens.push(d);
    total += d;
  }
  if (total < 0.001) return null;
  const cut = Math.min(r, total * 0.45);
  const at = (dist) => {
    let acc = 0;
    for (let i = 0; i < lens.length; i++) {
      if (acc + lens[i] >= dist) {
        const f = lens[i] > 0 ? (dist - acc) / lens[i] : 0;
        return { i, p: { x: pts[i].x + (pts[i + 1].x - pts[i].x) * f, y: pts[i].y + (pts[i + 1].y - pts[i].y) * f } };
      }
      acc += lens[i];
    }
    return { i: lens.length - 1, p: pts[pts.length - 1] };
  };
  const s = at(cut);
  const e = at(total - cut);
  return [s.p, ...pts.slice(s.i + 1, e.i + 1), e.p];
}

function strokePolyline(ctx, pts) {
  ctx.beginPath();
  pts.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
  ctx.stroke();
}

function drawCircle(ctx, p, r, st, end) {
  const radius = end ? Math.round((r * 19) / 14) : r;
  ctx.beginPath();
  ctx.arc(p.x, p.y, radius, 0, Math.PI * 2);
  ctx.strokeStyle = st.wpHalo ?? '#000';
  ctx.lineWidth = Math.round((st.wpWeight * 7) / 5);
  ctx.stroke();
  ctx.strokeStyle = st.wpColor ?? '#ff00ff';
  ctx.lineWidth = st.wpWeight;
  ctx.stroke();
  if (end) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, 2.5, 0, Math.PI * 2);
    ctx.fillStyle = '#000';
    ctx.fill();
  }
}

function drawHeadingCap(ctx, tr, a, b, st, occupied, { manual, headingText, capImage }) {
  const tb = trueBearing(a, b);
  let pos = manual;
  if (!pos) {
    const mid = interpolate(a, b, 0.5);
    const m = tr.toPx(mid.lat, mid.lng);
    const r = (tb * Math.PI) / 180;
    const q = { x: m.x + Math.sin(r + Math.PI / 2) * st.hdgOffset, y: m.y - Math.cos(r + Math.PI / 2) * st.hdgOffset };
    pos = tr.fromPx(q.x, q.y);
  }
  const p = tr.toPx(pos.lat, pos.lng);
  const text = typeof headingText === 'function' ? headingText(tb, pos) : `${String(Math.round(tb) % 360).padStart(3, '0')}°`;
  ctx.save();
  ctx.translate(p.x, p.y);
  ctx.rotate((tb * Math.PI) / 180);
  const triH = Math.round(st.hdgH * 0.44);
  const rectH = st.hdgH - triH;
  // Corps du cartouche opaque : le cap se lit sur le papier, rien ne transparaît dessous.
  ctx.fillStyle = '#fff';
  ctx.fillRect(-st.hdgW / 2, -rectH / 2, st.hdgW, rectH);
  const img = typeof capImage === 'function' ? capImage(st) : null;
  if (img) {
    // l'image a pour centre celui du rectangle (le triangle en tête, un vide de même hauteur en pied)
    const h = img.height * (st.hdgW / img.width);
    ctx.drawImage(img, -st.hdgW / 2, -h / 2, st.hdgW, h);
  } else {
    ctx.strokeStyle = '#000';
    ctx.lineWidth = st.hdgStroke;
    ctx.strokeRect(-st.hdgW / 2, -rectH / 2, st.hdgW, rectH);
  }
  // Texte du cap à l'endroit sur tout cap (demi-tour autour du centre du rectangle).
  if (uprightAngle(tb).flipped) ctx.rotate(Math.PI);
  ctx.font = `bold ${st.hdgFont}px "Share Tech Mono"`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineWidth = Math.max(2, Math.round(st.hdgFont * 0.08));
  ctx.strokeStyle = '#000';
  ctx.strokeText(text, 0, 0);
  ctx.fillStyle = st.hdgColor ?? '#ff00ff';
  ctx.fillText(text, 0, 0);
  ctx.restore();
  const pad = mmToPrintPx(0.4);
  occupied.push(rotatedBounds(p.x, p.y, st.hdgW, st.hdgH - triH, tb, 0, 0, pad));
  occupied.push(rotatedBounds(p.x, p.y, st.hdgW, triH, tb, 0, -st.hdgH / 2, pad));
}

function drawTicks(ctx, tr, a, b, minutesList, elapsedBase, legMin, fractionAt, st, occupied) {
  const font = st.tickFont;
  for (const m of minutesList) {
    const f = fractionAt(m - elapsedBase);
    const q = interpolate(a, b, f);
    const p = tr.toPx(q.lat, q.lng);
    ctx.beginPath();
    ctx.arc(p.x, p.y, st.tickR, 0, Math.PI * 2);
    ctx.fillStyle = st.tickColor ?? '#ff00ff';
    ctx.fill();
    ctx.lineWidth = Math.max(1, Math.round(st.tickR * 0.4));
    ctx.strokeStyle = st.tickHalo ?? '#000';
    ctx.stroke();
    const label = String(Math.round(m));
    ctx.font = `bold ${font}px "Share Tech Mono"`;
    const w = ctx.measureText(label).width + font * 0.3;
    const brg = ((trueBearing(q, b) + 90) * Math.PI) / 180;
    const off = st.tickR * 2 + w / 2;
    for (const side of [1, -1]) {
      const c = { x: p.x + Math.sin(brg) * off * side, y: p.y - Math.cos(brg) * off * side };
      const box = { x0: c.x - w / 2, y0: c.y - font / 2, x1: c.x + w / 2, y1: c.y + font / 2 };
      if (occupied.some((o) => boundsOverlap(o, box))) continue;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.lineWidth = Math.max(2, font * 0.15);
      ctx.strokeStyle = '#000';
      ctx.strokeText(label, c.x, c.y);
      ctx.fillStyle = st.tickColor ?? '#ff00ff';
      ctx.fillText(label, c.x, c.y);
      occupied.push(box);
      break;
    }
  }
}

// Route, cartouches, dégagement, repères ; occupied reçoit les boîtes posées.
// lines reçoit les tracés de la route [{pts, halfWidth}] (les étiquettes les évitent) ; les
// cercles des points tournants prennent aussi leur boîte dans occupied.
export function drawRoute(ctx, tr, { points, alternate, hdgPositions = {}, tickInterval = 0, timing, style, headingText, capImage, occupied = [], lines = [] }) {
  if (!Array.isArray(points) || points.length < 2) return occupied;
  const st = style;
  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const circleBox = (p) => {
    const q = tr.toPx(p.lat, p.lng);
    const r = Math.round((st.wpR * 19) / 14) + st.wpWeight;
    occupied.push({ x0: q.x - r, y0: q.y - r, x1: q.x + r, y1: q.y + r });
  };
  points.forEach(circleBox);
  if (alternate && finite(alternate.lat) && finite(alternate.lng)) circleBox(alternate);
  for (let i = 0; i + 1 < points.length; i++) {
    const pts = trimPath(pathPx(tr, points[i], points[i + 1]), st.wpR);
    if (!pts) continue;
    lines.push({ pts, halfWidth: st.lineHaloWeight / 2 });
    ctx.strokeStyle = st.haloColor ?? '#000';
    ctx.lineWidth = st.lineHaloWeight;
    strokePolyline(ctx, pts);
    ctx.strokeStyle = st.lineColor ?? '#ff00ff';
    ctx.lineWidth = st.lineWeight;
    strokePolyline(ctx, pts);
  }
  points.forEach((p, i) => drawCircle(ctx, tr.toPx(p.lat, p.lng), st.wpR, st, i === points.length - 1));
  for (let i = 0; i + 1 < points.length; i++) {
    const manual = hdgPositions?.[i] ?? null;
    drawHeadingCap(ctx, tr, points[i], points[i + 1], st, occupied, { manual: manual && finite(manual.lat) ? manual : null, headingText, capImage });
  }
  const last = points[points.length - 1];
  if (alternate && finite(alternate.lat) && finite(alternate.lng)) {
    const pts = trimPath(pathPx(tr, last, alternate), st.wpR);
    if (pts) {
      lines.push({ pts, halfWidth: st.lineWeight / 2 });
      ctx.save();
      ctx.lineCap = 'butt';
      ctx.setLineDash([2.2 * st.lineWeight, 2.2 * st.lineWeight]);
      ctx.strokeStyle = st.lineColor ?? '#ff00ff';
      ctx.lineWidth = st.lineWeight;
      strokePolyline(ctx, pts);
      ctx.restore();
    }
    drawHeadingCap(ctx, tr, last, alternate, st, occupied, { manual: null, headingText, capImage });
  }
  if (timing && tickInterval > 0) {
    let done = 0;
    let elapsed = 0;
    // Branche au vent traversier plus fort que la vitesse propre : plus de repères ensuite.
    let blocked = false;
    for (let i = 0; i + 1 < points.length; i++) {
      const len = distNM(points[i], points[i + 1]);
      const seg = timing.segment(done, len);
      blocked ||= seg.unflyable === true;
      drawTicks(ctx, tr, points[i], points[i + 1], blocked ? [] : tickMinutes(elapsed, seg.segMin, tickInterval), elapsed, seg.segMin, seg.fractionAtMin, st, occupied);
      done += len;
      elapsed += seg.segMin;
    }
    if (alternate && finite(alternate.lat)) {
      const len = distNM(last, alternate);
      const seg = timing.segment(done, len, true);
      drawTicks(ctx, tr, last, alternate, tickMinutes(0, seg.segMin, tickInterval, { restart: true }), 0, seg.segMin, seg.fractionAtMin, st, occupied);
    }
  }
  if (alternate && finite(alternate.lat)) drawCircle(ctx, tr.toPx(alternate.lat, alternate.lng), st.wpR, st, true);
  ctx.restore();
  return occupied;
}

// --- 5. Annotations ---

const RGB_NO_SPACE = /^rgba?\([0-9.,]+\)$/;

function roundRect(ctx, x, y, w, h, r) {
  const rr = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

const NOTE_COLORS = { frequency: '#42d9ff', 'safe-altitude': '#ffd44d', 'report-point': '#ff4fd8' };
const NOTE_BADGES = { frequency: 'COM', 'safe-altitude': 'ALT', 'report-point': 'REP' };
const NOTE_FALLBACK = { frequency: 'Fréquence', 'safe-altitude': 'Altitude sécurité', 'report-point': 'Point de report' };

// Texte principal d'une note NAV telle que le papier la montre.
export function navNoteLines(a) {
  let main;
  if (a.type === 'frequency') main = [a.label, a.frequency].filter((s) => s).join(' ');
  else if (a.type === 'safe-altitude') main = `${a.label || 'MSA'}${a.altitudeFt ? ` ${a.altitudeFt} ft` : ''}`;
  else main = [a.code, a.label].filter((s) => s).join(' ');
  return [main, a.note || NOTE_FALLBACK[a.type]];
}

export function drawAnnotations(ctx, tr, annotations) {
  const k = CSS_TO_PRINT;
  for (const a of annotations ?? []) {
    ctx.save();
    if (a.type === 'rect' && a.sw && a.ne) {
      const p0 = tr.toPx(a.ne.lat, a.sw.lng);
      const p1 = tr.toPx(a.sw.lat, a.ne.lng);
      if (typeof a.fillColor === 'string' && RGB_NO_SPACE.test(a.fillColor)) {
        ctx.fillStyle = a.fillColor;
        ctx.fillRect(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y);
      }
      ctx.strokeStyle = a.strokeColor || '#ff00ff';
      ctx.lineWidth = (a.weight ?? 5) * k;
      ctx.lineJoin = 'round';
      ctx.strokeRect(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y);
    } else if (a.type === 'arrow' && a.from && a.to) {
      const p0 = tr.toPx(a.from.lat, a.from.lng);
      const p1 = tr.toPx(a.to.lat, a.to.lng);
      ctx.strokeStyle = a.strokeColor || '#ff00ff';
      ctx.lineWidth = (a.weight ?? 5) * k;
      ctx.lineCap = 'round';
      strokePolyline(ctx, [p0, p1]);
    } else if (a.type === 'text' && finite(a.lat)) {
      const p = tr.toPx(a.lat, a.lng);
      const fs = (a.fontSize ?? 14) * k;
      ctx.font = `bold ${fs}px "Share Tech Mono"`;
      ctx.textBaseline = 'top';
      ctx.lineWidth = 0.15 * fs;
      ctx.strokeStyle = '#000';
      ctx.strokeText(String(a.text ?? ''), p.x, p.y);
      ctx.fillStyle = a.strokeColor || '#ff00ff';
      ctx.fillText(String(a.text ?? ''), p.x, p.y);
    } else if (NOTE_COLORS[a.type] && finite(a.lat)) {
      const p = tr.toPx(a.lat, a.lng);
      const fs = 12 * k;
      const [main, second] = navNoteLines(a);
      const color = NOTE_COLORS[a.type];
      const bw = 28 * k, bh = 20 * k, gap = 4 * k, padX = 5 * k, padY = 4 * k, lh = 1.15 * fs;
      ctx.font = `bold ${fs}px "Share Tech Mono"`;
      const w = Math.max(ctx.measureText(main).width, ctx.measureText(second).width) + 2 * padX;
      const h = 2 * lh + 2 * padY;
      roundRect(ctx, p.x, p.y, bw, bh, 3 * k);
      ctx.fillStyle = color;
      ctx.fill();
      ctx.strokeStyle = '#111';
      ctx.lineWidth = 1.2 * k;
      ctx.stroke();
      ctx.font = `bold ${8 * k}px "Share Tech Mono"`;
      ctx.fillStyle = '#071016';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(NOTE_BADGES[a.type], p.x + bw / 2, p.y + bh / 2);
      const bx = p.x + bw + gap;
      roundRect(ctx, bx, p.y, w, h, 4 * k);
      ctx.fillStyle = 'rgba(9,13,20,0.88)';
      ctx.fill();
      ctx.strokeStyle = color;
      ctx.stroke();
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.font = `bold ${fs}px "Share Tech Mono"`;
      ctx.lineWidth = 0.12 * fs;
      ctx.strokeStyle = '#000';
      ctx.strokeText(main, bx + padX, p.y + padY);
      ctx.fillStyle = '#f1f6fb';
      ctx.fillText(main, bx + padX, p.y + padY);
      ctx.font = `bold ${Math.max(8, 0.82 * 12) * k}px "Share Tech Mono"`;
      ctx.fillStyle = '#c8d8e8';
      ctx.fillText(second, bx + padX, p.y + padY + lh);
    }
    ctx.restore();
  }
}
