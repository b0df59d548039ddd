// Entités GeoJSON de la route : branches en grand cercle rognées aux cercles des points, cercles
// des points, branche de dégagement et ligne du Direct To. Sans page.
import { state } from '../state.js';
import { distNM, greatCirclePoints } from '../utils/geo.js';
import {
  END_WAYPOINT_RADIUS_PX, GREAT_CIRCLE_STEP_NM, WAYPOINT_RADIUS_PX, legTrimFractions, ringRadiusPx, waypointType,
} from './routeStyle.js';

export const emptyCollection = () => ({ type: 'FeatureCollection', features: [] });
export const featureCollection = (features) => ({ type: 'FeatureCollection', features });
const coords = (points) => points.map((p) => [p.lng, p.lat]);
export const lineFeature = (points, properties) => ({ type: 'Feature', properties, geometry: { type: 'LineString', coordinates: coords(points) } });
export const pointFeature = (p, properties) => ({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [p.lng, p.lat] } });

// Zoom et latitude du centre de la vue (les points de la route, à défaut de carte).
export function routeViewContext(view = state.map, points = state.routePoints) {
  const zoom = view?.getZoom?.() ?? 11;
  const centre = view?.getCenter?.() ?? points[0] ?? { lat: 0, lng: 0 };
  return { view, zoom, lat: centre.lat };
}

function trimmedLeg(a, b, zoom, lat, startPx, endPx) {
  const length = distNM(a, b);
  const { start, end } = legTrimFractions(length, zoom, lat, startPx, endPx);
  return greatCirclePoints(a, b, GREAT_CIRCLE_STEP_NM, start, end);
}

export function legLine(a, b, zoom, lat, inactive) {
  const px = ringRadiusPx(zoom, WAYPOINT_RADIUS_PX);
  return lineFeature(trimmedLeg(a, b, zoom, lat, px, px), { _inactive: inactive });
}

// Ligne du Direct To : depuis l'avion (sans rognage) jusqu'au cercle « end » de la cible.
export function directLine(direct, zoom, lat) {
  return lineFeature(trimmedLeg(direct.from, direct.to, zoom, lat, 0, ringRadiusPx(zoom, END_WAYPOINT_RADIUS_PX)), { _inactive: false, _direct: true });
}

export function waypointFeatures(points, inactive, direct, alternate = state.alternateAirport) {
  const features = points.map((p, i) => pointFeature(p, { _t: waypointType(i, points.length), _i: i, _inactive: inactive }));
  if (alternate && points.length > 0) features.push(pointFeature(alternate, { _t: 'end', _i: -1, _inactive: inactive }));
  if (direct) features.push(pointFeature(direct.to, { _t: 'end', _i: -1, _inactive: false }));
  return features;
}

export function altLineFeatures(points, zoom, lat, inactive, alternate = state.alternateAirport) {
  if (!alternate || points.length === 0) return [];
  return [legLine(points[points.length - 1], alternate, zoom, lat, inactive)];
}

// Tronçons où le chemin prévu passe sous le terrain (distances le long de la route puis du
// dégagement, state.routeTerrainStretches), tracés sur les branches en couleur d'alerte.
export function terrainStretchFeatures(points, alternate = state.alternateAirport, stretches = state.routeTerrainStretches) {
  if (!Array.isArray(stretches) || stretches.length === 0 || points.length < 2) return [];
  const legs = [];
  let start = 0;
  const chain = alternate ? [...points, alternate] : points;
  for (let i = 1; i < chain.length; i++) {
    const len = distNM(chain[i - 1], chain[i]);
    if (len > 1e-9) legs.push({ a: chain[i - 1], b: chain[i], start, len });
    start += len;
  }
  const out = [];
  for (const s of stretches) {
    for (const leg of legs) {
      const from = Math.max(0, (s.fromNm - leg.start) / leg.len);
      const to = Math.min(1, (s.toNm - leg.start) / leg.len);
      if (to - from > 1e-6) out.push(lineFeature(greatCirclePoints(leg.a, leg.b, GREAT_CIRCLE_STEP_NM, from, to), { _terrain: true, _inactive: false }));
    }
  }
  return out;
}
