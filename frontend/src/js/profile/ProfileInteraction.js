// Gestes et édition dans le graphique : sélection, glisser et création des contraintes, zoom et
// défilement (molette, pincement, tactile), survol, poignée de hauteur, barre des performances.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { appPrompt, parseNumericInput } from '../ui/AppPrompt.js';
import { updateSelectedAircraftPerformanceFromInputs } from '../storage/AircraftManager.js';
import { createCircleMarker } from '../map/MapOverlays.js';
import { summarizeProfile } from './ProfileRouteSampling.js';
import {
  upsertVerticalPlanConstraint, removeVerticalPlanConstraint, roundConstraintAltitudeFt, plannedAltitudeAt,
  defaultConstraintAltitudeFt, isEndpointConstraintId, ALTERNATE_SEGMENT_ID, nearestSample,
} from './VerticalPlan.js';
import { centeredAltitudeWindow } from './ProfileFlightTrack.js';
import { WEATHER_PROFILE_VIEW_ALT_FT } from './ProfileWeather.js';
import {
  CONSTRAINT_EQUALS_HEIGHT, CONSTRAINT_EQUALS_TOP_Y, CONSTRAINT_EQUALS_BOTTOM_Y, CONSTRAINT_EQUALS_HIT_WIDTH,
  CONSTRAINT_EQUALS_HIT_HEIGHT, CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX, CHART_TAP_PATH_TOLERANCE_PX, CONSTRAINT_HIT_PX,
  MARKER_HIT_PX, LEVEL_SEGMENT_HIT_PX, GESTURE_WHEEL_GUARD_MS, TOUCH_AXIS_THRESHOLD_PX, plotHeight, chartMapper,
  clampProfileView, defaultProfileView, zoomRangeAt, panProfileViewByDeltaX, wheelDeltaPixels, wheelZoomFactor,
  isVerticalAxisZoomZone, shouldHandleProfileWheelZoom, touchPinchZoomFactor, touchVerticalZoomFactor,
  touchSingleGestureAxis, nearestOnPolyline, altitudeTickStepFt,
} from './ProfileChart.js';
import { computePlans, deleteButtonShown, redrawAfterEdit, renderProfile, scheduleRender } from './ProfileRendering.js';
import {
  EPS, S, chartPoint, chartSize, editingEnabled, els, f1, groundSpeedKt, heightRatio, insideChartArea, isNum,
  metrics, plan, profileHooks, routeLengthNm, updateMetrics,
} from './profileContext.js';
import { clamp } from '../utils/math.js';

export function selectConstraint(id) {
  S.selectedId = id;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

function deselect() {
  if (S.selectedId === null) return;
  S.selectedId = null;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

export function deleteSelected() {
  const id = S.selectedId;
  if (!id) return false;
  const p = plan();
  let removed = false;
  if (id === ALTERNATE_SEGMENT_ID) {
    removed = p.alternateConstraint !== null;
    p.alternateConstraint = null;
    if (typeof globalThis._navDirty === 'function') globalThis._navDirty(true);
  } else {
    removed = removeVerticalPlanConstraint(p, id, routeLengthNm());
  }
  S.selectedId = null;
  redrawAfterEdit();
  return removed;
}

function hitConstraint(p) {
  const { k, s } = metrics();
  let best = null;
  for (const h of S.handles) {
    for (const top of [CONSTRAINT_EQUALS_TOP_Y, CONSTRAINT_EQUALS_BOTTOM_Y]) {
      const cy = h.y + (top + CONSTRAINT_EQUALS_HEIGHT / 2) * s;
      const dxPx = (p.x - h.x) * k;
      const dy = p.y - cy;
      const inside = Math.abs(dxPx) <= (CONSTRAINT_EQUALS_HIT_WIDTH * s) / 2 && Math.abs(dy) <= (CONSTRAINT_EQUALS_HIT_HEIGHT * s) / 2;
      const dist = Math.hypot(dxPx, dy);
      if (inside && dist <= CONSTRAINT_HIT_PX * s && (!best || dist < best.dist)) best = { handle: h, dist };
    }
  }
  return best?.handle ?? null;
}

function hitMarker(p) {
  const { k } = metrics();
  let best = null;
  for (const mh of S.markerHits) {
    const dist = Math.hypot((p.x - mh.x) * k, p.y - mh.y);
    if (dist <= MARKER_HIT_PX && (!best || dist < best.dist)) best = { mh, dist };
  }
  return best?.mh ?? null;
}

// Contrainte d'un repère : la sienne, sinon la plus proche à 0,05 NM (la dernière à égalité).
function constraintOfMarker(marker) {
  const list = S.plan?.constraints ?? [];
  let found = list.find((c) => c.id === marker.constraintId);
  if (!found) {
    let bestGap = Infinity;
    for (const c of list) {
      const gap = Math.abs(c.distanceNm - marker.distanceNm);
      if (gap <= 0.05 && gap <= bestGap) {
        bestGap = gap;
        found = c;
      }
    }
  }
  return found && !isEndpointConstraintId(found.id) ? found : null;
}

function startConstraintDrag(event, id, alternate) {
  S.drag = { id, alternate, pointerId: event.pointerId, touchStart: event.pointerType === 'touch' ? { x: event.clientX, y: event.clientY } : null };
  S.selectedId = id;
  els.chart.classList.add('dragging');
  els.chart.style.cursor = 'move';
  try {
    els.chart.setPointerCapture?.(event.pointerId);
  } catch {
    // pointeur déjà relâché
  }
  renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

function moveConstraintDrag(event) {
  const drag = S.drag;
  if (drag.touchStart) {
    if (Math.hypot(event.clientX - drag.touchStart.x, event.clientY - drag.touchStart.y) < CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX) return;
    drag.touchStart = null;
  }
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  const p = chartPoint(event);
  let d = map.distanceAt(p.x);
  const alt = map.altitudeAt(p.y);
  const branch = S.altPlan;
  if (drag.alternate) d = clamp(d, branch?.branchStartNm ?? 0, branch?.branchEndNm ?? 0);
  else d = clamp(d, 0, S.routeLengthNm);
  upsertVerticalPlanConstraint(plan(), { id: drag.id, distanceNm: d, altitudeFt: alt }, { routeLengthNm: S.routeLengthNm, branch });
  scheduleRender({ deferWeatherRaster: true });
}

// Contrainte du dégagement telle qu'enregistrée (le dernier rendu peut la précéder).
function alternateConstraintNow() {
  const stored = plan().alternateConstraint;
  const branch = S.altPlan;
  if (!stored || !branch) return null;
  const length = branch.branchEndNm - branch.branchStartNm;
  return { id: ALTERNATE_SEGMENT_ID, distanceNm: branch.branchStartNm + length * stored.distanceRatio, altitudeFt: stored.altitudeFt };
}

function endConstraintDrag() {
  const drag = S.drag;
  S.drag = null;
  if (drag && !isEndpointConstraintId(drag.id)) {
    const current = drag.alternate ? alternateConstraintNow() : (plan().constraints ?? []).find((c) => c.id === drag.id);
    const rounded = roundConstraintAltitudeFt(current?.altitudeFt);
    if (current && rounded !== null && rounded !== current.altitudeFt) {
      upsertVerticalPlanConstraint(plan(), { id: drag.id, distanceNm: current.distanceNm, altitudeFt: rounded }, { routeLengthNm: S.routeLengthNm, branch: S.altPlan });
    }
  }
  els.chart.classList.remove('dragging');
  els.chart.style.cursor = '';
  if (drag) redrawAfterEdit();
}

function createConstraintAt(distanceNm, altitudeFt, { drag = null } = {}) {
  if (!(distanceNm <= S.routeLengthNm + EPS) || distanceNm < 0) return null;
  const c = upsertVerticalPlanConstraint(plan(), { distanceNm, altitudeFt }, { routeLengthNm: S.routeLengthNm });
  if (!c) return null;
  S.selectedId = c.id;
  redrawAfterEdit();
  if (drag) startConstraintDrag(drag, c.id, false);
  return c;
}

// Point du chemin prévu (principal ou dégagement) le plus proche, en px d'écran.
function nearestPlannedPath(p) {
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  const toPx = (pts) => pts.map((q) => [map.x(q.distanceNm) * m.k, map.y(q.altitudeFt)]);
  let best = null;
  for (const [which, pts] of [['main', S.plan?.points ?? []], ['alternate', S.altPlan?.points ?? []]]) {
    const hit = pts.length >= 2 ? nearestOnPolyline(toPx(pts), p.x * m.k, p.y) : null;
    if (hit && (!best || hit.dist < best.dist)) best = { ...hit, which, distanceNm: map.distanceAt(hit.x / m.k), altitudeFt: map.altitudeAt(hit.y) };
  }
  return best;
}

function levelLegHit(p) {
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  let best = null;
  for (const seg of S.plan?.segments ?? []) {
    if (seg.type !== 'level') continue;
    const hit = nearestOnPolyline([[map.x(seg.fromNm) * m.k, map.y(seg.fromAltitudeFt)], [map.x(seg.toNm) * m.k, map.y(seg.toAltitudeFt)]], p.x * m.k, p.y);
    if (hit && hit.dist <= LEVEL_SEGMENT_HIT_PX && (!best || hit.dist < best.dist)) best = { dist: hit.dist, distanceNm: map.distanceAt(hit.x / m.k), altitudeFt: seg.fromAltitudeFt };
  }
  return best;
}

function zoomView(factor, chartX, startView, vertical, deferWeatherRaster = true) {
  const m = metrics();
  const total = summarizeProfile(S.profile).totalNm;
  let view;
  if (vertical) {
    const span = (startView.yMaxFt - startView.yMinFt) * factor;
    view = S.mode === 'flight' && isNum(S.aircraft?.altitudeFt)
      ? { ...startView, ...centeredAltitudeWindow(S.aircraft.altitudeFt, span) }
      : { ...startView, yMinFt: 0, yMaxFt: span, yTickFt: altitudeTickStepFt(span) };
  } else {
    const anchor = chartMapper(startView, m.area).distanceAt(chartX);
    const r = zoomRangeAt(startView.xMinNm, startView.xMaxNm, anchor, factor);
    view = { ...startView, xMinNm: r.min, xMaxNm: r.max };
  }
  S.view = clampProfileView(view, total);
  scheduleRender({ viewOnly: true, deferWeatherRaster });
}

export function onWheel(event) {
  if (!S.profile || !S.view) return;
  if (S.touch || Date.now() - S.lastGestureAt < GESTURE_WHEEL_GUARD_MS) {
    event.preventDefault();
    return;
  }
  const size = chartSize();
  if (event.clientX < size.left || event.clientX > size.left + size.width || event.clientY < size.top || event.clientY > size.top + size.height) return;
  const m = metrics();
  const delta = wheelDeltaPixels(event, size.width);
  event.preventDefault();
  const p = chartPoint(event);
  if (shouldHandleProfileWheelZoom(event, p.x, m.area)) {
    zoomView(wheelZoomFactor(delta.y, p.x, m.area), p.x, S.view, isVerticalAxisZoomZone(p.x, m.area));
  } else {
    const total = summarizeProfile(S.profile).totalNm;
    S.view = panProfileViewByDeltaX(S.view, total, (size.width * (m.area.right - m.area.left)) / 1000, delta.x);
    scheduleRender({ viewOnly: true, deferWeatherRaster: true });
  }
  hover(event);
}

export function onGesture(event) {
  S.lastGestureAt = Date.now();
  if (event.type === 'gesturestart') {
    if (S.touch || !S.view) return;
    const p = chartPoint(event);
    S.gesture = { x: p.x, view: { ...S.view }, ignore: isVerticalAxisZoomZone(p.x, metrics().area) };
    event.preventDefault();
  } else if (event.type === 'gesturechange') {
    event.preventDefault();
    if (!S.gesture || S.gesture.ignore || !(event.scale > 0)) return;
    zoomView(1 / event.scale, S.gesture.x, S.gesture.view, false);
    hover(event);
  } else {
    S.gesture = null;
  }
}

export function onPointerDown(event) {
  if (event.button !== 0 || !S.profile || !S.view) return;
  if (event.pointerType === 'touch' && S.touch) {
    touchAdd(event);
    return;
  }
  const p = chartPoint(event);
  if (event.target?.closest?.('.vp-constraint-delete')) {
    event.preventDefault();
    deleteSelected();
    return;
  }
  const editing = editingEnabled();
  if (event.ctrlKey && editing) {
    event.preventDefault();
    const m = metrics();
    const map = chartMapper(S.view, m.area);
    const level = levelLegHit(p);
    const d = level ? level.distanceNm : map.distanceAt(p.x);
    const alt = level ? level.altitudeFt : map.altitudeAt(p.y);
    createConstraintAt(d, alt, { drag: event });
    return;
  }
  if (editing) {
    const handle = hitConstraint(p);
    if (handle) {
      event.preventDefault();
      startConstraintDrag(event, handle.id, handle.alternate);
      return;
    }
    const mh = hitMarker(p);
    const byElement = !mh ? event.target?.closest?.('.vp-marker, .vp-constraint') : null;
    if (mh || byElement) {
      if (byElement?.classList.contains('vp-constraint')) {
        const id = byElement.getAttribute('data-id');
        event.preventDefault();
        startConstraintDrag(event, id, id === ALTERNATE_SEGMENT_ID);
        return;
      }
      const marker = mh?.marker ?? S.plan?.markers?.[Number(byElement.getAttribute('data-index'))];
      const c = marker ? constraintOfMarker(marker) : null;
      if (c) {
        event.preventDefault();
        upsertVerticalPlanConstraint(plan(), { id: c.id, distanceNm: marker.distanceNm, altitudeFt: marker.altitudeFt }, { routeLengthNm: S.routeLengthNm });
        computePlans(S.profile);
        startConstraintDrag(event, c.id, false);
        return;
      }
    }
  }
  if (event.pointerType === 'touch') {
    deselect();
    touchAdd(event);
    return;
  }
  deselect();
  S.pan = { x: event.clientX, view: { ...S.view }, pointerId: event.pointerId };
  els.chart.classList.add('dragging');
  try {
    els.chart.setPointerCapture?.(event.pointerId);
  } catch {
    // pointeur déjà relâché
  }
}

export function onPointerMove(event) {
  if (S.resize) return;
  if (S.drag) {
    moveConstraintDrag(event);
    return;
  }
  if (S.touch && event.pointerType === 'touch') {
    touchMove(event);
    return;
  }
  if (S.pan) {
    const m = metrics();
    const widthPx = (chartSize().width * (m.area.right - m.area.left)) / 1000;
    S.view = panProfileViewByDeltaX(S.pan.view, summarizeProfile(S.profile).totalNm, widthPx, -(event.clientX - S.pan.x));
    scheduleRender({ viewOnly: true, deferWeatherRaster: true });
    return;
  }
  hover(event);
}

export function onPointerUp(event) {
  if (S.drag) {
    endConstraintDrag();
    if (deleteButtonShown(S.selectedId) && S.profile) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
    return;
  }
  if (S.touch && event.pointerType === 'touch') {
    touchEnd(event);
    return;
  }
  if (S.pan) {
    S.pan = null;
    els.chart.classList.remove('dragging');
    els.chart.style.cursor = '';
    if (S.profile) renderProfile(S.profile, { viewOnly: true });
  }
}

// Gestes tactiles : un doigt (axe choisi après 4 px), deux doigts (pincement horizontal).
function touchAdd(event) {
  event.preventDefault();
  if (!S.touch) S.touch = { pointers: new Map(), pinched: false };
  S.touch.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  touchRestart();
  try {
    els.chart.setPointerCapture?.(event.pointerId);
  } catch {
    // pointeur déjà relâché
  }
}

function touchRestart() {
  const g = S.touch;
  const pts = [...g.pointers.values()];
  g.view = { ...S.view };
  if (pts.length >= 2) {
    g.mode = 'horizontal-pinch';
    g.pinched = true;
    g.startDistance = Math.hypot(pts[0].x - pts[1].x, pts[0].y - pts[1].y);
    g.anchorX = chartPoint({ clientX: (pts[0].x + pts[1].x) / 2, clientY: (pts[0].y + pts[1].y) / 2 }).x;
  } else if (pts.length === 1) {
    g.mode = 'single-pending';
    g.start = { ...pts[0] };
  }
}

function touchMove(event) {
  event.preventDefault();
  const g = S.touch;
  if (!g.pointers.has(event.pointerId)) return;
  g.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  const pts = [...g.pointers.values()];
  if (g.mode === 'horizontal-pinch' && pts.length >= 2) {
    const current = Math.hypot(pts[0].x - pts[1].x, pts[0].y - pts[1].y);
    zoomView(touchPinchZoomFactor(g.startDistance, current), g.anchorX, g.view, false);
    return;
  }
  const dx = event.clientX - g.start.x;
  const dy = event.clientY - g.start.y;
  if (g.mode === 'single-pending') {
    const axis = touchSingleGestureAxis(dx, dy, TOUCH_AXIS_THRESHOLD_PX);
    if (!axis) return;
    g.mode = axis === 'vertical' ? 'vertical-drag' : 'horizontal-pan';
    removeHoverMarker();
  }
  if (g.mode === 'vertical-drag') {
    zoomView(touchVerticalZoomFactor(dy, chartSize().height), 0, g.view, true);
  } else if (g.mode === 'horizontal-pan') {
    const m = metrics();
    const widthPx = (chartSize().width * (m.area.right - m.area.left)) / 1000;
    S.view = panProfileViewByDeltaX(g.view, summarizeProfile(S.profile).totalNm, widthPx, -dx);
    scheduleRender({ viewOnly: true, deferWeatherRaster: true });
  }
}

function touchEnd(event) {
  event.preventDefault();
  const g = S.touch;
  const wasSingle = g.pointers.size === 1 && g.mode === 'single-pending' && !g.pinched;
  g.pointers.delete(event.pointerId);
  if (wasSingle && event.type === 'pointerup') tap(event);
  if (g.pointers.size > 0) {
    touchRestart();
    return;
  }
  S.touch = null;
  els.chart.classList.remove('dragging');
  els.chart.style.cursor = '';
  if (S.profile) renderProfile(S.profile, { viewOnly: true });
}

function tap(event) {
  const p = chartPoint(event);
  if (!insideChartArea(p) || hitConstraint(p)) return;
  const { s } = metrics();
  const near = nearestPlannedPath(p);
  if (near && near.dist <= CHART_TAP_PATH_TOLERANCE_PX * s) {
    if (near.which === 'alternate' || !editingEnabled() || near.distanceNm > S.routeLengthNm + EPS) return;
    const alt = roundConstraintAltitudeFt(plannedAltitudeAt(S.plan.points, near.distanceNm));
    createConstraintAt(near.distanceNm, alt);
    return;
  }
  const m = metrics();
  const d = chartMapper(S.view, m.area).distanceAt(p.x);
  showCursorAt(d, p.x);
  const station = nearestSample(S.profile, d);
  const bounds = state.map?.getBounds?.();
  if (station && bounds && !bounds.contains?.({ lat: station.lat, lng: station.lng })) {
    state.map?.setView?.([station.lat, station.lng], state.map.getZoom?.());
  }
}

async function promptAltitude({ constraint = null, distanceNm, offered = null }) {
  const value = constraint?.altitudeFt ?? offered ?? defaultConstraintAltitudeFt(S.plan?.points, S.profile, distanceNm);
  const answer = await appPrompt({
    title: t('profile.constraint.prompt.title'),
    label: t('profile.constraint.prompt.label'),
    value: String(Math.round(value)),
    unit: 'ft',
    numeric: true,
  });
  if (answer === null || answer === undefined || !S.profile) return;
  if (constraint && !(plan().constraints ?? []).some((c) => c.id === constraint.id)) return;
  const altitude = parseNumericInput(answer);
  if (altitude === null || !Number.isFinite(altitude)) return;
  if (!constraint && distanceNm > S.routeLengthNm + EPS) return;
  const c = upsertVerticalPlanConstraint(plan(), { id: constraint?.id, distanceNm: constraint?.distanceNm ?? distanceNm, altitudeFt: altitude }, { routeLengthNm: S.routeLengthNm });
  if (c) S.selectedId = c.id;
  redrawAfterEdit();
}

export function onDoubleClick(event) {
  if (!S.profile || !S.view) return;
  const p = chartPoint(event);
  const m = metrics();
  if (event.altKey) {
    const summary = summarizeProfile(S.profile);
    S.view = defaultProfileView({ totalNm: summary.totalNm, highestFt: summary.maxAltFt, minTopFt: WEATHER_PROFILE_VIEW_ALT_FT, heightRatio: heightRatio() });
    renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
    return;
  }
  if (editingEnabled()) {
    const handle = hitConstraint(p);
    const el = !handle ? event.target?.closest?.('.vp-constraint') : null;
    const id = handle?.id ?? el?.getAttribute('data-id') ?? null;
    if (id) {
      if (id === ALTERNATE_SEGMENT_ID) return;
      const c = (plan().constraints ?? []).find((x) => x.id === id);
      if (c) promptAltitude({ constraint: c, distanceNm: c.distanceNm });
      return;
    }
    const near = nearestPlannedPath(p);
    if (near && near.dist <= CHART_TAP_PATH_TOLERANCE_PX * m.s) {
      if (near.which === 'main') promptAltitude({ distanceNm: near.distanceNm, offered: roundConstraintAltitudeFt(plannedAltitudeAt(S.plan.points, near.distanceNm)) });
      return;
    }
  }
  const station = nearestSample(S.profile, chartMapper(S.view, m.area).distanceAt(p.x));
  if (station) state.map?.setView?.([station.lat, station.lng], state.map.getZoom?.());
}

export function onKeyDown(event) {
  if (event.key !== 'Delete' && event.key !== 'Backspace') return;
  const target = event.target;
  const tag = target?.tagName?.toLowerCase?.() ?? '';
  if (['input', 'textarea', 'select'].includes(tag) || target?.isContentEditable) return;
  if (target?.closest?.('[contenteditable="true"], [role="textbox"]')) return;
  if (!S.selectedId) return;
  if (deleteSelected()) {
    event.preventDefault();
    event.stopPropagation();
  }
}

export function removeHoverMarker() {
  try {
    S.hoverMarker?.remove?.();
  } catch {
    // carte déjà détruite
  }
  S.hoverMarker = null;
}

function showCursorAt(distanceNm, chartX) {
  const m = metrics();
  if (els.cursor) {
    const x = clamp(chartX, m.area.left, m.area.right);
    els.cursor.setAttribute('x1', f1(x));
    els.cursor.setAttribute('x2', f1(x));
    els.cursor.classList.add('visible');
  }
  S.cursorNm = distanceNm;
  const station = nearestSample(S.profile, distanceNm);
  if (!station || !state.map) return;
  const position = { lat: station.lat, lng: station.lng };
  try {
    if (S.hoverMarker?.setLatLng) S.hoverMarker.setLatLng(position);
    else {
      removeHoverMarker();
      S.hoverMarker = createCircleMarker(position, { radius: 7, color: '#fff', weight: 2, fillColor: '#ff00ff', fillOpacity: 0.95 });
      S.hoverMarker.addTo(state.map);
    }
  } catch (err) {
    console.warn('[profil] repère sur la carte:', err);
  }
}

function hover(event) {
  if (S.drag || S.pan || S.touch || !S.profile || !S.view) return;
  const p = chartPoint(event);
  const overEditable = editingEnabled() && (hitConstraint(p) || hitMarker(p));
  els.chart.style.cursor = overEditable ? 'move' : '';
  const m = metrics();
  showCursorAt(chartMapper(S.view, m.area).distanceAt(p.x), p.x);
}

export function onMouseLeave() {
  els.cursor?.classList.remove('visible');
  removeHoverMarker();
  if (S.pan) {
    S.pan = null;
    els.chart.classList.remove('dragging');
  }
}

// Poignée de redimensionnement : plus de hauteur montre plus d'altitude à la même échelle.
export function onGripDown(event) {
  if (event.button !== 0) return;
  event.preventDefault();
  S.resize = {
    pointerId: event.pointerId,
    startY: event.clientY,
    startHeight: S.height,
    startChartHeight: chartSize().height,
    startSpan: S.view ? S.view.yMaxFt - S.view.yMinFt : null,
    startArea: { ...metrics().area },
    height: S.height,
  };
  document.body.classList.add('profile-resizing');
  try {
    els.grip.setPointerCapture?.(event.pointerId);
  } catch {
    // pointeur déjà relâché
  }
}

export function onGripMove(event) {
  const r = S.resize;
  if (!r) return;
  profileHooks.setPanelHeight(r.startHeight + (r.startY - event.clientY), { save: false, resync: false });
  r.height = S.height;
  if (S.view && S.profile && r.startSpan !== null) {
    S.sizeCache = null;
    updateMetrics();
    const ratio = plotHeight(metrics().area) / plotHeight(r.startArea);
    S.view = { ...S.view, yMaxFt: S.view.yMinFt + r.startSpan * ratio };
    scheduleRender({ viewOnly: true, deferWeatherRaster: true });
  }
}

export function onGripUp() {
  const r = S.resize;
  if (!r) return;
  S.resize = null;
  profileHooks.setPanelHeight(r.height, { save: true, resync: false });
  document.body.classList.remove('profile-resizing');
  profileHooks.resyncMapLayout();
}

function onRateInput(withSpeed) {
  const p = plan();
  const climb = Number(els.climb?.value);
  const descent = Number(els.descent?.value);
  p.climbRateFpm = climb > 0 ? climb : 500;
  p.descentRateFpm = descent > 0 ? descent : 500;
  try {
    Promise.resolve(updateSelectedAircraftPerformanceFromInputs(groundSpeedKt(), p.climbRateFpm, p.descentRateFpm)).catch((err) => console.warn('[profil] performances avion:', err));
  } catch (err) {
    console.warn('[profil] performances avion:', err);
  }
  if (els.climb) els.climb.value = String(Math.round(p.climbRateFpm));
  if (els.descent) els.descent.value = String(Math.round(p.descentRateFpm));
  if (withSpeed && typeof window.redrawRoute === 'function') window.redrawRoute();
  redrawAfterEdit();
}

export function bindInput(el, withSpeed) {
  if (!el) return;
  el.addEventListener('change', () => onRateInput(withSpeed));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') onRateInput(withSpeed);
  });
}

export function mapClicked(event) {
  const target = event?.originalEvent?.target ?? event?.target;
  if (target?.closest?.('.route-vp-constraint-icon, .route-vp-marker-icon, .route-waypoint-delete-marker')) return;
  deselect();
}

Object.assign(profileHooks, { deleteSelected, selectConstraint });
