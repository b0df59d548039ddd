// Points personnels, sans page ni carte : normalisation d'un enregistrement, texte des
// coordonnées, recherche du plus proche à l'écran ou au sol.
import { latLng } from '../map/geometry.js';
import { newDocumentId } from '../utils/ids.js';

export const USER_WAYPOINT_SNAP_RADIUS_PX = 14;
export const USER_WAYPOINT_MATCH_METERS = 50;
export const USER_WAYPOINT_NAME_MAX = 60;
const USER_WAYPOINT_NOTE_MAX = 240;

// Nombre, ou texte numérique ; null sinon (absent, null, vide, non fini).
function coordinate(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

const text = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const isoOrNull = (v) => (typeof v === 'string' && v.trim() !== '' ? v : null);

// null pour une position absente, illisible ou hors bornes ; defaultName() donne le nom par
// défaut traduit du moment.
export function normalizeUserWaypoint(input, { defaultName = () => 'Point', now = () => new Date().toISOString() } = {}) {
  if (!input || typeof input !== 'object') return null;
  const lat = coordinate(input.lat);
  const lng = coordinate(input.lng);
  if (lat === null || lng === null || lat < -90 || lat > 90 || lng < -180 || lng > 180) return null;
  const id = typeof input.id === 'string' && input.id !== '' ? input.id : newDocumentId('wpt');
  const name = text(input.name).trim().slice(0, USER_WAYPOINT_NAME_MAX) || defaultName();
  const createdAt = isoOrNull(input.createdAt) ?? now();
  return {
    id,
    name,
    lat,
    lng,
    note: text(input.note).trim().slice(0, USER_WAYPOINT_NOTE_MAX),
    createdAt,
    updatedAt: isoOrNull(input.updatedAt) ?? createdAt,
  };
}

// « 45.5000° N · 3.2500° E ».
export function formatCoords(point) {
  const lat = Number(point?.lat);
  const lng = Number(point?.lng);
  return `${Math.abs(lat).toFixed(4)}° ${lat >= 0 ? 'N' : 'S'} · ${Math.abs(lng).toFixed(4)}° ${lng >= 0 ? 'E' : 'W'}`;
}

// Le plus proche à l'écran dans le rayon (un suivant doit être strictement plus proche) ;
// project(position) rend un point { x, y } du conteneur de la carte.
export function nearestOnScreen(waypoints, position, project, radiusPx = USER_WAYPOINT_SNAP_RADIUS_PX) {
  if (!position || typeof project !== 'function' || !Array.isArray(waypoints) || waypoints.length === 0) return null;
  const origin = project(position);
  let best = null;
  let bestDistance = Infinity;
  for (const w of waypoints) {
    const p = project(w);
    const d = Math.hypot(p.x - origin.x, p.y - origin.y);
    if (d <= radiusPx && d < bestDistance) {
      best = w;
      bestDistance = d;
    }
  }
  return best ? { ...best, distancePx: bestDistance } : null;
}

// Le plus proche au sol dans la distance en mètres.
export function nearestOnGround(waypoints, position, maxMeters = USER_WAYPOINT_MATCH_METERS) {
  if (!position || !Array.isArray(waypoints) || waypoints.length === 0) return null;
  const here = latLng(position);
  let best = null;
  let bestDistance = Infinity;
  for (const w of waypoints) {
    const d = here.distanceTo(w);
    if (d <= maxMeters && d < bestDistance) {
      best = w;
      bestDistance = d;
    }
  }
  return best ? { ...best } : null;
}
