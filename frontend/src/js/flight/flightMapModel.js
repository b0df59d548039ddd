// Présentation cartographique du mode vol, partie pure : ancre du symbole, rotation, vecteur
// vitesse, modèle de caméra et seuils d'application. Aucun accès à la carte ni au DOM.
import { destPoint } from '../utils/geo.js';

const FLIGHT_PLANE_SIZE_PX = 44;
const FLIGHT_VECTOR_SECONDS = [120, 300, 600];
const VECTOR_TOLERANCE_DEG = 1e-6;
const CAMERA_PX = 0.4;
const CAMERA_DEG = 0.05;

const norm360 = (deg) => ((deg % 360) + 360) % 360;
const finite = Number.isFinite;
const shortestAngle = (a, b) => {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
};

export function flightAircraftNoseAnchor(size = FLIGHT_PLANE_SIZE_PX) {
  const s = finite(size) && size > 0 ? size : FLIGHT_PLANE_SIZE_PX;
  return [s / 2, (s * 9) / 96];
}

export function flightAircraftScreenRotation(track, mode) {
  if (mode === 'track-up' || !finite(track)) return 0;
  return norm360(track);
}

export function updateFlightAircraftVisual(marker, rotEl, track, mode) {
  const rotation = flightAircraftScreenRotation(track, mode);
  if (rotEl?.style) rotEl.style.transform = `rotate(${rotation}deg)`;
  if (typeof marker?.setOpacity === 'function') marker.setOpacity('1');
  return rotation;
}

const EMPTY = () => ({ type: 'FeatureCollection', features: [] });

export function flightVectorGeometry(position, pose, track) {
  if (!pose?.moving || !position) return EMPTY();
  const gs = pose.speed;
  const from = { lat: position.lat, lng: position.lng ?? position.lon };
  const marks = FLIGHT_VECTOR_SECONDS.map((s) => destPoint(from, track, (gs * s) / 1852));
  const coords = [from, ...marks].map((p) => [p.lng, p.lat]);
  if (!coords.every(([x, y]) => finite(x) && finite(y))) return EMPTY();
  return {
    type: 'FeatureCollection',
    features: [
      { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [coords[0], coords[3]] } },
      ...coords.slice(1).map((c, i) => ({
        type: 'Feature', properties: { minutes: FLIGHT_VECTOR_SECONDS[i] / 60 }, geometry: { type: 'Point', coordinates: c },
      })),
    ],
  };
}

// Coordonnées aplaties d'une géométrie de vecteur, pour comparer deux publications.
export function flattenVectorCoordinates(fc) {
  const out = [];
  for (const f of fc?.features ?? []) {
    const c = f.geometry.coordinates;
    for (const p of f.geometry.type === 'Point' ? [c] : c) out.push(p[0], p[1]);
  }
  return out;
}

export function sameVectorCoordinates(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  return a.every((v, i) => Math.abs(v - b[i]) <= VECTOR_TOLERANCE_DEG);
}

export function flightTrackUpCameraModel(width, height, track, follow = true) {
  if (!(finite(width) && width > 0 && finite(height) && height > 0)) return null;
  const bearing = finite(track) ? norm360(track) : 0;
  const centre = [width / 2, height / 2];
  const pivot = follow ? [width / 2, (height * 2) / 3] : centre;
  return { bearing, pivot, translation: [pivot[0] - centre[0], pivot[1] - centre[1]] };
}

export function flightMapCameraOptions(width, height, track, mode, follow, position) {
  const model = flightTrackUpCameraModel(width, height, track, follow);
  if (!model || !position) return null;
  const lng = position.lng ?? position.lon;
  if (!finite(position.lat) || !finite(lng)) return null;
  const trackUp = mode === 'track-up';
  if (!follow && !trackUp) return null;
  const options = { bearing: trackUp ? model.bearing : 0, pitch: 0, duration: 0, animate: false };
  if (follow) {
    options.center = [lng, position.lat];
    options.offset = trackUp ? model.translation : [0, 0];
  } else {
    options.around = [lng, position.lat];
  }
  return options;
}

export function flightCameraShouldApply(prev, next, project) {
  if (!next) return false;
  if (!prev) return true;
  if (shortestAngle(prev.bearing ?? 0, next.bearing ?? 0) >= CAMERA_DEG) return true;
  if (Boolean(prev.offset) !== Boolean(next.offset)) return true;
  if (prev.offset && next.offset
    && Math.hypot(prev.offset[0] - next.offset[0], prev.offset[1] - next.offset[1]) >= CAMERA_PX) return true;
  const a = prev.center ?? prev.around;
  const b = next.center ?? next.around;
  if (!a || !b) return !a !== !b;
  const differ = a[0] !== b[0] || a[1] !== b[1];
  if (typeof project !== 'function') return differ;
  const pa = project(a);
  const pb = project(b);
  const ax = pa?.x ?? pa?.[0];
  const ay = pa?.y ?? pa?.[1];
  const bx = pb?.x ?? pb?.[0];
  const by = pb?.y ?? pb?.[1];
  if (![ax, ay, bx, by].every(finite)) return differ;
  return Math.hypot(ax - bx, ay - by) >= CAMERA_PX;
}

// Lisseur d'affichage du cap, à amortissement critique (temps de lissage 0,35 s).
const DISPLAY_SMOOTH_TIME_S = 0.35;

export function smoothDisplayTrack(current, target, dt, velocity = 0) {
  if (!(dt > 0)) return { value: current, velocity };
  const step = Math.min(dt, 0.1);
  let delta = target - current;
  delta -= 360 * Math.floor(delta / 360 + 0.5);
  const goal = current + delta;
  const omega = 2 / DISPLAY_SMOOTH_TIME_S;
  const x = omega * step;
  const e = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
  const change = current - goal;
  const temp = (velocity + omega * change) * step;
  const v = (velocity - omega * temp) * e;
  return { value: norm360(goal + (change + temp) * e), velocity: v };
}
