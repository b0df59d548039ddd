// Géométrie du graphique du profil vertical : fenêtre visible, axes, coordonnées, tracés du
// terrain et de l'eau, placement des étiquettes, bornes du panneau. Module pur (sauf
// anchorProfileTextOrigin, qui pose un style sur des nœuds reçus).
import { profileTerrainAltitudeFt } from './ProfileRouteSampling.js';
import { clamp } from '../utils/math.js';

export const DEFAULT_PANEL_HEIGHT = 258;
export const MIN_PANEL_HEIGHT = 210;
export const MAX_PANEL_HEIGHT_RATIO = 0.7;
export const MOBILE_MIN_PANEL_HEIGHT = 140;
export const MOBILE_MAX_PANEL_HEIGHT_RATIO = 0.85;
export const BASE_CHART = Object.freeze({ left: 38, right: 984, top: 6, bottom: 204 });
export const BASE_CHART_HEIGHT = 248;
const TOP_GUTTER_PX = 6;
const BOTTOM_GUTTER_PX = 44;
export const AXIS_LABEL_FONT_PX = 10;
export const MOBILE_AXIS_LABEL_SCALE = 1.2;
export const ALTITUDE_AXIS_MARGIN_PX = 40;
export const ALTITUDE_LABEL_OFFSET_PX = 6;
export const X_AXIS_LABEL_OFFSET_PX = 18;
export const WAYPOINT_LABEL_OFFSET_PX = 8;
export const WAYPOINT_LABEL_GAP_PX = 4;
export const WAYPOINT_LABEL_CHAR_EM = 0.66;
export const Y_MAX_FT = 50000;
export const ALTITUDE_TICK_STEPS_FT = Object.freeze([100, 250, 500, 1000, 2000, 5000, 10000]);
export const DISTANCE_TICK_TARGET_COUNT = 7;
export const DISTANCE_TICK_MANTISSAS = Object.freeze([2, 5, 10]);
export const CONSTRAINT_EQUALS_WIDTH = 18;
export const CONSTRAINT_EQUALS_HEIGHT = 3;
export const CONSTRAINT_EQUALS_TOP_Y = -8;
export const CONSTRAINT_EQUALS_BOTTOM_Y = 5;
export const CONSTRAINT_EQUALS_HIT_WIDTH = 28;
export const CONSTRAINT_EQUALS_HIT_HEIGHT = 11;
export const CONSTRAINT_LABEL_OFFSET_X = 22;
export const CONSTRAINT_LABEL_OFFSET_Y = -16;
export const CONSTRAINT_LABEL_EDGE_MARGIN = 14;
export const CONSTRAINT_LABEL_FONT_PX = 13;
export const MIN_CLEARANCE_FT = 500;

export const WHEEL_ZOOM_PIXELS_PER_DOUBLING = 260;
export const WHEEL_ZOOM_MAX_DELTA_PX = 100;
export const GESTURE_WHEEL_GUARD_MS = 250;
export const V_AXIS_ZONE_LEFT = 0;
export const V_AXIS_ZONE_WIDTH = 24;
export const CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX = 8;
export const CHART_TAP_PATH_TOLERANCE_PX = 12;
export const CONSTRAINT_DELETE_RADIUS_PX = 20;
export const CONSTRAINT_DELETE_OFFSET_PX = Object.freeze({ x: -46, y: -40 });
export const TRASH_ICON_PATH = 'M4 7h16M9 7V4h6v3m-9 0 1 14h10l1-14M10 11v6m4-6v6';
export const TOUCH_AXIS_THRESHOLD_PX = 4;
export const CONSTRAINT_HIT_PX = 18;
export const MARKER_HIT_PX = 16;
export const LEVEL_SEGMENT_HIT_PX = 18;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const f1 = (v) => Number(v).toFixed(1);

// Bornes de hauteur du panneau (px) ; la feuille de style porte les mêmes.
export function panelHeightBounds({ mobile = false, innerHeight = 800 } = {}) {
  const min = mobile ? MOBILE_MIN_PANEL_HEIGHT : MIN_PANEL_HEIGHT;
  const ratio = mobile ? MOBILE_MAX_PANEL_HEIGHT_RATIO : MAX_PANEL_HEIGHT_RATIO;
  return { min, max: Math.max(min, Math.round(Number(innerHeight) * ratio)) };
}

export function clampPanelHeight(height, bounds) {
  const h = Number(height);
  return Math.round(clamp(Number.isFinite(h) ? h : DEFAULT_PANEL_HEIGHT, bounds.min, bounds.max));
}

// Mesures du graphique pour une taille en pixels et une échelle d'étiquettes s.
export function chartMetrics(widthPx, heightPx, labelScale = 1) {
  const s = Number(labelScale) || 1;
  const k = Math.max(0.05, Number(widthPx) / 1000);
  const H = Math.round(Number(heightPx));
  return {
    k, s, H,
    area: { left: (ALTITUDE_AXIS_MARGIN_PX * s) / k, right: BASE_CHART.right, top: TOP_GUTTER_PX * s, bottom: H - (BOTTOM_GUTTER_PX + X_AXIS_LABEL_OFFSET_PX * (s - 1)) },
  };
}

export const plotHeight = (area) => Math.max(1, area.bottom - area.top);

// Passage distance/altitude ↔ coordonnées du graphique ; les inverses restent dans la zone.
export function chartMapper(view, area = BASE_CHART) {
  const range = Math.max(0.001, view.xMaxNm - view.xMinNm);
  const span = Math.max(1, view.yMaxFt - view.yMinFt);
  const width = area.right - area.left;
  const height = area.bottom - area.top;
  return {
    x: (d) => area.left + ((d - view.xMinNm) / range) * width,
    y: (h) => area.bottom - ((h - view.yMinFt) / span) * height,
    distanceAt: (x) => view.xMinNm + ((clamp(x, area.left, area.right) - area.left) / Math.max(1e-9, width)) * range,
    altitudeAt: (y) => view.yMinFt + ((area.bottom - clamp(y, area.top, area.bottom)) / Math.max(1e-9, height)) * span,
  };
}

export function altitudeTickStepFt(spanFt) {
  const target = Math.max(100, Number(spanFt) / 5);
  let best = ALTITUDE_TICK_STEPS_FT[0];
  for (const step of ALTITUDE_TICK_STEPS_FT) {
    if (Math.abs(step - target) < Math.abs(best - target)) best = step;
  }
  return best;
}

export function clampProfileView(view, totalNm) {
  const T = Number(totalNm);
  if (!(T > 0)) return { xMinNm: 0, xMaxNm: 1, yMinFt: 0, yMaxFt: 3000, yTickFt: altitudeTickStepFt(3000) };
  const v = view ?? {};
  const smallest = Math.min(T, Math.max(1, 0.04 * T));
  const rawRange = isNum(v.xMaxNm) && isNum(v.xMinNm) ? v.xMaxNm - v.xMinNm : T;
  const range = clamp(rawRange, smallest, T);
  const xMin = clamp(isNum(v.xMinNm) ? v.xMinNm : 0, 0, T - range);
  const top = isNum(v.yMaxFt) ? v.yMaxFt : 3000;
  const bottom = isNum(v.yMinFt) ? v.yMinFt : 0;
  const span = clamp(top - bottom, 300, Y_MAX_FT);
  const yMin = clamp(bottom, 0, Y_MAX_FT - span);
  return {
    xMinNm: xMin,
    xMaxNm: xMin + range,
    yMinFt: yMin,
    yMaxFt: yMin + span,
    yTickFt: v.yTickFt > 0 ? v.yTickFt : altitudeTickStepFt(span),
  };
}

// Vue par défaut : base = max(3000, M + 500 arrondi au 500 supérieur, minimum), étirée au ratio
// de hauteur du tracé pour que le panneau plus haut montre plus d'altitude à la même échelle.
export function defaultProfileView({ totalNm, highestFt, minTopFt = 0, heightRatio = 1 }) {
  const M = Number(highestFt) || 0;
  const base = Math.max(3000, Math.ceil((M + 500) / 500) * 500, Number(minTopFt) || 0);
  const ratio = Number(heightRatio) > 0 ? Number(heightRatio) : 1;
  return { xMinNm: 0, xMaxNm: Math.max(1, Number(totalNm) || 0), yMinFt: 0, yMaxFt: base * ratio, yTickFt: altitudeTickStepFt(base) };
}

export function distanceTickIntervalNm(minNm, maxNm, targetCount = DISTANCE_TICK_TARGET_COUNT) {
  const target = Math.max(0.001, maxNm - minNm) / Math.max(1, targetCount - 1);
  const magnitude = 10 ** Math.floor(Math.log10(target));
  for (const multiplier of [0.1, 1, 10, 100]) {
    for (const mantissa of DISTANCE_TICK_MANTISSAS) {
      const step = mantissa * magnitude * multiplier;
      if (step >= target - 1e-9) return step;
    }
  }
  return 1000 * magnitude;
}

function distanceTickLabel(nm, step) {
  if (step < 1) {
    const decimals = Math.min(2, Math.max(1, Math.ceil(-Math.log10(step))));
    return `${nm.toFixed(decimals)} NM`;
  }
  return `${Math.round(nm)} NM`;
}

export function horizontalDistanceTicks(view) {
  const step = distanceTickIntervalNm(view.xMinNm, view.xMaxNm);
  const ticks = [];
  const first = Math.ceil((view.xMinNm - 1e-9) / step);
  for (let i = first; i * step <= view.xMaxNm + 1e-9; i++) {
    let nm = Math.round(i * step * 1e6) / 1e6;
    if (Object.is(nm, -0)) nm = 0;
    ticks.push({ nm, label: distanceTickLabel(nm, step) });
  }
  return ticks;
}

export function altitudeGridValues(view) {
  const step = view.yTickFt > 0 ? view.yTickFt : altitudeTickStepFt(view.yMaxFt - view.yMinFt);
  const out = [];
  for (let h = Math.ceil((view.yMinFt - 1e-6) / step) * step; h <= view.yMaxFt + 1e-6; h += step) out.push(h);
  return out;
}

// Tracés du terrain : contour et surface fermée sous ses propres extrémités (pas sous les bords).
export function buildTerrainSvgPaths(profile, view, area = BASE_CHART) {
  const map = chartMapper(view, area);
  const pts = (Array.isArray(profile) ? profile : [])
    .filter((s) => isNum(s?.distanceNm))
    .map((s) => [f1(map.x(s.distanceNm)), f1(map.y(profileTerrainAltitudeFt(s)))]);
  if (pts.length < 2) return { line: '', fill: '' };
  const line = pts.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x} ${y}`).join('');
  const base = f1(area.bottom);
  const fill = `${line}L${pts[pts.length - 1][0]} ${base}L${pts[0][0]} ${base}Z`;
  return { line, fill };
}

export function waterSurfaceIntervals(profile) {
  const list = Array.isArray(profile) ? profile : [];
  const out = [];
  for (let i = 0; i + 1 < list.length; i++) {
    const a = list[i];
    const b = list[i + 1];
    const wa = a?.surfaceType === 'water';
    const wb = b?.surfaceType === 'water';
    if (!wa && !wb) continue;
    const coast = (a.distanceNm + b.distanceNm) / 2;
    const fromNm = wa ? a.distanceNm : coast;
    const toNm = wb ? b.distanceNm : coast;
    const last = out[out.length - 1];
    if (last && fromNm <= last.toNm + 1e-9) last.toNm = Math.max(last.toNm, toNm);
    else out.push({ fromNm, toNm });
  }
  return out.filter((iv) => iv.toNm - iv.fromNm > 1e-9);
}

// Origine de transformation de chaque texte : son propre point d'ancrage.
export function anchorProfileTextOrigin(node) {
  if (!node) return;
  const texts = node.tagName?.toLowerCase() === 'text' ? [node] : Array.from(node.querySelectorAll?.('text') ?? []);
  for (const t of texts) {
    const x = Number.parseFloat(t.getAttribute('x')) || 0;
    const y = Number.parseFloat(t.getAttribute('y')) || 0;
    t.style.transformOrigin = `${x}px ${y}px`;
  }
}

export function formatAltitudeFt(value) {
  return isNum(value) ? `${Math.round(value)} ft` : '--';
}

// Étiquette d'une contrainte : à droite de la poignée, à gauche près du bord droit.
export function constraintLabelPlacement(handleX, y, area, s = 1) {
  const preferredX = handleX + CONSTRAINT_LABEL_OFFSET_X * s;
  const edge = CONSTRAINT_LABEL_EDGE_MARGIN * s;
  let x;
  let anchor;
  if (preferredX > area.right - 70 * s) {
    x = Math.max(area.left + edge, handleX - CONSTRAINT_LABEL_OFFSET_X * s);
    anchor = 'end';
  } else {
    x = Math.min(area.right - edge, preferredX);
    anchor = 'start';
  }
  const preferredY = y + CONSTRAINT_LABEL_OFFSET_Y * s;
  const ly = preferredY < area.top + edge ? Math.min(area.bottom - edge, y + 16 * s) : Math.max(area.top + edge, preferredY);
  return { x, y: ly, anchor };
}

// Noms des points tournants sous l'axe ; un nom qui chevaucherait le précédent est omis.
export function layoutWaypointLabels(marks, { k = 1, s = 1 } = {}) {
  const gap = WAYPOINT_LABEL_GAP_PX / k;
  let previousRight = -Infinity;
  return [...marks].sort((a, b) => a.x - b.x).map((m) => {
    const width = (Array.from(String(m.name)).length * AXIS_LABEL_FONT_PX * s * WAYPOINT_LABEL_CHAR_EM) / k;
    let left = m.x + gap;
    let anchor = 'start';
    let labelX = left;
    if (m.x + gap + width > 1000) {
      anchor = 'end';
      labelX = m.x - gap;
      left = labelX - width;
    }
    const shown = left >= previousRight + gap;
    if (shown) previousRight = left + width;
    return { ...m, labelX, anchor, shown };
  });
}

// Position du bouton de suppression d'une contrainte (unités du graphique).
export function deleteButtonPlacement(handleX, handleY, area, k) {
  const x = Math.max(area.left + CONSTRAINT_DELETE_RADIUS_PX / k, handleX + CONSTRAINT_DELETE_OFFSET_PX.x / k);
  const up = handleY + CONSTRAINT_DELETE_OFFSET_PX.y;
  const y = up - CONSTRAINT_DELETE_RADIUS_PX < 0 ? handleY - CONSTRAINT_DELETE_OFFSET_PX.y : up;
  return { x, y, scaleX: 1 / k };
}

// ---- Gestes ----

export function zoomRangeAt(min, max, anchor, factor) {
  const range = Math.max(1e-6, max - min);
  const r = clamp((anchor - min) / range, 0, 1);
  return { min: anchor - r * range * factor, max: anchor + (1 - r) * range * factor };
}

export function panProfileViewByDeltaX(view, totalNm, widthPx, deltaPx) {
  const range = view.xMaxNm - view.xMinNm;
  const shift = Number(deltaPx) * (range / Math.max(1, Number(widthPx)));
  return clampProfileView({ ...view, xMinNm: view.xMinNm + shift, xMaxNm: view.xMaxNm + shift }, totalNm);
}

export function wheelDeltaPixels(event, pageSizePx) {
  const mode = Number(event?.deltaMode) || 0;
  const factor = mode === 1 ? 16 : mode === 2 ? Number(pageSizePx) || 0 : 1;
  return { x: (Number(event?.deltaX) || 0) * factor, y: (Number(event?.deltaY) || 0) * factor };
}

export function isVerticalAxisZoomZone(chartX, area = BASE_CHART) {
  return chartX >= V_AXIS_ZONE_LEFT && chartX <= area.left + V_AXIS_ZONE_WIDTH;
}

export function wheelZoomFactor(deltaY, chartX, area = BASE_CHART) {
  const m = Math.min(Math.abs(Number(deltaY) || 0), WHEEL_ZOOM_MAX_DELTA_PX);
  const step = Math.exp((m * Math.LN2) / WHEEL_ZOOM_PIXELS_PER_DOUBLING);
  const zoomIn = deltaY < 0;
  return zoomIn === isVerticalAxisZoomZone(chartX, area) ? step : 1 / step;
}

export const isPinchZoomWheel = (event) => event?.ctrlKey === true;

export function shouldHandleProfileWheelZoom(event, chartX, area = BASE_CHART) {
  return isVerticalAxisZoomZone(chartX, area) || isPinchZoomWheel(event);
}

export function shouldHandleChartGestureZoom(chartX, area = BASE_CHART) {
  return !isVerticalAxisZoomZone(chartX, area);
}

export function touchPinchZoomFactor(startDistance, currentDistance) {
  if (!(startDistance > 0) || !(currentDistance > 0)) return 1;
  return startDistance / currentDistance;
}

export function touchVerticalZoomFactor(deltaY, chartHeight) {
  return Math.exp(((Number(deltaY) || 0) * 1.4) / Math.max(1, Number(chartHeight) || 0));
}

export function touchSingleGestureAxis(dx, dy, threshold = TOUCH_AXIS_THRESHOLD_PX) {
  if (Math.hypot(dx, dy) < threshold) return null;
  return Math.abs(dy) >= Math.abs(dx) ? 'vertical' : 'horizontal';
}

// Le point le plus proche d'une polyligne [x, y] : distance et paramètre du segment.
export function nearestOnPolyline(points, px, py) {
  let best = null;
  for (let i = 0; i + 1 < points.length; i++) {
    const [ax, ay] = points[i];
    const [bx, by] = points[i + 1];
    const dx = bx - ax;
    const dy = by - ay;
    const len2 = dx * dx + dy * dy;
    const t = len2 > 0 ? clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0, 1) : 0;
    const x = ax + t * dx;
    const y = ay + t * dy;
    const dist = Math.hypot(px - x, py - y);
    if (!best || dist < best.dist) best = { dist, x, y, index: i, t };
  }
  return best;
}
