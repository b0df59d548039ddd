// Document de navigation, sans page ni stockage : filtre des points, plan vertical normalisé,
// sérialisation de la route en cours, identifiants, ordre des listes, navigation à restaurer,
// distance, durée et repliement des textes pour le filtre de la bibliothèque.
import { LatLng } from '../../map/geometry.js';
import { distNM } from '../../utils/geo.js';
import { randomBase36, newDocumentId } from '../../utils/ids.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// Entrées objets aux latitude et longitude numériques finies (un tableau creux stocké avec des
// null ne bloque pas le chargement).
export function validRoutePoints(points) {
  if (!Array.isArray(points)) return [];
  return points.filter((p) => isObject(p) && finite(p.lat) && finite(p.lng));
}

const trimmedName = (p) => (typeof p?.name === 'string' ? p.name.trim() : '');

// Points stockés : lat, lng, et le nom rogné quand il n'est pas vide.
function storedPoints(points) {
  return validRoutePoints(points).map((p) => {
    const out = { lat: p.lat, lng: p.lng };
    const name = trimmedName(p);
    if (name) out.name = name;
    return out;
  });
}

// Points relus : LatLng avec leur nom rogné non vide.
export function loadedPoints(points) {
  return validRoutePoints(points).map((p) => {
    const point = new LatLng(p.lat, p.lng);
    const name = trimmedName(p);
    if (name) point.name = name;
    return point;
  });
}

const latLngRecord = (p) => (isObject(p) && finite(p.lat) && finite(p.lng) ? { lat: p.lat, lng: p.lng } : null);
export const latLngOrNull = (p) => (isObject(p) && finite(p.lat) && finite(p.lng) ? new LatLng(p.lat, p.lng) : null);

// Caps manuels : clés d'index de branche (texte décimal), valeurs { lat, lng }.
function storedHdgPositions(positions) {
  const out = {};
  if (!isObject(positions)) return out;
  for (const [key, value] of Object.entries(positions)) {
    const record = latLngRecord(value);
    if (record && /^\d+$/.test(key)) out[key] = record;
  }
  return out;
}

export function loadedHdgPositions(positions) {
  const out = {};
  for (const [key, value] of Object.entries(storedHdgPositions(positions))) out[key] = new LatLng(value.lat, value.lng);
  return out;
}

// Contraintes d'altitude : id texte non vide, distance et altitude finies, manual seulement vrai.
export function normalizeConstraints(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id = entry.id === undefined || entry.id === null ? '' : String(entry.id);
    const distanceNm = Number(entry.distanceNm);
    const altitudeFt = Number(entry.altitudeFt);
    if (!id || !Number.isFinite(distanceNm) || !Number.isFinite(altitudeFt)) continue;
    const item = { id, distanceNm, altitudeFt };
    if (entry.manual === true) item.manual = true;
    out.push(item);
  }
  return out;
}

// Contrainte du dégagement : altitude arrondie (non finie : aucune contrainte), rapport de
// distance (0,5 quand absent, nul ou illisible) borné à 0,05..0,95.
export function normalizeAlternateConstraint(value) {
  if (!isObject(value)) return null;
  if (value.altitudeFt === null || value.altitudeFt === undefined || value.altitudeFt === '') return null;
  const altitude = Number(value.altitudeFt);
  if (!Number.isFinite(altitude)) return null;
  const rawRatio = Number(value.distanceRatio);
  const ratio = Number.isFinite(rawRatio) && rawRatio !== 0 ? rawRatio : 0.5;
  return {
    distanceRatio: Math.min(0.95, Math.max(0.05, ratio)),
    altitudeFt: Math.round(altitude),
    manual: value.manual === true,
  };
}

export function storedVerticalPlan(plan) {
  const p = isObject(plan) ? plan : {};
  return {
    constraints: normalizeConstraints(p.constraints),
    alternateConstraint: normalizeAlternateConstraint(p.alternateConstraint),
  };
}

// Instant ISO à partir de millisecondes (> 0), sinon null.
function plannedDepartureText(ms) {
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? new Date(ms).toISOString() : null;
}

export function plannedDepartureMs(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

// Route en cours → champs du document, de « points » à « airspaceCards », dans l'ordre écrit.
export function serializeRoute(ctx, { aircraftId = null, center = null, zoom = null, annotations = [], airspaceCards = [] } = {}) {
  return {
    points: storedPoints(ctx.routePoints),
    hdgPositions: storedHdgPositions(ctx.hdgPositions),
    tickInterval: ctx.tickInterval,
    verticalPlan: storedVerticalPlan(ctx.verticalPlan),
    aircraftId,
    plannedDepartureAt: plannedDepartureText(ctx.plannedDepartureAt),
    useForecastWind: ctx.useForecastWind === true,
    departureIsAirport: ctx.departureIsAirport === true,
    arrivalIsAirport: ctx.arrivalIsAirport === true,
    alternateAirport: latLngRecord(ctx.alternateAirport),
    alternateHdgPosition: latLngRecord(ctx.alternateHdgPosition),
    center: latLngRecord(center),
    zoom: finite(zoom) ? zoom : null,
    annotations: Array.isArray(annotations) ? annotations : [],
    airspaceCards: Array.isArray(airspaceCards) ? airspaceCards : [],
  };
}

// Contenu comparé pour savoir si la route a changé : tout sauf la vue de la carte.
export function routeContentText(route) {
  const { center, zoom, ...rest } = route;
  return JSON.stringify(rest);
}

export function buildNavDocument({ id, name, date, sortOrder }, route) {
  return { id, name, date, sortOrder, ...route };
}

// ---------------------------------------------------------------------------
// Identifiants et ordre

export { randomBase36, newDocumentId };

export const newNavId = (now) => newDocumentId('nav', now);

export const hasUsableId = (doc) => typeof doc?.id === 'string' && doc.id !== '';

// Réparation d'une liste lue : id donné aux documents sans id, ordre = index quand il n'est pas
// un nombre fini. Rend le nombre d'id inventés.
export function repairNavList(list) {
  let invented = 0;
  list.forEach((doc, index) => {
    if (!isObject(doc)) return;
    if (!hasUsableId(doc)) {
      doc.id = newNavId();
      invented += 1;
    }
    if (!finite(doc.sortOrder)) doc.sortOrder = index;
  });
  return invented;
}

// Ordre d'une nouvelle navigation : un de moins que le plus petit (0 quand tous sont plus grands).
export function nextTopSortOrder(list) {
  let min = 0;
  for (const doc of list) if (finite(doc?.sortOrder) && doc.sortOrder < min) min = doc.sortOrder;
  return min - 1;
}

export function navDateMs(doc) {
  const ms = typeof doc?.date === 'string' ? Date.parse(doc.date) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

// Index de la navigation à restaurer au démarrage, ou -1.
export function lastNavIndex(list, prefs = {}) {
  if (!Array.isArray(list) || list.length === 0) return -1;
  const p = isObject(prefs) ? prefs : {};
  if (p.lastNavId === null) return -1;
  if (p.lastNavId !== undefined) {
    const byId = list.findIndex((d) => d?.id === p.lastNavId);
    if (byId >= 0) return byId;
  }
  if (typeof p.lastNavName === 'string' && p.lastNavName) {
    if (typeof p.lastNavDate === 'string' && p.lastNavDate) {
      const exact = list.findIndex((d) => d?.name === p.lastNavName && d?.date === p.lastNavDate);
      if (exact >= 0) return exact;
    }
    const byName = list.findIndex((d) => d?.name === p.lastNavName);
    if (byName >= 0) return byName;
  }
  let best = 0;
  for (let i = 1; i < list.length; i++) if (navDateMs(list[i]) > navDateMs(list[best])) best = i;
  return best;
}

// Comparaison des noms : sans la casse, avec les accents.
export const sameNameIgnoringCase = (a, b) => String(a).toLocaleLowerCase() === String(b).toLocaleLowerCase();

// Repliement indépendant de la langue : décomposition, marques U+0300 à U+036F retirées, puis
// minuscules (filtre de la liste des navigations).
export function foldAccentsAndCase(text) {
  return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export function navDistanceNm(points) {
  const list = validRoutePoints(points);
  let total = 0;
  for (let i = 1; i < list.length; i++) total += distNM(list[i - 1], list[i]);
  return total;
}

// Durée : « — », « 45 min » ou « 1h05 ».
export function formatNavDuration(minutes) {
  const total = Math.round(Number(minutes));
  if (!(total > 0)) return '—';
  if (total < 60) return `${total} min`;
  const h = Math.floor(total / 60);
  const m = total - h * 60;
  return `${h}h${m < 10 ? '0' : ''}${m}`;
}

// Nom de fichier d'export : tout caractère hors lettres ASCII, chiffres, « _ » et « - » → « _ ».
export function exportFileName(name) {
  return `${String(name ?? '').replace(/[^A-Za-z0-9_-]/gu, '_')}.json`;
}
