// Instruments de vol, partie pure : formats, bande de cap, directeur, fréquence tour,
// taille du repère de destination et sélection d'un point tournant à l'écran.
import { state } from '../state.js';
import { getMagneticDeclination } from '../utils/geo.js';
import { frequencyDecimalComma } from '../utils/frequencyText.js';

const TOWER_FREQUENCY_TYPES = [14, 16, 12, 4];
const RING_PX = 14;
const ARRIVAL_RING_PX = 19;
const ZOOM_GROWTH = 1.26;

const finite = Number.isFinite;
const norm360 = (deg) => ((deg % 360) + 360) % 360;
const round = (v) => Math.floor(v + 0.5);

// Propriétés d'origine d'un élément de couche (terrains), sinon ses propriétés normalisées.
export const featureProps = (feature) => feature?._sourceProperties ?? feature?.properties ?? {};

export function formatFlightHeading(value) {
  if (!finite(value)) return '---';
  const deg = norm360(round(value));
  return String(deg === 0 ? 360 : deg).padStart(3, '0');
}

export function flightDisplayHeading(trueHeading, position, mode = state.routeHeadingMode) {
  if (!finite(trueHeading)) return trueHeading;
  if (mode !== 'magnetic' || !position) return norm360(trueHeading);
  try {
    const d = getMagneticDeclination(position.lat, position.lng ?? position.lon);
    if (!finite(d)) return norm360(trueHeading);
    return norm360(trueHeading - d);
  } catch {
    return norm360(trueHeading);
  }
}

export function flightWaypointTrigram(name) {
  return String(name ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, 3);
}

const firstText = (values) => values.find((v) => typeof v === 'string' && v.trim() !== '');

function waypointTrigram(point) {
  const airportProps = featureProps(point?.airport ?? point?.airportFeature);
  return flightWaypointTrigram(firstText([airportProps?.name, point?.name, point?.label, point?.identifier, point?.ident, point?.icao, point?.code]));
}

export function formatFlightWaypoint(point, index) {
  return waypointTrigram(point) || String(index + 1);
}

// Rayon de la recherche du nom d'un point de route sans nom, en NM.
export const WAYPOINT_NAME_LOOKUP_NM = 0.15;

// Vrai quand le point ne s'afficherait que par son numéro.
export function flightWaypointNeedsName(point) {
  return Boolean(point) && waypointTrigram(point) === '';
}

// Nom d'un élément des couches trouvé sous un point de route : nom, identifiant, OACI, autre
// identifiant, code IATA, le premier non vide ; vide sinon.
export function routeFeatureName(feature) {
  const p = featureProps(feature);
  const first = firstText([p.name, p.identifier, p.icao, p.altIdentifier, p.iataCode]);
  return first ? first.trim() : '';
}

export function formatFlightDistanceNm(nm) {
  if (!finite(nm)) return '--';
  return nm < 100 ? nm.toFixed(1) : String(round(nm));
}

export function buildHeadingTapeModel(heading, radius = 12) {
  const h = finite(heading) ? heading : 0;
  const base = round(h / 5) * 5;
  const ticks = [];
  for (let index = -radius; index <= radius; index += 1) {
    const value = norm360(base + 5 * index);
    const major = value % 10 === 0;
    let label = '';
    if (major) {
      label = { 0: 'N', 90: 'E', 180: 'S', 270: 'O' }[value] ?? String(round(value / 10)).padStart(2, '0');
    }
    ticks.push({ index, value, major, label });
  }
  return { base, residual: h - base, ticks };
}

export function flightDirectorModel(current, target, width, step = 34) {
  if (![current, target, width, step].every(finite)) return { visible: false, offsetPx: 0, saturated: false, direction: 1 };
  const delta = (((target - current + 540) % 360) + 360) % 360 - 180;
  const raw = (delta * step) / 5;
  const limit = Math.max(24, width / 2 - 22);
  return {
    visible: true,
    offsetPx: Math.max(-limit, Math.min(limit, raw)),
    saturated: Math.abs(raw) > limit,
    direction: delta < 0 ? -1 : 1,
  };
}

// Fréquence du panneau de vol : trois décimales et virgule (« 118,700 »).
export function formatFrequency(value) {
  return frequencyDecimalComma(value);
}

export function selectTowerFrequency(feature) {
  const list = featureProps(feature).frequencies;
  if (!Array.isArray(list)) return '';
  for (const type of TOWER_FREQUENCY_TYPES) {
    const matches = list.filter((f) => Number(f?.type) === type);
    if (!matches.length) continue;
    const chosen = matches.find((f) => f?.primary === true || f?.isPrimary === true) ?? matches[0];
    return formatFrequency(chosen?.value ?? chosen?.frequency);
  }
  return '';
}

const zoomScale = (zoom) => ZOOM_GROWTH ** (zoom - 11);

export function flightDestinationMarkerSize(zoom, arrival) {
  if (!finite(zoom)) return 42;
  const ring = arrival ? ARRIVAL_RING_PX : RING_PX;
  return Math.max(22, round(2 * ring * zoomScale(zoom) + 9));
}

export function flightWaypointIndexAtContainerPoint(point, screenPoints, zoom) {
  if (!point || !Array.isArray(screenPoints)) return -1;
  const scale = finite(zoom) ? zoomScale(zoom) : 1;
  const n = screenPoints.length;
  let best = -1;
  let bestDist = Infinity;
  screenPoints.forEach((p, i) => {
    if (!p || !finite(p.x) || !finite(p.y)) return;
    const ring = i === n - 1 && n >= 2 ? ARRIVAL_RING_PX : RING_PX;
    const radius = Math.max(22, ring * scale + 8);
    const d = Math.hypot(p.x - point.x, p.y - point.y);
    if (d <= radius && d < bestDist) {
      best = i;
      bestDist = d;
    }
  });
  return best;
}
