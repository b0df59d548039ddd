// Gestionnaire des huit couches aéronautiques dessinées au-dessus de tous les fonds : couches
// activées, jeux de données, altitude du mode vol, rechargement après une mise à jour, extrait
// pour l'impression, panneau et démarrage. Registre et chargement (overlayRegistry), filtres
// (overlayFilters), étiquettes (overlayLabels) et état partagé (overlayState) sont à part.
import { state } from '../state.js';
import { togglePanel } from '../ui/PanelManager.js';
import { passesAptFilters } from './OaciTheme.js';
import { clearLabelImageNames } from './LabelCanvas.js';
import * as GL from './VectorGLRenderer.js';
import { installAirspaceCardHandlers, publishAirspacePressCards } from './AirspacePressCards.js';
import { provideOverlayServices } from './overlayServices.js';
import { mapIdle, markBusyUntil } from './layerToggleBusy.js';
import { EMPTY, deps, M, isEnabled, extras } from './overlayState.js';
import { REGISTRY, loadLayer, publishLayer } from './overlayRegistry.js';
import { applyAirspaceFilters, categoryOn, setAirportFilter } from './overlayFilters.js';
import { passesFlightAirspaceAltitude } from './flightAirspaceAltitude.js';
import { rebuildLabels, scheduleLabelRebuild, paddedViewFeatures, inBounds } from './overlayLabels.js';
import { readBasemapAirfieldNames, basemapPacksChanged } from './BasemapAirfieldNames.js';
import { signalRouteChanged } from '../utils/events.js';

export {
  pointInFeature, airspacesAtPoint, getAirspaceFeaturesForProfileSamples, findRouteWaypointSnapTarget,
  snapRouteWaypointLatLng, findNearestAirportFeature, findNearestRouteFeature,
} from './PointQueries.js';
export {
  isBareMapGesture, mapEventClientPoint, clientPointToLatLng, probeMapContextAt, openAirspaceInspectorAt,
  toggleAirspaceInspectorMode, setAirspaceInspectorMode,
} from './AirspaceInspector.js';
export { loadAirspacePressCards, getAirspacePressCardData, getAirspacePressCardsForPrint } from './AirspacePressCards.js';

export const AERONAUTICAL_OVERLAY_KEYS = Object.freeze(['asp', 'apt', 'nav', 'rpp', 'obs', 'hot', 'itv', 'act']);
// Fonctions de l'interface du gestionnaire tenues par ses modules.
export { passesFlightAirspaceAltitude } from './flightAirspaceAltitude.js';
export { buildRestrictedBandsForPrint, buildProhibitedBandsForPrint } from './overlayFilters.js';

// --- Jeux de données ---

export function getDataset(key) {
  if (!REGISTRY[key]) return Promise.resolve(null);
  return loadLayer(key);
}

export function getLoadedDataset(key) {
  return M.data.get(key) ?? null;
}

// --- Filtre d'altitude du mode vol ---

export function setFlightAirspaceAltitude(ft) {
  const next = Number.isFinite(ft) ? ft : null;
  const prev = state.flightAirspaceAltitudeFt ?? null;
  if (next === prev) return;
  state.flightAirspaceAltitudeFt = next;
  const asp = M.data.get('asp');
  if (!asp) return;
  const a = prev ?? NaN;
  const b = next ?? NaN;
  const changed = asp.features.some((f) => passesFlightAirspaceAltitude(f, a) !== passesFlightAirspaceAltitude(f, b));
  if (!changed) return;
  applyAirspaceFilters();
  if (isEnabled('asp')) rebuildLabels('asp', true);
}

// --- Couches activées ---

function checkbox(key) {
  if (typeof document === 'undefined') return null;
  return [...document.querySelectorAll('#overlayPanel input[data-overlay]')].find((i) => i.getAttribute('data-overlay') === key) ?? null;
}

function syncCheckbox(key, on) {
  const box = checkbox(key);
  if (box) box.checked = on;
}

const saveOverlays = () => deps.savePrefs({ overlays: [...M.enabled] });

export async function toggleOverlayLayer(key, visible, { persist = true } = {}) {
  if (!REGISTRY[key]) return false;
  if (!visible) {
    switchOff(key, persist);
    return true;
  }
  syncCheckbox(key, true);
  if (!isEnabled(key)) M.enabled.push(key);
  if (persist) saveOverlays();
  try {
    await loadLayer(key);
  } catch (err) {
    console.error(`Erreur chargement calque ${key}:`, err);
    M.enabled = M.enabled.filter((k) => k !== key);
    syncCheckbox(key, false);
    if (persist) saveOverlays();
    return false;
  }
  await Promise.resolve(deps.renderer.whenReady()).catch(() => {});
  if (!isEnabled(key)) return true;
  publishLayer(key);
  return true;
}

function switchOff(key, persist) {
  const r = deps.renderer;
  M.enabled = M.enabled.filter((k) => k !== key);
  syncCheckbox(key, false);
  if (persist) saveOverlays();
  r.setOverlayVisibility(key, false);
  if (key === 'asp') r.setOverlayVisibility('asp_rz', false);
  // Les obstacles sont regroupés pour la vue : leurs sources se vident. Les autres gardent
  // leurs données et leurs étiquettes, cachées avec la couche (rien à redécouper au rallumage).
  if (key === 'obs') {
    M.memo.delete(key);
    for (const id of ['obs', 'obs-wind']) r.setSourceData(id, EMPTY());
  }
}

export function getEnabledOverlayKeys() {
  return [...M.enabled];
}

export async function setEnabledOverlayKeys(keys, { persist = true } = {}) {
  const wanted = new Set((Array.isArray(keys) ? keys : []).filter((k) => REGISTRY[k]));
  for (const key of AERONAUTICAL_OVERLAY_KEYS) {
    const on = wanted.has(key);
    if (isEnabled(key) === on) {
      syncCheckbox(key, on);
      continue;
    }
    await toggleOverlayLayer(key, on, { persist: false });
  }
  if (persist) saveOverlays();
  return getEnabledOverlayKeys();
}

// --- Services des voisins ---

export const isOverlayEnabled = (key) => isEnabled(key);

export const rendererSetSource = (id, fc) => deps.renderer.setSourceData(id, fc);

export const cardRenderer = () => deps.renderer;

export const rendererTuning = () => deps.renderer.getOverlayZoomTuning?.() ?? {};

// --- Étiquettes et rechargement ---

export function refreshOverlayLabels() {
  for (const key of [...M.enabled]) rebuildLabels(key, true);
}

export async function reloadGeojsonData() {
  M.data.clear();
  M.loads.clear();
  M.memo.clear();
  M.published.clear();
  clearLabelImageNames();
  M.crowns = M.crownsFor = M.crownsPending = M.rzBands = null;
  await Promise.resolve(deps.renderer.whenReady()).catch(() => {});
  for (const key of [...M.enabled]) {
    await loadLayer(key);
    publishLayer(key);
  }
  publishAirspacePressCards();
}

// --- Extrait pour l'impression ---

export function getEnabledOverlayFeatures(bounds) {
  const out = [];
  for (const key of M.enabled) {
    const fc = M.data.get(key);
    if (!fc) continue;
    let features = inBounds(fc, bounds);
    if (key === 'asp') features = features.filter(categoryOn);
    if (key === 'apt') features = features.filter((f) => passesAptFilters(f));
    out.push({ key, features });
  }
  return out;
}

// --- Panneau et démarrage ---

export function toggleOverlayPanel() {
  togglePanel('overlayPanel', 'overlayBtn');
}

function profileHook() {
  signalRouteChanged({ refreshAirspaces: true });
}

function onAspFilter(input) {
  state.aspFilters[input.getAttribute('data-asp-filter')] = input.checked;
  deps.savePrefs({ aspFilters: { ...state.aspFilters } });
  if (checkbox('asp')?.checked) {
    applyAirspaceFilters();
    rebuildLabels('asp', true);
  } else {
    M.published.delete('asp');
  }
  profileHook();
}

const onAptFilter = (input) => setAirportFilter(input.getAttribute('data-apt-filter'), input.checked);

let initialised = false;

export function initOverlay() {
  if (initialised || !state.map) return;
  initialised = true;
  GL.initGL(state.map).catch(() => {});
  extras();
  const panel = document.getElementById('overlayPanel');
  for (const input of panel?.querySelectorAll('input[data-overlay]') ?? []) {
    input.addEventListener('change', () => {
      const work = toggleOverlayLayer(input.getAttribute('data-overlay'), input.checked);
      markBusyUntil(input.closest('label') ?? input, work, () => mapIdle(state.map?.getMaplibreMap?.()));
    });
  }
  for (const input of panel?.querySelectorAll('input[data-asp-filter]') ?? []) input.addEventListener('change', () => onAspFilter(input));
  for (const input of panel?.querySelectorAll('input[data-apt-filter]') ?? []) input.addEventListener('change', () => onAptFilter(input));
  for (const btn of document.querySelectorAll('.overlay-expand-btn')) {
    btn.addEventListener('click', () => {
      const target = document.getElementById(btn.getAttribute('data-target') || btn.getAttribute('aria-controls'));
      if (!target) return;
      const open = target.hidden;
      target.hidden = !open;
      btn.textContent = open ? '▾' : '▸';
      btn.setAttribute('aria-expanded', open ? 'true' : 'false');
    });
  }
  state.map.on('moveend zoomend', scheduleLabelRebuild);
  installAirspaceCardHandlers();
  Promise.resolve(deps.renderer.whenReady?.())
    .then(() => state.map.getMaplibreMap?.()?.on?.('idle', () => readBasemapAirfieldNames()))
    .catch(() => {});
  document.addEventListener('skarvel:oaci-data-changed', (e) => basemapPacksChanged(e?.detail));
}

// Services appelés par les requêtes de points, l'inspecteur et les cartouches (overlayServices).
provideOverlayServices({
  getDataset, getLoadedDataset, isOverlayEnabled, paddedViewFeatures, rendererSetSource, cardRenderer, rendererTuning,
});