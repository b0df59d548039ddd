// Dessin de la route : branches orthodromiques rognées aux cercles des points, cercles, branche
// de dégagement, branche Direct To du mode vol, boîtes de cap, repères de temps intégrés ; le tout
// en sources GeoJSON du rendu GL. Interactions de pointeur sur les points, les branches et les
// boîtes de cap (survol, suppression au clavier, glisser, insertion Ctrl+appui, poignées mobiles).
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { savePrefs } from '../storage/PrefsManager.js';
import { distNM, greatCirclePoints, interpolate, trueBearing } from '../utils/geo.js';
import { declinationAt, declinationLabel } from '../utils/declination.js';
import { LatLng, latLng } from '../map/geometry.js';
import { createMarker } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { loadRouteNeighbours, routeNeighbours } from './RouteNeighbours.js';
import { createRouteGlLayers, ROUTE_HIT_LINE_LAYER, ROUTE_HIT_WP_LAYER } from './RouteGlLayers.js';
import { createRouteTiming } from './RouteTiming.js';
import {
  END_WAYPOINT_RADIUS_PX, GREAT_CIRCLE_STEP_NM, IMAGE_PIXEL_RATIO, IMAGE_REFERENCE_ZOOM, ROUTE_COLOR,
  ROUTE_INACTIVE_COLOR, ROUTE_SELECTION_COLOR, WAYPOINT_RADIUS_PX, branchTickMinutes, computeRouteStyle,
  averageDeclination, focusRingMetrics, getRStyle, headingText, legTickMinutes, legTrimFractions, linearZoomExpression,
  minuteLabel, pxPerNm, ringRadiusPx, textImageMetrics, tickDotOuterRadius, waypointType, zoomStops,
} from './routeStyle.js';
import {
  buildCapCanvas, buildHeadingFrameCanvas, buildTextCanvas, buildTickCanvas, measureRouteText, tickLabelBoxSize,
  tickLabelCenterOffset,
} from './routeImages.js';
import {
  deletePoint, hdgAfterDelete, hdgAfterInsert, insertIntoLeg, integerIndex, isLatLngRecord, isProtectedIndex,
  isValidPointIndex, movePoint,
} from './routeModel.js';
import {
  isMobileUi, mobileWaypointDragPoint, routeBranchPointCreationEnabled, routeEditInteractionsEnabled,
} from './RouteEditMode.js';

export { getRStyle, pxPerNm, computeRouteStyle, buildCapCanvas, buildTickCanvas, tickLabelCenterOffset, tickLabelBoxSize };

const SOURCES = ['route-line', 'route-alt-line', 'route-wp', 'route-hit', 'route-ticks', 'route-hdg', 'route-tick-lbl'];
const EMPTY = () => ({ type: 'FeatureCollection', features: [] });
const fc = (features) => ({ type: 'FeatureCollection', features });
const coords = (points) => points.map((p) => [p.lng, p.lat]);
const lineFeature = (points, properties) => ({ type: 'Feature', properties, geometry: { type: 'LineString', coordinates: coords(points) } });
const pointFeature = (p, properties) => ({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [p.lng, p.lat] } });
const MOBILE_HANDLE_PX = 44;
const FOCUS_Z_INDEX = 700;
const INSERT_CURSOR = 'url("data:image/svg+xml,'
  + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="28" height="28"><g stroke="#22f4ff" stroke-width="2" fill="none">'
  + '<path d="M14 2v8M14 18v8M2 14h8M18 14h8"/><path d="M22 1v6M19 4h6"/></g></svg>')
  + '") 14 14, crosshair';

// ---------------------------------------------------------------------------
// Direct To du mode vol

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function activeDirectTo(directTo = state.flightDirectTo) {
  if (!directTo || !directTo.from || !directTo.to) return null;
  const { from, to } = directTo;
  return [from.lat, from.lng, to.lat, to.lng].every(finite) ? directTo : null;
}

export function routeIsInactive() {
  return activeDirectTo() !== null;
}

// ---------------------------------------------------------------------------
// Rendu : le rendu GL des couches aéronautiques quand il existe, sinon les couches de la route
// posées par ce module ; les écritures faites avant le choix sont rejouées.

const sink = {
  target: null,
  deciding: false,
  data: new Map(),
  images: [],
  scales: null,
  hitWidth: 15,
  visible: true,
};

function replay(target) {
  for (const [name, collection] of sink.data) target.setSourceData(name, collection);
  target.updateRouteImages(sink.images);
  if (sink.scales) target.setRouteSymbolScales(sink.scales);
  target.setRouteHitLineWidth(sink.hitWidth);
  target.setRouteVisibility(sink.visible);
}

export function ensureRouteRenderer() {
  if (sink.target || sink.deciding || !state.map) return;
  sink.deciding = true;
  loadRouteNeighbours().then(() => {
    sink.target = routeNeighbours.renderer ?? (state.map ? createRouteGlLayers(state.map) : null);
    sink.deciding = false;
    if (sink.target) replay(sink.target);
  });
}

const out = {
  setSourceData(name, collection) {
    sink.data.set(name, collection);
    sink.target?.setSourceData(name, collection);
  },
  updateRouteImages(entries) {
    sink.images = entries;
    sink.target?.updateRouteImages(entries);
  },
  setRouteSymbolScales(scales) {
    sink.scales = scales;
    sink.target?.setRouteSymbolScales(scales);
  },
  setRouteHitLineWidth(width) {
    sink.hitWidth = width;
    sink.target?.setRouteHitLineWidth(width);
  },
  setRouteVisibility(visible) {
    sink.visible = visible !== false;
    sink.target?.setRouteVisibility(sink.visible);
  },
};

// Visibilité des couches de la route (interrupteur « Afficher les routes »).
export function setRouteLayersVisible(visible) {
  out.setRouteVisibility(visible);
}

// ---------------------------------------------------------------------------
// Aides d'édition partagées avec le gestionnaire de route

export function snapRoutePosition(position) {
  const snap = routeNeighbours.snapRouteWaypointLatLng;
  const base = latLng(position);
  if (typeof snap !== 'function') return base;
  try {
    const snapped = snap(base);
    return snapped && isLatLngRecord(snapped) ? snapped : base;
  } catch (err) {
    console.warn('[route] aimant indisponible:', err);
    return base;
  }
}

export function markRouteChanged() {
  if (typeof globalThis._navDirty === 'function') globalThis._navDirty(true);
}

export function insertHdgForSegment(seg) {
  state.hdgPositions = hdgAfterInsert(state.hdgPositions, seg);
}

export function deleteHdgForWaypoint(index) {
  state.hdgPositions = hdgAfterDelete(state.hdgPositions, index);
}

// ---------------------------------------------------------------------------
// Éléments passagers : anneaux, bouton de suppression, écouteur clavier, curseur d'insertion

const transient = {
  hoverRing: null,
  hoverIndex: null,
  selectionRing: null,
  deleteMarker: null,
  keyListener: null,
  legHovered: false,
  legCursor: false,
  drag: null,
};

const handles = { heading: [], touch: [] };

function holder(group) {
  return group ?? state.map;
}

function ringMarker(point, selected) {
  const zoom = state.map?.getZoom?.() ?? 11;
  const m = focusRingMetrics(zoom);
  const html = `<div class="route-waypoint-focus-ring" style="width:${m.size}px;height:${m.size}px;border:${m.border}px solid ${ROUTE_SELECTION_COLOR};`
    + `border-radius:50%;box-sizing:border-box;background:rgba(34,244,255,${selected ? 0.28 : 0.24});box-shadow:0 0 8px rgba(0,229,255,0.88)"></div>`;
  return createMarker(point, {
    icon: { className: 'route-waypoint-focus-marker', html, iconSize: [m.size, m.size] },
    interactive: false,
    zIndexOffset: FOCUS_Z_INDEX,
  });
}

function removeMarker(marker) {
  if (!marker) return;
  try {
    marker.remove();
  } catch {
    // carte en cours de remplacement
  }
}

function dropKeyListener() {
  if (transient.keyListener) document.removeEventListener('keydown', transient.keyListener);
  transient.keyListener = null;
}

function hideHover() {
  removeMarker(transient.hoverRing);
  transient.hoverRing = null;
  transient.hoverIndex = null;
  dropKeyListener();
}

function setLegCursor(on) {
  const canvas = state.map?.getCanvas?.();
  if (!canvas) return;
  if (on) canvas.style.setProperty('cursor', INSERT_CURSOR);
  else if (transient.legCursor) canvas.style.removeProperty('cursor');
  transient.legCursor = on;
}

export function clearWaypointSelection() {
  state.selectedRoutePointIndex = null;
  removeMarker(transient.selectionRing);
  removeMarker(transient.deleteMarker);
  transient.selectionRing = null;
  transient.deleteMarker = null;
}

function dropTransients() {
  hideHover();
  removeMarker(transient.selectionRing);
  removeMarker(transient.deleteMarker);
  transient.selectionRing = null;
  transient.deleteMarker = null;
  setLegCursor(false);
  transient.legHovered = false;
  legCache.legs = null;
}

// Suppression d'un point (clavier, bouton mobile) : mêmes règles partout.
function deleteWaypointAt(index) {
  if (!deletePoint(state, index)) return false;
  hideHover();
  redrawRoute();
  markRouteChanged();
  return true;
}

function showHover(index) {
  if (transient.hoverIndex === index && transient.hoverRing) return;
  hideHover();
  const point = state.routePoints[index];
  if (!point) return;
  transient.hoverIndex = index;
  transient.hoverRing = ringMarker(point, false).addTo(holder(state.waypointLayer));
  if (isProtectedIndex(state, index)) return;
  transient.keyListener = (ev) => {
    if (ev.key !== 'Delete' && ev.key !== 'Backspace') return;
    const target = ev.target;
    if (target && typeof target.closest === 'function' && target.closest('input, textarea, select, [contenteditable="true"]')) return;
    ev.preventDefault();
    deleteWaypointAt(index);
  };
  document.addEventListener('keydown', transient.keyListener);
}

// ---------------------------------------------------------------------------
// Cibles de détection (installées une fois)

let hitTargetsInstalled = false;

const featureIndex = (e, key) => integerIndex(e?.features?.[0]?.properties?.[key]);

function installHitTargets() {
  const view = state.map;
  if (hitTargetsInstalled || !view || typeof view.createHitTarget !== 'function') return;
  hitTargetsInstalled = true;
  const legs = view.createHitTarget(ROUTE_HIT_LINE_LAYER);
  legs.on('mousedown', onLegPress);
  legs.on('mousemove', (e) => {
    transient.legHovered = true;
    setLegCursor(Boolean(e.originalEvent?.ctrlKey) && routeEditInteractionsEnabled());
  });
  legs.on('mouseout', () => {
    transient.legHovered = false;
    setLegCursor(false);
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Control' && transient.legHovered && routeEditInteractionsEnabled()) setLegCursor(true);
  });
  document.addEventListener('keyup', (ev) => {
    if (ev.key === 'Control' && transient.legHovered) setLegCursor(false);
  });
  if (isMobileUi()) return;
  const waypoints = view.createHitTarget(ROUTE_HIT_WP_LAYER);
  waypoints.on('mousemove', (e) => {
    if (transient.drag || !routeEditInteractionsEnabled() || state.drawingMode) return;
    const index = featureIndex(e, '_i');
    if (isValidPointIndex(state, index)) showHover(index);
  });
  waypoints.on('mouseout', () => {
    if (!transient.drag) hideHover();
  });
  waypoints.on('mousedown', onWaypointPress);
}

function onLegPress(e) {
  const dom = e.originalEvent;
  if (!routeEditInteractionsEnabled() || !dom?.ctrlKey) return;
  const seg = featureIndex(e, '_seg');
  if (seg === null || seg < 0 || seg >= state.routePoints.length - 1) return;
  globalThis._segmentInsert = true;
  stopMapEvent(e);
  clearWaypointSelection();
  if (!insertIntoLeg(state, seg, snapRoutePosition(e.latlng))) return;
  redrawRoute();
  markRouteChanged();
}

// ---------------------------------------------------------------------------
// Glisser d'un point (ordinateur)

function hideDecorations() {
  for (const name of ['route-hdg', 'route-ticks', 'route-tick-lbl']) out.setSourceData(name, EMPTY());
  for (const marker of handles.heading) removeMarker(marker);
  handles.heading = [];
}

function onWaypointPress(e) {
  const dom = e.originalEvent;
  if (!dom || dom.button !== 0 || !routeEditInteractionsEnabled() || state.drawingMode) return;
  const index = featureIndex(e, '_i');
  if (!isValidPointIndex(state, index) || isProtectedIndex(state, index)) return;
  const view = state.map;
  stopMapEvent(e);
  view.dragging.disable();
  hideDecorations();
  const drag = { index, moved: false, frame: null, ended: false };
  transient.drag = drag;
  const onMove = (ev) => {
    if (!ev.latlng || !movePoint(state, index, snapRoutePosition(ev.latlng))) return;
    drag.moved = true;
    transient.hoverRing?.setLatLng(state.routePoints[index]);
    if (drag.frame === null) {
      drag.frame = requestAnimationFrame(() => {
        drag.frame = null;
        redrawDragGeometry(index);
      });
    }
  };
  const end = () => {
    if (drag.ended) return;
    drag.ended = true;
    view.off('mousemove', onMove);
    view.off('mouseup', end);
    window.removeEventListener('mouseup', end, true);
    window.removeEventListener('blur', end);
    if (drag.frame !== null) cancelAnimationFrame(drag.frame);
    drag.frame = null;
    transient.drag = null;
    view.dragging.enable();
    redrawRoute();
    if (drag.moved) markRouteChanged();
  };
  view.on('mousemove', onMove);
  view.on('mouseup', end);
  window.addEventListener('mouseup', end, true);
  window.addEventListener('blur', end);
}

// ---------------------------------------------------------------------------
// Géométrie des branches

function viewContext() {
  const view = state.map;
  const zoom = view?.getZoom?.() ?? 11;
  const centre = view?.getCenter?.() ?? state.routePoints[0] ?? { lat: 0, lng: 0 };
  return { view, zoom, lat: centre.lat };
}

function trimmedLeg(a, b, zoom, lat, startPx, endPx) {
  const length = distNM(a, b);
  const { start, end } = legTrimFractions(length, zoom, lat, startPx, endPx);
  return greatCirclePoints(a, b, GREAT_CIRCLE_STEP_NM, start, end);
}

function legLine(a, b, zoom, lat, inactive) {
  const px = ringRadiusPx(zoom, WAYPOINT_RADIUS_PX);
  return lineFeature(trimmedLeg(a, b, zoom, lat, px, px), { _inactive: inactive });
}

function directLine(direct, zoom, lat) {
  return lineFeature(trimmedLeg(direct.from, direct.to, zoom, lat, 0, ringRadiusPx(zoom, END_WAYPOINT_RADIUS_PX)), { _inactive: false, _direct: true });
}

function waypointFeatures(points, inactive, direct) {
  const features = points.map((p, i) => pointFeature(p, { _t: waypointType(i, points.length), _i: i, _inactive: inactive }));
  if (state.alternateAirport && points.length > 0) features.push(pointFeature(state.alternateAirport, { _t: 'end', _i: -1, _inactive: inactive }));
  if (direct) features.push(pointFeature(direct.to, { _t: 'end', _i: -1, _inactive: false }));
  return features;
}

function altLineFeatures(points, zoom, lat, inactive) {
  if (!state.alternateAirport || points.length === 0) return [];
  return [legLine(points[points.length - 1], state.alternateAirport, zoom, lat, inactive)];
}

// Cache des branches pendant un glisser : reconstruit entier quand il manque, que le nombre de
// branches ou le zoom a changé ; sinon seules les deux branches du point bougent.
const legCache = { legs: null, zoom: null };

function redrawDragGeometry(index) {
  const points = state.routePoints;
  const { zoom, lat } = viewContext();
  const inactive = routeIsInactive();
  const legCount = Math.max(0, points.length - 1);
  if (!legCache.legs || legCache.legs.length !== legCount || legCache.zoom !== zoom) {
    legCache.legs = [];
    for (let i = 0; i < legCount; i++) legCache.legs.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
    legCache.zoom = zoom;
  } else {
    for (const i of [index - 1, index]) {
      if (i >= 0 && i < legCount) legCache.legs[i] = legLine(points[i], points[i + 1], zoom, lat, inactive);
    }
  }
  const direct = activeDirectTo();
  out.setSourceData('route-line', fc(direct ? [...legCache.legs, directLine(direct, zoom, lat)] : legCache.legs));
  out.setSourceData('route-wp', fc(waypointFeatures(points, inactive, direct)));
  if (index === points.length - 1 && state.alternateAirport) {
    out.setSourceData('route-alt-line', fc(altLineFeatures(points, zoom, lat, inactive)));
  }
}

// Sur zoomend : les branches sont rognées de nouveau pour le nouveau zoom.
export function refreshRouteZoomGeometry() {
  const points = state.routePoints.filter(isLatLngRecord);
  const direct = activeDirectTo();
  if (!points.length && !direct) return;
  const { zoom, lat } = viewContext();
  const inactive = routeIsInactive();
  const legs = [];
  for (let i = 0; i + 1 < points.length; i++) legs.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
  if (direct) legs.push(directLine(direct, zoom, lat));
  out.setSourceData('route-line', fc(legs));
}

// ---------------------------------------------------------------------------
// Caps

// Position déplacée à l'écran perpendiculairement à la route (à droite du sens de vol).
export function offsetPoint(position, bearingDeg, px) {
  const view = state.map;
  if (!px || !view) return latLng(position);
  const b = ((bearingDeg + 90) * Math.PI) / 180;
  const p = view.latLngToContainerPoint(position);
  return view.containerPointToLatLng({ x: p.x + Math.sin(b) * px, y: p.y - Math.cos(b) * px });
}

export function routeHeadingForCap(trueHeading, position) {
  // Déclinaison inconnue : cap calculé sans correction, et decl null pour que la moyenne du
  // bouton de cap l'annonce inconnue au lieu de 0°.
  const decl = declinationAt(position.lat, position.lng);
  return { text: headingText(trueHeading, decl ?? 0, state.routeHeadingMode === 'true' ? 'true' : 'magnetic'), decl };
}

export function refreshRouteHeadingModeControl() {
  if (typeof document === 'undefined') return;
  const btn = document.getElementById('headingModeBtn');
  if (!btn) return;
  const isTrue = state.routeHeadingMode === 'true';
  btn.textContent = t(isTrue ? 'route.heading.true.short' : 'route.heading.magnetic.short');
  btn.classList.toggle('active', isTrue);
  btn.setAttribute('aria-pressed', isTrue ? 'true' : 'false');
  btn.title = t(isTrue ? 'route.heading.showMagnetic' : 'route.heading.showTrue', {
    declination: declinationLabel(state.routeHeadingDeclinationAverage),
  });
}

export function toggleRouteHeadingMode() {
  state.routeHeadingMode = state.routeHeadingMode === 'true' ? 'magnetic' : 'true';
  savePrefs({ routeHeadingMode: state.routeHeadingMode }).catch((err) => console.warn('[route] préférence du mode de cap:', err));
  refreshRouteHeadingModeControl();
  redrawRoute();
}

// ---------------------------------------------------------------------------
// Images des textes : un nom par dessin (préfixe, texte, taille, couleurs), stable pour la vie
// de la page ; un texte qui n'est plus utilisé vit encore un dessin.

let textCounter = 0;
const textNames = new Map();
let canvases = new Map();
let previousTextEntries = new Map();
let frame = { key: null, canvas: null };

function textImage(prefix, text, size, color, used) {
  const key = `${prefix}|${text}|${size}|${color}|#000000`;
  let name = textNames.get(key);
  if (!name) {
    name = `rtxt-${textCounter++}`;
    textNames.set(key, name);
  }
  if (!used.has(name)) {
    const image = canvases.get(name) ?? buildTextCanvas(text, size, color, '#000000', IMAGE_PIXEL_RATIO);
    used.set(name, { name, image, options: { stable: true, pixelRatio: IMAGE_PIXEL_RATIO } });
  }
  return name;
}

// Décalages de l'étiquette de minutes pour chaque palier de zoom.
function tickOffsets(text, imageStyle, stops, lat) {
  const m = textImageMetrics(0, imageStyle.tickFont);
  const labelOffset = measureRouteText('0', m.fs) + (measureRouteText(text, m.fs) + m.halo) / 2;
  const props = {};
  stops.forEach((z, k) => {
    const iconSize = Math.max(0.01, computeRouteStyle(z, lat).tickFont / imageStyle.tickFont);
    props[`_tickOff${k}`] = [labelOffset + tickDotOuterRadius(z) / iconSize, 0];
  });
  return props;
}

// ---------------------------------------------------------------------------
// Dessin complet

function setStats(text) {
  if (typeof document === 'undefined') return;
  const el = document.getElementById('routeStats');
  if (el) el.textContent = text;
}

function notifyRedrawn(notifyProfile) {
  if (notifyProfile && typeof globalThis._verticalProfileRouteChanged === 'function') {
    try {
      globalThis._verticalProfileRouteChanged({ resetView: false });
    } catch (err) {
      console.warn('[route] profil vertical:', err);
    }
  }
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent('skarvel:route-redrawn'));
}

function clearHandleGroups() {
  for (const field of ['routeLayer', 'waypointLayer', 'labelLayer', 'tickLayer']) state[field]?.clearLayers?.();
  for (const marker of [...handles.heading, ...handles.touch]) removeMarker(marker);
  handles.heading = [];
  handles.touch = [];
}

function screenAngle(a, b, fraction, mapBearing) {
  const view = state.map;
  const f1 = Math.max(0, Math.min(1, fraction - 0.001));
  const f2 = Math.max(0, Math.min(1, fraction + 0.001));
  const p1 = interpolate(a, b, f1);
  const p2 = interpolate(a, b, f2);
  if (!view) return trueBearing(p1, p2) + mapBearing;
  const s1 = view.latLngToContainerPoint(p1);
  const s2 = view.latLngToContainerPoint(p2);
  return (Math.atan2(s2.y - s1.y, s2.x - s1.x) * 180) / Math.PI + 90 + mapBearing;
}

export function redrawRoute({ notifyProfile = true } = {}) {
  ensureRouteRenderer();
  installHitTargets();
  dropTransients();
  clearHandleGroups();
  const points = state.routePoints.filter(isLatLngRecord);
  const direct = activeDirectTo();
  if (points.length === 0 && !direct) {
    state.selectedRoutePointIndex = null;
    for (const name of SOURCES) out.setSourceData(name, EMPTY());
    out.updateRouteImages([]);
    frame = { key: null, canvas: null };
    previousTextEntries = new Map();
    canvases = new Map();
    setStats(t('route.stats.empty'));
    state.routeHeadingDeclinationAverage = null;
    refreshRouteHeadingModeControl();
    notifyRedrawn(notifyProfile);
    return;
  }

  const timing = createRouteTiming();
  const { view, zoom, lat } = viewContext();
  const screenStyle = computeRouteStyle(zoom, lat);
  const maxZoom = view?.getMaxZoom?.();
  const imageZoom = Math.max(zoom, Math.min(Number.isFinite(maxZoom) ? maxZoom : IMAGE_REFERENCE_ZOOM, IMAGE_REFERENCE_ZOOM));
  const imageStyle = computeRouteStyle(imageZoom, lat);
  const stops = zoomStops(view?.getMinZoom?.(), view?.getMaxZoom?.());
  const inactive = direct !== null;
  const mapBearing = view?.getMaplibreMap?.()?.getBearing?.() ?? 0;

  // 4. Branches et cercles.
  const legLines = [];
  for (let i = 0; i + 1 < points.length; i++) legLines.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
  if (direct) legLines.push(directLine(direct, zoom, lat));
  out.setSourceData('route-line', fc(legLines));
  out.setSourceData('route-wp', fc(waypointFeatures(points, inactive, direct)));

  // 5. Cadre des caps, redessiné seulement quand il change.
  const frameKey = `${imageStyle.hdgW}|${imageStyle.hdgH}|${imageStyle.hdgStroke}|${IMAGE_PIXEL_RATIO}`;
  const frameChanged = frameKey !== frame.key;
  if (frameChanged) frame = { key: frameKey, canvas: buildHeadingFrameCanvas(imageStyle.hdgW, imageStyle.hdgH, imageStyle.hdgStroke, '#000000', IMAGE_PIXEL_RATIO) };
  const imageEntries = frame.canvas ? [{ name: 'route-hdg-frame', image: frame.canvas, options: { stable: !frameChanged, pixelRatio: IMAGE_PIXEL_RATIO } }] : [];

  const colour = inactive ? ROUTE_INACTIVE_COLOR : ROUTE_COLOR;
  const used = new Map();
  const hits = [];
  const headings = [];
  const ticks = [];
  const tickLabels = [];
  const declinations = [];
  const headingHandles = [];
  let totalNm = 0;
  let elapsed = 0;

  const addTick = (position, minutes, angle, tickColour, tickInactive) => {
    ticks.push(pointFeature(position, { _inactive: tickInactive }));
    const text = minuteLabel(minutes);
    const img = textImage('rtck-label', text, imageStyle.tickFont, tickColour, used);
    tickLabels.push(pointFeature(position, { _labelImg: img, _angle: angle, ...tickOffsets(text, imageStyle, stops, lat) }));
  };
  const addHeading = (a, b, manual, handleKey, headingColour) => {
    const bearing = trueBearing(a, b);
    const auto = offsetPoint(interpolate(a, b, 0.5), bearing, screenStyle.hdgOffset);
    const position = manual && isLatLngRecord(manual) ? manual : auto;
    const { text, decl } = routeHeadingForCap(bearing, position);
    const img = textImage('rhdg-label', text, imageStyle.hdgFont, headingColour, used);
    headings.push(pointFeature(position, { _labelImg: img, _bearing: bearing }));
    if (handleKey !== null) headingHandles.push({ key: handleKey, position, feature: headings.length - 1 });
    return decl;
  };

  // 7. Branches : caps et repères de temps intégrés.
  const interval = Number(state.tickInterval) > 0 ? Number(state.tickInterval) : 1;
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i];
    const b = points[i + 1];
    const length = distNM(a, b);
    const leg = timing.segment(totalNm, length);
    hits.push(lineFeature(greatCirclePoints(a, b, GREAT_CIRCLE_STEP_NM), { _seg: i }));
    declinations.push(addHeading(a, b, state.hdgPositions?.[i], i, colour));
    for (const m of legTickMinutes(elapsed, leg.segMin, interval)) {
      const f = leg.fractionAtMin(m - elapsed);
      addTick(interpolate(a, b, f), m, screenAngle(a, b, f, mapBearing), colour, inactive);
    }
    totalNm += length;
    elapsed += leg.segMin;
  }

  // 8. Branche de dégagement : performances du dégagement, sans vent, repères depuis zéro.
  const altLines = altLineFeatures(points, zoom, lat, inactive);
  if (altLines.length) {
    const a = points[points.length - 1];
    const b = state.alternateAirport;
    const leg = timing.segment(totalNm, distNM(a, b), true);
    addHeading(a, b, state.alternateHdgPosition, 'alternate', colour);
    for (const m of branchTickMinutes(leg.segMin, interval)) {
      const f = leg.fractionAtMin(m);
      addTick(interpolate(a, b, f), m, screenAngle(a, b, f, mapBearing), colour, inactive);
    }
  }

  // 9. Direct To : vitesse constante, magenta, sans poignée.
  if (direct) {
    const length = distNM(direct.from, direct.to);
    const speed = Number(direct.groundSpeedKt);
    const minutes = speed > 0 ? (length / speed) * 60 : 0;
    addHeading(direct.from, direct.to, null, null, ROUTE_COLOR);
    for (const m of branchTickMinutes(minutes, interval)) {
      const f = m / minutes;
      addTick(interpolate(direct.from, direct.to, f), m, screenAngle(direct.from, direct.to, f, mapBearing), ROUTE_COLOR, false);
    }
  }

  // 10. Dégagement et détection des branches.
  out.setSourceData('route-alt-line', fc(altLines));
  out.setSourceData('route-hit', fc(hits));
  out.setRouteHitLineWidth(routeBranchPointCreationEnabled() ? 32 : 15);

  // 11. Images : celles de ce dessin, plus celles du précédent qui ne servent plus (un dessin de
  // grâce, le temps que la carte traite les nouvelles données).
  for (const [name, entry] of previousTextEntries) if (!used.has(name)) imageEntries.push(entry);
  for (const entry of used.values()) imageEntries.push(entry);
  canvases = new Map([...used.values()].map((e) => [e.name, e.image]));
  previousTextEntries = used;
  if (frameChanged) out.setSourceData('route-hdg', EMPTY());
  out.updateRouteImages(imageEntries);
  out.setSourceData('route-ticks', fc(ticks));
  out.setSourceData('route-hdg', fc(headings));
  out.setSourceData('route-tick-lbl', fc(tickLabels));

  // 12. Déclinaison moyenne des caps des branches.
  state.routeHeadingDeclinationAverage = averageDeclination(declinations);
  refreshRouteHeadingModeControl();

  // 13. Tailles des symboles selon le zoom.
  const ratio = (pick) => (z) => Math.max(0.01, pick(computeRouteStyle(z, lat)));
  out.setRouteSymbolScales({
    hdgIconSize: linearZoomExpression(stops, ratio((s) => s.hdgW / imageStyle.hdgW)),
    hdgLabelSize: linearZoomExpression(stops, ratio((s) => s.hdgFont / imageStyle.hdgFont)),
    tickLabelSize: linearZoomExpression(stops, ratio((s) => s.tickFont / imageStyle.tickFont)),
    tickLabelOffset: linearZoomExpression(stops, (z, k) => ['array', 'number', 2, ['get', `_tickOff${k}`]]),
  });

  // 14. Poignées et sélection mobile.
  createHeadingHandles(headingHandles, screenStyle, headings);
  createTouchHandles(points);
  if (state.selectedRoutePointIndex !== null) {
    if (isValidPointIndex(state, state.selectedRoutePointIndex)) selectWaypoint(state.selectedRoutePointIndex, { withDelete: true });
    else state.selectedRoutePointIndex = null;
  }

  // 15 et 16. Statistiques, profil vertical, annonce.
  if (points.length === 0) setStats(t('route.stats.empty'));
  else setStats(t('route.stats', { points: points.length, distance: totalNm.toFixed(1), minutes: Math.round(elapsed) }));
  notifyRedrawn(notifyProfile);
}

// ---------------------------------------------------------------------------
// Poignées des boîtes de cap

function createHeadingHandles(list, screenStyle, headingFeatures) {
  if (!state.map || !routeEditInteractionsEnabled() || typeof document === 'undefined') return;
  const mobile = isMobileUi();
  const width = mobile ? Math.max(MOBILE_HANDLE_PX, screenStyle.hdgW) : screenStyle.hdgW;
  const height = mobile ? Math.max(MOBILE_HANDLE_PX, screenStyle.hdgH) : screenStyle.hdgH;
  for (const { key, position, feature } of list) {
    const marker = createMarker(position, {
      icon: { className: 'route-heading-drag-handle', html: '', iconSize: [width, height] },
      draggable: true,
    });
    let frameRequest = null;
    const write = (latlngValue) => {
      const p = new LatLng(latlngValue.lat, latlngValue.lng);
      if (key === 'alternate') state.alternateHdgPosition = p;
      else state.hdgPositions = { ...state.hdgPositions, [key]: p };
      headingFeatures[feature] = { ...headingFeatures[feature], geometry: { type: 'Point', coordinates: [p.lng, p.lat] } };
      if (frameRequest === null) {
        frameRequest = requestAnimationFrame(() => {
          frameRequest = null;
          out.setSourceData('route-hdg', fc(headingFeatures));
        });
      }
    };
    marker.on('drag', (e) => write(e.latlng));
    marker.on('dragend', (e) => {
      if (frameRequest !== null) cancelAnimationFrame(frameRequest);
      write(e.latlng);
      redrawRoute({ notifyProfile: false });
      markRouteChanged();
    });
    marker.on('dblclick', (e) => {
      stopMapEvent(e);
      if (key === 'alternate') state.alternateHdgPosition = null;
      else {
        const next = { ...state.hdgPositions };
        delete next[key];
        state.hdgPositions = next;
      }
      redrawRoute({ notifyProfile: false });
      markRouteChanged();
    });
    marker.addTo(holder(state.labelLayer));
    handles.heading.push(marker);
  }
}

// ---------------------------------------------------------------------------
// Mobile : poignées tactiles des points, sélection et bouton de suppression

function selectWaypoint(index, { withDelete }) {
  removeMarker(transient.selectionRing);
  removeMarker(transient.deleteMarker);
  transient.selectionRing = null;
  transient.deleteMarker = null;
  const point = state.routePoints[index];
  if (!point || !state.map) return;
  state.selectedRoutePointIndex = index;
  transient.selectionRing = ringMarker(point, true).addTo(holder(state.waypointLayer));
  if (!withDelete || isProtectedIndex(state, index)) return;
  const label = escapeHtml(t('route.waypoint.delete'));
  const html = `<button type="button" class="route-waypoint-delete-button" aria-label="${label}" title="${label}">`
    + '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13"/></svg></button>';
  // Centre du bouton à 34 px à droite et 46 px au-dessus du point.
  const marker = createMarker(point, {
    icon: { className: 'route-waypoint-delete-marker', html, iconSize: [MOBILE_HANDLE_PX, MOBILE_HANDLE_PX], iconAnchor: [22 - 34, 22 + 46] },
  });
  marker.on('click', (e) => {
    stopMapEvent(e);
    const i = state.selectedRoutePointIndex;
    if (Number.isInteger(i) && isValidPointIndex(state, i) && !isProtectedIndex(state, i)) deleteWaypointAt(i);
    clearWaypointSelection();
  });
  marker.addTo(holder(state.waypointLayer));
  transient.deleteMarker = marker;
}

function createTouchHandles(points) {
  if (!state.map || !isMobileUi() || !routeEditInteractionsEnabled() || typeof document === 'undefined') return;
  const view = state.map;
  points.forEach((point, index) => {
    const marker = createMarker(point, {
      icon: { className: 'route-waypoint-touch-handle', html: '', iconSize: [MOBILE_HANDLE_PX, MOBILE_HANDLE_PX] },
      opacity: 0,
    });
    marker.addTo(holder(state.waypointLayer));
    handles.touch.push(marker);
    const el = marker.getElement();
    if (!el) return;
    el.addEventListener('pointerdown', (ev) => {
      ev.stopPropagation();
      const start = { x: ev.clientX, y: ev.clientY };
      const origin = view.latLngToContainerPoint(state.routePoints[index]);
      const startedAt = performance.now();
      const draggable = !isProtectedIndex(state, index);
      let dragging = false;
      let frameRequest = null;
      const move = (mv) => {
        if (!draggable) return;
        const current = { x: mv.clientX, y: mv.clientY };
        if (!dragging) {
          if (Math.hypot(current.x - start.x, current.y - start.y) < 4) return;
          dragging = true;
          view.dragging.disable();
          selectWaypoint(index, { withDelete: false });
          hideDecorations();
        }
        const p = mobileWaypointDragPoint({ origin, pointerStart: start, pointerCurrent: current, elapsedMs: performance.now() - startedAt });
        if (!movePoint(state, index, snapRoutePosition(view.containerPointToLatLng(p)))) return;
        marker.setLatLng(state.routePoints[index]);
        transient.selectionRing?.setLatLng(state.routePoints[index]);
        if (frameRequest === null) {
          frameRequest = requestAnimationFrame(() => {
            frameRequest = null;
            redrawDragGeometry(index);
          });
        }
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        if (frameRequest !== null) cancelAnimationFrame(frameRequest);
        if (dragging) {
          view.dragging.enable();
          redrawRoute();
          markRouteChanged();
        } else {
          selectWaypoint(index, { withDelete: true });
        }
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    });
  });
}
