// Tri des éléments OSM d'un aérodrome, commun au plan de la carte et au diagramme de la fiche.
import { buildAirfieldRunwayModel, surfaceClassOfTag, localProjection } from './AirfieldRunwayModel.js';
import { pickAerodromeField, ringContains } from './AirfieldData.js';

const validPt = (p) => p && Number.isFinite(p.lat) && Number.isFinite(p.lon);

export const add = (p, v, k = 1) => ({ x: p.x + v.x * k, y: p.y + v.y * k });

// Rectangle d'une piste du premier au dernier point, allongé et élargi de g mètres.
export function runwayRect(a, b, halfWidth, g) {
  const len = Math.hypot(b.x - a.x, b.y - a.y) || 1;
  const u = { x: (b.x - a.x) / len, y: (b.y - a.y) / len };
  const n = { x: -u.y, y: u.x };
  const a2 = add(a, u, -g);
  const b2 = add(b, u, g);
  const h = halfWidth + g;
  return [add(a2, n, h), add(b2, n, h), add(b2, n, -h), add(a2, n, -h)];
}

export function wayPoints(way) {
  return (Array.isArray(way?.geometry) ? way.geometry : []).filter(validPt);
}

function centroid(points) {
  if (!points.length) return null;
  return {
    lat: points.reduce((s, p) => s + p.lat, 0) / points.length,
    lon: points.reduce((s, p) => s + p.lon, 0) / points.length,
  };
}

// Classe d'une aire de trafic ou d'un taxiway : son étiquette de revêtement, sinon `fallback`.
export function pavementClass(tags, fallback) {
  return surfaceClassOfTag(tags?.surface) ?? fallback;
}

// outline : 'pick' (aérodrome contenant l'ARP, sinon le plus proche) ou 'first' (le premier).
export function sortAirfieldElements(apt, elements, arp, { outline = 'pick' } = {}) {
  const list = Array.isArray(elements) ? elements : [];
  const ways = list.filter((e) => e && e.type !== 'node' && wayPoints(e).length > 0);
  const nodes = list.filter((e) => e && e.type === 'node' && validPt(e));
  const aeroway = (e) => e.tags?.aeroway;
  const field = outline === 'first'
    ? ways.find((w) => aeroway(w) === 'aerodrome') ?? null
    : pickAerodromeField(ways, arp);
  const fieldPts = field ? wayPoints(field) : [];
  const runwayWays = ways.filter((w) => aeroway(w) === 'runway');
  const runways = buildAirfieldRunwayModel(apt, runwayWays);
  const taxiways = ways.filter((w) => aeroway(w) === 'taxiway');
  const aprons = ways.filter((w) => aeroway(w) === 'apron');
  const pointOf = (e) => (e.type === 'node' ? { lat: e.lat, lon: e.lon } : centroid(wayPoints(e)));
  const helipads = [...ways.filter((w) => aeroway(w) === 'helipad'), ...nodes.filter((n) => aeroway(n) === 'helipad')].map(pointOf);
  const buildings = ways.filter((w) => {
    if (!(aeroway(w) === 'hangar' || (w.tags?.building && w.tags.building !== 'no'))) return false;
    if (fieldPts.length < 3) return true;
    const c = centroid(wayPoints(w));
    return ringContains(fieldPts, c.lat, c.lon);
  });
  const windsocks = [
    ...nodes.filter((n) => n.tags?.windsock || aeroway(n) === 'windsock').map(pointOf),
    ...ways.filter((w) => aeroway(w) === 'windsock').map(pointOf),
  ];
  const parkings = [...ways.filter((w) => aeroway(w) === 'parking_position'), ...nodes.filter((n) => aeroway(n) === 'parking_position')]
    .map((e) => ({ ...pointOf(e), ref: e.tags?.ref ?? '' }));
  return { field, fieldPts, runways, taxiways, aprons, helipads, buildings, windsocks, parkings };
}

// Points de l'emprise : le contour, sinon pistes, taxiways et aires, sinon les pistes.
export function extentPoints(sorted) {
  if (sorted.fieldPts.length) return sorted.fieldPts;
  const all = [
    ...sorted.runways.flatMap((r) => r.way.geometry),
    ...sorted.taxiways.flatMap(wayPoints),
    ...sorted.aprons.flatMap(wayPoints),
  ];
  if (all.length) return all;
  return sorted.runways.flatMap((r) => r.way.geometry);
}

// Largeur et hauteur de l'emprise en mètres (50 m au moins chacune), ou null.
export function extentSpans(points, arp) {
  if (!points.length) return null;
  const project = localProjection(arp);
  const xy = points.map(project);
  const xs = xy.map((p) => p.x);
  const ys = xy.map((p) => p.y);
  return {
    minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys),
    spanX: Math.max(50, Math.max(...xs) - Math.min(...xs)),
    spanY: Math.max(50, Math.max(...ys) - Math.min(...ys)),
  };
}

// Angle d'écran (degrés, 0 vers l'est, sens horaire) ramené dans −90°..90°.
export function foldAngle(deg) {
  let a = deg;
  while (a > 180) a -= 360;
  while (a <= -180) a += 360;
  if (a > 90) a -= 180;
  if (a < -90) a += 180;
  return a;
}

export function screenAngle(a, b) {
  return (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI;
}

// Piste la plus longue (carré de la longueur bout à bout), en coordonnées projetées.
export function longestRunwayAngle(runways, project) {
  let best = null;
  let bestLen = -1;
  for (const r of runways) {
    const g = r.way.geometry;
    const a = project(g[0]);
    const b = project(g[g.length - 1]);
    const len = (b.x - a.x) ** 2 + (b.y - a.y) ** 2;
    if (len > bestLen) { bestLen = len; best = screenAngle(a, b); }
  }
  return best ?? 0;
}
