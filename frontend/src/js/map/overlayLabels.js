// Étiquettes des couches aéronautiques : reconstruction temporisée après un déplacement,
// couverture encore valable, étiquettes des espaces, cartouches des points, regroupement des
// obstacles pour la vue.
import { state } from '../state.js';
import { bboxOverlaps, getFeatureBbox } from '../utils/bboxFilter.js';
import { getFilterCategory } from './OaciTheme.js';
import { computeAspLabelPlacements } from './AirspaceLabels.js';
import { labelImageName } from './LabelCanvas.js';
import { isOverlayZoomVisible } from './OverlayZoomTuning.js';
import { latLonToPixel } from '../utils/geo.js';
import { EMPTY, deps, M, X } from './overlayState.js';
import { passesFlightAirspaceAltitude, altitude } from './flightAirspaceAltitude.js';

const BOUNDS_PAD = 0.15;
export const LABEL_DELAY_MS = 150;
export const LABEL_MAX_DEFER_MS = 500;

function clearLabels(key) {
  const r = deps.renderer;
  const source = `${key}-labels`;
  if (['asp', 'apt', 'nav', 'rpp'].includes(key)) {
    r.setSourceData(source, EMPTY());
    r.updateLabelImages(key, [], { prune: true });
  }
}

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

export const inBounds = (fc, b) => (fc?.features ?? []).filter((f) => f?.geometry && bboxOverlaps(f._bbox ?? getFeatureBbox(f), b));

// Fin d'un déplacement sans geste (saut, vol vers un point : l'événement de la carte n'a pas
// d'événement du pointeur d'origine) : rien ne suit, les étiquettes de la nouvelle vue sont
// bâties tout de suite, avec les tuiles qui arrivent, au lieu d'une seconde mise en page 150 ms
// plus tard.
function endsMoveWithoutGesture(e) {
  if (!e || typeof e !== 'object') return false;
  return e.originalEvent === undefined || e.originalEvent === e;
}

export function scheduleLabelRebuild(e) {
  const now = deps.now();
  if (M.timer === null) M.deadline = now + LABEL_MAX_DEFER_MS;
  else deps.clearTimer(M.timer);
  const delay = endsMoveWithoutGesture(e) ? 0 : Math.max(0, Math.min(LABEL_DELAY_MS, M.deadline - now));
  M.timer = deps.setTimer(() => {
    M.timer = null;
    for (const key of [...M.enabled]) rebuildLabels(key, false);
  }, delay);
}

// Étiquettes refaites même sur la vue déjà couverte (faces des étiquettes chargées après un
// premier dessin avec une face de repli).
export function invalidateLabels() {
  M.memo.clear();
  scheduleLabelRebuild();
}

export function rebuildLabels(key, force) {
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
