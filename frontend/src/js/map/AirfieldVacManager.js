// Plans d'aérodrome sur la carte : à partir du zoom 13, plan vectoriel géoréférencé de chaque
// aérodrome en vue (données OSM via Overpass, modèle de pistes commun avec le diagramme de la
// fiche). Choix des aérodromes, téléchargements limités, reprises après échec, publication.
import { state } from '../state.js';
import { VAC_MIN_ZOOM } from '../config.js';
import { savePrefsInBackground } from '../storage/PrefsManager.js';
import { loadNeighbour, NEIGHBOURS } from './neighbours.js';
import {
  loadAirfieldRecord, peekAirfieldRecord, sendOverpassQuery, setAirfieldPlanHooks, featurePoint,
} from './AirfieldData.js';
import {
  VAC_GROUPS, buildAirfieldFeatures, computeAirfieldFeatureBounds, boundsIntersectsMapBounds,
  osmAerodromeToFeature, vacRetryDelayMs, discoveryQuery,
} from './AirfieldPlanFeatures.js';
import { showVacLoading, settleVacLoading, setVacLoadingVisible } from './VacLoadingIndicator.js';

export {
  mergeOsmRunwayWays, normalizeOsmRunwayWays, buildAirfieldRunwayModel,
} from './AirfieldRunwayModel.js';
export { airfieldOverpassQuery, pickAerodromeField, loadAirfieldDiagramElements } from './AirfieldData.js';
export {
  buildAirfieldFeatures, computeAirfieldFeatureBounds, boundsIntersectsMapBounds, osmAerodromeToFeature, vacRetryDelayMs,
} from './AirfieldPlanFeatures.js';

const MAX_FETCH_PER_UPDATE = 3;
const MAX_PARALLEL = 2;
const APT_HIDE_ZOOM = 15;
const DEBOUNCE_MS = 150;
const MAX_DEFER_MS = 500;

const S = {
  index: new Map(),
  indexLoaded: false,
  built: new Map(),
  downloading: new Set(),
  failures: new Map(),
  discovered: [],
  discovering: false,
  timer: null,
  deadline: 0,
  ready: false,
  published: null,
  aptHidden: false,
  renderer: null,
};

function renderer() {
  return S.renderer;
}

// --- Option d'affichage automatique ---

export function refreshVacAutoDisplayControl() {
  const btn = typeof document !== 'undefined' ? document.getElementById('vacAutoBtn') : null;
  if (!btn) return;
  const on = state.vacAutoDisplay !== false;
  btn.classList.toggle('active', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

export function setVacAutoDisplay(enabled, { persist = true } = {}) {
  state.vacAutoDisplay = enabled !== false;
  refreshVacAutoDisplayControl();
  if (persist) savePrefsInBackground({ vacAutoDisplay: state.vacAutoDisplay });
  scheduleVacUpdate();
}

export function toggleVacAutoDisplay() {
  setVacAutoDisplay(state.vacAutoDisplay === false);
}

// --- Anti-rebond : 150 ms, au plus 500 ms après le premier appel d'une rafale ---

function scheduleVacUpdate(delayMs) {
  if (Number.isFinite(delayMs)) {
    setTimeout(() => scheduleVacUpdate(), delayMs);
    return;
  }
  const now = Date.now();
  if (!S.timer) S.deadline = now + MAX_DEFER_MS;
  else clearTimeout(S.timer);
  S.timer = setTimeout(() => {
    S.timer = null;
    updateVacPlans();
  }, Math.max(0, Math.min(DEBOUNCE_MS, S.deadline - now)));
}

// --- Index des aérodromes ---

async function loadIndex() {
  try {
    const data = await loadNeighbour('data/GeojsonDataManager.js');
    if (!data?.loadManagedGeojson) throw new Error('lecture des couches indisponible');
    const fc = await data.loadManagedGeojson('apt', 'data/fr_apt.geojson');
    for (const f of fc?.features ?? []) {
      const code = String(f?.properties?.icaoCode ?? '').trim().toUpperCase();
      if (code && featurePoint(f)) S.index.set(code, f);
    }
  } catch (err) {
    console.warn('[VAC] Index openAIP indisponible:', err?.message ?? err);
  }
  S.indexLoaded = true;
}

const padded = (bounds, ratio) => (typeof bounds?.pad === 'function' ? bounds.pad(ratio) : bounds);
const edges = (b) => ({ south: b.getSouth(), west: b.getWest(), north: b.getNorth(), east: b.getEast() });
const containsBounds = (outer, inner) => outer.south <= inner.south && outer.west <= inner.west && outer.north >= inner.north && outer.east >= inner.east;

async function discover(map) {
  if (S.discovering || !S.indexLoaded) return;
  const b = edges(padded(map.getBounds(), 0.35));
  if (S.discovered.some((d) => containsBounds(d, b))) return;
  S.discovering = true;
  try {
    const elements = await sendOverpassQuery(discoveryQuery(b));
    for (const el of elements) {
      const found = osmAerodromeToFeature(el);
      if (found && !S.index.has(found.key)) S.index.set(found.key, found.feature);
    }
    S.discovered.push(b);
  } catch (err) {
    console.warn('[VAC] Découverte des aérodromes OSM échouée:', err?.message ?? err);
  } finally {
    S.discovering = false;
    scheduleVacUpdate();
  }
}

// --- Choix des aérodromes ---

function inBounds(b, p) {
  return p.lat >= b.south && p.lat <= b.north && p.lon >= b.west && p.lon <= b.east;
}

export function chooseAirfields(index, built, mapBounds, center) {
  const view = edges(mapBounds);
  const rendered = [];
  const candidates = [];
  for (const [key, feature] of index) {
    const p = featurePoint(feature);
    if (!p) continue;
    const score = (p.lat - center.lat) ** 2 + (p.lon - center.lng) ** 2;
    const arpIn = inBounds(view, p);
    const b = built.get(key);
    if (b && (arpIn || boundsIntersectsMapBounds(b.bounds, view))) rendered.push({ key, score });
    if (arpIn) candidates.push({ key, score, feature });
  }
  rendered.sort((a, b) => a.score - b.score);
  candidates.sort((a, b) => a.score - b.score);
  return { rendered, candidates: candidates.slice(0, MAX_FETCH_PER_UPDATE) };
}

function loadingLabel(key, feature) {
  if (!key.startsWith('OSM-')) return key;
  const alt = String(feature?.properties?.altIdentifier ?? '');
  return alt && !alt.startsWith('OSM-') ? alt : feature?.properties?.name ?? key;
}

async function download(key, feature) {
  S.downloading.add(key);
  const arp = featurePoint(feature);
  showVacLoading(key, arp, loadingLabel(key, feature));
  try {
    const record = await loadAirfieldRecord(key, arp);
    const groups = buildAirfieldFeatures(feature, record.elements);
    S.built.set(key, { groups, bounds: computeAirfieldFeatureBounds(groups) });
    S.failures.delete(key);
    settleVacLoading(key, { ok: VAC_GROUPS.some((g) => groups[g].length > 0) });
  } catch (err) {
    console.warn(`[VAC] Plan ${key} indisponible:`, err?.message ?? err);
    const prev = S.failures.get(key);
    const count = (prev?.count ?? 0) + 1;
    S.failures.set(key, { at: Date.now(), count });
    scheduleVacUpdate(vacRetryDelayMs(count) + 100);
    settleVacLoading(key, { ok: false, quiet: count > 1 });
  } finally {
    S.downloading.delete(key);
    scheduleVacUpdate();
  }
}

function aptCheckboxOn() {
  const box = typeof document !== 'undefined' ? document.querySelector('input[data-overlay="apt"]') : null;
  return box ? box.checked : true;
}

function setAptSymbolsHidden(hide) {
  const r = renderer();
  if (!r || hide === S.aptHidden) return;
  S.aptHidden = hide;
  r.setOverlayVisibility('apt', hide ? false : aptCheckboxOn());
}

function updateVacPlans() {
  const r = renderer();
  if (!S.ready || !r) return;
  const map = state.map;
  if (state.vacAutoDisplay === false || !map || map.getZoom() < VAC_MIN_ZOOM) {
    setAptSymbolsHidden(false);
    r.setVacVisible(false);
    setVacLoadingVisible(false);
    return;
  }
  setVacLoadingVisible(true);
  discover(map);
  const { rendered, candidates } = chooseAirfields(S.index, S.built, padded(map.getBounds(), 0.15), map.getCenter());
  setAptSymbolsHidden(map.getZoom() > APT_HIDE_ZOOM && rendered.length > 0);
  const now = Date.now();
  for (const c of candidates) {
    if (S.built.has(c.key) || S.downloading.has(c.key)) continue;
    const inMemory = peekAirfieldRecord(c.key, now) !== null;
    if (!inMemory) {
      const f = S.failures.get(c.key);
      if (f && now - f.at < vacRetryDelayMs(f.count)) continue;
      if (S.downloading.size >= MAX_PARALLEL) continue;
    }
    download(c.key, c.feature);
  }
  const signature = rendered.map((x) => x.key).join(',');
  if (signature !== S.published) {
    S.published = signature;
    const record = Object.fromEntries(VAC_GROUPS.map((g) => [g, { type: 'FeatureCollection', features: [] }]));
    for (const { key } of rendered) {
      const groups = S.built.get(key).groups;
      for (const g of VAC_GROUPS) record[g].features.push(...groups[g]);
    }
    r.setVacData(record);
  }
  r.setVacVisible(true);
}

// --- Démarrage ---

export async function initAirfieldVac() {
  refreshVacAutoDisplayControl();
  setAirfieldPlanHooks({ isBuilt: (key) => S.built.has(key), requestUpdate: () => scheduleVacUpdate() });
  const map = state.map;
  if (!map) return;
  S.renderer = await loadNeighbour(NEIGHBOURS.renderer);
  if (!S.renderer) return;
  map.on('zoomend moveend', () => scheduleVacUpdate());
  const gl = map.getMaplibreMap?.();
  gl?.on?.('style.load', async () => {
    S.ready = false;
    try {
      await S.renderer.whenReady();
      S.ready = true;
      S.published = null;
      S.aptHidden = false;
      scheduleVacUpdate();
    } catch (err) {
      console.warn('[VAC] Reconstruction MapLibre échouée:', err?.message ?? err);
    }
  });
  try {
    await S.renderer.whenReady();
  } catch (err) {
    console.warn('[VAC] Reconstruction MapLibre échouée:', err?.message ?? err);
    return;
  }
  S.ready = true;
  await loadIndex();
  scheduleVacUpdate();
}
