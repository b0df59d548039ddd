// État partagé du profil vertical (éléments du panneau, état du graphique, du chargement, de la
// météo, des gestes et des modes vol et trace), petits outils et mesures du graphique.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { distNM } from '../utils/geo.js';
import { routeEditInteractionsEnabled, isMobileUi } from '../route/RouteEditMode.js';
import { getSelectedAircraftProfile } from '../storage/AircraftManager.js';
import { normalizeVerticalPlan, normalizeConstraints, isEndpointConstraintId, DEFAULT_GROUND_SPEED_KT } from './VerticalPlan.js';
import { emptyTrackReplay } from './ProfileTrackReplay.js';
import {
  DEFAULT_PANEL_HEIGHT, BASE_CHART, BASE_CHART_HEIGHT, MOBILE_AXIS_LABEL_SCALE, AXIS_LABEL_FONT_PX,
  CONSTRAINT_LABEL_FONT_PX, chartMetrics, plotHeight,
} from './ProfileChart.js';

export const ROUTE_WEATHER_MODULE = 'profile/WeatherProfile.js';
export const VECTOR_OVERLAY_MODULE = 'map/VectorOverlayManager.js';
export const HEIGHT_STORAGE_KEY = 'skarvel_vertical_profile_height_v1';
export const REFRESH_DELAY_MS = 250;
export const SVG_NS = 'http://www.w3.org/2000/svg';
export const EPS = 1e-6;

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
export const f1 = (v) => Number(v).toFixed(1);

// Rappels vers les modules du haut (entrée, modes, chargement, interaction, vue météo), posés par
// chacun à son chargement : le rendu et les autres les appellent sans les importer.
export const profileHooks = {
  cancelRasterRebuild: null, deferredRefresh: null, deleteSelected: null, drawWeather: null, refreshFlightProfile: null,
  refreshTrackProfile: null, resyncMapLayout: null, selectConstraint: null, setPanelHeight: null,
  setVerticalProfileOpen: null, showEmptyChart: null,
};

export const els = {};
export const S = {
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
  track: emptyTrackReplay(),
};

export function raf(fn) {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(fn);
  fn();
  return null;
}

export const mobile = () => isMobileUi();
const labelScale = () => (mobile() ? MOBILE_AXIS_LABEL_SCALE : 1);
export const editingEnabled = () => routeEditInteractionsEnabled() && S.mode === 'route';

export function routeLengthNm(points = state.routePoints) {
  const list = Array.isArray(points) ? points : [];
  let total = 0;
  for (let i = 0; i + 1 < list.length; i++) total += distNM(list[i], list[i + 1]);
  return total;
}

export function groundSpeedKt() {
  const v = Number(els.gs?.value);
  return v > 0 ? v : DEFAULT_GROUND_SPEED_KT;
}

export function selectedAircraft() {
  try {
    return getSelectedAircraftProfile() ?? null;
  } catch {
    return null;
  }
}

export function plan() {
  state.verticalPlan = normalizeVerticalPlan(state.verticalPlan);
  return state.verticalPlan;
}

export function setText(el, text) {
  if (el) el.textContent = text;
}

export function setStatus(text) {
  setText(els.status, text);
}

function constraintStatusWord() {
  const segments = normalizeConstraints(plan().constraints, S.routeLengthNm || routeLengthNm()).filter((c) => !isEndpointConstraintId(c.id));
  return t(segments.length > 0 ? 'profile.status.constraints' : 'profile.status.noConstraint');
}

// Ligne d'état du profil de la route (altitudes imposées ou non), dans la langue de l'interface.
export function routeStatusText() {
  return t('profile.status.route', { constraints: constraintStatusWord() });
}

export function writeRateInputs() {
  const p = plan();
  for (const [el, v] of [[els.climb, p.climbRateFpm], [els.descent, p.descentRateFpm]]) {
    if (el && document.activeElement !== el) el.value = String(Math.round(v));
  }
}

// ---- Mesures ----

export function chartSize() {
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

export function updateMetrics() {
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

export function metrics() {
  if (!S.metrics) updateMetrics();
  return S.metrics ?? { k: 1, s: 1, H: BASE_CHART_HEIGHT, area: { ...BASE_CHART } };
}

// Rapport entre la hauteur du tracé actuelle et celle d'un panneau de hauteur par défaut.
export function heightRatio() {
  const m = metrics();
  const panelH = els.panel?.getBoundingClientRect?.().height ?? 0;
  const chartH = chartSize().height;
  const defaultChartH = panelH > 0 && chartH > 0 ? DEFAULT_PANEL_HEIGHT - (panelH - chartH) : BASE_CHART_HEIGHT;
  const reference = chartMetrics(1000 * m.k, defaultChartH, m.s);
  return plotHeight(m.area) / plotHeight(reference.area);
}

// Point du pointeur en unités du graphique.
export function chartPoint(event) {
  const size = chartSize();
  const m = metrics();
  return { x: (event.clientX - size.left) / m.k, y: event.clientY - size.top };
}

export function insideChartArea(p) {
  const { area } = metrics();
  return p.x >= area.left && p.x <= area.right && p.y >= area.top && p.y <= area.bottom;
}
