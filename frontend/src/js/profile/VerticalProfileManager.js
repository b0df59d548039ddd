// Profil vertical de la route : panneau redimensionnable du bas, graphique étiré (distance en
// abscisse, altitude en ordonnée) avec le terrain, l'eau, les espaces aériens, la météo, la
// trajectoire prévue et ses contraintes d'altitude éditables. Ce module relie les modules purs
// du dossier au DOM, à la carte et à l'état partagé.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { distNM } from '../utils/geo.js';
import { loadOptionalModule, optionalFunction } from '../utils/optionalModule.js';
import { fetchTerrariumElevations } from '../terrain/TerrariumElevation.js';
import { loadPrefs, savePrefs } from '../storage/PrefsManager.js';
import { appPrompt, parseNumericInput } from '../ui/AppPrompt.js';
import { routeEditInteractionsEnabled, isMobileUi } from '../route/RouteEditMode.js';
import { getSelectedAircraftProfile, updateSelectedAircraftPerformanceFromInputs } from '../storage/AircraftManager.js';
import { createCircleMarker } from '../map/MapOverlays.js';
import {
  verticalProfileRoutePoints, buildProfileSamples, loadProfileTerrain, summarizeProfile, classifyProfileSurfaceTypes,
  profileTerrainAltitudeFt, watchWaterOnIdle, PROFILE_STEP_NM,
} from './ProfileRouteSampling.js';
import {
  normalizeVerticalPlan, normalizeConstraints, buildVerticalPlanProfile, buildAlternateVerticalPlanProfile,
  ensureEndpointConstraints, upsertVerticalPlanConstraint, removeVerticalPlanConstraint, roundConstraintAltitudeFt,
  plannedAltitudeAt, defaultConstraintAltitudeFt, verticalPlanKey, isEndpointConstraintId, ALTERNATE_SEGMENT_ID,
  DEFAULT_GROUND_SPEED_KT, nearestSample,
} from './VerticalPlan.js';
import { buildAirspaceSections, airspaceSectionsSvg } from './ProfileAirspaces.js';
import { drawVerticalPlanMapMarkers, removeVerticalPlanMapMarkers } from './VerticalPlanMapLayer.js';
import { viewShowsWholeHorizon } from './ProfileFlightTrack.js';
import {
  forecastContext, weatherProfileKey, weatherRequestKey, weatherLayersAvailable, weatherLegendText,
  summarizeWeatherCloudCover, weatherRasterPixels, weatherRasterContentKey, weatherColumnsTotalNm,
  ceilingCellContent, precipitationBarHeightPx, precipitationValueText, weatherBarbSvg, interpolatedCloudCoverPct,
  WEATHER_PROFILE_MAX_ALT_FT, WEATHER_PROFILE_VIEW_ALT_FT, WEATHER_RASTER_RENDER_DELAY_MS, WEATHER_RASTER_CACHE_LIMIT,
  PRECIP_MIN_RATE_MM_H, PRECIP_BAR_MAX_WIDTH_PX, PRECIP_LABEL_MIN_SPACING_PX, CEILING_LABEL_MIN_SPACING_PX,
  CEILING_ROW_OFFSET_PX, WEATHER_LEGEND_OFFSET_PX,
} from './ProfileWeather.js';
import {
  DEFAULT_PANEL_HEIGHT, BASE_CHART, BASE_CHART_HEIGHT, MOBILE_AXIS_LABEL_SCALE, AXIS_LABEL_FONT_PX, CONSTRAINT_LABEL_FONT_PX,
  MIN_CLEARANCE_FT, CONSTRAINT_EQUALS_WIDTH, CONSTRAINT_EQUALS_HEIGHT, CONSTRAINT_EQUALS_TOP_Y, CONSTRAINT_EQUALS_BOTTOM_Y,
  CONSTRAINT_EQUALS_HIT_WIDTH, CONSTRAINT_EQUALS_HIT_HEIGHT, CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX, CHART_TAP_PATH_TOLERANCE_PX,
  CONSTRAINT_DELETE_RADIUS_PX, TRASH_ICON_PATH, CONSTRAINT_HIT_PX, MARKER_HIT_PX, LEVEL_SEGMENT_HIT_PX, GESTURE_WHEEL_GUARD_MS,
  TOUCH_AXIS_THRESHOLD_PX, WAYPOINT_LABEL_OFFSET_PX,
  panelHeightBounds, clampPanelHeight, chartMetrics, plotHeight, chartMapper, clampProfileView, defaultProfileView,
  horizontalDistanceTicks, altitudeGridValues, buildTerrainSvgPaths, waterSurfaceIntervals, anchorProfileTextOrigin,
  formatAltitudeFt, constraintLabelPlacement, layoutWaypointLabels, deleteButtonPlacement, zoomRangeAt,
  panProfileViewByDeltaX, wheelDeltaPixels, wheelZoomFactor, isVerticalAxisZoomZone, shouldHandleProfileWheelZoom,
  touchPinchZoomFactor, touchVerticalZoomFactor, touchSingleGestureAxis, nearestOnPolyline, altitudeTickStepFt,
} from './ProfileChart.js';

export { verticalProfileRoutePoints, buildProfileSamples, summarizeProfile, classifyProfileSurfaceTypes, profileTerrainAltitudeFt } from './ProfileRouteSampling.js';
export { waterFeatureContainsPoint } from './ProfileRouteSampling.js';
export {
  buildVerticalPlanProfile, buildAlternateVerticalPlanProfile, ensureEndpointConstraints, defaultEndpointAltitudeFt,
  defaultInitialSegmentAltitudeFt, defaultInitialSegmentDistanceNm, removeVerticalPlanConstraint, roundConstraintAltitudeFt,
} from './VerticalPlan.js';
export { buildAirspaceSections } from './ProfileAirspaces.js';
export {
  MAP_VP_ARROW_SCALE, MAP_VP_LABEL_FONT_PX, MAP_VP_LABEL_LINE_PX, VERTICAL_PLAN_ARROW_STYLE, verticalPlanMapArrowPoints,
  verticalPlanMapArrowPath, verticalPlanMapArrowTransform, layoutVerticalPlanMapLabels, verticalPlanMapLabelText,
  routeWaypointDiameterPx, isDepartureBocMarker, shouldRenderVerticalPlanMapMarker,
} from './VerticalPlanMapMarkers.js';
export { centeredAltitudeWindow, flightSpeedVectorTarget, trackReplayGeometry } from './ProfileFlightTrack.js';
export {
  interpolatedCloudCoverPct, interpolatedWindComponentKt, projectedWindBarbSvg, formatCeilingLabel, ceilingCellContent,
} from './ProfileWeather.js';
export {
  clampProfileView, distanceTickIntervalNm, horizontalDistanceTicks, buildTerrainSvgPaths, waterSurfaceIntervals,
  anchorProfileTextOrigin, zoomRangeAt, panProfileViewByDeltaX, wheelDeltaPixels, wheelZoomFactor, isPinchZoomWheel,
  isVerticalAxisZoomZone, shouldHandleProfileWheelZoom, shouldHandleChartGestureZoom, touchPinchZoomFactor,
  touchVerticalZoomFactor, touchSingleGestureAxis,
} from './ProfileChart.js';

const ROUTE_WEATHER_MODULE = 'profile/WeatherProfile.js';
const VECTOR_OVERLAY_MODULE = 'map/VectorOverlayManager.js';
const HEIGHT_STORAGE_KEY = 'skarvel_vertical_profile_height_v1';
const REFRESH_DELAY_MS = 250;
const SVG_NS = 'http://www.w3.org/2000/svg';
const EPS = 1e-6;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const f1 = (v) => Number(v).toFixed(1);

const els = {};
const S = {
  initialized: false,
  open: false,
  height: DEFAULT_PANEL_HEIGHT,
  profile: null,
  hits: [],
  sections: [],
  legCache: new Map(),
  lastKey: null,
  seq: 0,
  loading: false,
  view: null,
  metrics: null,
  plan: null,
  altPlan: null,
  routeLengthNm: 0,
  mode: 'route',
  refreshTimer: null,
  frame: null,
  frameOptions: null,
  sizeCache: null,
  layoutTimer: null,
  handles: [],
  markerHits: [],
  // météo
  weather: { state: 'idle', key: '', columns: [], message: '', cloudSummary: null, forecastHour: 0, forecastLabel: 'T+0', source: 'r2-pmtiles', zoneCount: 0, runId: null },
  weatherHidden: false,
  weatherPending: false,
  weatherSeq: 0,
  rasterCache: new Map(),
  lastRaster: null,
  rasterTimer: null,
  // interaction
  selectedId: null,
  drag: null,
  pan: null,
  touch: null,
  gesture: null,
  lastGestureAt: 0,
  resize: null,
  hoverMarker: null,
  cursorNm: null,
  // mode vol et rejeu de trace
  flight: { active: false, profile: [], airspaceSections: [], rendered: false },
  aircraft: null,
  track: { active: false, track: null, polyline: [], altitudePoints: [], maxAltFt: null, profile: [], airspaceSections: [], rendered: false, loading: false, seq: 0 },
};

// ---- Outils ----

function raf(fn) {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(fn);
  fn();
  return null;
}

const mobile = () => isMobileUi();
const labelScale = () => (mobile() ? MOBILE_AXIS_LABEL_SCALE : 1);
const editingEnabled = () => routeEditInteractionsEnabled() && S.mode === 'route';

function routeLengthNm(points = state.routePoints) {
  const list = Array.isArray(points) ? points : [];
  let total = 0;
  for (let i = 0; i + 1 < list.length; i++) total += distNM(list[i], list[i + 1]);
  return total;
}

function groundSpeedKt() {
  const v = Number(els.gs?.value);
  return v > 0 ? v : DEFAULT_GROUND_SPEED_KT;
}

function selectedAircraft() {
  try {
    return getSelectedAircraftProfile() ?? null;
  } catch {
    return null;
  }
}

function plan() {
  state.verticalPlan = normalizeVerticalPlan(state.verticalPlan);
  return state.verticalPlan;
}

function setText(el, text) {
  if (el) el.textContent = text;
}

function setStatus(text) {
  setText(els.status, text);
}

function constraintStatusWord() {
  const segments = normalizeConstraints(plan().constraints, S.routeLengthNm || routeLengthNm()).filter((c) => !isEndpointConstraintId(c.id));
  return segments.length > 0 ? 'contraintes altitude' : 'sans contrainte altitude';
}

function writeRateInputs() {
  const p = plan();
  for (const [el, v] of [[els.climb, p.climbRateFpm], [els.descent, p.descentRateFpm]]) {
    if (el && document.activeElement !== el) el.value = String(Math.round(v));
  }
}

// ---- Panneau ----

function heightBounds() {
  return panelHeightBounds({ mobile: mobile(), innerHeight: window.innerHeight });
}

function setPanelHeight(height, { save = false, resync = true } = {}) {
  S.height = clampPanelHeight(height, heightBounds());
  document.documentElement.style.setProperty('--profile-height', `${S.height}px`);
  S.sizeCache = null;
  if (save) savePrefs({ verticalProfileHeight: S.height });
  if (S.open && resync) resyncMapLayout();
  raf(() => updateMetrics());
}

function initialHeight() {
  try {
    const prefs = loadPrefs() ?? {};
    if (isNum(prefs.verticalProfileHeight)) return prefs.verticalProfileHeight;
    const stored = Number.parseInt(localStorage.getItem(HEIGHT_STORAGE_KEY) ?? '', 10);
    const value = Number.isFinite(stored) ? stored : DEFAULT_PANEL_HEIGHT;
    if (Number.isFinite(stored) && stored !== DEFAULT_PANEL_HEIGHT) savePrefs({ verticalProfileHeight: stored });
    return value;
  } catch {
    return DEFAULT_PANEL_HEIGHT;
  }
}

function resyncMapLayout({ markers = true } = {}) {
  void markers;
  const run = () => {
    try {
      state.map?.resize?.();
    } catch (err) {
      console.warn('[profil] redimensionnement de la carte:', err);
    }
    optionalFunction(VECTOR_OVERLAY_MODULE, 'resizeVectorGlMap').then((fn) => fn?.()).catch(() => {});
  };
  raf(() => raf(run));
  clearTimeout(S.layoutTimer);
  S.layoutTimer = setTimeout(run, 120);
}

export function setVerticalProfileOpen(open, { persist = true } = {}) {
  S.open = Boolean(open);
  els.panel?.classList.toggle('open', S.open);
  for (const btn of [els.btn, els.mobileBtn]) {
    if (!btn) continue;
    btn.classList.toggle('active', S.open);
    btn.setAttribute('aria-pressed', S.open ? 'true' : 'false');
  }
  document.body?.classList.toggle('profile-open', S.open);
  if (persist) savePrefs({ verticalProfileOpen: S.open });
  if (!S.open) {
    S.weatherPending = false;
    removeHoverMarker();
  }
  refreshButtons();
  resyncMapLayout();
  if (S.open) refreshVerticalProfile(false);
  drawMapMarkers();
}

export function toggleVerticalProfile() {
  setVerticalProfileOpen(!S.open);
}

// ---- Mesures ----

function chartSize() {
  if (S.sizeCache) return S.sizeCache;
  const rect = els.chart?.getBoundingClientRect?.();
  S.sizeCache = { width: rect?.width ?? 0, height: rect?.height ?? 0, left: rect?.left ?? 0, top: rect?.top ?? 0 };
  raf(() => { S.sizeCache = null; });
  return S.sizeCache;
}

function ensureClip() {
  let defs = els.chart.querySelector('defs');
  if (!defs) {
    defs = document.createElementNS(SVG_NS, 'defs');
    els.chart.insertBefore(defs, els.chart.firstChild);
  }
  let clip = els.chart.querySelector('#profileChartClip');
  if (!clip) {
    clip = document.createElementNS(SVG_NS, 'clipPath');
    clip.setAttribute('id', 'profileChartClip');
    clip.appendChild(document.createElementNS(SVG_NS, 'rect'));
    defs.appendChild(clip);
  }
  if (!els.chart.querySelector('#profileTerrainFill')) {
    const grad = document.createElementNS(SVG_NS, 'linearGradient');
    grad.setAttribute('id', 'profileTerrainFill');
    grad.setAttribute('x1', '0');
    grad.setAttribute('y1', '0');
    grad.setAttribute('x2', '0');
    grad.setAttribute('y2', '1');
    for (const [offset, color, opacity] of [['0', '#d9b15a', '0.88'], ['0.22', '#9fcf52', '0.9'], ['1', '#74a936', '0.98']]) {
      const stop = document.createElementNS(SVG_NS, 'stop');
      stop.setAttribute('offset', offset);
      stop.setAttribute('stop-color', color);
      stop.setAttribute('stop-opacity', opacity);
      grad.appendChild(stop);
    }
    defs.appendChild(grad);
  }
  return clip.firstElementChild;
}

function updateMetrics() {
  if (!els.chart) return;
  const size = chartSize();
  if (!size.width || !size.height) {
    if (!S.metrics) S.metrics = { ...chartMetrics(1000, BASE_CHART_HEIGHT, 1), area: { ...BASE_CHART } };
    return;
  }
  const m = chartMetrics(size.width, size.height, labelScale());
  els.chart.style.setProperty('--vp-text-unstretch', (1 / m.k).toFixed(4));
  if (S.metrics && S.metrics.H === m.H && S.metrics.s === m.s && S.metrics.k === m.k) return;
  S.metrics = m;
  els.chart.setAttribute('viewBox', `0 0 1000 ${m.H}`);
  els.chart.style.setProperty('--vp-label-font-size', `${AXIS_LABEL_FONT_PX * m.s}px`);
  els.chart.style.setProperty('--vp-constraint-font-size', `${CONSTRAINT_LABEL_FONT_PX * m.s}px`);
  if (els.cursor) {
    els.cursor.setAttribute('y1', f1(m.area.top));
    els.cursor.setAttribute('y2', f1(m.area.bottom));
  }
  const rect = ensureClip();
  rect.setAttribute('x', f1(m.area.left));
  rect.setAttribute('y', f1(m.area.top));
  rect.setAttribute('width', f1(Math.max(1, m.area.right - m.area.left)));
  rect.setAttribute('height', f1(Math.max(1, m.area.bottom - m.area.top)));
}

function metrics() {
  if (!S.metrics) updateMetrics();
  return S.metrics ?? { k: 1, s: 1, H: BASE_CHART_HEIGHT, area: { ...BASE_CHART } };
}

// Rapport entre la hauteur du tracé actuelle et celle d'un panneau de hauteur par défaut.
function heightRatio() {
  const m = metrics();
  const panelH = els.panel?.getBoundingClientRect?.().height ?? 0;
  const chartH = chartSize().height;
  const defaultChartH = panelH > 0 && chartH > 0 ? DEFAULT_PANEL_HEIGHT - (panelH - chartH) : BASE_CHART_HEIGHT;
  const reference = chartMetrics(1000 * m.k, defaultChartH, m.s);
  return plotHeight(m.area) / plotHeight(reference.area);
}

// Point du pointeur en unités du graphique.
function chartPoint(event) {
  const size = chartSize();
  const m = metrics();
  return { x: (event.clientX - size.left) / m.k, y: event.clientY - size.top };
}

function insideChartArea(p) {
  const { area } = metrics();
  return p.x >= area.left && p.x <= area.right && p.y >= area.top && p.y <= area.bottom;
}

// ---- Cycle de chargement du profil de route ----

function setChartMessage(message) {
  const { area } = metrics();
  if (els.grid) {
    els.grid.innerHTML = `<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.bottom)}" x2="${f1(area.right)}" y2="${f1(area.bottom)}"></line>`
      + `<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.top)}" x2="${f1(area.left)}" y2="${f1(area.bottom)}"></line>`
      + `<text class="vp-message" x="${f1((area.left + area.right) / 2)}" y="${f1((area.top + area.bottom) / 2)}" text-anchor="middle">${escapeHtml(message)}</text>`;
    anchorProfileTextOrigin(els.grid);
  }
}

function clearLayers() {
  for (const el of [els.weather, els.airspaces, els.weatherLabels, els.warnings, els.markers, els.waypoints, els.constraints, els.flightAircraft]) {
    if (el) el.innerHTML = '';
  }
  for (const el of [els.fill, els.line, els.water, els.planned, els.alternate, els.plannedHit]) el?.setAttribute('d', '');
  S.handles = [];
  S.markerHits = [];
}

function showEmptyChart(message = 'Tracez au moins 2 points') {
  S.loading = false;
  setStatus(message);
  setText(els.distance, '--');
  setText(els.samples, '-- pts');
  setText(els.maxAlt, 'Terrain --');
  setText(els.clearance, 'Marge --');
  els.clearance?.classList.remove('bad');
  clearWeather();
  clearLayers();
  setChartMessage(message);
  removeHoverMarker();
  S.profile = null;
  S.legCache = new Map();
  S.view = null;
  S.sections = [];
  S.hits = [];
  S.plan = null;
  S.altPlan = null;
  refreshButtons();
}

function requestKey(points) {
  const coords = points.map((p) => `${Number(p.lat).toFixed(5)},${Number(p.lng).toFixed(5)}`);
  const gs = groundSpeedKt();
  return [2, verticalPlanKey(plan(), gs, selectedAircraft(), routeLengthNm()), ...coords].join('|');
}

async function fetchAirspaceHits(stations) {
  const fn = await optionalFunction(VECTOR_OVERLAY_MODULE, 'getAirspaceFeaturesForProfileSamples');
  if (!fn) return stations.map((s) => ({ distanceNm: s.distanceNm, features: [] }));
  return fn(stations);
}

export async function refreshVerticalProfile(force = false, { resetView = false, refreshAirspaces = false } = {}) {
  if (!S.open || !S.initialized) return;
  if (S.flight.active || S.track.active) return;
  plan();
  writeRateInputs();
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  if (route.length < 2) {
    S.loading = false;
    S.weatherPending = false;
    S.lastKey = null;
    S.legCache = new Map();
    showEmptyChart('Tracez au moins 2 points');
    return;
  }
  const seq = ++S.seq;
  const points = verticalProfileRoutePoints(route, state.alternateAirport);
  const key = requestKey(points);
  if (!force && key === S.lastKey && S.profile) return;
  S.lastKey = key;
  const stations = buildProfileSamples(points, PROFILE_STEP_NM);
  S.loading = true;
  setStatus(`Chargement route ${stations.length} pts`);
  setChartMessage(`Chargement route · ${stations.length} pts`);
  setText(els.distance, `${Math.round(routeLengthNm(points))} NM`);
  setText(els.samples, `${stations.length} pts`);
  try {
    const result = await loadProfileTerrain({
      points,
      stepNm: PROFILE_STEP_NM,
      cache: S.legCache,
      reuse: !force,
      refreshAirspaces,
      fetchElevations: (list) => fetchTerrariumElevations(list),
      fetchAirspaces: fetchAirspaceHits,
      onProgress: (n) => {
        if (seq === S.seq) setChartMessage(`Chargement relief Terrarium · ${n} pts`);
      },
    });
    if (seq !== S.seq) return;
    S.loading = false;
    S.legCache = result.cache;
    if (result.profile.length < 2) {
      S.weatherPending = false;
      showEmptyChart('Aucune altitude reçue');
      return;
    }
    S.hits = result.airspaceHits;
    S.sections = buildAirspaceSections(result.profile, result.airspaceHits);
    renderProfile(result.profile, { resetView: force || resetView });
    setStatus(`Profil route ${constraintStatusWord()}`);
    if (S.weatherPending) {
      S.weatherPending = false;
      S.weatherHidden = false;
      requestWeather(true);
    } else {
      syncWeather();
    }
  } catch (err) {
    if (seq !== S.seq) return;
    S.loading = false;
    S.weatherPending = false;
    console.warn('Profil vertical Terrarium', err);
    showEmptyChart(String(err?.message ?? err));
  }
}

// Après une modification de la route, panneau ouvert : rafraîchissement différé.
function deferredRefresh(options = {}) {
  S.lastKey = null;
  S.loading = (state.routePoints?.length ?? 0) >= 2;
  clearWeather();
  S.plan = null;
  S.altPlan = null;
  clearTimeout(S.refreshTimer);
  S.refreshTimer = setTimeout(() => {
    S.refreshTimer = null;
    refreshVerticalProfile(options.force === true, options);
  }, REFRESH_DELAY_MS);
}

function routeChanged(options = {}) {
  plan();
  writeRateInputs();
  if (S.open) deferredRefresh(options);
  else refreshButtons();
  drawMapMarkers();
}

// ---- Mode vol et rejeu de trace ----

function showWaitingDisplay({ status, distance = '--', margin = 'Marge --', message }) {
  setStatus(status);
  setText(els.distance, distance);
  setText(els.samples, '-- pts');
  setText(els.maxAlt, 'Terrain --');
  setText(els.clearance, margin);
  clearLayers();
  setChartMessage(message);
}

function leaveSpecialMode() {
  S.seq += 1;
  clearTimeout(S.refreshTimer);
  S.refreshTimer = null;
  S.view = null;
  removeHoverMarker();
  removeVerticalPlanMapMarkers();
  S.plan = null;
  S.altPlan = null;
}

export function setVerticalProfileFlightMode(active) {
  const on = Boolean(active);
  if (on === S.flight.active) return;
  S.flight = { active: on, profile: [], airspaceSections: [], rendered: false };
  leaveSpecialMode();
  if (on) {
    refreshButtons();
    if (S.open) {
      showWaitingDisplay({ status: 'Acquisition du terrain devant l’avion…', distance: '10 min', message: 'Terrain des 10 prochaines minutes en cours de chargement' });
    }
    return;
  }
  S.loading = false;
  S.profile = null;
  S.sections = [];
  S.lastKey = null;
  refreshButtons();
  if (S.open) refreshVerticalProfile(true, { resetView: true });
  else drawMapMarkers();
}

export function setVerticalProfileFlightTerrain(stations, sections) {
  if (!S.flight.active) return;
  const previousTotal = S.flight.profile.length ? S.flight.profile[S.flight.profile.length - 1].distanceNm : null;
  const whole = viewShowsWholeHorizon(S.view, previousTotal);
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  S.flight.profile = (Array.isArray(stations) ? stations : []).filter((st) => isNumber(st?.distanceNm) && isNumber(st?.altitudeFt));
  S.flight.airspaceSections = Array.isArray(sections) ? sections : [];
  if (!S.open) return;
  if (S.flight.profile.length < 2) {
    showWaitingDisplay({ status: 'Acquisition du terrain devant l’avion…', distance: '10 min', message: 'Terrain des 10 prochaines minutes en cours de chargement' });
    return;
  }
  const total = S.flight.profile[S.flight.profile.length - 1].distanceNm;
  if (!S.flight.rendered) S.view = null;
  else if (whole && S.view) S.view = { ...S.view, xMinNm: 0, xMaxNm: total };
  S.flight.rendered = true;
  S.sections = S.flight.airspaceSections;
  setStatus('Mode vol · terrain des 10 prochaines minutes');
}

export function setVerticalProfileFlightAircraft(aircraft) {
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  S.aircraft = aircraft
    ? {
      distanceNm: S.flight.active ? 0 : aircraft.distanceNm,
      altitudeFt: aircraft.altitudeFt,
      slopeDeg: isNumber(aircraft.slopeDeg) ? aircraft.slopeDeg : 0,
      groundSpeedKt: isNumber(aircraft.groundSpeedKt) ? aircraft.groundSpeedKt : 0,
    }
    : null;
}

export function setVerticalProfileTrack(track) {
  if (!track && !S.track.active) return;
  leaveSpecialMode();
  if (track) {
    S.track = { ...S.track, active: true, track, profile: [], airspaceSections: [], rendered: false, loading: false, seq: 0 };
    clearWeather();
    refreshButtons();
    return;
  }
  S.track = { active: false, track: null, polyline: [], altitudePoints: [], maxAltFt: null, profile: [], airspaceSections: [], rendered: false, loading: false, seq: 0 };
  els.planned?.classList.remove('vp-track-line');
  S.profile = null;
  S.sections = [];
  S.lastKey = null;
  S.loading = false;
  refreshButtons();
  if (S.open) refreshVerticalProfile(true, { resetView: true });
  else drawMapMarkers();
}

// ---- Rendu ----

function scheduleRender(options = {}) {
  const merged = S.frameOptions
    ? {
      ...S.frameOptions,
      ...options,
      viewOnly: S.frameOptions.viewOnly === true && options.viewOnly === true,
      deferWeatherRaster: S.frameOptions.deferWeatherRaster === true && options.deferWeatherRaster === true,
    }
    : { ...options };
  S.frameOptions = merged;
  if (S.frame !== null) return;
  const run = () => {
    S.frame = null;
    const opts = S.frameOptions;
    S.frameOptions = null;
    if (S.open && (S.profile?.length ?? 0) >= 2 && S.view) renderProfile(S.profile, opts);
  };
  if (typeof requestAnimationFrame === 'function') S.frame = requestAnimationFrame(run);
  else run();
}

function cancelScheduledRender() {
  if (S.frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(S.frame);
  S.frame = null;
  S.frameOptions = null;
}

function highestPlannedFt() {
  const all = [...(S.plan?.points ?? []), ...(S.altPlan?.points ?? [])];
  return all.length ? Math.max(...all.map((p) => p.altitudeFt)) : 0;
}

function computeDefaultView(profile) {
  const summary = summarizeProfile(profile);
  const highest = Math.max(summary.maxAltFt, highestPlannedFt());
  return defaultProfileView({
    totalNm: summary.totalNm,
    highestFt: highest,
    minTopFt: S.weather.state !== 'idle' ? WEATHER_PROFILE_VIEW_ALT_FT : 0,
    heightRatio: heightRatio(),
  });
}

function computePlans(profile) {
  const p = plan();
  const L = routeLengthNm();
  S.routeLengthNm = L;
  ensureEndpointConstraints(p, L, { profile, routePoints: state.routePoints });
  const gs = groundSpeedKt();
  const aircraft = selectedAircraft();
  S.plan = buildVerticalPlanProfile(L, p, gs, aircraft);
  const endAltitude = plannedAltitudeAt(S.plan.points, L);
  S.altPlan = buildAlternateVerticalPlanProfile(profile, L, isNum(endAltitude) ? endAltitude : null, p, gs, aircraft);
}

export function renderProfile(profile, { viewOnly = false, deferWeatherRaster = false, resetView = false } = {}) {
  cancelScheduledRender();
  if (!Array.isArray(profile) || profile.length < 2) {
    showEmptyChart('Altitude indisponible');
    return;
  }
  if (!deferWeatherRaster) cancelRasterRebuild();
  const reuse = viewOnly && !resetView && S.view && profile === S.profile;
  updateMetrics();
  let current = profile;
  if (!reuse) current = classifyProfileSurfaceTypes(profile);
  S.profile = current;
  S.mode = 'route';
  if (!reuse) {
    computePlans(current);
    refreshButtons();
  }
  const summary = summarizeProfile(current);
  if (!S.view || resetView) S.view = computeDefaultView(current);
  S.view = clampProfileView(S.view, summary.totalNm);
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  drawGrid(map, m);
  drawWeather(map, m, { deferRaster: deferWeatherRaster });
  if (els.airspaces) els.airspaces.innerHTML = airspaceSectionsSvg(S.sections, { ...S.view, x: map.x, y: map.y });
  const paths = buildTerrainSvgPaths(current, S.view, m.area);
  els.line?.setAttribute('d', paths.line);
  els.fill?.setAttribute('d', paths.fill);
  els.water?.setAttribute('d', waterSurfaceIntervals(current).map((iv) => `M${f1(map.x(iv.fromNm))} ${f1(map.y(0))}L${f1(map.x(iv.toNm))} ${f1(map.y(0))}`).join(''));
  drawPlan(map, m);
  drawWaypoints(map, m);
  drawSummary(current);
  drawMapMarkers();
}

// ---- Repères sur la carte ----

// Plan montré : celui du profil ouvert, sinon celui du plan enregistré seul (sans terrain, sans
// le réécrire : des extrémités à 0 ft seraient enregistrées dans la navigation).
function shownPlan() {
  if (S.open && (S.plan?.points?.length ?? 0) > 0) return S.plan;
  const route = state.routePoints ?? [];
  if (route.length < 2) return null;
  return buildVerticalPlanProfile(routeLengthNm(), plan(), groundSpeedKt(), selectedAircraft());
}

function drawMapMarkers({ moveOnly = false } = {}) {
  if (S.flight.active || S.track.active) {
    removeVerticalPlanMapMarkers();
    return;
  }
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  try {
    drawVerticalPlanMapMarkers({
      plan: route.length >= 2 ? shownPlan() : null,
      routePoints: route.length >= 2 ? verticalProfileRoutePoints(route, state.alternateAirport) : route,
      editing: editingEnabled(),
      isEditing: (id) => id === S.selectedId || S.drag?.id === id,
      deletable: (id) => deleteButtonShown(id),
      isEndpoint: (id) => isEndpointConstraintId(id),
      onSelect: (id) => selectConstraint(id),
      onStore: (id, distanceNm, altitudeFt) => {
        upsertVerticalPlanConstraint(plan(), { id, distanceNm, altitudeFt }, { routeLengthNm: routeLengthNm() });
        if (typeof globalThis._navDirty === 'function') globalThis._navDirty(true);
      },
      onDelete: () => deleteSelected(),
      redraw: () => {
        redrawAfterEdit();
        drawMapMarkers();
      },
      deleteLabel: t('profile.constraint.delete'),
      trashSvg: `<svg viewBox="0 0 24 24" width="22" height="22"><path d="${TRASH_ICON_PATH}" fill="none" stroke="currentColor" stroke-width="2"></path></svg>`,
    }, { moveOnly });
  } catch (err) {
    console.warn('[profil] repères carte:', err);
  }
}

function drawGrid(map, m) {
  if (!els.grid) return;
  const { area, s, k } = m;
  const out = [];
  for (const h of altitudeGridValues(S.view)) {
    const y = map.y(h);
    if (y < area.top - 1 || y > area.bottom + 1) continue;
    out.push(`<line class="vp-altitude-grid-line" x1="${f1(area.left)}" y1="${f1(y)}" x2="${f1(area.right)}" y2="${f1(y)}"></line>`);
    out.push(`<text class="vp-axis-label vp-axis-label-alt" x="${f1(area.left - (6 * s) / k)}" y="${f1(y + 4 * s)}" text-anchor="end">${Math.round(h)}</text>`);
  }
  for (const tick of horizontalDistanceTicks(S.view)) {
    const x = map.x(tick.nm);
    out.push(`<line class="vp-grid-line faint" x1="${f1(x)}" y1="${f1(area.top)}" x2="${f1(x)}" y2="${f1(area.bottom)}"></line>`);
    out.push(`<text class="vp-axis-label vp-axis-label-nm" x="${f1(x)}" y="${f1(area.bottom + 18 * s)}" text-anchor="middle">${escapeHtml(tick.label)}</text>`);
  }
  if (s === 1) out.push(`<text class="vp-axis-title" x="${f1(area.right - 62)}" y="${f1(area.bottom + 18 * s)}">Distance</text>`);
  out.push(`<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.bottom)}" x2="${f1(area.right)}" y2="${f1(area.bottom)}"></line>`);
  els.grid.innerHTML = out.join('');
  anchorProfileTextOrigin(els.grid);
}

const pathOf = (points, map) => points.map((p, i) => `${i === 0 ? 'M' : 'L'}${f1(map.x(p.distanceNm))} ${f1(map.y(p.altitudeFt))}`).join('');

function drawPlan(map, m) {
  const { area, s, k } = m;
  const main = S.plan?.points ?? [];
  const planned = pathOf(main, map);
  els.planned?.setAttribute('d', planned);
  els.plannedHit?.setAttribute('d', planned);
  els.alternate?.setAttribute('d', pathOf(S.altPlan?.points ?? [], map));

  const markers = [];
  S.markerHits = [];
  (S.plan?.markers ?? []).forEach((mk, index) => {
    const x = map.x(mk.distanceNm);
    const y = map.y(mk.altitudeFt);
    if (x < area.left || x > area.right || y < area.top - 28 || y > area.bottom + 28) return;
    const shift = mk.type === 'BOC' || mk.type === 'TOD' ? -5 : 5;
    const editing = mk.constraintId === S.selectedId ? ' editing' : '';
    const title = `${mk.type} · ${mk.distanceNm.toFixed(1)} NM · ${mk.altitudeFt}`;
    const sx = x + shift / k;
    markers.push(`<g class="vp-marker vp-marker-${mk.type.toLowerCase()}${editing}" data-index="${index}" data-distance="${mk.distanceNm}" data-altitude="${mk.altitudeFt}" data-constraint-id="${escapeHtml(mk.constraintId)}"><title>${escapeHtml(title)}</title>`
      + `<line class="vp-marker-pin" x1="${f1(sx)}" y1="${f1(clamp(y - 8, area.top, area.bottom))}" x2="${f1(sx)}" y2="${f1(clamp(y + 8, area.top, area.bottom))}"></line>`
      + `<ellipse class="vp-marker-dot" cx="${f1(sx)}" cy="${f1(y)}" rx="${(3.8 / k).toFixed(2)}" ry="3.8"></ellipse>`
      + `<ellipse class="vp-marker-hit" cx="${f1(x)}" cy="${f1(y)}" rx="${(18 / k).toFixed(2)}" ry="18"></ellipse></g>`);
    S.markerHits.push({ index, marker: mk, x, y });
  });
  if (els.markers) els.markers.innerHTML = markers.join('');

  if (els.warnings) {
    els.warnings.innerHTML = (S.plan?.warnings ?? [])
      .filter((w) => w.toNm >= S.view.xMinNm && w.fromNm <= S.view.xMaxNm)
      .map((w) => {
        const a0 = isNum(w.fromAltitudeFt) ? w.fromAltitudeFt : plannedAltitudeAt(main, w.fromNm);
        const a1 = isNum(w.toAltitudeFt) ? w.toAltitudeFt : plannedAltitudeAt(main, w.toNm);
        return `<path class="vp-warning-segment" d="M${f1(map.x(w.fromNm))} ${f1(map.y(a0))}L${f1(map.x(w.toNm))} ${f1(map.y(a1))}"><title>${escapeHtml(w.message)}</title></path>`;
      }).join('');
  }
  drawConstraints(map, m);
}

function constraintHandles() {
  const list = (S.plan?.segmentConstraints ?? []).map((c) => ({ ...c, alternate: false }));
  const alt = S.altPlan?.editableConstraint;
  if (alt && (S.altPlan?.points?.length ?? 0) > 0) list.push({ ...alt, alternate: true });
  return list;
}

function drawConstraints(map, m) {
  const { area, s, k } = m;
  const out = [];
  S.handles = [];
  for (const c of constraintHandles()) {
    if (c.distanceNm < S.view.xMinNm - EPS || c.distanceNm > S.view.xMaxNm + EPS) continue;
    const y = map.y(c.altitudeFt);
    if (y < area.top - 34 || y > area.bottom + 34) continue;
    const x = clamp(map.x(c.distanceNm), area.left + (9 * s) / k, area.right - (9 * s) / k);
    S.handles.push({ id: c.id, alternate: c.alternate, x, y, constraint: c });
    const label = constraintLabelPlacement(x, y, area, s);
    const editing = c.id === S.selectedId ? ' editing' : '';
    const classes = `vp-constraint vp-segment-constraint${c.alternate ? ' vp-alternate-constraint' : ''}${editing}`;
    const distance = c.alternate ? c.distanceNm - (S.altPlan?.branchStartNm ?? 0) : c.distanceNm;
    const title = `${c.alternate ? 'Contrainte alternate' : 'Contrainte segment'} · ${distance.toFixed(1)} NM · ${c.altitudeFt}`;
    const bar = (top) => `<rect class="vp-constraint-equals" x="${-CONSTRAINT_EQUALS_WIDTH * s / 2}" y="${top * s}" width="${CONSTRAINT_EQUALS_WIDTH * s}" height="${CONSTRAINT_EQUALS_HEIGHT * s}" rx="0.8"></rect>`
      + `<rect class="vp-constraint-hit" x="${-CONSTRAINT_EQUALS_HIT_WIDTH * s / 2}" y="${(top + CONSTRAINT_EQUALS_HEIGHT / 2) * s - CONSTRAINT_EQUALS_HIT_HEIGHT * s / 2}" width="${CONSTRAINT_EQUALS_HIT_WIDTH * s}" height="${CONSTRAINT_EQUALS_HIT_HEIGHT * s}"></rect>`;
    let g = `<g class="${classes}" data-id="${escapeHtml(c.id)}"><title>${escapeHtml(title)}</title>`
      + `<g class="vp-constraint-symbol" transform="translate(${f1(x)} ${f1(y)}) scale(${(1 / k).toFixed(4)} 1)">${bar(CONSTRAINT_EQUALS_TOP_Y)}${bar(CONSTRAINT_EQUALS_BOTTOM_Y)}</g>`
      + `<text class="vp-constraint-label" x="${f1(label.x)}" y="${f1(label.y)}" text-anchor="${label.anchor}">${escapeHtml(`${Math.round(c.altitudeFt)} ft`)}</text>`;
    if (deleteButtonShown(c.id)) {
      const b = deleteButtonPlacement(x, y, area, k);
      const tip = escapeHtml(t('profile.constraint.delete'));
      g += `<g class="vp-constraint-delete" role="button" aria-label="${tip}" transform="translate(${f1(b.x)} ${f1(b.y)}) scale(${b.scaleX.toFixed(4)} 1)"><title>${tip}</title>`
        + `<circle class="vp-constraint-delete-disc" r="${CONSTRAINT_DELETE_RADIUS_PX}"></circle>`
        + `<path class="vp-constraint-delete-icon" transform="translate(-12 -12)" d="${TRASH_ICON_PATH}"></path></g>`;
    }
    out.push(`${g}</g>`);
  }
  if (els.constraints) {
    els.constraints.innerHTML = out.join('');
    anchorProfileTextOrigin(els.constraints);
  }
}

function deleteButtonShown(id) {
  return mobile() && editingEnabled() && !S.drag && S.selectedId === id;
}

function drawWaypoints(map, m) {
  if (!els.waypoints) return;
  const { area, s, k } = m;
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  const marks = [];
  let d = 0;
  route.forEach((p, i) => {
    if (i > 0) d += distNM(route[i - 1], p);
    marks.push({ x: map.x(d), name: p?.name || p?.label || `W${i + 1}`, alternate: false });
  });
  const alt = state.alternateAirport;
  if (route.length >= 2 && alt && isNum(alt.lat) && isNum(alt.lng)) {
    const leg = distNM(route[route.length - 1], alt);
    if (leg > EPS) marks.push({ x: map.x(d + leg), name: alt.name || alt.label || 'ALT', alternate: true });
  }
  const inside = marks.filter((mk) => mk.x >= area.left - EPS && mk.x <= area.right + EPS);
  const y0 = area.bottom;
  const y1 = area.bottom + WAYPOINT_LABEL_OFFSET_PX * s;
  els.waypoints.innerHTML = layoutWaypointLabels(inside, { k, s }).map((mk) => {
    const cls = mk.alternate ? ' vp-waypoint-alternate' : '';
    const tick = `<line class="vp-waypoint-line${cls}" x1="${f1(mk.x)}" y1="${f1(y0)}" x2="${f1(mk.x)}" y2="${f1(y1)}"></line>`;
    const label = mk.shown ? `<text class="vp-waypoint-label${cls}" x="${f1(mk.labelX)}" y="${f1(y1)}" text-anchor="${mk.anchor}">${escapeHtml(mk.name)}</text>` : '';
    return tick + label;
  }).join('');
  anchorProfileTextOrigin(els.waypoints);
}

function marginFt(profile) {
  const all = [...(S.plan?.points ?? []), ...(S.altPlan?.points ?? []).filter((p) => p.distanceNm > S.routeLengthNm)];
  if (all.length === 0) return 2500 - summarizeProfile(profile).maxAltFt;
  let best = Infinity;
  for (const st of profile) {
    const planned = plannedAltitudeAt(all, st.distanceNm);
    if (isNum(planned)) best = Math.min(best, planned - profileTerrainAltitudeFt(st));
  }
  return Number.isFinite(best) ? best : null;
}

function drawSummary(profile) {
  const summary = summarizeProfile(profile);
  setText(els.distance, `${Math.round(summary.totalNm)} NM`);
  setText(els.samples, `${summary.samples} pts`);
  setText(els.maxAlt, `Terrain ${formatAltitudeFt(summary.maxAltFt)}`);
  const margin = marginFt(profile);
  setText(els.clearance, `Marge ${formatAltitudeFt(margin)}`);
  els.clearance?.classList.toggle('bad', isNum(margin) && margin < MIN_CLEARANCE_FT);
}

function refreshButtons() {
  const warn = S.open && (S.plan?.warnings?.length ?? 0) > 0;
  for (const btn of [els.btn, els.mobileBtn]) btn?.classList.toggle('profile-status-warn', warn);
  const wb = els.weatherBtn;
  if (wb) {
    const ready = S.weather.state === 'ready';
    wb.disabled = !((state.routePoints?.length ?? 0) >= 2 && S.mode === 'route' && S.weather.state !== 'loading');
    wb.classList.toggle('loading', S.weather.state === 'loading');
    wb.classList.toggle('active', ready);
    wb.classList.toggle('error', S.weather.state === 'error');
    wb.setAttribute('aria-pressed', ready ? 'true' : 'false');
  }
}

// Redessin après une modification du plan.
function redrawAfterEdit() {
  S.lastKey = null;
  if (S.profile && S.profile.length >= 2 && S.open) {
    renderProfile(S.profile, {});
    setStatus(`Profil vertical ${constraintStatusWord()}`);
  } else if (S.open) {
    deferredRefresh();
  }
}

// ---- Météo ----

function clearWeather() {
  S.weatherSeq += 1;
  Object.assign(S.weather, { state: 'idle', key: '', columns: [], message: '' });
  if (els.weather) els.weather.innerHTML = '';
  if (els.weatherLabels) els.weatherLabels.innerHTML = '';
  cancelRasterRebuild();
  refreshButtons();
}

function weatherReady(result, label, hour) {
  Object.assign(S.weather, {
    state: 'ready',
    columns: Array.isArray(result?.columns) ? result.columns : [],
    message: '',
    cloudSummary: result?.cloudSummary ?? summarizeWeatherCloudCover(result?.columns),
    forecastHour: hour,
    forecastLabel: label,
    source: result?.source || 'r2-pmtiles',
    zoneCount: Number(result?.zoneCount) || 0,
    runId: result?.runId ?? null,
  });
}

async function requestWeather(force = false) {
  if (S.mode !== 'route' || !S.profile || S.profile.length < 2) return;
  const points = verticalProfileRoutePoints(state.routePoints, state.alternateAirport);
  const ctx = forecastContext(state.weather);
  const key = weatherRequestKey(points, S.profile, ctx.targetTimestamp);
  if (!key) return;
  const wasShown = S.weather.state !== 'idle';
  if (!force && S.weather.key === key && (S.weather.state === 'loading' || S.weather.state === 'ready')) return;
  const ns = await loadOptionalModule(ROUTE_WEATHER_MODULE);
  routeWeatherNs = ns;
  const cached = typeof ns?.cachedRouteWeatherProfile === 'function' ? ns.cachedRouteWeatherProfile(points, S.profile, ctx.targetTimestamp) : null;
  const seq = ++S.weatherSeq;
  S.weather.key = key;
  const status = (fromCache) => `Profil route ${constraintStatusWord()} · météo ${ctx.label}${fromCache ? ' · cache' : ''}`;
  if (cached) {
    weatherReady(cached, ctx.label, ctx.hour);
    renderProfile(S.profile, { resetView: !wasShown });
    setStatus(status(true));
    refreshButtons();
    return;
  }
  Object.assign(S.weather, { state: 'loading', columns: [], message: '', forecastLabel: ctx.label });
  refreshButtons();
  renderProfile(S.profile, { resetView: !wasShown });
  setStatus(`Chargement météo ${ctx.label} du profil vertical`);
  try {
    if (typeof ns?.loadRouteWeatherProfile !== 'function') throw new Error('module météo de route indisponible');
    const result = await ns.loadRouteWeatherProfile(points, S.profile, { forceRefresh: false, targetTimestamp: ctx.targetTimestamp });
    if (seq !== S.weatherSeq) return;
    weatherReady(result, ctx.label, ctx.hour);
    renderProfile(S.profile, { resetView: !wasShown });
    setStatus(status(result?.fromCache === true));
  } catch (err) {
    if (seq !== S.weatherSeq) return;
    console.warn('Profil météo ECMWF indisponible:', err);
    Object.assign(S.weather, { state: 'error', columns: [], message: String(err?.message ?? err).slice(0, 96) });
    if (S.profile) renderProfile(S.profile, {});
  }
  refreshButtons();
}

function syncWeather() {
  if (!S.open || (S.profile?.length ?? 0) < 2) return;
  const available = weatherLayersAvailable(state.weather);
  if (available && !S.weatherHidden) requestWeather(true);
  else if (!available && S.weather.state !== 'idle') {
    clearWeather();
    renderProfile(S.profile, {});
  }
}

function weatherButtonClicked() {
  if ((state.routePoints?.length ?? 0) < 2) return;
  if (!S.open) {
    S.weatherHidden = false;
    S.weatherPending = true;
    setVerticalProfileOpen(true);
    return;
  }
  if (S.weather.state === 'loading') return;
  if (S.weather.state === 'ready') {
    S.weatherHidden = true;
    clearWeather();
    if (S.profile) renderProfile(S.profile, { resetView: true });
    setStatus(t('profile.weather.hidden'));
    return;
  }
  S.weatherHidden = false;
  requestWeather(true);
}

function cancelRasterRebuild() {
  clearTimeout(S.rasterTimer);
  S.rasterTimer = null;
}

function scheduleRasterRebuild() {
  cancelRasterRebuild();
  S.rasterTimer = setTimeout(() => {
    S.rasterTimer = null;
    if (S.weather.state === 'ready' && S.open && S.profile) renderProfile(S.profile, { viewOnly: true });
  }, WEATHER_RASTER_RENDER_DELAY_MS);
}

function buildRaster(columns, key) {
  const ns = optionalModuleNowSafe();
  const rule = ns?.cloudRasterPixel;
  if (typeof rule !== 'function' || typeof document === 'undefined') return null;
  try {
    const canvas = document.createElement('canvas');
    const pixels = weatherRasterPixels(columns, rule);
    canvas.width = pixels.width;
    canvas.height = pixels.height;
    const ctx = canvas.getContext('2d');
    if (!ctx?.createImageData || !ctx.putImageData) return null;
    const image = ctx.createImageData(pixels.width, pixels.height);
    image.data.set(pixels.data);
    ctx.putImageData(image, 0, 0);
    return { url: canvas.toDataURL('image/png'), width: pixels.width, height: pixels.height, totalNm: pixels.totalNm, minAltitudeFt: 0, maxAltitudeFt: WEATHER_PROFILE_MAX_ALT_FT, key, profileKey: S.weather.key };
  } catch (err) {
    console.warn('[profil] image des nuages:', err);
    return null;
  }
}

let routeWeatherNs = null;
function optionalModuleNowSafe() {
  return routeWeatherNs;
}

function weatherRaster(deferRaster) {
  const columns = S.weather.columns;
  const totalNm = weatherColumnsTotalNm(columns);
  const points = verticalProfileRoutePoints(state.routePoints, state.alternateAirport);
  const key = weatherRasterContentKey(weatherProfileKey(points, S.profile), S.weather.runId, totalNm, columns);
  const cached = S.rasterCache.get(key);
  if (cached) {
    S.rasterCache.delete(key);
    S.rasterCache.set(key, cached);
    S.lastRaster = cached;
    return { raster: cached, stale: false };
  }
  if (deferRaster) {
    scheduleRasterRebuild();
    return S.lastRaster && S.lastRaster.profileKey === S.weather.key ? { raster: S.lastRaster, stale: true } : { raster: null, stale: false };
  }
  const built = buildRaster(columns, key);
  if (!built) return { raster: null, stale: false };
  S.rasterCache.set(key, built);
  while (S.rasterCache.size > WEATHER_RASTER_CACHE_LIMIT) S.rasterCache.delete(S.rasterCache.keys().next().value);
  S.lastRaster = built;
  return { raster: built, stale: false };
}

function drawWeather(map, m, { deferRaster }) {
  if (!els.weather) return;
  const image = els.weather.querySelector('image.vp-weather-raster');
  const labels = els.weatherLabels;
  els.weather.innerHTML = '';
  if (labels) labels.innerHTML = '';
  const w = S.weather;
  if (w.state === 'idle') return;
  const { area, s, k } = m;
  const legend = weatherLegendText(w);
  const out = [`<text class="vp-weather-legend" x="${f1(area.right - 6)}" y="${f1(area.top + WEATHER_LEGEND_OFFSET_PX)}" text-anchor="end">${escapeHtml(legend)}</text>`];
  if (w.state !== 'ready') {
    if (w.message) out.push(`<text class="vp-weather-legend vp-weather-legend-warn" x="${f1(area.right - 6)}" y="${f1(area.top + WEATHER_LEGEND_OFFSET_PX + 14)}" text-anchor="end">${escapeHtml(w.message)}</text>`);
    if (labels) {
      labels.innerHTML = out.join('');
      anchorProfileTextOrigin(labels);
    }
    return;
  }
  const { raster, stale } = weatherRaster(deferRaster);
  if (raster) {
    const img = image ?? document.createElementNS(SVG_NS, 'image');
    img.setAttribute('class', `vp-weather-raster${stale ? ' vp-weather-raster-stale' : ''}`);
    if (img.getAttribute('href') !== raster.url) img.setAttribute('href', raster.url);
    img.setAttribute('preserveAspectRatio', 'none');
    img.setAttribute('clip-path', 'url(#profileChartClip)');
    const x0 = map.x(0);
    const x1 = map.x(raster.totalNm);
    const yTop = map.y(WEATHER_PROFILE_MAX_ALT_FT);
    const yBottom = map.y(0);
    img.setAttribute('x', f1(x0));
    img.setAttribute('y', f1(yTop));
    img.setAttribute('width', f1(Math.max(0, x1 - x0)));
    img.setAttribute('height', f1(Math.max(0, yBottom - yTop)));
    if (!img.querySelector('title')) {
      const title = document.createElementNS(SVG_NS, 'title');
      title.textContent = 'Couverture nuageuse interpolée';
      img.appendChild(title);
    }
    els.weather.appendChild(img);
  }
  const visible = w.columns.filter((c) => c.distanceNm >= S.view.xMinNm - 6 && c.distanceNm <= S.view.xMaxNm + 6);
  const pxPerNm = ((area.right - area.left) * k) / Math.max(0.001, S.view.xMaxNm - S.view.xMinNm);
  // Précipitations
  let spacingNm = 5;
  if (visible.length > 1) spacingNm = (visible[visible.length - 1].distanceNm - visible[0].distanceNm) / (visible.length - 1);
  spacingNm = Math.max(0.5, spacingNm);
  const barPx = clamp(0.42 * spacingNm * pxPerNm, 2, PRECIP_BAR_MAX_WIDTH_PX);
  const showValues = spacingNm * pxPerNm >= PRECIP_LABEL_MIN_SPACING_PX;
  const bars = [];
  for (const c of visible) {
    const rate = Number(c.precipitationMmH);
    if (!(rate >= PRECIP_MIN_RATE_MM_H)) continue;
    const x = map.x(c.distanceNm);
    const half = barPx / 2 / k;
    if (x + half < area.left || x - half > area.right) continue;
    const h = precipitationBarHeightPx(rate);
    const bx = clamp(x - half, area.left, area.right - 2 * half);
    bars.push(`<rect class="vp-precip-bar" x="${f1(bx)}" y="${f1(area.bottom - h)}" width="${(2 * half).toFixed(2)}" height="${f1(h)}" rx="0.8"><title>${escapeHtml(`Précipitations ${rate.toFixed(1)} mm/h · ${Math.round(c.distanceNm)} NM`)}</title></rect>`);
    if (showValues) bars.push(`<text class="vp-precip-value" x="${f1(x)}" y="${f1(area.bottom - h - 2.5)}" text-anchor="middle">${escapeHtml(precipitationValueText(rate))}</text>`);
  }
  out.push(`<g class="vp-precip-histogram" clip-path="url(#profileChartClip)">${bars.join('')}</g>`);
  // Plafonds
  const rowY = area.bottom + CEILING_ROW_OFFSET_PX + 18 * (s - 1);
  const cells = [`<text class="vp-ceiling-title" x="${f1(area.left)}" y="${f1(rowY)}" text-anchor="end">${escapeHtml(t('profile.ceilingRow'))}</text>`];
  let lastX = -Infinity;
  for (const c of [...visible].sort((a, b) => a.distanceNm - b.distanceNm)) {
    const x = map.x(c.distanceNm);
    if (x < area.left || x > area.right) continue;
    if ((x - lastX) * k < CEILING_LABEL_MIN_SPACING_PX) continue;
    lastX = x;
    const cell = ceilingCellContent(c.ceilingAltitudeFt, c.terrainFt);
    const title = cell.title ? `<title>${escapeHtml(cell.title)}</title>` : '';
    cells.push(`<text class="${cell.className}" x="${f1(x)}" y="${f1(rowY)}" text-anchor="middle">${title}${escapeHtml(cell.label)}</text>`);
  }
  out.push(`<g class="vp-weather-ceiling">${cells.join('')}</g>`);
  // Barbules
  const barbs = [];
  visible.forEach((c, i) => {
    const prev = visible[i - 1];
    const next = visible[i + 1];
    const from = prev ? (prev.distanceNm + c.distanceNm) / 2 : Math.max(0, c.distanceNm - 5);
    const to = next ? (next.distanceNm + c.distanceNm) / 2 : Math.min(Number(c.totalNm) || c.distanceNm + 5, c.distanceNm + 5);
    const x0 = clamp(map.x(from), area.left, area.right);
    const x1 = clamp(map.x(to), area.left, area.right);
    const width = x1 - x0;
    if (width < 1 || width < 13) return;
    const levels = Array.isArray(c.displayLevels) && c.displayLevels.length ? c.displayLevels : (c.levels ?? []);
    for (const level of levels) {
      if (!isNum(level?.altitudeFt) || !isNum(level?.componentKt)) continue;
      const y = map.y(level.altitudeFt);
      if (y < area.top + 9 || y > area.bottom - 4) continue;
      const cover = interpolatedCloudCoverPct(w.columns, c.distanceNm, level.altitudeFt);
      barbs.push(weatherBarbSvg(level, c, map.x(c.distanceNm), y, cover));
    }
  });
  out.push(barbs.join(''));
  if (labels) {
    labels.innerHTML = out.join('');
    anchorProfileTextOrigin(labels);
  }
}

// ---- Interaction ----

function selectConstraint(id) {
  S.selectedId = id;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

function deselect() {
  if (S.selectedId === null) return;
  S.selectedId = null;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

function deleteSelected() {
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
    view = { ...startView, yMinFt: 0, yMaxFt: span, yTickFt: altitudeTickStepFt(span) };
  } else {
    const anchor = chartMapper(startView, m.area).distanceAt(chartX);
    const r = zoomRangeAt(startView.xMinNm, startView.xMaxNm, anchor, factor);
    view = { ...startView, xMinNm: r.min, xMaxNm: r.max };
  }
  S.view = clampProfileView(view, total);
  scheduleRender({ viewOnly: true, deferWeatherRaster });
}

function onWheel(event) {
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

function onGesture(event) {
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

function onPointerDown(event) {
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

function onPointerMove(event) {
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

function onPointerUp(event) {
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

function onDoubleClick(event) {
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

function onKeyDown(event) {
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

function removeHoverMarker() {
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

function onMouseLeave() {
  els.cursor?.classList.remove('visible');
  removeHoverMarker();
  if (S.pan) {
    S.pan = null;
    els.chart.classList.remove('dragging');
  }
}

// Poignée de redimensionnement : plus de hauteur montre plus d'altitude à la même échelle.
function onGripDown(event) {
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

function onGripMove(event) {
  const r = S.resize;
  if (!r) return;
  setPanelHeight(r.startHeight + (r.startY - event.clientY), { save: false, resync: false });
  r.height = S.height;
  if (S.view && S.profile && r.startSpan !== null) {
    S.sizeCache = null;
    updateMetrics();
    const ratio = plotHeight(metrics().area) / plotHeight(r.startArea);
    S.view = { ...S.view, yMaxFt: S.view.yMinFt + r.startSpan * ratio };
    scheduleRender({ viewOnly: true, deferWeatherRaster: true });
  }
}

function onGripUp() {
  const r = S.resize;
  if (!r) return;
  S.resize = null;
  setPanelHeight(r.height, { save: true, resync: false });
  document.body.classList.remove('profile-resizing');
  resyncMapLayout();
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

function bindInput(el, withSpeed) {
  if (!el) return;
  el.addEventListener('change', () => onRateInput(withSpeed));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') onRateInput(withSpeed);
  });
}

function mapClicked(event) {
  const target = event?.originalEvent?.target ?? event?.target;
  if (target?.closest?.('.route-vp-constraint-icon, .route-vp-marker-icon, .route-waypoint-delete-marker')) return;
  deselect();
}

export function initVerticalProfile() {
  if (S.initialized) return;
  const $ = (id) => document.getElementById(id);
  Object.assign(els, {
    panel: $('verticalProfilePanel'), btn: $('profileBtn'), mobileBtn: $('mobileProfileBtn'), grip: $('profileResizeGrip'),
    chart: $('profileChart'), grid: $('profileGrid'), weather: $('profileWeather'), airspaces: $('profileAirspaces'),
    fill: $('profileFill'), line: $('profileLine'), water: $('profileWaterLine'), planned: $('profilePlannedLine'),
    alternate: $('profileAlternatePlannedLine'), plannedHit: $('profilePlannedHit'), weatherLabels: $('profileWeatherLabels'),
    warnings: $('profileWarnings'), markers: $('profileMarkers'), waypoints: $('profileWaypoints'),
    constraints: $('profileConstraints'), flightAircraft: $('profileFlightAircraft'), cursor: $('profileCursorLine'),
    status: $('profileStatus'), distance: $('profileDistance'), samples: $('profileSamples'), maxAlt: $('profileMaxAlt'),
    clearance: $('profileClearance'), gs: $('gs'), climb: $('profileClimbRate'), descent: $('profileDescentRate'),
    weatherBtn: $('profileWeatherPanelBtn'),
  });
  if (!els.panel || !els.chart) return;
  S.initialized = true;
  setPanelHeight(initialHeight(), { save: false, resync: false });
  plan();
  writeRateInputs();

  for (const btn of [els.btn, els.mobileBtn]) btn?.addEventListener('click', () => toggleVerticalProfile());
  els.weatherBtn?.addEventListener('click', weatherButtonClicked);
  bindInput(els.climb, false);
  bindInput(els.descent, false);
  bindInput(els.gs, true);
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      S.sizeCache = null;
      updateMetrics();
      if (S.open && S.profile && S.view) scheduleRender({ viewOnly: true, deferWeatherRaster: true });
    }).observe(els.chart);
  }
  els.grip?.addEventListener('pointerdown', onGripDown);
  els.grip?.addEventListener('pointermove', onGripMove);
  els.grip?.addEventListener('pointerup', onGripUp);
  els.grip?.addEventListener('pointercancel', onGripUp);
  els.chart.addEventListener('pointerdown', onPointerDown);
  els.chart.addEventListener('pointermove', onPointerMove);
  els.chart.addEventListener('pointerup', onPointerUp);
  els.chart.addEventListener('pointercancel', onPointerUp);
  els.panel.addEventListener('wheel', onWheel, { passive: false, capture: true });
  for (const type of ['gesturestart', 'gesturechange', 'gestureend']) els.chart.addEventListener(type, onGesture);
  els.chart.addEventListener('dblclick', onDoubleClick);
  els.chart.addEventListener('contextmenu', (e) => {
    if (e.ctrlKey) e.preventDefault();
  });
  els.chart.addEventListener('mouseleave', onMouseLeave);
  document.addEventListener('keydown', onKeyDown);
  window.addEventListener('resize', () => {
    setPanelHeight(S.height, { save: true });
  });
  state.map?.on?.('click', mapClicked);
  for (const type of ['moveend', 'zoomend']) state.map?.on?.(type, () => drawMapMarkers({ moveOnly: true }));
  const glMap = state.map?.getMaplibreMap?.();
  watchWaterOnIdle(glMap, () => (S.open ? S.profile : null), (next) => {
    S.profile = next;
    renderProfile(next, { viewOnly: false, deferWeatherRaster: true });
  });
  document.addEventListener('skarvel:language-changed', refreshButtons);
  document.addEventListener('skarvel:fpl-edit-mode', (e) => {
    if (e.detail?.enabled === false) S.selectedId = null;
    if (S.profile && S.view && S.open) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
  });
  document.addEventListener('skarvel:oaci-data-changed', () => {
    S.legCache = new Map();
    S.lastKey = null;
    if (S.open) deferredRefresh({ force: true });
  });
  window._verticalProfileRouteChanged = (options = {}) => routeChanged(options ?? {});
  window._verticalProfileWeatherSettingsChanged = () => {
    if (S.weather.state !== 'idle') requestWeather(true);
  };
  window._verticalProfileWeatherRequested = () => {
    S.weatherHidden = false;
    requestWeather(true);
  };
  window._verticalProfileWeatherSync = () => syncWeather();
  showEmptyChart();
}
