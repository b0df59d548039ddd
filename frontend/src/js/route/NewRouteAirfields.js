// Points d'une nouvelle navigation entre deux terrains (vol local compris) et points
// d'aérodrome protégés de la route.
import { state } from '../state.js';
import { destPoint } from '../utils/geo.js';
import { isProtectedIndex, routePoint, samePosition } from './routeModel.js';

export const LOCAL_FLIGHT_OFFSET_NM = 3;
export const LOCAL_FLIGHT_HEADINGS_DEG = Object.freeze([45, 135]);

const hasId = (a) => a && a.id !== undefined && a.id !== null && String(a.id) !== '';

export function sameAirfield(a, b) {
  if (!a || !b) return false;
  if (hasId(a) && hasId(b)) return String(a.id) === String(b.id);
  return samePosition(a, b);
}

function airfieldPoint(airfield) {
  const name = typeof airfield.name === 'string' ? airfield.name.trim() : '';
  const code = typeof airfield.code === 'string' ? airfield.code.trim() : '';
  return routePoint(airfield, name || code);
}

const usable = (a) => a && Number.isFinite(Number(a.lat)) && Number.isFinite(Number(a.lng));

// Départ et arrivée ; le même terrain donne un vol local de quatre points, les deux points
// intermédiaires à 3 NM sur les routes vraies 045° et 135° magnétiques.
export function initialRoutePoints(departure, arrival, declinationDeg) {
  if (!usable(departure) || !usable(arrival)) return [];
  const from = airfieldPoint(departure);
  const to = airfieldPoint(arrival);
  if (!sameAirfield(departure, arrival)) return [from, to];
  const decl = Number.isFinite(declinationDeg) ? declinationDeg : 0;
  const middle = LOCAL_FLIGHT_HEADINGS_DEG.map((heading) =>
    routePoint(destPoint(from, (heading + decl + 360) % 360, LOCAL_FLIGHT_OFFSET_NM), ''),
  );
  return [from, ...middle, to];
}

export function isAirfieldRoutePoint(index, ctx = state) {
  return isProtectedIndex(ctx, index);
}
