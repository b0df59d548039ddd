// Profil en mode vol et rejeu de trace : fenêtre d'altitude centrée sur l'avion, pointe du
// vecteur vitesse, symbole de l'avion et géométrie simplifiée d'une trace enregistrée. Sans DOM.
import { distNM } from '../utils/geo.js';
import { altitudeTickStepFt } from './ProfileChart.js';
import { clamp } from '../utils/math.js';

export const FLIGHT_VECTOR_MINUTES = 1;
export const FLIGHT_PROFILE_MINUTES = 10;
export const FT_PER_NM = 6076.11549;
export const FLIGHT_AIRCRAFT_PATH = 'M48 9 79 82 48 68 17 82Z';
export const FLIGHT_AIRCRAFT_LENGTH_PX = 28;
export const TRACK_PROFILE_MAX_VERTICES = 240;

const MAX_ALT_FT = 50000;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

export function centeredAltitudeWindow(altitudeFt, spanFt) {
  const span = isNum(spanFt) ? clamp(spanFt, 300, MAX_ALT_FT) : 3000;
  const a = isNum(altitudeFt) ? altitudeFt : 0;
  const yMinFt = clamp(a - span / 2, 0, MAX_ALT_FT - span);
  return { yMinFt, yMaxFt: yMinFt + span, yTickFt: altitudeTickStepFt(span) };
}

export function flightSpeedVectorTarget(aircraft, horizonNm) {
  if (!aircraft || !isNum(aircraft.distanceNm) || !isNum(aircraft.altitudeFt)) return null;
  let lengthNm;
  if (isNum(aircraft.groundSpeedKt) && aircraft.groundSpeedKt > 0) lengthNm = (aircraft.groundSpeedKt * FLIGHT_VECTOR_MINUTES) / 60;
  else if (isNum(horizonNm) && horizonNm > 0) lengthNm = (horizonNm * FLIGHT_VECTOR_MINUTES) / FLIGHT_PROFILE_MINUTES;
  else return null;
  const slopeDeg = isNum(aircraft.slopeDeg) ? clamp(aircraft.slopeDeg, -20, 20) : 0;
  return {
    distanceNm: aircraft.distanceNm + lengthNm,
    altitudeFt: aircraft.altitudeFt + lengthNm * FT_PER_NM * Math.tan((slopeDeg * Math.PI) / 180),
    lengthNm,
  };
}

// Cap écran du symbole (degrés) : angle du vecteur tel qu'il apparaît après l'étirement horizontal k.
function flightAircraftHeadingDeg(point, tip, k) {
  if (!tip) return 0;
  return (Math.atan2(tip.y - point.y, (tip.x - point.x) * k) * 180) / Math.PI;
}

export function flightAircraftGlyphTransform(point, headingDeg, k) {
  const s = FLIGHT_AIRCRAFT_LENGTH_PX / 73;
  return `translate(${point.x.toFixed(2)} ${point.y.toFixed(2)}) scale(${(1 / k).toFixed(5)} 1) rotate(${headingDeg.toFixed(2)}) `
    + `scale(${s.toFixed(5)}) rotate(90) translate(-48 -48)`;
}

// La vue montrait-elle tout l'horizon précédent ?
function viewShowsWholeHorizon(view, previousTotalNm) {
  if (!isNum(previousTotalNm) || !view) return false;
  return Math.abs(view.xMinNm) <= 0.05
    && Math.abs(view.xMaxNm - previousTotalNm) <= Math.max(0.05, previousTotalNm * 0.01);
}

export function trackReplayGeometry(points, maxVertices = TRACK_PROFILE_MAX_VERTICES) {
  const pts = (Array.isArray(points) ? points : []).filter((p) => isNum(p?.lat) && isNum(p?.lon));
  if (pts.length < 2) return { polyline: [], altitudePoints: [], maxAltFt: null };
  const ll = (p) => ({ lat: p.lat, lng: p.lon });
  const cum = [0];
  for (let i = 1; i < pts.length; i += 1) {
    cum.push(cum[i - 1] + distNM(ll(pts[i - 1]), ll(pts[i])));
  }
  const total = cum[cum.length - 1];
  const step = total / Math.max(1, maxVertices - 1);
  const polyline = [ll(pts[0])];
  let lastKept = 0;
  for (let i = 1; i < pts.length - 1; i += 1) {
    if (cum[i] - cum[lastKept] >= step) {
      polyline.push(ll(pts[i]));
      lastKept = i;
    }
  }
  polyline.push(ll(pts[pts.length - 1]));
  let polyLen = 0;
  for (let i = 1; i < polyline.length; i += 1) {
    polyLen += distNM(polyline[i - 1], polyline[i]);
  }
  const scale = total > 0 ? polyLen / total : 1;
  const altitudePoints = [];
  let maxAltFt = null;
  pts.forEach((p, i) => {
    if (!isNum(p.altFt)) return;
    altitudePoints.push({ distanceNm: cum[i] * scale, altitudeFt: p.altFt });
    if (maxAltFt === null || p.altFt > maxAltFt) maxAltFt = p.altFt;
  });
  return { polyline, altitudePoints, maxAltFt };
}

// Vue après un nouveau terrain devant l'avion : null au premier dessin (vue par défaut) ; la vue
// suit l'horizon (0 à la nouvelle longueur) quand elle montrait tout l'horizon précédent ;
// sinon la vue du pilote reste.
export function flightTerrainView({ view, previousTotalNm, totalNm, rendered }) {
  if (!rendered || !view) return null;
  if (viewShowsWholeHorizon(view, previousTotalNm)) return { ...view, xMinNm: 0, xMaxNm: totalNm };
  return view;
}

// Fenêtre d'altitude recentrée sur l'avion en gardant sa hauteur (inchangée sans altitude).
export function centerViewOnAircraft(view, aircraft) {
  if (!view || !isNum(aircraft?.altitudeFt)) return view;
  return { ...view, ...centeredAltitudeWindow(aircraft.altitudeFt, view.yMaxFt - view.yMinFt) };
}

// Avion tel que le profil le garde : distance 0 en mode vol (le profil part de l'avion).
export function normalizeFlightAircraft(aircraft, flightMode) {
  if (!aircraft) return null;
  return {
    distanceNm: flightMode ? 0 : aircraft.distanceNm,
    altitudeFt: aircraft.altitudeFt,
    slopeDeg: isNum(aircraft.slopeDeg) ? aircraft.slopeDeg : 0,
    groundSpeedKt: isNum(aircraft.groundSpeedKt) ? aircraft.groundSpeedKt : 0,
  };
}

// Position du symbole de l'avion dans le graphique : null quand il est caché, sinon le point,
// la pointe du vecteur (null quand elle n'est pas à droite du point) et le cap écran.
export function flightAircraftPlacement({ aircraft, view, profile, map, area, k, flightMode }) {
  if (!aircraft || !view || !Array.isArray(profile) || profile.length < 2) return null;
  if (!isNum(aircraft.distanceNm) || !isNum(aircraft.altitudeFt)) return null;
  let x = map.x(aircraft.distanceNm);
  if (flightMode) x = Math.max(x, area.left);
  const y = map.y(aircraft.altitudeFt);
  if (!(x >= area.left && x <= area.right && y >= area.top && y <= area.bottom)) return null;
  const point = { x, y };
  const target = flightSpeedVectorTarget(aircraft, profile[profile.length - 1].distanceNm);
  let tip = target ? { x: map.x(target.distanceNm), y: map.y(target.altitudeFt) } : null;
  if (tip && !(tip.x > x + 0.5)) tip = null;
  return { point, tip, headingDeg: flightAircraftHeadingDeg(point, tip, k) };
}
