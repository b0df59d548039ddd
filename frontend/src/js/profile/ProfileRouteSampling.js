// Données du profil vertical de la route : stations d'échantillonnage le long de la route (et
// jusqu'au dégagement), altitude du terrain de chaque station, espaces aériens au-dessus, stations
// sur l'eau, et cache par branche : modifier une branche d'une longue route ne recharge qu'elle.
// Distances en NM depuis le départ, altitudes en ft.
import { state } from '../state.js';
import { distNM, interpolate } from '../utils/geo.js';
import { clamp } from '../utils/math.js';

export const MAX_STATIONS = 360;
export const PROFILE_POINTS_PER_NM = 2;
export const PROFILE_STEP_NM = 0.5;
const REFERENCE_ALTITUDE_FT = 2500;
const MIN_STEP_NM = 0.1;
const SAME_POINT_NM = 1e-6;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasCoords = (p) => Boolean(p) && isNum(p.lat) && isNum(p.lng);

// Points de la route suivis du dégagement quand il est distinct de l'arrivée ; liste neuve.
export function verticalProfileRoutePoints(points = state.routePoints, alternate = state.alternateAirport) {
  const list = Array.isArray(points) ? [...points] : [];
  if (list.length < 2) return list;
  const arrival = list[list.length - 1];
  if (!hasCoords(arrival) || !hasCoords(alternate)) return list;
  if (distNM(arrival, alternate) <= SAME_POINT_NM) return list;
  list.push(alternate);
  return list;
}

// Branches de longueur non nulle ; l'indice d'une branche vide est sauté.
function buildProfileLegs(points) {
  const list = Array.isArray(points) ? points : [];
  const legs = [];
  let startNm = 0;
  for (let i = 0; i + 1 < list.length; i++) {
    const a = list[i];
    const b = list[i + 1];
    const nm = distNM(a, b);
    if (!(nm > 0)) continue;
    legs.push({ a, b, nm, startNm, index: i, totalNm: 0 });
    startNm += nm;
  }
  for (const leg of legs) leg.totalNm = startNm;
  return legs;
}

function stationsOfLeg(leg, step, first) {
  const count = Math.max(2, Math.ceil(leg.nm / step) + 1);
  const out = [];
  for (let j = first ? 0 : 1; j < count; j++) {
    const local = (leg.nm * j) / (count - 1);
    const p = interpolate(leg.a, leg.b, clamp(local / leg.nm, 0, 1));
    out.push({
      lat: p.lat,
      lng: p.lng,
      distanceNm: leg.startNm + local,
      totalNm: leg.totalNm,
      segmentIndex: leg.index,
      segmentStartNm: leg.startNm,
      segmentDistanceNm: local,
      segmentTotalNm: leg.nm,
    });
  }
  return out;
}

// Pas effectif : le pas de base, élargi pour rester sous MAX_STATIONS stations.
function profileSampleStep(legs, stepNm = 1) {
  const base = Math.max(MIN_STEP_NM, Number(stepNm) || 0);
  let estimate = 0;
  legs.forEach((leg, i) => {
    estimate += Math.max(2, Math.ceil(leg.nm / base) + 1) - (i > 0 ? 1 : 0);
  });
  return estimate > MAX_STATIONS ? (base * estimate) / MAX_STATIONS : base;
}

function samplesOfLegs(legs, stepNm) {
  if (legs.length === 0) return [];
  const step = profileSampleStep(legs, stepNm);
  return legs.flatMap((leg, i) => stationsOfLeg(leg, step, i === 0));
}

export function buildProfileSamples(points, stepNm = 1) {
  return samplesOfLegs(buildProfileLegs(points), stepNm);
}

const coordKey = (p) => `${Number(p.lat).toFixed(5)},${Number(p.lng).toFixed(5)}`;

function profileLegKey(leg, stepNm) {
  return [Number(stepNm).toFixed(3), coordKey(leg.a), coordKey(leg.b)].join('|');
}

function rebase(leg, local) {
  const d = clamp(Number(local) || 0, 0, leg.nm);
  return { distance: leg.startNm + d, local: d };
}

const byDistance = (p, q) => p.distanceNm - q.distanceNm || p.segmentIndex - q.segmentIndex;

// Une requête du profil avec le cache par branche. Options : points (route du profil), stepNm,
// cache (Map indice → entrée, jamais modifiée), reuse, refreshAirspaces, fetchElevations
// (stations → pieds), fetchAirspaces (stations → une entrée par station), onProgress (nombre de
// stations demandées). Répond { cache, profile, airspaceHits } ; rejette quand le terrain échoue.
export async function loadProfileTerrain({
  points,
  stepNm = PROFILE_STEP_NM,
  cache = new Map(),
  reuse = true,
  refreshAirspaces = false,
  fetchElevations,
  fetchAirspaces = null,
  onProgress = null,
} = {}) {
  const legs = buildProfileLegs(points);
  const fresh = samplesOfLegs(legs, stepNm);
  const next = new Map();
  const pending = [];
  for (const leg of legs) {
    const key = profileLegKey(leg, stepNm);
    const old = cache.get(leg.index);
    if (reuse && old && old.key === key && old.stations.length > 0) {
      next.set(leg.index, { key, stations: old.stations, hits: refreshAirspaces ? [] : old.hits });
    } else {
      next.set(leg.index, { key, stations: [], hits: [] });
      pending.push(leg.index);
    }
  }
  const pendingSet = new Set(pending);
  const toLoad = fresh.filter((s) => pendingSet.has(s.segmentIndex));
  if (toLoad.length > 0) {
    onProgress?.(toLoad.length);
    const feet = await fetchElevations(toLoad);
    toLoad.forEach((s, i) => {
      const alt = Array.isArray(feet) ? feet[i] : undefined;
      if (!isNum(alt)) return;
      next.get(s.segmentIndex).stations.push({ ...s, altitudeFt: alt, localDistanceNm: s.segmentDistanceNm });
    });
  }

  const legOf = new Map(legs.map((leg) => [leg.index, leg]));
  const placed = (leg, s) => {
    const { distance, local } = rebase(leg, s.localDistanceNm);
    return { ...s, distanceNm: distance, totalNm: leg.totalNm, segmentIndex: leg.index, segmentStartNm: leg.startNm, segmentDistanceNm: local, segmentTotalNm: leg.nm };
  };

  if (typeof fetchAirspaces === 'function') {
    const asking = [...next.entries()].filter(([, e]) => e.stations.length > 0 && e.hits.length === 0);
    const stations = asking.flatMap(([index, e]) => e.stations.map((s) => placed(legOf.get(index), s)));
    if (stations.length > 0) {
      let answer = [];
      try {
        answer = await fetchAirspaces(stations);
      } catch (err) {
        console.warn('Coupe espaces aériens indisponible:', err);
        answer = [];
      }
      if (Array.isArray(answer) && answer.length === stations.length) {
        stations.forEach((s, i) => {
          const hit = answer[i] ?? {};
          next.get(s.segmentIndex).hits.push({
            distanceNm: s.distanceNm,
            features: Array.isArray(hit.features) ? hit.features : [],
            segmentIndex: s.segmentIndex,
            segmentDistanceNm: s.segmentDistanceNm,
            localDistanceNm: s.localDistanceNm,
          });
        });
      }
    }
  }

  const profile = [];
  const airspaceHits = [];
  for (const [index, e] of next) {
    const leg = legOf.get(index);
    for (const s of e.stations) profile.push(placed(leg, s));
    for (const h of e.hits) {
      const { distance, local } = rebase(leg, h.localDistanceNm);
      airspaceHits.push({ ...h, distanceNm: distance, segmentIndex: index, segmentDistanceNm: local });
    }
  }
  profile.sort(byDistance);
  airspaceHits.sort(byDistance);
  return { cache: next, profile, airspaceHits };
}

let lastSummaryOf = null;
let lastSummary = null;

export function summarizeProfile(profile) {
  if (profile === lastSummaryOf && lastSummary) return lastSummary;
  const list = Array.isArray(profile) ? profile : [];
  let maxAltFt = 0;
  list.forEach((s, i) => {
    const alt = isNum(s?.altitudeFt) ? s.altitudeFt : 0;
    if (i === 0 || alt > maxAltFt) maxAltFt = alt;
  });
  const summary = list.length === 0
    ? { totalNm: 0, maxAltFt: 0, clearanceFt: REFERENCE_ALTITUDE_FT, samples: 0 }
    : { totalNm: Number(list[list.length - 1]?.distanceNm) || 0, maxAltFt, clearanceFt: REFERENCE_ALTITUDE_FT - maxAltFt, samples: list.length };
  lastSummaryOf = profile;
  lastSummary = summary;
  return summary;
}

export function profileTerrainAltitudeFt(station) {
  if (station?.surfaceType === 'water') return 0;
  return isNum(station?.altitudeFt) ? station.altitudeFt : 0;
}

// Rayon pair-impair sur un anneau de [lng, lat].
function ringContains(ring, lng, lat) {
  if (!Array.isArray(ring)) return false;
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i] ?? [];
    const [xj, yj] = ring[j] ?? [];
    if (yi > lat !== yj > lat && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function polygonContains(rings, lng, lat) {
  if (!Array.isArray(rings) || !ringContains(rings[0], lng, lat)) return false;
  return !rings.slice(1).some((hole) => ringContains(hole, lng, lat));
}

export function waterFeatureContainsPoint(feature, lng, lat) {
  const g = feature?.geometry;
  if (!g) return false;
  if (g.type === 'Polygon') return polygonContains(g.coordinates, lng, lat);
  if (g.type === 'MultiPolygon') return Array.isArray(g.coordinates) && g.coordinates.some((rings) => polygonContains(rings, lng, lat));
  return false;
}

function defaultMap() {
  const view = state.map ?? state.vectorGlLayer;
  return typeof view?.getMaplibreMap === 'function' ? view.getMaplibreMap() : null;
}

// Sources d'eau du style : couches « fill » lisant la couche source « water », ou nommées water.
function waterSources(style) {
  const out = [];
  for (const layer of Array.isArray(style?.layers) ? style.layers : []) {
    if (layer?.type !== 'fill') continue;
    const id = String(layer.id ?? '');
    if (layer['source-layer'] !== 'water' && id !== 'water' && !id.endsWith('_water')) continue;
    if (typeof layer.source === 'string' && layer.source !== '' && !out.includes(layer.source)) out.push(layer.source);
  }
  return out;
}

export function classifyProfileSurfaceTypes(profile, map = defaultMap()) {
  if (!Array.isArray(profile) || !map || typeof map.getStyle !== 'function' || typeof map.querySourceFeatures !== 'function') return profile;
  let style = null;
  try {
    style = map.getStyle();
  } catch {
    return profile;
  }
  const features = [];
  for (const source of waterSources(style)) {
    try {
      features.push(...(map.querySourceFeatures(source, { sourceLayer: 'water' }) ?? []));
    } catch {
      // source pas encore chargée : aucune entité
    }
  }
  if (features.length === 0) return profile;
  let changed = false;
  const out = profile.map((s) => {
    if (!s || s.surfaceType === 'water' || !isNum(s.lat) || !isNum(s.lng)) return s;
    if (!features.some((f) => waterFeatureContainsPoint(f, s.lng, s.lat))) return s;
    changed = true;
    return { ...s, surfaceType: 'water' };
  });
  return changed ? out : profile;
}

// Reclassement quand la carte devient inactive (nouvelles tuiles d'eau) : enregistré une fois
// par carte ; onChange reçoit le profil reclassé quand une station a changé.
const idleWatched = new WeakSet();
export function watchWaterOnIdle(map, currentProfile, onChange) {
  if (!map || typeof map.on !== 'function' || idleWatched.has(map)) return;
  idleWatched.add(map);
  map.on('idle', () => {
    const profile = currentProfile();
    if (!Array.isArray(profile) || profile.length < 2) return;
    const next = classifyProfileSurfaceTypes(profile, map);
    if (next !== profile) onChange(next);
  });
}
