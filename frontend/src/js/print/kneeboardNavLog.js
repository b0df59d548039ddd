// Log de navigation et carburant de la datacard : caps corrigés du vent, rangées du log,
// altitude du profil, altitude moyenne de croisière et chiffres carburant du bilan de la route.
import { distNM, trueBearing, interpolate } from '../utils/geo.js';
import { LatLng } from '../map/geometry.js';
import { isNum } from './kneeboardFormat.js';

const LEG_WIND_STEPS = 16;
const norm360 = (deg) => ((Math.round(deg) % 360) + 360) % 360;

// Vecteur du vent (est, nord ; kt, vers où il souffle) à une distance, linéaire entre échantillons.
function windVectorAt(samples, d) {
  const ok = (s) => isNum(s?.uKt) && isNum(s?.vKt);
  if (d <= samples[0].distanceNm) return ok(samples[0]) ? samples[0] : null;
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1], b = samples[i];
    if (d <= b.distanceNm + 1e-9) {
      if (!ok(a) || !ok(b)) return null;
      const r = b.distanceNm > a.distanceNm ? Math.min(1, Math.max(0, (d - a.distanceNm) / (b.distanceNm - a.distanceNm))) : 0;
      return { uKt: a.uKt + (b.uKt - a.uKt) * r, vKt: a.vKt + (b.vKt - a.vKt) * r };
    }
  }
  const last = samples[samples.length - 1];
  return ok(last) ? last : null;
}

// Vent moyen d'une branche ; null quand un échantillon de la branche n'a pas son vecteur.
export function legWindKt(samples, startNm, lengthNm) {
  if (!Array.isArray(samples) || samples.length === 0 || !isNum(startNm) || !isNum(lengthNm)) return null;
  let u = 0, v = 0;
  for (let k = 0; k < LEG_WIND_STEPS; k++) {
    const w = windVectorAt(samples, startNm + ((k + 0.5) * Math.max(0, lengthNm)) / LEG_WIND_STEPS);
    if (!w) return null;
    u += w.uKt;
    v += w.vKt;
  }
  return { uKt: u / LEG_WIND_STEPS, vKt: v / LEG_WIND_STEPS };
}

// Cap vrai (degrés) qui tient la route vraie courseDeg à la vitesse propre tasKt dans le vent
// wind ; null quand le vent traversier égale ou dépasse la vitesse propre.
export function windCorrectedHeading(courseDeg, tasKt, wind) {
  if (!isNum(courseDeg) || !(tasKt > 0) || !wind || !isNum(wind.uKt) || !isNum(wind.vKt)) return null;
  const c = (courseDeg * Math.PI) / 180;
  // Composante traversière, positive quand le vent pousse vers la droite de la route.
  const cross = wind.uKt * Math.cos(c) - wind.vKt * Math.sin(c);
  if (Math.abs(cross) >= tasKt) return null;
  return courseDeg - (Math.asin(cross / tasKt) * 180) / Math.PI;
}

// Cap magnétique d'une branche : la route, corrigée du vent quand windAt le connaît.
export function legHeading(a, b, startNm, lengthNm, { declAt = () => 0, windAt = null, tasAt = null }) {
  const mid = interpolate(new LatLng(a.lat, a.lng), new LatLng(b.lat, b.lng), 0.5);
  const decl = declAt(mid.lat, mid.lng) ?? 0;
  const course = trueBearing(a, b);
  const wind = windAt ? windAt(startNm, lengthNm) : null;
  const heading = wind && tasAt ? windCorrectedHeading(course, tasAt(startNm + lengthNm / 2), wind) : null;
  return { crs: norm360(course - decl), hdg: norm360((heading ?? course) - decl), windCorrected: heading !== null };
}

// Rangées du log à partir des points, des minutes par branche (null : branche infaisable, le vent
// traversier égale ou dépasse la vitesse propre) et des fonctions d'altitude, de déclinaison et,
// quand le vent prévu est compté, du vent et de la vitesse propre par branche.
export function waypointRows(points, names, { legMinutes, altitudeAt, declAt = () => 0, vors = [], windAt = null, tasAt = null }) {
  const rows = [];
  let cumNm = 0, cumMin = 0;
  for (let i = 0; i < points.length; i++) {
    const row = { idx: i + 1, name: names[i], legAltFt: null, hdg: null, crs: null, windCorrected: false, unflyable: false, distNm: null, eteMin: null, cumNm: 0, cumMin: 0, vors: vors[i] ?? [] };
    if (i > 0) {
      const a = points[i - 1], b = points[i];
      const d = distNM(a, b);
      row.distNm = d;
      row.unflyable = legMinutes[i - 1] === null;
      row.eteMin = row.unflyable ? null : legMinutes[i - 1] ?? 0;
      row.legAltFt = altitudeAt ? altitudeAt(cumNm + d / 2) : null;
      Object.assign(row, legHeading(a, b, cumNm, d, { declAt, windAt, tasAt }));
      cumNm += d;
      cumMin = cumMin === null || row.unflyable ? null : cumMin + row.eteMin;
    }
    row.cumNm = cumNm;
    row.cumMin = cumMin;
    rows.push(row);
  }
  return rows;
}

// Titre de la colonne des caps : « Hdg°M » quand chaque branche est corrigée du vent, sinon
// « Crs°M » (route magnétique).
export function headingColumnTitle(model) {
  const legs = [...(model?.waypoints ?? []).slice(1), ...(model?.altnLeg ? [model.altnLeg] : [])];
  return legs.length > 0 && legs.every((l) => l.windCorrected === true) ? 'Hdg°M' : 'Crs°M';
}

// Altitude du profil à une distance (linéaire entre points ; bornée aux extrémités).
export function profileAltitudeAt(profilePoints, d) {
  const pts = Array.isArray(profilePoints) ? profilePoints : [];
  if (!pts.length) return null;
  if (d <= pts[0].distNm) return Math.round(pts[0].altitudeFt);
  for (let i = 1; i < pts.length; i++) {
    if (d <= pts[i].distNm) {
      const a = pts[i - 1], b = pts[i];
      const f = b.distNm > a.distNm ? (d - a.distNm) / (b.distNm - a.distNm) : 0;
      return Math.round(a.altitudeFt + (b.altitudeFt - a.altitudeFt) * f);
    }
  }
  return Math.round(pts[pts.length - 1].altitudeFt);
}

// --- Carburant ---

// Altitude moyenne de croisière : moyenne des paliers du profil pondérée par leur longueur ;
// sans palier, l'altitude par défaut de l'avion (0 sans elle).
export function meanCruiseAltitudeFt(segments, defaultAltitudeFt = 0) {
  let len = 0, sum = 0;
  for (const s of Array.isArray(segments) ? segments : []) {
    const d = Number(s?.toNm) - Number(s?.fromNm);
    if (!(d > 0) || !isNum(s.fromAltitudeFt) || s.fromAltitudeFt !== s.toAltitudeFt) continue;
    len += d;
    sum += d * s.fromAltitudeFt;
  }
  if (len > 0) return sum / len;
  const def = Number(defaultAltitudeFt);
  return Number.isFinite(def) && def > 0 ? def : 0;
}

// Chiffres carburant de la datacard depuis le bilan de la route (routeSummary) : minimum,
// carburant chargé, autonomie sur l'utilisable chargé au débit de croisière.
// Minimum inconnu (débit de croisière inconnu, branche infaisable) : sa raison, à imprimer.
// Carburant chargé tout inutilisable : autonomie nulle.
export const MIN_UNKNOWN_REASONS = Object.freeze({
  noBurn: 'débit de croisière inconnu',
  unflyable: 'branche infaisable (vent traversier)',
});
export function datacardFuel(summary, burnLph) {
  const pos = (v) => (isNum(v) && v > 0 ? v : null);
  const consoLph = pos(burnLph);
  const usable = pos(summary?.usable);
  const fobL = pos(summary?.loaded);
  const minReason = MIN_UNKNOWN_REASONS[summary?.minimumUnknown] ?? null;
  let autonMin = usable && consoLph ? (usable / consoLph) * 60 : null;
  if (fobL && isNum(summary?.usable) && summary.usable <= 0) autonMin = 0;
  return {
    consoLph,
    minL: minReason ? null : pos(summary?.minimum),
    minReason,
    fobL,
    autonMin,
  };
}
