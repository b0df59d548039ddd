// Gestes dans le graphique : clic, glisser et double-clic (qui appellent les commandes
// d'édition de ProfileConstraintEdit), zoom et défilement (molette, pincement, tactile), survol
// et repère sur la carte, poignée de hauteur.
import { state } from '../state.js';
import { createCircleMarker } from '../map/MapOverlays.js';
import { summarizeProfile } from './ProfileRouteSampling.js';
import {
  upsertVerticalPlanConstraint, roundConstraintAltitudeFt, plannedAltitudeAt, ALTERNATE_SEGMENT_ID, nearestSample,
} from './VerticalPlan.js';
import { centeredAltitudeWindow } from './ProfileFlightTrack.js';
import { WEATHER_PROFILE_VIEW_ALT_FT } from './ProfileWeather.js';
import {
  CHART_TAP_PATH_TOLERANCE_PX, GESTURE_WHEEL_GUARD_MS, TOUCH_AXIS_THRESHOLD_PX, plotHeight, chartMapper,
  clampProfileView, defaultProfileView, zoomRangeAt, panProfileViewByDeltaX, wheelDeltaPixels, wheelZoomFactor,
  isVerticalAxisZoomZone, shouldHandleProfileWheelZoom, touchPinchZoomFactor, touchVerticalZoomFactor,
  touchSingleGestureAxis, altitudeTickStepFt,
} from './ProfileChart.js';
import { computePlans, deleteButtonShown, renderProfile, scheduleRender } from './ProfileRendering.js';
import {
  constraintOfMarker, createConstraintAt, deleteSelected, deselect, endConstraintDrag, hitConstraint, hitMarker,
  levelLegHit, moveConstraintDrag, nearestPlannedPath, promptAltitude, startConstraintDrag,
} from './ProfileConstraintEdit.js';
import {
  EPS, S, chartPoint, chartSize, editingEnabled, els, f1, heightRatio, insideChartArea, isNum,
  metrics, plan, profileHooks, updateMetrics,
} from './profileContext.js';
import { clamp } from '../utils/math.js';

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

