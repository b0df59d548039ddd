// Calculs du dessin de la route, sans page ni carte : échelle en pixels par NM, style selon le
// zoom, rognage des branches aux cercles des points, repères de temps, textes des minutes et
// des caps, paliers de zoom et décalages des étiquettes de minutes.
import { state } from '../state.js';
import { routeNeighbours } from './RouteNeighbours.js';
import { M_PER_NM, tileResolution } from '../utils/geo.js';

export const ROUTE_COLOR = '#ff00ff';
export const ROUTE_INACTIVE_COLOR = '#9aa6b2';
// Tronçon où le chemin prévu passe sous le terrain (couleur d'alerte du profil vertical).
export const ROUTE_TERRAIN_COLOR = '#ff6b35';
const ROUTE_HALO_COLOR = '#000000';
export const ROUTE_SELECTION_COLOR = '#22f4ff';

const BASE_STYLE = Object.freeze({
  lineColor: ROUTE_COLOR,
  haloColor: ROUTE_HALO_COLOR,
  lineWeight: 6,
  haloWeight: 8,
  wpColor: ROUTE_COLOR,
  wpHalo: ROUTE_HALO_COLOR,
  wpWeight: 5,
  wpRadius: 14,
  hdgColor: ROUTE_COLOR,
  hdgW: 75,
  hdgH: 80,
  hdgFont: 30,
  hdgOffset: 90,
  hdgStroke: 2.5,
  tickRadius: 5,
  tickFont: 20,
  tickColor: ROUTE_COLOR,
  tickHalo: ROUTE_HALO_COLOR,
});

const HEADING_BOX_WIDTH_NM = 2.0;
const TICK_FONT_NM = 0.6;
export const IMAGE_REFERENCE_ZOOM = 13;
export const IMAGE_PIXEL_RATIO = 2;
export const GREAT_CIRCLE_STEP_NM = 10;
export const WAYPOINT_RADIUS_PX = 14;
export const END_WAYPOINT_RADIUS_PX = 19;
const RING_GROWTH = 1.26;

export function getRStyle() {
  return { ...BASE_STYLE };
}

// Pixels par NM : résolution d'une tuile de 256 px au zoom et à la latitude donnés.
export function pxPerNm(zoom, lat) {
  return M_PER_NM / tileResolution(zoom, lat);
}

function tuningScale(key, zoom) {
  const fn = routeNeighbours.getOverlayTuningSizeValue;
  if (typeof fn !== 'function') return 1;
  try {
    const v = fn(state.overlayZoomTuning, key, zoom);
    return typeof v === 'number' && v > 0 ? v : 1;
  } catch {
    return 1;
  }
}

export function computeRouteStyle(zoom, lat, base = BASE_STYLE) {
  const ppnm = pxPerNm(zoom, lat);
  const f = 2 ** ((zoom - 11) / 3);
  const sc = (v, min) => Math.max(min, Math.round(v * f));
  const hdgScale = tuningScale('route_hdg', zoom);
  const tickScale = tuningScale('route_tick', zoom);
  const baseHdgW = Math.max(20, Math.round(HEADING_BOX_WIDTH_NM * ppnm));
  const baseTickFont = Math.max(6, Math.round(TICK_FONT_NM * ppnm));
  const hdgW = Math.max(20, Math.round(baseHdgW * hdgScale));
  return {
    ...base,
    lineWeight: sc(6, 1),
    haloWeight: sc(8, 2),
    wpRadius: sc(14, 3),
    wpWeight: sc(5, 1),
    hdgW,
    hdgH: Math.max(20, Math.round((hdgW * 80) / 75)),
    hdgFont: Math.max(8, Math.round((hdgW * 30) / 75)),
    hdgOffset: Math.max(15, Math.round((baseHdgW * 90) / 75)),
    tickFont: Math.max(6, Math.round(baseTickFont * tickScale)),
    tickRadius: Math.max(2, Math.round((baseTickFont * 5) / 20)),
    f,
  };
}

// Rayon à l'écran d'un cercle de point (même loi que les couches de cercles).
export function ringRadiusPx(zoom, radiusAtZoom11 = WAYPOINT_RADIUS_PX) {
  return radiusAtZoom11 * RING_GROWTH ** (zoom - 11);
}

// Fractions de début et de fin d'une branche rognée aux cercles (rayon en px à chaque bout ;
// 0 px au début pour une ligne qui part de l'avion).
export function legTrimFractions(lengthNm, zoom, centreLat, startRadiusPx, endRadiusPx = startRadiusPx) {
  if (!(lengthNm >= 1e-9)) return { start: 0, end: 1 };
  const ppnm = pxPerNm(zoom, centreLat);
  const trim = (px) => Math.min(px / ppnm, 0.45 * lengthNm);
  return { start: trim(startRadiusPx) / lengthNm, end: 1 - trim(endRadiusPx) / lengthNm };
}

// Type de cercle : premier « start » (sauf s'il est aussi le dernier), dernier « end », autres « mid ».
export function waypointType(index, count) {
  if (index === 0 && count === 1) return 'start';
  if (index === count - 1) return 'end';
  return index === 0 ? 'start' : 'mid';
}

// Minutes affichées : « 45' », « 1:05 », « 10:30 ».
export function minuteLabel(minutes) {
  const total = Math.round(minutes);
  const hours = Math.floor(total / 60);
  if (hours < 1) return `${total}'`;
  const mm = total - hours * 60;
  return `${hours}:${mm < 10 ? '0' : ''}${mm}`;
}

// Repères d'une branche : multiples de l'intervalle strictement dans la branche.
export function legTickMinutes(elapsedMin, legMin, interval) {
  const out = [];
  if (!(interval > 0) || !(legMin > 0)) return out;
  let m = (Math.floor((elapsedMin + 0.001) / interval) + 1) * interval;
  while (m < elapsedMin + legMin - 0.001) {
    out.push(m);
    m += interval;
  }
  return out;
}

// Repères d'une branche qui recommence à zéro (dégagement, Direct To) : pas de repère 0'.
export function branchTickMinutes(branchMin, interval) {
  const out = [];
  if (!(interval > 0)) return out;
  for (let m = interval; m < branchMin - 0.001; m += interval) out.push(m);
  return out;
}

// Paliers de zoom : minimum, chaque demi-niveau strictement entre les bornes, maximum.
export function zoomStops(minZoom, maxZoom) {
  const min = Number.isFinite(minZoom) ? minZoom : 2.5;
  const max = Number.isFinite(maxZoom) ? maxZoom : 13;
  const stops = [min];
  for (let z = Math.ceil(2 * min) / 2; z <= Math.floor(2 * max) / 2; z += 0.5) {
    if (z > min && z < max) stops.push(z);
  }
  if (max > min) stops.push(max);
  return stops;
}

// Interpolation exponentielle par paliers (base 1.26), constante hors des bornes.
export function expInterpolate(stops, zoom, base = RING_GROWTH) {
  if (zoom <= stops[0][0]) return stops[0][1];
  for (let i = 1; i < stops.length; i++) {
    const [z0, v0] = stops[i - 1];
    const [z1, v1] = stops[i];
    if (zoom <= z1) {
      const t = (base ** (zoom - z0) - 1) / (base ** (z1 - z0) - 1);
      return v0 + (v1 - v0) * t;
    }
  }
  return stops[stops.length - 1][1];
}

const TICK_RADIUS_STOPS = [[5, 1.5], [11, 5], [17, 20]];
const TICK_STROKE_STOPS = [[5, 0.5], [11, 2], [17, 8]];

export function tickDotOuterRadius(zoom) {
  return expInterpolate(TICK_RADIUS_STOPS, zoom) + expInterpolate(TICK_STROKE_STOPS, zoom) / 2;
}

// Texte d'un cap : cap vrai (mode « true ») ou magnétique, sur trois chiffres et « ° ».
export function headingText(trueHeading, declination, mode = 'magnetic') {
  const d = Number.isFinite(declination) ? declination : 0;
  const heading = mode === 'true' ? trueHeading : trueHeading - d;
  const value = Math.round((((heading % 360) + 360) % 360)) % 360;
  return `${String(value).padStart(3, '0')}°`;
}

// Moyenne des déclinaisons des cases de cap ; null sans case ou quand l'une est inconnue (le
// bouton de cap affiche alors « -- »).
export function averageDeclination(values) {
  if (!Array.isArray(values) || values.length === 0) return null;
  if (values.some((v) => typeof v !== 'number' || !Number.isFinite(v))) return null;
  return values.reduce((s, d) => s + d, 0) / values.length;
}

// Rayon de l'anneau de focus : max(10, round(14 × 1.26^(zoom − 11))).
export function focusRingMetrics(zoom) {
  const r = Math.max(10, Math.round(14 * RING_GROWTH ** (zoom - 11)));
  const border = Math.max(3, Math.round(0.3 * r));
  return { radius: r, border, size: Math.ceil(2 * r + border) };
}

// Tailles des images de texte (police, halo, marges) pour une taille de police donnée.
export function textImageMetrics(textWidth, size) {
  const fs = Math.max(1, size || 11);
  const halo = Math.max(2, Math.round(0.12 * fs));
  const pad = halo + Math.max(4, Math.round(0.18 * fs));
  return {
    fs,
    halo,
    pad,
    width: Math.ceil(Math.max(1.8 * fs, textWidth) + 2 * pad),
    height: Math.ceil(1.35 * fs + 2 * pad),
  };
}

// Cadre du cap : triangle de hauteur round(0.44 H) et rectangle dessous ; le centre du
// rectangle est au centre du canevas (ancre de l'icône).
export function headingFrameMetrics(width, height) {
  const tri = Math.round(0.44 * height);
  const rect = height - tri;
  return { width, tri, rect, canvasHeight: Math.ceil(2 * (tri + rect / 2)) };
}

// Hachures du triangle, dans un repère 300 × 173 ramené à la largeur et à la hauteur du triangle.
export const HEADING_HATCHES = Object.freeze([
  [103.82, 86.88, 186.48, 65.49],
  [74.34, 129.07, 205.55, 92.08],
  [43.71, 171.85, 225.79, 115.78],
  [144.86, 175.32, 242.55, 141.79],
  [128.1, 54.51, 173.18, 44.1],
]);

// Expression d'interpolation linéaire sur les paliers de zoom.
export function linearZoomExpression(stops, valueAt) {
  const expr = ['interpolate', ['linear'], ['zoom']];
  stops.forEach((z, k) => expr.push(z, valueAt(z, k)));
  if (stops.length === 1) return valueAt(stops[0], 0);
  return expr;
}

// Rotation à l'écran, ramenée dans (−180°, 180°], d'une image tournée de angleDeg dans le repère
// de la carte quand la carte a le cap mapBearingDeg.
export function screenRotation(angleDeg, mapBearingDeg = 0) {
  const r = (((Number(angleDeg) - Number(mapBearingDeg || 0)) % 360) + 360) % 360;
  return r > 180 ? r - 360 : r;
}

// Texte lisible sur tout cap : au-delà de la verticale (plus de 90° de l'endroit à l'écran), le
// texte est tourné de 180°. Répond l'angle à donner dans le repère de la carte et flipped, vrai
// quand le demi-tour a été fait (le décalage le long de l'axe du texte change alors de signe pour
// que l'étiquette reste du même côté du tracé).
export function uprightAngle(angleDeg, mapBearingDeg = 0) {
  const flipped = Math.abs(screenRotation(angleDeg, mapBearingDeg)) > 90;
  const angle = flipped ? Number(angleDeg) + 180 : Number(angleDeg);
  return { angle: ((angle % 360) + 360) % 360, flipped };
}
