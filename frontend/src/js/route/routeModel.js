// Modèle de la route et opérations d'édition, sans page ni carte : chaque fonction modifie un
// contexte de route (l'état partagé, ou tout objet qui en a les champs) et garde les invariants :
// clés des caps manuels qui suivent les branches, départ désigné toujours en tête, arrivée
// désignée toujours en dernier, cap manuel du dégagement remis en automatique quand le dernier
// point change.
import { LatLng } from '../map/geometry.js';

// Deux positions sont « les mêmes » à moins de 1e-6° en latitude et en longitude.
const SAME_POSITION_EPS_DEG = 1e-6;

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function samePosition(a, b) {
  if (!a || !b) return false;
  const la = Number(a.lat);
  const lb = Number(b.lat);
  const ga = Number(a.lng);
  const gb = Number(b.lng);
  if (![la, lb, ga, gb].every(Number.isFinite)) return false;
  return Math.abs(la - lb) < SAME_POSITION_EPS_DEG && Math.abs(ga - gb) < SAME_POSITION_EPS_DEG;
}

// Point de route : LatLng, avec le nom (rogné) quand il n'est pas vide.
export function routePoint(position, name) {
  const point = new LatLng(position?.lat, position?.lng);
  const raw = name !== undefined ? name : position?.name;
  const text = typeof raw === 'string' ? raw.trim() : '';
  if (text) point.name = text;
  return point;
}

const plainLatLng = (p) => new LatLng(p.lat, p.lng);

// Entier lu depuis un nombre ou un texte (« 1 ») ; null sinon.
export function integerIndex(value) {
  if (typeof value === 'number') return Number.isInteger(value) ? value : null;
  if (typeof value === 'string' && /^-?\d+$/.test(value.trim())) return Number(value.trim());
  return null;
}

const points = (ctx) => (Array.isArray(ctx.routePoints) ? ctx.routePoints : (ctx.routePoints = []));
const hdg = (ctx) => (ctx.hdgPositions && typeof ctx.hdgPositions === 'object' ? ctx.hdgPositions : (ctx.hdgPositions = {}));

export function isValidPointIndex(ctx, index) {
  return Number.isInteger(index) && index >= 0 && index < points(ctx).length;
}

// Points d'aérodrome protégés : le départ désigné (index 0) et l'arrivée désignée (dernier).
export function isProtectedIndex(ctx, index) {
  const n = points(ctx).length;
  if (!Number.isInteger(index) || n === 0) return false;
  if (ctx.departureIsAirport === true && index === 0) return true;
  return ctx.arrivalIsAirport === true && index === n - 1;
}

// ---------------------------------------------------------------------------
// Clés des caps manuels (index de branche → position)

const legKeys = (positions) =>
  Object.keys(positions || {})
    .map((k) => [integerIndex(k), k])
    .filter(([i]) => i !== null && i >= 0);

// Insertion d'un point dans la branche s : clés < s gardées, s retirée, clés > s décalées de +1.
export function hdgAfterInsert(positions, seg) {
  const out = {};
  for (const [i, key] of legKeys(positions)) {
    if (i < seg) out[i] = positions[key];
    else if (i > seg) out[i + 1] = positions[key];
  }
  return out;
}

// Suppression du point i : clés < i − 1 gardées, i − 1 et i retirées, clés > i décalées de −1.
export function hdgAfterDelete(positions, index) {
  const out = {};
  for (const [i, key] of legKeys(positions)) {
    if (i < index - 1) out[i] = positions[key];
    else if (i > index) out[i - 1] = positions[key];
  }
  return out;
}

// Les branches qui touchent le point i (i − 1 et i) perdent leur cap manuel.
function dropHdgAround(ctx, index) {
  const positions = hdg(ctx);
  delete positions[index - 1];
  delete positions[index];
}

// ---------------------------------------------------------------------------
// Opérations (chacune rend true quand la route a changé)

export function insertIntoLeg(ctx, seg, position) {
  const list = points(ctx);
  if (!Number.isInteger(seg) || seg < 0 || seg >= list.length - 1) return false;
  ctx.hdgPositions = hdgAfterInsert(hdg(ctx), seg);
  list.splice(seg + 1, 0, routePoint(position));
  return true;
}

// Ajout sans rôle : avant l'arrivée désignée quand la route en a une (et au moins deux points),
// sinon en fin de route (le dernier point change : cap du dégagement automatique).
export function addPoint(ctx, position) {
  const list = points(ctx);
  if (ctx.arrivalIsAirport === true && list.length >= 2) {
    return insertIntoLeg(ctx, list.length - 2, position);
  }
  list.push(routePoint(position));
  ctx.alternateHdgPosition = null;
  return true;
}

export function undoLastPoint(ctx) {
  const list = points(ctx);
  if (list.length === 0) return false;
  delete hdg(ctx)[list.length - 2];
  list.pop();
  ctx.arrivalIsAirport = false;
  ctx.alternateHdgPosition = null;
  if (list.length === 0) ctx.departureIsAirport = false;
  return true;
}

export function clearRouteContext(ctx) {
  ctx.routePoints = [];
  ctx.hdgPositions = {};
  ctx.departureIsAirport = false;
  ctx.arrivalIsAirport = false;
  ctx.alternateAirport = null;
  ctx.alternateHdgPosition = null;
  if (ctx.verticalPlan && typeof ctx.verticalPlan === 'object') ctx.verticalPlan.constraints = [];
  return true;
}

// Suppression d'un point (index entier dans la route, point non protégé).
export function deletePoint(ctx, index) {
  const list = points(ctx);
  if (!isValidPointIndex(ctx, index) || isProtectedIndex(ctx, index)) return false;
  if (index === 0) ctx.departureIsAirport = false;
  if (index === list.length - 1) {
    ctx.arrivalIsAirport = false;
    ctx.alternateHdgPosition = null;
  }
  ctx.hdgPositions = hdgAfterDelete(hdg(ctx), index);
  list.splice(index, 1);
  return true;
}

// Déplacement d'un point (glisser) : caps manuels des deux branches voisines retirés.
export function movePoint(ctx, index, position) {
  const list = points(ctx);
  if (!isValidPointIndex(ctx, index) || isProtectedIndex(ctx, index)) return false;
  list[index] = routePoint(position);
  dropHdgAround(ctx, index);
  if (index === list.length - 1) ctx.alternateHdgPosition = null;
  return true;
}

export function getAirportRolesOf(ctx, position) {
  const list = points(ctx);
  return {
    departure: ctx.departureIsAirport === true && list.length > 0 && samePosition(position, list[0]),
    arrival: ctx.arrivalIsAirport === true && list.length > 0 && samePosition(position, list[list.length - 1]),
    alternate: samePosition(position, ctx.alternateAirport),
  };
}

// Désignation du départ : 'prompt' (aucune navigation, route vide : formulaire), false (déjà
// le départ), true (route changée).
export function designateDeparture(ctx, position) {
  const list = points(ctx);
  if (ctx.currentNavId == null && list.length === 0) return 'prompt';
  if (getAirportRolesOf(ctx, position).departure) return false;
  if (ctx.departureIsAirport === true && list.length > 0) {
    list[0] = routePoint(position);
    delete hdg(ctx)[0];
    if (list.length === 1) ctx.alternateHdgPosition = null;
    return true;
  }
  ctx.hdgPositions = hdgAfterInsert(hdg(ctx), 0);
  if (list.length === 0) ctx.alternateHdgPosition = null;
  list.unshift(routePoint(position));
  ctx.departureIsAirport = true;
  return true;
}

export function designateArrival(ctx, position) {
  const list = points(ctx);
  if (ctx.currentNavId == null && list.length === 0) return 'prompt';
  if (getAirportRolesOf(ctx, position).arrival) return false;
  ctx.alternateHdgPosition = null;
  if (ctx.arrivalIsAirport === true && list.length > 0) {
    list[list.length - 1] = routePoint(position);
    delete hdg(ctx)[list.length - 2];
    return true;
  }
  list.push(routePoint(position));
  ctx.arrivalIsAirport = true;
  return true;
}

export function toggleAlternate(ctx, position) {
  ctx.alternateAirport = samePosition(position, ctx.alternateAirport) ? null : plainLatLng(position);
  ctx.alternateHdgPosition = null;
  return true;
}

// Positions valides : objets aux latitude et longitude numériques finies.
export const isLatLngRecord = (p) => p !== null && typeof p === 'object' && finite(p.lat) && finite(p.lng);
