// Étiquettes de minutes du dernier dessin de la route, en boîtes d'écran : le plan vertical sur la
// carte pose ses altitudes sans les couvrir (aller et retour sur une même ligne : les minutes du
// retour passent du côté des altitudes de l'aller).
import { computeRouteStyle } from './routeStyle.js';
import { tickLabelBoxSize, tickLabelCenterOffset } from './routeImages.js';

let marks = [];

// marks : { position, minutes, angleDeg } (angle du dessin, relèvement de la carte compris).
export function setRouteTickMarks(list, bearingDeg = 0) {
  marks = (Array.isArray(list) ? list : []).map((m) => ({ ...m, bearingDeg }));
}

// Boîte d'une étiquette : son centre est à `offsetPx` du point le long de l'axe de l'étiquette
// (angle écran θ), sa taille celle du texte tournée de θ.
export function tickLabelScreenBox(point, thetaDeg, offsetPx, size) {
  const th = (thetaDeg * Math.PI) / 180;
  const c = Math.abs(Math.cos(th));
  const s = Math.abs(Math.sin(th));
  return {
    cx: point.x + offsetPx * Math.cos(th),
    cy: point.y + offsetPx * Math.sin(th),
    width: size.width * c + size.height * s,
    height: size.width * s + size.height * c,
  };
}

// Boîtes d'écran au zoom et au relèvement du moment ; project (position) → { x, y }.
export function routeTickLabelBoxes({ project, zoom, lat, bearingDeg = 0 }) {
  if (typeof project !== 'function' || !marks.length) return [];
  const style = computeRouteStyle(zoom, lat);
  return marks.map((m) => {
    const p = project(m.position);
    if (!p) return null;
    const theta = m.angleDeg - bearingDeg;
    return tickLabelScreenBox(p, theta, tickLabelCenterOffset(m.minutes, style), tickLabelBoxSize(m.minutes, style.tickFont));
  }).filter(Boolean);
}
