// Entités GeoJSON du plan d'aérodrome de la carte, dans le format de propriétés que le moteur
// vectoriel dessine (couleurs, largeurs, rotations, tailles de texte en mètres).
import { localProjection } from './AirfieldRunwayModel.js';
import { LOCAL_M_PER_DEG } from '../utils/geo.js';
import {
  sortAirfieldElements, wayPoints, pavementClass, extentPoints, extentSpans, foldAngle, screenAngle, longestRunwayAngle, add, runwayRect
} from './AirfieldElements.js';
import { featurePoint } from './AirfieldData.js';

export const VAC_GROUPS = ['areas', 'buildings', 'rwyCasing', 'rwyFill', 'twy', 'thr', 'helipads', 'windsocks', 'parkings', 'labels'];

const PALETTE = {
  field: { fill: '#cbe3a2', stroke: '#7bb04e' },
  apron: { grass: '#bcd98f', paved: '#d3d7dc', stroke: '#9aa6ad' },
  rwy: { grass: '#6f9e44', paved: '#6f7378' },
  casing: { grass: '#FEFB53', paved: '#ffffff' },
  twy: { grass: { fill: '#a9cd7d', edge: '#74a049' }, paved: { fill: '#c5c9ce', edge: '#9aa0a6' } },
};
const CASING_M = 2;
const TAXIWAY_WIDTH_M = 12;

const positive = (v) => {
  const n = parseFloat(v);
  return Number.isFinite(n) && n > 0 ? n : null;
};

function unprojector(arp) {
  const k = Math.cos((arp.lat * Math.PI) / 180);
  return (p) => [arp.lon + p.x / (LOCAL_M_PER_DEG * k), arp.lat - p.y / LOCAL_M_PER_DEG];
}

const point = (coords, properties = {}) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: coords }, properties });
const line = (coords, properties = {}) => ({ type: 'Feature', geometry: { type: 'LineString', coordinates: coords }, properties });
const polygon = (ring, properties = {}) => {
  const closed = ring.length && (ring[0][0] !== ring[ring.length - 1][0] || ring[0][1] !== ring[ring.length - 1][1]) ? [...ring, ring[0]] : ring;
  return { type: 'Feature', geometry: { type: 'Polygon', coordinates: [closed] }, properties };
};



// Barre de seuil décalé et chevrons d'une extrémité (en mètres projetés).
function thresholdMarks(end, dir, widthM, dispM) {
  if (!(dispM > 30)) return [];
  const n = { x: -dir.y, y: dir.x };
  const out = [];
  const bar = add(end, dir, dispM);
  out.push([add(bar, n, widthM * 0.45), add(bar, n, -widthM * 0.45)]);
  const count = Math.min(4, Math.max(1, Math.round(dispM / 70)));
  const tip = Math.min(18, dispM / (count + 2));
  const side = 0.55 * 0.45 * widthM;
  for (let i = 1; i <= count; i++) {
    const t = add(end, dir, (dispM * i) / (count + 1) + tip);
    const back = add(t, dir, -tip);
    out.push([add(back, n, side), t, add(back, n, -side)]);
  }
  return out;
}

// Distance de dédoublonnage des hélisurfaces : même écart visuel que le diagramme.
function helipadDedupM(sorted, arp) {
  const ext = extentSpans(extentPoints(sorted), arp);
  if (!ext) return 60;
  const fit = Math.min(1176 / ext.spanX, 1018 / ext.spanY) * 0.93;
  return 28 / fit;
}

export function buildAirfieldFeatures(apt, elements) {
  const groups = Object.fromEntries(VAC_GROUPS.map((g) => [g, []]));
  const arp = featurePoint(apt);
  if (!arp) return groups;
  const sorted = sortAirfieldElements(apt, elements, arp, { outline: 'pick' });
  const project = localProjection(arp);
  const back = unprojector(arp);
  const ll = (p) => [p.lon, p.lat];

  if (sorted.fieldPts.length > 2) groups.areas.push(polygon(sorted.fieldPts.map(ll), { _fill: PALETTE.field.fill, _stroke: PALETTE.field.stroke }));
  for (const apron of sorted.aprons) {
    const pts = wayPoints(apron);
    if (pts.length < 3) continue;
    const cls = pavementClass(apron.tags, 'paved');
    groups.areas.push(polygon(pts.map(ll), { _fill: PALETTE.apron[cls], _stroke: PALETTE.apron.stroke }));
  }
  for (const twy of sorted.taxiways) {
    const pts = wayPoints(twy);
    if (pts.length < 2) continue;
    const c = PALETTE.twy[pavementClass(twy.tags, 'paved')];
    groups.twy.push(line(pts.map(ll), { _w: positive(twy.tags?.width) ?? TAXIWAY_WIDTH_M, _edge: c.edge, _fill: c.fill }));
  }

  for (const rwy of sorted.runways) {
    const g = rwy.way.geometry;
    const a = project(g[0]);
    const b = project(g[g.length - 1]);
    const half = rwy.widthM / 2;
    if (!rwy.isSurfaceStrip) groups.rwyCasing.push(polygon(runwayRect(a, b, half, CASING_M).map(back), { _c: PALETTE.casing[rwy.surfaceClass] }));
    groups.rwyFill.push(polygon(runwayRect(a, b, half, 0).map(back), { _c: PALETTE.rwy[rwy.surfaceClass] }));
    if (!rwy.way.tags?.ref) continue;
    const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    groups.labels.push(point(back(mid), { _cls: 'rwy', _kind: 'dim', _text: rwy.dimensionText, _rot: foldAngle(screenAngle(a, b)), _fit: rwy.widthM * 0.44 }));
    if (rwy.isSurfaceStrip) continue;
    for (const end of rwy.ends) {
      const e = project(end.point);
      const tw = project(end.towards);
      const len = Math.hypot(tw.x - e.x, tw.y - e.y) || 1;
      const dir = { x: (tw.x - e.x) / len, y: (tw.y - e.y) / len };
      const at = add(e, dir, end.displacementM + rwy.widthM * 0.9 + 12);
      const text = end.designator;
      groups.labels.push(point(back(at), {
        _cls: 'rwy', _kind: 'qfu', _text: text, _rot: screenAngle(e, tw) + 90, _fit: rwy.widthM / (text.length * 0.72 + 0.3),
      }));
      for (const mark of thresholdMarks(e, dir, rwy.widthM, end.displacementM)) groups.thr.push(line(mark.map(back)));
    }
  }

  // Un libellé par référence de taxiway, sur le plus long segment de ses tronçons.
  const byRef = new Map();
  for (const twy of sorted.taxiways) {
    const ref = twy.tags?.ref;
    if (!ref) continue;
    const pts = wayPoints(twy).map(project);
    for (let i = 1; i < pts.length; i++) {
      const len = Math.hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
      if (!byRef.has(ref) || len > byRef.get(ref).len) byRef.set(ref, { len, a: pts[i - 1], b: pts[i] });
    }
  }
  for (const [ref, seg] of byRef) {
    groups.labels.push(point(back({ x: (seg.a.x + seg.b.x) / 2, y: (seg.a.y + seg.b.y) / 2 }), { _cls: 'twy', _text: String(ref), _rot: foldAngle(screenAngle(seg.a, seg.b)) }));
  }

  const dedup = helipadDedupM(sorted, arp);
  const placed = [];
  for (const h of sorted.helipads) {
    if (!h) continue;
    const p = project(h);
    if (placed.some((q) => Math.hypot(q.x - p.x, q.y - p.y) <= dedup)) continue;
    placed.push(p);
    groups.helipads.push(point(ll(h)));
    groups.labels.push(point(ll(h), { _cls: 'helipad', _text: 'H', _rot: 0 }));
  }
  for (const pk of sorted.parkings) if (pk.lat !== undefined) groups.parkings.push(point(ll(pk), { _ref: pk.ref ? String(pk.ref) : '' }));
  const sockRot = longestRunwayAngle(sorted.runways, project);
  for (const w of sorted.windsocks) if (w) groups.windsocks.push(point(ll(w), { _rot: sockRot }));
  for (const b of sorted.buildings) {
    const pts = wayPoints(b);
    if (pts.length >= 3) groups.buildings.push(polygon(pts.map(ll)));
  }
  return groups;
}

export function computeAirfieldFeatureBounds(groups) {
  let south = Infinity; let west = Infinity; let north = -Infinity; let east = -Infinity;
  const visit = (c) => {
    if (typeof c[0] === 'number') {
      west = Math.min(west, c[0]); east = Math.max(east, c[0]);
      south = Math.min(south, c[1]); north = Math.max(north, c[1]);
    } else c.forEach(visit);
  };
  for (const fc of Object.values(groups ?? {})) {
    const list = Array.isArray(fc) ? fc : fc?.features ?? [];
    for (const f of list) if (f?.geometry?.coordinates) visit(f.geometry.coordinates);
  }
  return Number.isFinite(south) ? { south, west, north, east } : null;
}

const edge = (b, name) => {
  const getter = b[`get${name[0].toUpperCase()}${name.slice(1)}`];
  return typeof getter === 'function' ? getter.call(b) : b[name];
};

export function boundsIntersectsMapBounds(featureBounds, mapBounds) {
  if (!featureBounds || !mapBounds) return false;
  const [s, w, n, e] = ['south', 'west', 'north', 'east'].map((k) => edge(mapBounds, k));
  return featureBounds.south <= n && featureBounds.north >= s && featureBounds.west <= e && featureBounds.east >= w;
}

const trimmed = (v) => (v === null || v === undefined ? '' : String(v).trim());

export function osmAerodromeToFeature(element) {
  const pos = element?.center ?? element;
  const lat = Number(pos?.lat);
  const lon = Number(pos?.lon);
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const tags = element.tags ?? {};
  const code = trimmed(tags.icao) || trimmed(tags.ref) || trimmed(tags.iata);
  const key = code ? code.toUpperCase() : `OSM-${element.type}-${element.id ?? `${lat},${lon}`}`;
  return {
    key,
    feature: {
      type: 'Feature',
      geometry: { type: 'Point', coordinates: [lon, lat] },
      properties: {
        icaoCode: trimmed(tags.icao) ? trimmed(tags.icao).toUpperCase() : null,
        altIdentifier: trimmed(tags.ref) || trimmed(tags.iata) || key,
        name: trimmed(tags.name) || trimmed(tags['name:en']) || key,
        runways: [],
        _osmDiscovered: true,
      },
    },
  };
}

export function vacRetryDelayMs(failureCount) {
  const n = Math.max(1, Math.floor(Number(failureCount) || 1));
  return Math.min(15000 * 2 ** (n - 1), 120000);
}

export function discoveryQuery(b) {
  return `[out:json][timeout:25];\n(node["aeroway"="aerodrome"](${b.south},${b.west},${b.north},${b.east});way["aeroway"="aerodrome"](${b.south},${b.west},${b.north},${b.east});relation["aeroway"="aerodrome"](${b.south},${b.west},${b.north},${b.east}););\nout center tags;`;
}
