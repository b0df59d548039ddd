// Registre des huit couches aéronautiques : fichier, normalisation et préparation de chacune,
// chargement paresseux (une fois, partagé), puis publication vers le rendu avec ses filtres et
// ses étiquettes.
import { state } from '../state.js';
import { precomputeBboxes } from '../utils/bboxFilter.js';
import { normalizeAirspace, normalizeAirport, getFilterCategory } from './OaciTheme.js';
import { deps, M, extras } from './overlayState.js';
import { applyAirspaceFilters, applyAirportFilter, startCrowns } from './overlayFilters.js';
import { rebuildLabels } from './overlayLabels.js';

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

export const REGISTRY = {
  asp: { file: 'data/fr_asp.geojson', normalize: normalizeAirspace, prepare: (fc) => deps.renderer.enrichAspStyles(fc.features, getFilterCategory) },
  apt: { file: 'data/fr_apt.geojson', normalize: normalizeAirport, prepare: (fc) => deps.renderer.enrichAptStyles(fc.features) },
  nav: { file: 'data/fr_nav.geojson', prepare: (fc) => fc.features.forEach(setNavaidKind) },
  rpp: { file: 'data/fr_rpp.geojson' },
  obs: { file: 'data/fr_obs.geojson', prepare: (fc, x) => x.enrichObstacleStyles?.(fc.features) },
  hot: { file: 'data/fr_hot.geojson' },
  itv: { file: 'data/fr_itv.geojson' },
  act: { file: 'data/fr_act.geojson', prepare: (fc, x) => x.enrichActivityStyles?.(fc.features) },
};

// --- Chargement ---

export function loadLayer(key) {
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

// Données vers le rendu, visibilité, puis étiquettes.
export function publishLayer(key) {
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

