// Gestionnaire des huit couches aéronautiques dessinées au-dessus de tous les fonds : registre,
// chargement paresseux et préparation des données, couches activées, filtres (types d'espaces,
// types d'aérodromes, altitude du mode vol), bandes des zones réglementées, reconstruction
// temporisée des étiquettes après un déplacement, rechargement après une mise à jour, panneau.
import { state } from '../state.js';
import { savePrefsInBackground } from '../storage/PrefsManager.js';
import { togglePanel } from '../ui/PanelManager.js';
import { precomputeBboxes, bboxOverlaps, getFeatureBbox } from '../utils/bboxFilter.js';
import {
  loadManagedGeojson, addInstalledAirfieldNames, installedAirfieldNameEntries, forgetInstalledAirfieldNames, AIRFIELD_NAMES_EVENT,
} from '../data/GeojsonDataManager.js';
import { applyInstalledAirfieldNames } from '../data/airfieldNames.js';
import { normalizeAirspace, normalizeAirport, getFilterCategory, passesAptFilters } from './OaciTheme.js';
import { parseAirspaceLimit } from './airspaceLimits.js';
import { computeAspLabelPlacements } from './AirspaceLabels.js';
import { labelImageName, clearLabelImageNames } from './LabelCanvas.js';
import { isOverlayZoomVisible } from './OverlayZoomTuning.js';
import { loadNeighbour } from './neighbours.js';
import { latLonToPixel } from '../utils/geo.js';
import * as GL from './VectorGLRenderer.js';
import { installAirspaceCardHandlers, publishAirspacePressCards } from './AirspacePressCards.js';
import { provideOverlayServices } from './overlayServices.js';
import { mapIdle, markBusyUntil } from './layerToggleBusy.js';
import { applyAirportThinning } from './AirportThinning.js';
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

const NAV_KINDS = {
  0: ['vor', 'VOR', 'nav-vor'], 1: ['tacan', 'TACAN', 'nav-tacan'], 2: ['ndb', 'NDB', 'nav-ndb'],
  3: ['dme', 'DME ENR', 'nav-dme'], 4: ['vor-dme', 'VOR-DME', 'nav-vor-dme'], 5: ['vor-tacan', 'VOR-TACAN', 'nav-vor-tacan'],
  6: ['ils', 'ILS', 'nav-basic'],
};

export function setNavaidKind(feature) {
  const p = feature?.properties;
  if (!p) return;
  const [kind, label, icon] = NAV_KINDS[Number(p.type)] ?? ['nav', 'NAV', 'nav-basic'];
  p._nav_kind = kind;
  p._nav_label = label;
  p._nav_icon = icon;
}

const BOUNDS_PAD = 0.15;
export const LABEL_DELAY_MS = 150;
export const LABEL_MAX_DEFER_MS = 500;
const RZ_WIDTH_NM = 0.28125;
const ALT_MARGIN_FT = 1500;
const APT_FILTER_LOGIC_VERSION = 2;
const EMPTY = () => ({ type: 'FeatureCollection', features: [] });

// Dépendances remplaçables (essais sous node).
const deps = {
  renderer: GL,
  loadGeojson: loadManagedGeojson,
  savePrefs: savePrefsInBackground,
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  extras: null,
};

export function setOverlayDependencies(patch) {
  Object.assign(deps, patch);
}

// --- État ---

const M = {
  data: new Map(),
  loads: new Map(),
  enabled: [],
  crowns: null,
  crownsFor: null,
  crownsPending: null,
  rzBands: null,
  memo: new Map(),
  // Collection de chaque couche déjà donnée au rendu, gardée par sa source quand la couche est
  // éteinte : la rallumer ne fait que la rendre visible.
  published: new Map(),
  timer: null,
  deadline: 0,
};

// Fonds de carte des pays installés (adresses) lors du dernier état des données.
let basemapSignature = null;

export function resetOverlayState() {
  basemapSignature = null;
  M.data.clear();
  M.loads.clear();
  M.enabled = [];
  M.crowns = M.crownsFor = M.crownsPending = M.rzBands = null;
  M.memo.clear();
  M.published.clear();
  if (M.timer !== null) deps.clearTimer(M.timer);
  M.timer = null;
}

const REGISTRY = {
  asp: { file: 'data/fr_asp.geojson', normalize: normalizeAirspace, prepare: (fc) => deps.renderer.enrichAspStyles(fc.features, getFilterCategory) },
  apt: { file: 'data/fr_apt.geojson', normalize: normalizeAirport, prepare: (fc) => deps.renderer.enrichAptStyles(fc.features) },
  nav: { file: 'data/fr_nav.geojson', prepare: (fc) => fc.features.forEach(setNavaidKind) },
  rpp: { file: 'data/fr_rpp.geojson' },
  obs: { file: 'data/fr_obs.geojson', prepare: (fc, x) => x.enrichObstacleStyles?.(fc.features) },
  hot: { file: 'data/fr_hot.geojson' },
  itv: { file: 'data/fr_itv.geojson' },
  act: { file: 'data/fr_act.geojson', prepare: (fc, x) => x.enrichActivityStyles?.(fc.features) },
};

// Modules voisins des obstacles, zones d'activité, couverture et cartouches, quand ils existent.
function extras() {
  if (!deps.extras) {
    deps.extras = Promise.all(
      ['map/ObstacleClusters.js', 'map/ObstacleIcons.js', 'map/ActivityZones.js', 'map/LabelCoverage.js', 'map/AirportLabelCards.js'].map((p) => loadNeighbour(p).catch(() => null)),
    ).then((mods) => {
      X = Object.assign({}, ...mods.map((m) => m ?? {}));
      return X;
    });
  }
  return deps.extras;
}

// Modules voisins déjà chargés (vide tant qu'ils ne le sont pas).
let X = {};

// --- Chargement ---

function loadLayer(key) {
  if (M.data.has(key)) return Promise.resolve(M.data.get(key));
  if (M.loads.has(key)) return M.loads.get(key);
  const reg = REGISTRY[key];
  const pending = (async () => {
    const raw = await deps.loadGeojson(key, reg.file);
    const features = Array.isArray(raw?.features) ? raw.features : [];
    // Crédit porté par le fichier (fichier de France livré : « OurAirports (ODbL) »).
    const credit = typeof raw?.skarvel?.attribution === 'string' ? raw.skarvel.attribution : null;
    const fc = { type: 'FeatureCollection', features: reg.normalize ? features.map((f) => withSource(key, reg.normalize(f), f, credit)) : features };
    if (raw?.shippedFile) fc.shippedFile = true;
    precomputeBboxes(fc);
    const x = await extras();
    reg.prepare?.(fc, x);
    if (key === 'asp') {
      M.crowns = M.crownsFor = M.crownsPending = null;
      M.rzBands = null;
    }
    M.data.set(key, fc);
    return fc;
  })();
  M.loads.set(key, pending);
  const forget = () => {
    if (M.loads.get(key) === pending) M.loads.delete(key);
  };
  pending.then(forget, forget);
  return pending;
}

function withSource(key, normalised, source, credit = null) {
  if (key !== 'apt') return normalised;
  const props = credit ? { ...(source?.properties ?? {}), _skarvelDataCredit: credit } : source?.properties ?? {};
  Object.defineProperty(normalised, '_sourceProperties', { value: props, enumerable: false, writable: true });
  return normalised;
}

export function getDataset(key) {
  if (!REGISTRY[key]) return Promise.resolve(null);
  return loadLayer(key);
}

export function getLoadedDataset(key) {
  return M.data.get(key) ?? null;
}

// --- Filtre d'altitude du mode vol ---

// Sol et hauteurs au-dessus du sol : inconnus en altitude, l'espace reste montré.
function limitFeet(text, fallback) {
  const limit = parseAirspaceLimit(text);
  if (!limit || limit.kind === 'sfc' || limit.kind === 'agl') return fallback;
  return limit.ft;
}

export function passesFlightAirspaceAltitude(feature, altitudeFt) {
  if (!Number.isFinite(altitudeFt)) return true;
  const p = feature?.properties;
  if (!p) return true;
  let lo = limitFeet(p.lowerLimit, -Infinity);
  let hi = limitFeet(p.upperLimit, Infinity);
  if (hi < lo) [lo, hi] = [hi, lo];
  return lo <= altitudeFt + ALT_MARGIN_FT && hi >= altitudeFt - ALT_MARGIN_FT;
}

const altitude = () => (Number.isFinite(state.flightAirspaceAltitudeFt) ? state.flightAirspaceAltitudeFt : NaN);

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

// --- Bandes des zones réglementées ---

export function buildRestrictedBandsForPrint(features) {
  const turf = globalThis.turf;
  const out = EMPTY();
  if (!turf?.buffer || !turf?.difference) return out;
  for (const f of features ?? []) {
    if (String(f?.properties?.type ?? '').toUpperCase() !== 'RESTRICTED' || !f.geometry) continue;
    try {
      const inner = turf.buffer(f, -RZ_WIDTH_NM, { units: 'nauticalmiles', steps: 8 });
      if (!inner?.geometry) continue;
      const band = turf.difference(turf.featureCollection([f, inner]));
      if (!band?.geometry) continue;
      out.features.push({ type: 'Feature', geometry: band.geometry, properties: { ...f.properties, rT: 'f' } });
    } catch {
      // géométrie refusée : pas de bande
    }
  }
  return out;
}

export function buildProhibitedBandsForPrint() {
  return EMPTY();
}

// --- Filtres ---

const isEnabled = (key) => M.enabled.includes(key);
const categoryOn = (f) => Boolean(state.aspFilters?.[getFilterCategory(f)]);

export function applyAirspaceFilters() {
  const asp = M.data.get('asp');
  if (!asp) return;
  const r = deps.renderer;
  if (!isEnabled('asp')) {
    r.setOverlayVisibility('asp_rz', false);
    M.published.delete('asp');
    return;
  }
  const alt = altitude();
  const passAlt = (f) => passesFlightAirspaceAltitude(f, alt);
  r.setSourceData('asp', { type: 'FeatureCollection', features: asp.features.filter((f) => categoryOn(f) && passAlt(f)) });
  if (M.crowns && M.crownsFor === asp) {
    r.setSourceData('asp-crown', { type: 'FeatureCollection', features: M.crowns.features.filter((f) => state.aspFilters?.[f.properties?._fcat] && passAlt(f)) });
  }
  if (state.aspFilters?.RESTRICTED) {
    if (!M.rzBands) M.rzBands = buildRestrictedBandsForPrint(asp.features);
    r.setSourceData('asp-rz', { type: 'FeatureCollection', features: M.rzBands.features.filter(passAlt) });
    r.setOverlayVisibility('asp_rz', true);
  } else {
    r.setOverlayVisibility('asp_rz', false);
  }
  M.published.set('asp', asp);
}

// Terrains retenus par les filtres, désencombrés entre eux aux petites échelles.
function applyAirportFilter() {
  const apt = M.data.get('apt');
  if (!apt) return;
  if (!isEnabled('apt')) {
    M.published.delete('apt');
    return;
  }
  const features = apt.features.filter((f) => passesAptFilters(f));
  applyAirportThinning(features, deps.renderer.getOverlayZoomTuning?.());
  deps.renderer.setSourceData('apt', { type: 'FeatureCollection', features });
  M.published.set('apt', apt);
}

function startCrowns() {
  const asp = M.data.get('asp');
  if (!asp || M.crownsFor === asp || M.crownsPending === asp) return;
  M.crownsPending = asp;
  Promise.resolve()
    .then(() => deps.renderer.computeCrowns(asp))
    .then((crowns) => {
      if (M.crownsPending === asp) M.crownsPending = null;
      if (M.data.get('asp') !== asp) return;
      M.crowns = crowns;
      M.crownsFor = asp;
      if (isEnabled('asp')) applyAirspaceFilters();
      else M.published.delete('asp');
    })
    .catch((err) => {
      if (M.crownsPending === asp) M.crownsPending = null;
      console.warn('[ASP] Couronnes intérieures indisponibles:', err);
    });
}

// Données vers le rendu, visibilité, puis étiquettes.
function publishLayer(key) {
  const r = deps.renderer;
  const same = key !== 'obs' && M.published.get(key) === M.data.get(key);
  if (same) {
    // Données déjà dans la source : seule la visibilité change.
    if (key === 'asp') r.setOverlayVisibility('asp_rz', Boolean(state.aspFilters?.RESTRICTED));
  } else if (key === 'asp') {
    startCrowns();
    applyAirspaceFilters();
  } else if (key === 'apt') {
    applyAirportFilter();
  } else if (key !== 'obs') {
    r.setSourceData(key, M.data.get(key));
    M.published.set(key, M.data.get(key));
  }
  r.setOverlayVisibility(key, true);
  // Étiquettes gardées, cachées avec la couche : refaites seulement si les données, les réglages
  // ou la vue ont changé depuis.
  rebuildLabels(key, !same || M.memo.get(key)?.tuning !== deps.renderer.getOverlayZoomTuning?.());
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

function clearLabels(key) {
  const r = deps.renderer;
  const source = `${key}-labels`;
  if (['asp', 'apt', 'nav', 'rpp'].includes(key)) {
    r.setSourceData(source, EMPTY());
    r.updateLabelImages(key, [], { prune: true });
  }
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

// --- Étiquettes ---

function viewBounds() {
  const b = state.map?.getBounds?.();
  if (!b) return null;
  const west = b.getWest?.() ?? b.west;
  const east = b.getEast?.() ?? b.east;
  const south = b.getSouth?.() ?? b.south;
  const north = b.getNorth?.() ?? b.north;
  return { west, east, south, north };
}

export function padBounds(b, pad = BOUNDS_PAD) {
  const dx = (b.east - b.west) * pad;
  const dy = (b.north - b.south) * pad;
  return { west: b.west - dx, east: b.east + dx, south: b.south - dy, north: b.north + dy };
}

// Couverture encore valable : même zoom, vue dans l'emprise élargie de la dernière construction.
function coverageValid(memo, zoom, bounds, x) {
  if (!memo) return false;
  if (typeof x.labelCoverageIsValid === 'function') return x.labelCoverageIsValid(memo, { zoom, bounds });
  if (memo.zoom !== zoom) return false;
  if (memo.cleared) return true;
  const p = memo.bounds;
  return bounds.west >= p.west && bounds.east <= p.east && bounds.south >= p.south && bounds.north <= p.north;
}

// Entités d'une couche dans la vue élargie (toutes quand la carte n'a pas d'emprise).
export function paddedViewFeatures(fc) {
  const b = viewBounds();
  if (!b) return [...(fc?.features ?? [])];
  return inBounds(fc, padBounds(b));
}

export const isOverlayEnabled = (key) => isEnabled(key);

export const rendererSetSource = (id, fc) => deps.renderer.setSourceData(id, fc);

export const cardRenderer = () => deps.renderer;

export const rendererTuning = () => deps.renderer.getOverlayZoomTuning?.() ?? {};

const inBounds = (fc, b) => (fc?.features ?? []).filter((f) => f?.geometry && bboxOverlaps(f._bbox ?? getFeatureBbox(f), b));

export function scheduleLabelRebuild() {
  const now = deps.now();
  if (M.timer === null) M.deadline = now + LABEL_MAX_DEFER_MS;
  else deps.clearTimer(M.timer);
  const delay = Math.max(0, Math.min(LABEL_DELAY_MS, M.deadline - now));
  M.timer = deps.setTimer(() => {
    M.timer = null;
    for (const key of [...M.enabled]) rebuildLabels(key, false);
  }, delay);
}

export function refreshOverlayLabels() {
  for (const key of [...M.enabled]) rebuildLabels(key, true);
}

function rebuildLabels(key, force) {
  const view = state.map;
  const bounds = viewBounds();
  if (!view || !bounds) return;
  const zoom = view.getZoom();
  const x = X;
  if (!force && coverageValid(M.memo.get(key), zoom, bounds, x)) return;
  const fc = M.data.get(key);
  const padded = padBounds(bounds);
  const tuning = deps.renderer.getOverlayZoomTuning?.() ?? {};
  if (key === 'asp' || key === 'apt' || key === 'nav' || key === 'rpp') {
    if (!isOverlayZoomVisible(tuning, `${key}_label`, zoom)) {
      clearLabels(key);
      M.memo.set(key, { zoom, cleared: true, tuning: deps.renderer.getOverlayZoomTuning?.() });
      return;
    }
    if (!fc) {
      if (key !== 'asp') deps.renderer.setSourceData(`${key}-labels`, EMPTY());
      M.memo.delete(key);
      return;
    }
    if (key === 'asp') buildAirspaceLabels({ type: 'FeatureCollection', features: inBounds(fc, padded) });
    else if (typeof x.buildPointLabelCards === 'function') x.buildPointLabelCards(key, inBounds(fc, padded), deps.renderer);
    M.memo.set(key, { zoom, bounds: padded, tuning: deps.renderer.getOverlayZoomTuning?.() });
    return;
  }
  if (key === 'obs') {
    if (!fc) {
      M.memo.delete(key);
      return;
    }
    clusterObstacles(inBounds(fc, padded), zoom, x);
  }
  M.memo.set(key, { zoom, bounds: padded, tuning: deps.renderer.getOverlayZoomTuning?.() });
}

function clusterObstacles(features, zoom, x) {
  const r = deps.renderer;
  if (typeof x.clusterObstacles !== 'function' || typeof x.obstacleClusterFeatureCollection !== 'function') {
    r.setSourceData('obs-wind', EMPTY());
    r.setSourceData('obs', { type: 'FeatureCollection', features });
    return;
  }
  const visible = features.filter((f) => (x.obstacleIsVisible ? x.obstacleIsVisible(f.properties) : true));
  const isWind = (f) => (f.properties?._wind !== undefined ? f.properties._wind === 1 : Boolean(x.isWindTurbineObstacle?.(f.properties)));
  const project = (lat, lng) => latLonToPixel(lat, lng, zoom);
  const options = { project, radiusPx: x.OBSTACLE_CLUSTER_RADIUS_PX };
  r.setSourceData('obs-wind', x.obstacleClusterFeatureCollection(x.clusterObstacles(visible.filter(isWind), options)));
  r.setSourceData('obs', x.obstacleClusterFeatureCollection(x.clusterObstacles(visible.filter((f) => !isWind(f)), options)));
}

// Étiquettes texte des espaces : placement, images puis source, enfin élagage.
export function buildAirspaceLabels(collection) {
  const view = state.map;
  const r = deps.renderer;
  const zoom = view.getZoom();
  const alt = altitude();
  const features = (collection?.features ?? []).filter((f) => passesFlightAirspaceAltitude(f, alt));
  const placements = computeAspLabelPlacements({
    features,
    projectFn: (lat, lng) => view.project([lat, lng], zoom),
    aspFilters: state.aspFilters,
    getFilterCategoryFn: getFilterCategory,
    scale: 1,
  });
  const entries = new Map();
  const out = [];
  for (const pl of placements) {
    const name = labelImageName('asp', pl.canvas.__aspText);
    entries.set(name, pl.canvas);
    const half = pl.canvas.__cssW / 2 + 2;
    const dx = Math.cos(pl.angleRad) * half;
    const dy = Math.sin(pl.angleRad) * half;
    const a = view.unproject({ x: pl.cx - dx, y: pl.cy - dy }, zoom);
    const b = view.unproject({ x: pl.cx + dx, y: pl.cy + dy }, zoom);
    out.push({ type: 'Feature', geometry: { type: 'LineString', coordinates: [[a.lng, a.lat], [b.lng, b.lat]] }, properties: { _img: name } });
  }
  r.updateAspLabelImages([...entries], { prune: false });
  r.setSourceData('asp-labels', { type: 'FeatureCollection', features: out });
  r.pruneLabelImages('asp');
  return out;
}

// --- Rechargement ---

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

// Filtre des types d'aérodromes : appliqué tout de suite quand la couche est allumée, sinon à
// son rallumage.
export function setAirportFilter(name, on) {
  state.aptFilters[name] = Boolean(on);
  deps.savePrefs({ aptFilters: { ...state.aptFilters }, aptFilterLogicVersion: APT_FILTER_LOGIC_VERSION });
  if (isEnabled('apt')) {
    applyAirportFilter();
    rebuildLabels('apt', true);
  } else {
    M.published.delete('apt');
  }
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

// --- Noms des terrains du fond de carte ---

// Sources des pays installés : celles des couches « <pays>_aerodrome-point » du fond OACI.
function basemapAerodromeSources(map) {
  const ids = typeof map.getLayersOrder === 'function' ? map.getLayersOrder() : (map.getStyle?.()?.layers ?? []).map((l) => l.id);
  const out = new Set();
  for (const id of ids) {
    if (!id.endsWith('aerodrome-point')) continue;
    const source = map.getLayer(id)?.source;
    if (source && source !== 'world') out.add(source);
  }
  return [...out];
}

// Aérodromes des tuiles chargées du fond de carte (dès le zoom 8) : leurs noms remplacent ceux
// du fichier de terrains livré (données déjà lues comprises), puis les autres lecteurs
// (recherche, planches) en sont prévenus.
export function readBasemapAirfieldNames(map = state.map?.getMaplibreMap?.()) {
  if (!map || typeof map.querySourceFeatures !== 'function') return 0;
  const pois = [];
  for (const source of basemapAerodromeSources(map)) {
    try {
      for (const f of map.querySourceFeatures(source, { sourceLayer: 'pois', filter: ['==', ['get', 'kind'], 'aerodrome'] })) {
        pois.push({ type: 'Feature', properties: f.properties, geometry: f.geometry });
      }
    } catch {
      // source pas encore chargée
    }
  }
  if (!pois.length || !addInstalledAirfieldNames(pois)) return 0;
  return renameLoadedAirfields();
}

// Fonds de carte des pays changés (retrait, mise à jour) : les noms lus dans les anciens sont
// oubliés, les terrains reprennent le nom du fichier livré jusqu'aux prochaines tuiles lues.
export function basemapPacksChanged(status) {
  const list = Array.isArray(status?.countries) ? status.countries : [];
  const sig = list.filter((c) => c?.installed === true && c.pmtilesUrl && c.active !== false).map((c) => String(c.pmtilesUrl)).sort().join('|');
  const changed = basemapSignature !== null && sig !== basemapSignature;
  basemapSignature = sig;
  if (!changed) return 0;
  forgetInstalledAirfieldNames();
  const fc = M.data.get('apt');
  if (!fc?.shippedFile) return 0;
  let restored = 0;
  for (const f of fc.features) {
    for (const p of new Set([f.properties, f._sourceProperties])) {
      if (!p || typeof p.shippedName !== 'string') continue;
      p.name = p.shippedName;
      delete p.shippedName;
      if (p === f.properties) restored++;
    }
  }
  if (restored) republishRenamedAirfields(restored);
  return restored;
}

function republishRenamedAirfields(changed) {
  M.memo.delete('apt');
  M.published.delete('apt');
  if (M.enabled.includes('apt')) publishLayer('apt');
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent(AIRFIELD_NAMES_EVENT, { detail: { changed } }));
}

function renameLoadedAirfields() {
  const fc = M.data.get('apt');
  if (!fc?.shippedFile) return 0;
  const entries = installedAirfieldNameEntries();
  const changed = applyInstalledAirfieldNames(fc.features, entries);
  if (!changed) return 0;
  // Les propriétés d'origine (fiche, rôles) portent le même nom que la couche.
  for (const f of fc.features) {
    const src = f._sourceProperties;
    if (src && src !== f.properties && typeof f.properties.shippedName === 'string') {
      src.shippedName = f.properties.shippedName;
      src.name = f.properties.name;
    }
  }
  republishRenamedAirfields(changed);
  return changed;
}

// Services appelés par les requêtes de points, l'inspecteur et les cartouches (overlayServices).
provideOverlayServices({
  getDataset, getLoadedDataset, isOverlayEnabled, paddedViewFeatures, rendererSetSource, cardRenderer, rendererTuning,
});
