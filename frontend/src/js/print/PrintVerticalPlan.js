// Repères du plan vertical (BOC, TOC, TOD, BOD) sur une page imprimée : mêmes flèches et même
// disposition des étiquettes que la carte, à l'échelle du papier. Les boîtes des flèches et des
// étiquettes sont calculées avant la route (les repères de temps les évitent), le dessin vient après.
import {
  VERTICAL_PLAN_ARROW_STYLE, MAP_VP_ARROW_SCALE, MAP_VP_LABEL_FONT_PX, MAP_VP_LABEL_LINE_PX,
  verticalPlanMapArrowPoints, verticalPlanMapLabelText, layoutVerticalPlanMapLabels,
  routePositionAtDistance, isDepartureBocMarker, shouldRenderVerticalPlanMapMarker,
} from '../profile/VerticalPlanMapMarkers.js';
import { distNM, interpolate } from '../utils/geo.js';
import { pointsBounds } from './PrintSymbolSizes.js';

export const VP_PRINT_SCALE = (300 / 96) * 0.75;
export const VP_LABEL_FONT = '"Share Tech Mono"';
const COLOR = '#ff00ff';

// Direction écran (degrés, 0 vers l'est, sens horaire) de la branche à la fraction f.
function screenAngle(tr, a, b, f) {
  const p0 = interpolate(a, b, Math.max(0, f - 0.001));
  const p1 = interpolate(a, b, Math.min(1, f + 0.001));
  const q0 = tr.toPx(p0.lat, p0.lng);
  const q1 = tr.toPx(p1.lat, p1.lng);
  return (Math.atan2(q1.y - q0.y, q1.x - q0.x) * 180) / Math.PI;
}

// Flèche d'un repère en pixels imprimés : polyligne et pointe (triangle), dans le repère local
// tourné de la direction + 90° (x vers le côté des minutes, −y vers l'avant).
export function arrowGeometry(type, p, angleDeg, unit) {
  const st = VERTICAL_PLAN_ARROW_STYLE;
  const th = ((angleDeg + 90) * Math.PI) / 180;
  const c = Math.cos(th);
  const s = Math.sin(th);
  const toPx = ([x, y]) => ({ x: p.x + (x * c - y * s) * unit, y: p.y + (x * s + y * c) * unit });
  const local = verticalPlanMapArrowPoints(type);
  const [ax, ay] = local[local.length - 2];
  const [bx, by] = local[local.length - 1];
  const len = Math.hypot(bx - ax, by - ay) || 1;
  const ux = (bx - ax) / len;
  const uy = (by - ay) / len;
  const base = [bx - ux * st.headBack, by - uy * st.headBack];
  const tip = [base[0] + ux * st.headLength, base[1] + uy * st.headLength];
  const left = [base[0] - uy * st.headHalfWidth, base[1] + ux * st.headHalfWidth];
  const right = [base[0] + uy * st.headHalfWidth, base[1] - ux * st.headHalfWidth];
  const line = local.map(toPx);
  const head = [tip, left, right].map(toPx);
  return { line, head, box: pointsBounds([...line, ...head], (st.outlineWidth / 2) * unit) };
}

// Repères posés sur la route. profile : {markers} du plan vertical ; wpR : rayon des cercles.
export function buildVerticalPlanPrintItems(tr, { points, markers, wpR = 0 }) {
  if (!Array.isArray(points) || points.length < 2 || !Array.isArray(markers)) return { items: [], boxes: [] };
  const s = VP_PRINT_SCALE;
  const unit = MAP_VP_ARROW_SCALE * s;
  const project = (q) => tr.toPx(q.lat, q.lng);
  const items = [];
  for (const m of markers) {
    if (!shouldRenderVerticalPlanMapMarker(m)) continue;
    const pos = routePositionAtDistance(points, m.distanceNm, { distNM, project });
    if (!pos) continue;
    const a = points[pos.legIndex];
    const b = points[pos.legIndex + 1];
    let f = pos.legLengthNm > 0 ? Math.min(1, Math.max(0, (m.distanceNm - pos.legStartNm) / pos.legLengthNm)) : 0;
    if (isDepartureBocMarker(m) && pos.legScreenPx > 0) f = Math.min(2 * wpR, 0.45 * pos.legScreenPx) / pos.legScreenPx;
    const q = interpolate(a, b, f);
    const p = tr.toPx(q.lat, q.lng);
    if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) continue;
    const angleDeg = screenAngle(tr, a, b, f);
    items.push({ type: m.type, p, angleDeg, text: verticalPlanMapLabelText(m), arrow: arrowGeometry(m.type, p, angleDeg, unit) });
  }
  const layouts = layoutVerticalPlanMapLabels(items.map((it) => ({ x: it.p.x / s, y: it.p.y / s, angleDeg: it.angleDeg, text: it.text })));
  const font = MAP_VP_LABEL_FONT_PX * s;
  const lineH = MAP_VP_LABEL_LINE_PX * s;
  const boxes = items.map((it) => it.arrow.box);
  items.forEach((it, i) => {
    const l = layouts[i];
    if (!l) return;
    const chars = Math.max(0, ...l.lines.map((x) => String(x).length));
    const w = chars * font * 0.5;
    const h = l.lines.length * lineH;
    const cx = it.p.x + l.offset.x * s;
    const cy = it.p.y + l.offset.y * s;
    const leader = l.leader ? { x1: it.p.x + l.leader.x1 * s, y1: it.p.y + l.leader.y1 * s, x2: it.p.x + l.leader.x2 * s, y2: it.p.y + l.leader.y2 * s } : null;
    it.label = { lines: l.lines, x0: cx - w / 2, y0: cy - h / 2, lineH, font, leader };
    boxes.push({ x0: cx - w / 2, y0: cy - h / 2, x1: cx + w / 2, y1: cy + h / 2 });
  });
  return { items, boxes };
}

export function drawVerticalPlanItems(ctx, items) {
  const st = VERTICAL_PLAN_ARROW_STYLE;
  const unit = MAP_VP_ARROW_SCALE * VP_PRINT_SCALE;
  for (const it of items ?? []) {
    ctx.save();
    ctx.lineJoin = 'miter';
    ctx.lineCap = 'round';
    const line = () => {
      ctx.beginPath();
      it.arrow.line.forEach((q, i) => (i ? ctx.lineTo(q.x, q.y) : ctx.moveTo(q.x, q.y)));
    };
    line();
    ctx.strokeStyle = '#000';
    ctx.lineWidth = st.outlineWidth * unit;
    ctx.stroke();
    line();
    ctx.strokeStyle = COLOR;
    ctx.lineWidth = st.fillWidth * unit;
    ctx.stroke();
    ctx.beginPath();
    it.arrow.head.forEach((q, i) => (i ? ctx.lineTo(q.x, q.y) : ctx.moveTo(q.x, q.y)));
    ctx.closePath();
    ctx.fillStyle = COLOR;
    ctx.fill();
    ctx.strokeStyle = '#000';
    ctx.lineWidth = st.headOutlineWidth * unit;
    ctx.stroke();
    const l = it.label;
    if (l) {
      if (l.leader) {
        ctx.beginPath();
        ctx.moveTo(l.leader.x1, l.leader.y1);
        ctx.lineTo(l.leader.x2, l.leader.y2);
        ctx.strokeStyle = '#000';
        ctx.lineWidth = Math.max(1, 1.2 * VP_PRINT_SCALE);
        ctx.stroke();
      }
      ctx.font = `bold ${l.font}px ${VP_LABEL_FONT}`;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      ctx.lineJoin = 'round';
      ctx.lineWidth = Math.max(1.2, 0.1 * l.font);
      l.lines.forEach((text, i) => {
        const y = l.y0 + (i + 0.5) * l.lineH;
        ctx.strokeStyle = '#000';
        ctx.strokeText(String(text), l.x0, y);
        ctx.fillStyle = COLOR;
        ctx.fillText(String(text), l.x0, y);
      });
    }
    ctx.restore();
  }
}
