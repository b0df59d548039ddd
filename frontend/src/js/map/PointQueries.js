// Questions de position posées aux couches aéronautiques : espaces contenant un point, cible
// d'aimantation d'un point de route, aérodrome ou point de route le plus proche.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { getFeatureBbox, bboxOverlaps } from '../utils/bboxFilter.js';
import { getFilterCategory, passesAptFilters } from './OaciTheme.js';
import { latLng } from './geometry.js';
import { isOverlayZoomVisible } from './OverlayZoomTuning.js';
import { neighbourNow, NEIGHBOURS } from './neighbours.js';
import { overlay as Overlay } from './overlayServices.js';

const SNAP_RADIUS_PX = 11;
const SNAP_SEARCH_FACTOR = 1.5;
const M_PER_NM = 1852;
const PROFILE_MARGIN_DEG = 0.08;

// Position d'une entité : ses deux premières coordonnées (longitude, latitude).
export function featurePosition(feature) {
  const c = feature?.geometry?.coordinates;
  if (!Array.isArray(c) || c.length < 2 || typeof c[0] !== 'number' || typeof c[1] !== 'number') return null;
  if (!Number.isFinite(c[0]) || !Number.isFinite(c[1])) return null;
  return { lat: c[1], lng: c[0] };
}

// --- Point dans un polygone ---

function ringContains(ring, lng, lat) {
  let inside = false;
  if (!Array.isArray(ring)) return false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i, i += 1) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if ((yi > lat) !== (yj > lat)) {
      const dy = yj - yi || 1e-12;
      if (lng < ((xj - xi) * (lat - yi)) / dy + xi) inside = !inside;
    }
  }
  return inside;
}

function polygonContains(rings, lng, lat) {
  if (!Array.isArray(rings) || !rings.length || !ringContains(rings[0], lng, lat)) return false;
  for (let k = 1; k < rings.length; k += 1) if (ringContains(rings[k], lng, lat)) return false;
  return true;
}

function fallbackPointInFeature(lng, lat, feature) {
  const g = feature?.geometry;
  if (g?.type === 'Polygon') return polygonContains(g.coordinates, lng, lat);
  if (g?.type === 'MultiPolygon') return (g.coordinates ?? []).some((p) => polygonContains(p, lng, lat));
  return false;
}

export function pointInFeature(lng, lat, feature) {
  const turf = globalThis.turf;
  if (typeof turf?.booleanPointInPolygon === 'function') {
    try {
      return Boolean(turf.booleanPointInPolygon([lng, lat], feature));
    } catch {
      // géométrie refusée par Turf : test de repli
    }
  }
  return fallbackPointInFeature(lng, lat, feature);
}

// --- Espaces au point ---

const bboxOf = (f) => f._bbox ?? getFeatureBbox(f);
const bboxArea = (b) => (b ? (b.maxLng - b.minLng) * (b.maxLat - b.minLat) : Infinity);

export function airspacesAtPoint(position, features, { respectFilters = true } = {}) {
  if (!position) return [];
  const { lat, lng } = position;
  if (!Number.isFinite(lat) || !Number.isFinite(lng)) return [];
  const hits = [];
  (features ?? []).forEach((f, index) => {
    if (!f?.geometry) return;
    if (respectFilters && !state.aspFilters?.[getFilterCategory(f)]) return;
    const b = bboxOf(f);
    if (!b || lng < b.minLng || lng > b.maxLng || lat < b.minLat || lat > b.maxLat) return;
    if (pointInFeature(lng, lat, f)) hits.push({ f, index, area: bboxArea(b) });
  });
  hits.sort((a, b) => a.area - b.area || a.index - b.index);
  return hits.map((h) => h.f);
}

export async function getAirspaceFeaturesForProfileSamples(samples) {
  if (!Array.isArray(samples) || !samples.length) return [];
  const usable = samples.filter((s) => Number.isFinite(s?.lat) && Number.isFinite(s?.lng));
  if (!usable.length) return [];
  const fc = await Overlay.getDataset('asp');
  const box = {
    west: Math.min(...usable.map((s) => s.lng)) - PROFILE_MARGIN_DEG, south: Math.min(...usable.map((s) => s.lat)) - PROFILE_MARGIN_DEG,
    east: Math.max(...usable.map((s) => s.lng)) + PROFILE_MARGIN_DEG, north: Math.max(...usable.map((s) => s.lat)) + PROFILE_MARGIN_DEG,
  };
  const candidates = (fc?.features ?? []).filter((f) => {
    const b = f?.geometry ? bboxOf(f) : null;
    return b && bboxOverlaps(b, box);
  });
  return samples.map((s) => ({
    distanceNm: s?.distanceNm,
    features: Number.isFinite(s?.lat) && Number.isFinite(s?.lng) ? airspacesAtPoint(s, candidates, { respectFilters: true }) : [],
  }));
}

// --- Libellés d'aimantation ---

const trim = (v) => (v === undefined || v === null ? '' : String(v).trim());

function snapLabel(key, props) {
  const p = props ?? {};
  if (key === 'rpp') return { label: trim(p.name) || 'Point de report', type: 'point de report' };
  if (key === 'nav') {
    const joined = [trim(p.identifier), trim(p.name)].filter(Boolean).join(' ');
    return { label: joined || p._nav_label || 'NAV', type: p._nav_label || 'NAV' };
  }
  if (key === 'apt') {
    return { label: trim(p.icao) || trim(p.altIdentifier) || trim(p.iataCode) || trim(p.name) || 'Aérodrome', type: 'aérodrome' };
  }
  return { label: trim(p.name), type: t('waypoint.layer') };
}

// --- Cible d'aimantation ---

// Choix pur de la cible : couches dans l'ordre donné, strictement plus proche, points personnels
// gagnants à égalité. `layers` : [{key, features}] ; `project` : position → point écran.
export function pickSnapTarget({ origin, layers, project, radiusPx = SNAP_RADIUS_PX, userWaypoint = null }) {
  let best = null;
  for (const { key, features } of layers) {
    for (const feature of features) {
      const pos = featurePosition(feature);
      if (!pos) continue;
      const p = project(pos);
      const d = Math.hypot(p.x - origin.x, p.y - origin.y);
      if (!(d <= radiusPx)) continue;
      if (best && !(d < best.distancePx)) continue;
      const { label, type } = snapLabel(key, feature.properties);
      best = { key, feature, latlng: latLng(pos.lat, pos.lng), distancePx: d, label, type };
    }
  }
  const w = userWaypoint;
  if (w && Number.isFinite(w.distancePx) && w.distancePx <= radiusPx && (!best || w.distancePx <= best.distancePx)) {
    best = { key: 'usr', feature: null, latlng: latLng(w.lat, w.lng), distancePx: w.distancePx, label: trim(w.name), type: t('waypoint.layer') };
  }
  return best;
}

function searchBox(view, origin, radius) {
  const h = SNAP_SEARCH_FACTOR * radius;
  const corners = [[-h, -h], [h, -h], [h, h], [-h, h]].map(([dx, dy]) => {
    try {
      return view.containerPointToLatLng({ x: origin.x + dx, y: origin.y + dy });
    } catch {
      return null;
    }
  });
  if (corners.some((c) => !c || !Number.isFinite(c.lat) || !Number.isFinite(c.lng))) return null;
  const west = Math.min(...corners.map((c) => c.lng));
  const east = Math.max(...corners.map((c) => c.lng));
  if (east - west > 180) return null;
  return { west, east, south: Math.min(...corners.map((c) => c.lat)), north: Math.max(...corners.map((c) => c.lat)) };
}

const inBox = (box) => (f) => {
  const p = featurePosition(f);
  return p && p.lng >= box.west && p.lng <= box.east && p.lat >= box.south && p.lat <= box.north;
};

export function findRouteWaypointSnapTarget(position, options = {}) {
  const view = state.map;
  if (!view || !position || typeof view.latLngToContainerPoint !== 'function') return null;
  const radius = Number.isFinite(options?.radiusPx) ? options.radiusPx : SNAP_RADIUS_PX;
  const project = (p) => view.latLngToContainerPoint(p);
  const origin = project(position);
  const box = searchBox(view, origin, radius);
  const zoom = view.getZoom?.();
  const tuning = Overlay.rendererTuning();
  const layers = [];
  for (const key of ['rpp', 'nav', 'apt']) {
    if (!Overlay.isOverlayEnabled(key)) continue;
    const fc = Overlay.getLoadedDataset(key);
    if (!fc) continue;
    if (!isOverlayZoomVisible(tuning, `${key}_icon`, zoom) && !isOverlayZoomVisible(tuning, `${key}_label`, zoom)) continue;
    let features = box ? (fc.features ?? []).filter(inBox(box)) : Overlay.paddedViewFeatures(fc);
    if (key === 'apt') features = features.filter((f) => passesAptFilters(f));
    layers.push({ key, features });
  }
  let userWaypoint = null;
  if (state.userWaypointsVisible !== false) {
    const find = neighbourNow(NEIGHBOURS.waypoints)?.findUserWaypointNear;
    if (typeof find === 'function') {
      try {
        userWaypoint = find(position, { radiusPx: radius });
      } catch {
        userWaypoint = null;
      }
    }
  }
  return pickSnapTarget({ origin, layers, project, radiusPx: radius, userWaypoint });
}


export function snapRouteWaypointLatLng(position, options = {}) {
  if (state.routeSnapEnabled === false) return position;
  const target = findRouteWaypointSnapTarget(position, options);
  if (!target) return position;
  const name = routePointNameOf(target.feature?.properties, target.label);
  const out = latLng(target.latlng.lat, target.latlng.lng);
  if (name) out.name = name;
  return out;
}

// Nom d'un point de route posé sur une entité : son nom, sinon son identifiant ou son code.
export function routePointNameOf(props, label) {
  const p = props ?? {};
  return [p.name, p.identifier, p.icao, p.icaoCode, p.altIdentifier, p.iataCode, label].map(trim).find(Boolean) ?? '';
}

// Position nommée d'un aérodrome pour la route (rôles départ, arrivée, dégagement depuis sa fiche
// ou le menu de la carte) : le même nom que le point aimanté sur lui.
export function airfieldRoutePosition(feature) {
  const at = featurePosition(feature);
  if (!at) return null;
  const name = routePointNameOf({ ...(feature?._sourceProperties ?? {}), ...(feature?.properties ?? {}) });
  return name ? { ...at, name } : at;
}

// --- Plus proches au sol ---

const groundMeters = (a, b) => latLng(a).distanceTo(b);

export async function findNearestAirportFeature(position, maxNm = 1.5) {
  if (!position) return null;
  let fc;
  try {
    fc = await Overlay.getDataset('apt');
  } catch {
    return null;
  }
  const limit = maxNm * M_PER_NM;
  let best = null;
  let bestD = Infinity;
  for (const f of fc?.features ?? []) {
    const p = featurePosition(f);
    if (!p) continue;
    const d = groundMeters(position, p);
    if (d <= limit && d < bestD) {
      best = f;
      bestD = d;
    }
  }
  return best;
}

export async function findNearestRouteFeature(position, maxNm = 1) {
  if (!position) return null;
  const findAt = neighbourNow(NEIGHBOURS.waypoints)?.findUserWaypointAt;
  const own = typeof findAt === 'function' ? findAt(position) : null;
  if (own) return { key: 'usr', feature: { type: 'Feature', geometry: null, properties: { name: own.name } }, label: own.name };
  const limit = maxNm * M_PER_NM;
  let best = null;
  let bestD = Infinity;
  for (const key of ['apt', 'nav', 'rpp']) {
    let fc;
    try {
      fc = await Overlay.getDataset(key);
    } catch {
      continue;
    }
    for (const f of fc?.features ?? []) {
      const p = featurePosition(f);
      if (!p) continue;
      const d = groundMeters(position, p);
      if (d <= limit && d < bestD) {
        bestD = d;
        best = { key, feature: f, label: snapLabel(key, f.properties).label };
      }
    }
  }
  return best;
}
