// Géodésie du front : orthodromie sur une sphère en NM, Web Mercator, format DMS et
// déclinaison magnétique (WMM de la bibliothèque globale « geomagnetism »). Seul module de
// formules sphériques : les points sont des objets {lat, lng} (ou {lat, lon}) en degrés.
import { LatLng, centralAngle, lngOf } from '../map/geometry.js';

export const EARTH_RADIUS_NM = 3440.065;
export const M_PER_NM = 1852;
// Plan local (plan d'aérodrome, étiquettes d'espaces) : mètres par degré de latitude, la
// longitude réduite par le cosinus de la latitude.
export const LOCAL_M_PER_DEG = 111320;
const MERCATOR_CIRCUMFERENCE_M = 2 * Math.PI * 6378137;
export const DECL_GRID_DEG = 0.05;
export const DECL_CACHE_MAX = 4096;

const RAD = Math.PI / 180;
const DEG = 180 / Math.PI;

// Route initiale orthodromique de a vers b, en degrés dans [0, 360).
export function trueBearing(a, b) {
  const p1 = a.lat * RAD;
  const p2 = b.lat * RAD;
  const dl = (lngOf(b) - lngOf(a)) * RAD;
  const y = Math.sin(dl) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
  return (Math.atan2(y, x) * DEG + 360) % 360;
}

// Distance de haversine en milles nautiques.
export function distNM(a, b) {
  return EARTH_RADIUS_NM * centralAngle(a, b);
}

// Même distance en mètres (1852 m par NM : la sphère de 6 371 000 m à 0,4 m près).
export function distanceM(a, b) {
  return EARTH_RADIUS_NM * M_PER_NM * centralAngle(a, b);
}

function toVector(p) {
  const phi = p.lat * RAD;
  const lam = lngOf(p) * RAD;
  return [Math.cos(phi) * Math.cos(lam), Math.cos(phi) * Math.sin(lam), Math.sin(phi)];
}

// Point à la fraction f de l'arc de grand cercle de a vers b.
export function interpolate(a, b, f) {
  const va = toVector(a);
  const vb = toVector(b);
  const dot = Math.max(-1, Math.min(1, va[0] * vb[0] + va[1] * vb[1] + va[2] * vb[2]));
  const theta = Math.acos(dot);
  const s = Math.sin(theta);
  // Même point, ou antipodes (grand cercle non unique) : interpolation linéaire.
  if (theta < 1e-12 || Math.abs(s) < 1e-12) {
    return new LatLng(a.lat + (b.lat - a.lat) * f, a.lng + (b.lng - a.lng) * f);
  }
  const ka = Math.sin((1 - f) * theta) / s;
  const kb = Math.sin(f * theta) / s;
  const x = ka * va[0] + kb * vb[0];
  const y = ka * va[1] + kb * vb[1];
  const z = ka * va[2] + kb * vb[2];
  return new LatLng(Math.atan2(z, Math.hypot(x, y)) * DEG, Math.atan2(y, x) * DEG);
}

// Échantillons de l'arc pour les rendus qui relient les points par des segments droits.
export function greatCirclePoints(a, b, stepNm = 10, fromFraction = 0, toFraction = 1) {
  const step = Number.isFinite(stepNm) && stepNm > 0 ? stepNm : 10;
  const span = toFraction - fromFraction;
  const intervals = Math.max(1, Math.ceil((distNM(a, b) * Math.abs(span)) / step));
  const out = [];
  for (let i = 0; i <= intervals; i++) out.push(interpolate(a, b, fromFraction + (span * i) / intervals));
  return out;
}

// Degrés et minutes décimales au format fixe : 43°25'312 N, 005°13'285 W.
export function fmtDMS(deg, isLat) {
  const v = Number(deg) || 0;
  const hemi = isLat ? (v < 0 ? 'S' : 'N') : v < 0 ? 'W' : 'E';
  const abs = Math.abs(v);
  let d = Math.floor(abs);
  let totalThousandths = Math.round((abs - d) * 60000);
  if (totalThousandths >= 60000) {
    d += 1;
    totalThousandths -= 60000;
  }
  const m = Math.floor(totalThousandths / 1000);
  const th = totalThousandths - m * 1000;
  const dd = String(d).padStart(isLat ? 2 : 3, '0');
  return `${dd}°${String(m).padStart(2, '0')}'${String(th).padStart(3, '0')} ${hemi}`;
}

// Pixels Web Mercator (fractionnaires) au zoom z, tuiles de 256 px.
export function latLonToPixel(lat, lon, z) {
  const size = 2 ** z * 256;
  const phi = lat * RAD;
  return {
    x: ((lon + 180) / 360) * size,
    y: ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * size,
  };
}

export function pixelToLatLon(x, y, z) {
  const size = 2 ** z * 256;
  return {
    lat: Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / size))) * DEG,
    lng: (x / size) * 360 - 180,
  };
}

// Mètres par pixel d'une tuile de 256 px au zoom z et à la latitude lat.
export function tileResolution(z, lat) {
  return (MERCATOR_CIRCUMFERENCE_M * Math.cos(lat * RAD)) / (256 * 2 ** z);
}

// Point atteint sur le grand cercle de route initiale courseDeg après distNm (formule directe).
export function destPoint(from, courseDeg, distNm) {
  const p1 = from.lat * RAD;
  const l1 = lngOf(from) * RAD;
  const brg = courseDeg * RAD;
  const delta = distNm / EARTH_RADIUS_NM;
  const sinP2 = Math.sin(p1) * Math.cos(delta) + Math.cos(p1) * Math.sin(delta) * Math.cos(brg);
  const p2 = Math.asin(Math.max(-1, Math.min(1, sinP2)));
  const l2 = l1 + Math.atan2(Math.sin(brg) * Math.sin(delta) * Math.cos(p1), Math.cos(delta) - Math.sin(p1) * sinP2);
  return { lat: p2 * DEG, lng: ((l2 * DEG + 540) % 360) - 180 };
}

// Déclinaison magnétique : modèle du jour construit une fois, valeurs cachées par maille de 0,05°.
const decl = { day: '', lib: null, model: null, cache: new Map(), warned: false };

function currentModel() {
  const lib = globalThis.geomagnetism;
  if (!lib || typeof lib.model !== 'function') return null;
  const day = new Date().toISOString().slice(0, 10);
  if (decl.model && decl.day === day && decl.lib === lib) return decl.model;
  decl.cache.clear();
  decl.day = day;
  decl.lib = lib;
  decl.model = lib.model(new Date(), { allowOutOfBoundsModel: true });
  return decl.model;
}

// Déclinaison en degrés, positive à l'Est ; null sans modèle (bibliothèque absente, signalé une fois).
export function magneticDeclinationOrNull(lat, lon) {
  let model = null;
  try {
    model = currentModel();
  } catch (err) {
    decl.model = null;
    if (!decl.warned) console.warn('[geo] modèle magnétique indisponible:', err);
    decl.warned = true;
    return null;
  }
  if (!model) {
    if (!decl.warned) console.warn('[geo] modèle magnétique indisponible');
    decl.warned = true;
    return null;
  }
  const gLat = Math.round(lat / DECL_GRID_DEG);
  const gLon = Math.round(lon / DECL_GRID_DEG);
  const key = gLat * 100000 + gLon;
  const hit = decl.cache.get(key);
  if (hit !== undefined) return hit;
  const value = model.point([gLat * DECL_GRID_DEG, gLon * DECL_GRID_DEG]).decl;
  if (decl.cache.size >= DECL_CACHE_MAX) decl.cache.clear();
  decl.cache.set(key, value);
  return value;
}

// Déclinaison exacte au point (sans la maille du cache : tracé des isogones), null sans modèle.
export function magneticDeclinationExact(lat, lon) {
  try {
    const model = currentModel();
    const v = model ? model.point([lat, lon]).decl : null;
    return Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

// Nom du modèle du jour (« WMM-2025 ») et date du calcul ; null sans modèle.
export function magneticModelInfo() {
  try {
    const model = currentModel();
    return model ? { name: String(model.name ?? ''), date: Date.parse(decl.day) } : null;
  } catch {
    return null;
  }
}

// Déclinaison en degrés, positive à l'Est ; 0 sans modèle.
export function getMagneticDeclination(lat, lon) {
  return magneticDeclinationOrNull(lat, lon) ?? 0;
}
