// Repères du plan vertical sur la carte (TOC, TOD, BOC, BOD) : formes des flèches, transformées,
// textes et disposition des étiquettes, position d'une distance et accrochage à la route. Sans DOM :
// l'impression des cartes reprend les mêmes symboles.
import { interpolate } from '../utils/geo.js';

export const MAP_VP_ARROW_SCALE = 0.975;
const MAP_VP_ARROW_REACH_PX = Math.round(22 * MAP_VP_ARROW_SCALE);
export const MAP_VP_HIT_SIZE_PX = 34;
export const MAP_VP_LABEL_FONT_PX = 15;
export const MAP_VP_LABEL_LINE_PX = 17;
export const MAP_VP_LABEL_CHAR_EM = 0.5;
export const MAP_VP_LABEL_GAP_PX = MAP_VP_ARROW_REACH_PX + 3;
const MAP_VP_STACKED_LABEL_GAP_PX = MAP_VP_ARROW_REACH_PX + 14;
export const ROUTE_WAYPOINT_RADIUS_REF_PX = 14;
export const ROUTE_WAYPOINT_ZOOM_SCALE = 1.26;

export const VERTICAL_PLAN_ARROW_STYLE = Object.freeze({
  outlineWidth: 5,
  fillWidth: 3.2,
  headLength: 11,
  headBack: 3,
  headHalfWidth: 6,
  headOutlineWidth: 0.9,
});

// Repère local : x vers le côté des minutes, −y vers l'avant le long de la route.
const ARROW_POINTS = Object.freeze({
  BOC: [[-17, 9], [5, 9], [12, -3]],
  TOC: [[-17, 8], [-8, -7], [12, -7]],
  TOD: [[-17, -8], [5, -8], [12, 4]],
  BOD: [[-17, -9], [-8, 6], [12, 6]],
});
const STRAIGHT_ARROW = [[-17, 0], [12, 0]];

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

export function verticalPlanMapArrowPoints(type) {
  const pts = ARROW_POINTS[String(type ?? '').toUpperCase()] ?? STRAIGHT_ARROW;
  return pts.map(([x, y]) => [x, y]);
}

export function verticalPlanMapArrowPath(type) {
  return verticalPlanMapArrowPoints(type)
    .map(([x, y], i) => `${i === 0 ? 'M' : 'L'} ${Math.round(x)} ${Math.round(y)}`)
    .join(' ');
}

export function verticalPlanMapArrowTransform(angleDeg) {
  const a = isNum(angleDeg) ? angleDeg : 0;
  return `rotate(${(a + 90).toFixed(1)}) scale(${MAP_VP_ARROW_SCALE})`;
}

export function verticalPlanMapLabelText(marker) {
  const v = isNum(marker?.targetAltitudeFt) ? marker.targetAltitudeFt : marker?.altitudeFt;
  return isNum(v) ? String(Math.round(v)) : '--';
}

export function routeWaypointDiameterPx(zoom) {
  const z = isNum(zoom) ? zoom : 11;
  return Math.max(6, ROUTE_WAYPOINT_RADIUS_REF_PX * ROUTE_WAYPOINT_ZOOM_SCALE ** (z - 11) * 2);
}

export function isDepartureBocMarker(marker) {
  return String(marker?.type ?? '').toUpperCase() === 'BOC'
    && marker?.constraintId === 'route_start_altitude'
    && isNum(marker?.distanceNm) && Math.abs(marker.distanceNm) <= 1e-6;
}

export function shouldRenderVerticalPlanMapMarker(marker) {
  if (!marker) return false;
  return marker.constraintId !== 'route_end_altitude';
}

// ---- Disposition des étiquettes ----

const labelNormal = (angleDeg) => {
  const th = (angleDeg * Math.PI) / 180;
  return { x: Math.sin(th), y: -Math.cos(th) };
};

function labelBox(anchor, normal, lines, gap) {
  const chars = Math.max(0, ...lines.map((l) => String(l).length));
  const width = chars * MAP_VP_LABEL_FONT_PX * MAP_VP_LABEL_CHAR_EM;
  const height = lines.length * MAP_VP_LABEL_LINE_PX;
  const reach = gap + (Math.abs(normal.x) * width) / 2 + (Math.abs(normal.y) * height) / 2;
  return { cx: anchor.x + normal.x * reach, cy: anchor.y + normal.y * reach, width, height };
}

// Boîte d'une grappe reculée de `push` px le long de sa normale.
const shifted = (c, push) => ({ ...c.box, cx: c.box.cx + c.normal.x * push, cy: c.box.cy + c.normal.y * push });

const boxesOverlap = (a, b) => Math.abs(a.cx - b.cx) < (a.width + b.width) / 2 + 2
  && Math.abs(a.cy - b.cy) < (a.height + b.height) / 2 + 2;

function clusterLines(cluster, items) {
  const lines = [];
  const lineMembers = [];
  for (const idx of cluster.members) {
    const text = String(items[idx].text ?? '');
    if (lines.length && lines[lines.length - 1] === text) lineMembers[lineMembers.length - 1].push(idx);
    else {
      lines.push(text);
      lineMembers.push([idx]);
    }
  }
  return { lines, lineMembers };
}

// Pas et portée du recul d'une étiquette posée sur des étiquettes de minutes (px d'écran).
const MAP_VP_AVOID_STEP_PX = 6;
const MAP_VP_AVOID_MAX_PX = 60;

// `avoid` : boîtes d'écran { cx, cy, width, height } que les étiquettes ne couvrent pas (les
// minutes d'une autre branche passée au même endroit, aller et retour) : l'étiquette s'éloigne de
// la route le long de sa normale, reliée à sa flèche par un trait.
export function layoutVerticalPlanMapLabels(items, { avoid = [] } = {}) {
  const list = Array.isArray(items) ? items : [];
  const obstacles = (Array.isArray(avoid) ? avoid : []).filter((b) => b && [b.cx, b.cy, b.width, b.height].every(Number.isFinite));
  const clusters = [];
  for (let i = 0; i < list.length; i += 1) {
    const it = list[i];
    const point = { x: Number(it.x) || 0, y: Number(it.y) || 0 };
    const normal = labelNormal(Number(it.angleDeg) || 0);
    const box = labelBox(point, normal, [String(it.text ?? '')], MAP_VP_LABEL_GAP_PX);
    const last = clusters[clusters.length - 1];
    if (last && boxesOverlap(last.box, box)) {
      last.members.push(i);
      const n = last.members.length;
      last.anchor = {
        x: last.members.reduce((s, k) => s + (Number(list[k].x) || 0), 0) / n,
        y: last.members.reduce((s, k) => s + (Number(list[k].y) || 0), 0) / n,
      };
      Object.assign(last, clusterLines(last, list));
      last.box = labelBox(last.anchor, last.normal, last.lines, last.lines.length > 1 ? MAP_VP_STACKED_LABEL_GAP_PX : MAP_VP_LABEL_GAP_PX);
    } else {
      clusters.push({ members: [i], anchor: point, normal, lines: [String(it.text ?? '')], box });
    }
  }
  const out = list.map(() => null);
  for (const c of clusters) {
    const first = c.members[0];
    const p = { x: Number(list[first].x) || 0, y: Number(list[first].y) || 0 };
    const { lines, lineMembers } = clusterLines(c, list);
    const stacked = lines.length > 1;
    let push = 0;
    while (push < MAP_VP_AVOID_MAX_PX && obstacles.some((b) => boxesOverlap(shifted(c, push), b))) push += MAP_VP_AVOID_STEP_PX;
    if (push > 0 && obstacles.some((b) => boxesOverlap(shifted(c, push), b))) push = 0;
    const box = shifted(c, push);
    const moved = push > 0 && !stacked;
    out[first] = {
      lines,
      lineMembers,
      offset: { x: box.cx - p.x, y: box.cy - p.y },
      leader: moved
        ? {
          x1: c.anchor.x + c.normal.x * 23 - p.x,
          y1: c.anchor.y + c.normal.y * 23 - p.y,
          x2: c.anchor.x + c.normal.x * (23 + push) - p.x,
          y2: c.anchor.y + c.normal.y * (23 + push) - p.y,
        }
        : stacked
        ? {
          x1: c.anchor.x + c.normal.x * 23 - p.x,
          y1: c.anchor.y + c.normal.y * 23 - p.y,
          x2: c.anchor.x + c.normal.x * (33 + push) - p.x,
          y2: c.anchor.y + c.normal.y * (33 + push) - p.y,
        }
        : null,
    };
  }
  return out;
}

// ---- Position sur la route ----

// Point d'une distance (NM) sur la route : position, angle écran de la branche, index de branche.
// `distNM` (a, b) et `project` (point) → { x, y } sont fournis par l'appelant.
export function routePositionAtDistance(points, distanceNm, { distNM, project }) {
  if (!Array.isArray(points) || points.length < 2 || !isNum(distanceNm)) return null;
  let start = 0;
  let lastLeg = null;
  for (let i = 0; i < points.length - 1; i += 1) {
    const a = points[i];
    const b = points[i + 1];
    const len = distNM(a, b);
    if (!(len > 0)) continue;
    lastLeg = { i, a, b, start, len };
    const isLast = i === points.length - 2;
    // une distance posée sur un point tournant intérieur appartient à la branche suivante
    if (distanceNm < start + len - 1e-6 || isLast) {
      return legPosition(lastLeg, distanceNm, project);
    }
    start += len;
  }
  return lastLeg ? legPosition(lastLeg, distanceNm, project) : null;
}

function legPosition(leg, distanceNm, project) {
  const f = Math.min(1, Math.max(0, (distanceNm - leg.start) / leg.len));
  const pa = project(leg.a);
  const pb = project(leg.b);
  const angleDeg = (Math.atan2(pb.y - pa.y, pb.x - pa.x) * 180) / Math.PI;
  return { latlng: interpolate(leg.a, leg.b, f), angleDeg, legIndex: leg.i, legStartNm: leg.start, legLengthNm: leg.len, legScreenPx: Math.hypot(pb.x - pa.x, pb.y - pa.y) };
}

// Point le plus proche (pixels écran) sur les branches de la route ; la première des branches à
// égalité l'emporte. Renvoie la distance le long de la route et la fraction sur la branche.
export function snapToRouteScreen(points, screenPoint, { distNM, project }) {
  if (!Array.isArray(points) || points.length < 2) return null;
  let best = null;
  let start = 0;
  for (let i = 0; i < points.length - 1; i += 1) {
    const len = distNM(points[i], points[i + 1]);
    const pa = project(points[i]);
    const pb = project(points[i + 1]);
    const dx = pb.x - pa.x;
    const dy = pb.y - pa.y;
    const l2 = dx * dx + dy * dy;
    const f = l2 > 0 ? Math.min(1, Math.max(0, ((screenPoint.x - pa.x) * dx + (screenPoint.y - pa.y) * dy) / l2)) : 0;
    const d = Math.hypot(pa.x + dx * f - screenPoint.x, pa.y + dy * f - screenPoint.y);
    if (!best || d < best.px) best = { px: d, legIndex: i, fraction: f, distanceNm: start + len * f };
    start += len;
  }
  const leg = best.legIndex;
  best.latlng = interpolate(points[leg], points[leg + 1], best.fraction);
  return best;
}
