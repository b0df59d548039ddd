// Profil vertical de la route : panneau redimensionnable du bas, graphique étiré (distance en
// abscisse, altitude en ordonnée) avec le terrain, l'eau, les espaces aériens, la météo, la
// trajectoire prévue et ses contraintes d'altitude éditables, le mode vol et le rejeu de trace.
// Ce module tient le panneau et son initialisation ; il réunit les exports des fichiers du dossier
// (cycle de chargement, dessin, météo, gestes, modes vol et trace).
import { state } from '../state.js';
import { loadPrefs, savePrefsInBackground } from '../storage/PrefsManager.js';
import { watchWaterOnIdle } from './ProfileRouteSampling.js';
import { pushEscape } from '../ui/EscapeStack.js';
import { DEFAULT_PANEL_HEIGHT, panelHeightBounds, clampPanelHeight } from './ProfileChart.js';
import {
  onDoubleClick, onGesture, onGripDown, onGripMove, onGripUp, onMouseLeave, onPointerDown, onPointerMove,
  onPointerUp, onWheel, removeHoverMarker,
} from './ProfileInteraction.js';
import { bindInput, mapClicked, onKeyDown } from './ProfileConstraintEdit.js';
import { deferredRefresh, refreshVerticalProfile, routeChanged, showEmptyChart } from './ProfileLoadCycle.js';
import { drawMapMarkers, refreshButtons, renderProfile, scheduleRender } from './ProfileRendering.js';
import { requestWeather, syncWeather, weatherButtonClicked } from './ProfileWeatherView.js';
import {
  HEIGHT_STORAGE_KEY, S, els, isNum, mobile, plan, profileHooks, raf, routeStatusText, setStatus, updateMetrics, writeRateInputs,
} from './profileContext.js';
import { PROFILE_WEATHER_EVENT, onEvent } from '../utils/events.js';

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
export { refreshVerticalProfile } from './ProfileLoadCycle.js';
export { setVerticalProfileFlightAircraft, setVerticalProfileFlightMode, setVerticalProfileFlightTerrain, setVerticalProfileTrack } from './ProfileModes.js';
export { renderProfile } from './ProfileRendering.js';

// ---- Panneau ----

function heightBounds() {
  return panelHeightBounds({ mobile: mobile(), innerHeight: window.innerHeight });
}

export function setPanelHeight(height, { save = false, resync = true } = {}) {
  S.height = clampPanelHeight(height, heightBounds());
  document.documentElement.style.setProperty('--profile-height', `${S.height}px`);
  S.sizeCache = null;
  if (save) savePrefsInBackground({ verticalProfileHeight: S.height });
  if (S.open && resync) resyncMapLayout();
  raf(() => updateMetrics());
}

function initialHeight() {
  try {
    const prefs = loadPrefs() ?? {};
    if (isNum(prefs.verticalProfileHeight)) return prefs.verticalProfileHeight;
    const stored = Number.parseInt(localStorage.getItem(HEIGHT_STORAGE_KEY) ?? '', 10);
    const value = Number.isFinite(stored) ? stored : DEFAULT_PANEL_HEIGHT;
    if (Number.isFinite(stored) && stored !== DEFAULT_PANEL_HEIGHT) savePrefsInBackground({ verticalProfileHeight: stored });
    return value;
  } catch {
    return DEFAULT_PANEL_HEIGHT;
  }
}

export function resyncMapLayout({ markers = true } = {}) {
  void markers;
  const run = () => {
    try {
      state.map?.resize?.();
    } catch (err) {
      console.warn('[profil] redimensionnement de la carte:', err);
    }
  };
  raf(() => raf(run));
  clearTimeout(S.layoutTimer);
  S.layoutTimer = setTimeout(run, 120);
}

// Place du panneau ouvert dans la pile d'Échap : panneau de fond, sous les feuilles.
let releaseEscape = null;

export function setVerticalProfileOpen(open, { persist = true } = {}) {
  // Module chargé au premier usage : son panneau s'installe au premier appel, quel que soit l'appelant.
  initVerticalProfile();
  S.open = Boolean(open);
  els.panel?.classList.toggle('open', S.open);
  for (const btn of [els.btn, els.mobileBtn]) {
    if (!btn) continue;
    btn.classList.toggle('active', S.open);
    btn.setAttribute('aria-pressed', S.open ? 'true' : 'false');
  }
  document.body?.classList.toggle('profile-open', S.open);
  if (S.open && !releaseEscape) releaseEscape = pushEscape(() => setVerticalProfileOpen(false), { background: true });
  else if (!S.open && releaseEscape) {
    releaseEscape();
    releaseEscape = null;
  }
  if (persist) savePrefsInBackground({ verticalProfileOpen: S.open });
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
    clearance: $('profileClearance'), clearanceAt: $('profileClearanceAt'), gs: $('gs'), climb: $('profileClimbRate'), descent: $('profileDescentRate'),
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
  // Langue changée : boutons, légende, résumé et ligne d'état réécrits dans la nouvelle langue.
  document.addEventListener('skarvel:language-changed', () => {
    refreshButtons();
    if (S.profile && S.view && S.open) {
      renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
      if (S.mode === 'route') setStatus(routeStatusText());
    }
  });
  document.addEventListener('skarvel:fpl-edit-mode', (e) => {
    if (e.detail?.enabled === false) S.selectedId = null;
    if (S.profile && S.view && S.open) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
  });
  document.addEventListener('skarvel:oaci-data-changed', () => {
    S.legCache = new Map();
    S.lastKey = null;
    if (S.open) deferredRefresh({ force: true });
  });
  onEvent(PROFILE_WEATHER_EVENT, (e) => {
    const handler = WEATHER_CHANGES[e.detail?.change];
    try {
      handler?.();
    } catch (err) {
      console.warn('[MÉTÉO] crochet du profil :', e.detail?.change, err);
    }
  });
  showEmptyChart();
}

// Crochets du profil (fonctions globales posées par l'application) ; sans effet tant que le
// panneau n'est pas installé.
export function verticalProfileRouteChanged(options = {}) {
  if (S.initialized) routeChanged(options ?? {});
}

export function verticalProfileWeatherSettingsChanged() {
  if (S.initialized && S.weather.state !== 'idle') requestWeather(true);
}

export function verticalProfileWeatherRequested() {
  if (!S.initialized) return;
  S.weatherHidden = false;
  requestWeather(true);
}

export function verticalProfileWeatherSync() {
  if (S.initialized) syncWeather();
}

const WEATHER_CHANGES = Object.freeze({
  settings: verticalProfileWeatherSettingsChanged,
  requested: verticalProfileWeatherRequested,
  sync: verticalProfileWeatherSync,
});

Object.assign(profileHooks, { resyncMapLayout, setPanelHeight, setVerticalProfileOpen });
