// Temps et carburant des branches : intégration en 96 pas, avec à chaque pas les performances
// de l'avion à l'altitude et dans la phase (montée, palier, descente) du plan vertical, et le
// vent prévu le long de la route quand le pilote l'a demandé : triangle des vitesses complet
// quand les échantillons portent le vecteur du vent, composante le long de la route sinon.
// Unités : NM, kt, minutes, litres, L/h, ft. Composante de vent positive = vent arrière.
import { state } from '../state.js';
import { distNM, interpolate, trueBearing } from '../utils/geo.js';
import { phasePerformance } from '../aircraft/AircraftPerformance.js';
import { getSelectedAircraftProfile } from '../storage/AircraftManager.js';
import { routeNeighbours } from './RouteNeighbours.js';
import { isLatLngRecord } from './routeModel.js';

const SEGMENT_STEPS = 96;
const MIN_WIND_GROUND_SPEED_KT = 20;

const numberOr0 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function windComponentAtDistance(samples, distance) {
  if (!Array.isArray(samples) || samples.length === 0) return 0;
  if (typeof distance !== 'number' || Number.isNaN(distance)) return 0;
  const first = samples[0];
  if (distance <= first.distanceNm) return numberOr0(first.componentKt);
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1];
    const b = samples[i];
    if (distance <= b.distanceNm + 1e-9) {
      const ratio = Math.min(1, Math.max(0, (distance - a.distanceNm) / Math.max(1e-6, b.distanceNm - a.distanceNm)));
      const ca = numberOr0(a.componentKt);
      return ca + (numberOr0(b.componentKt) - ca) * ratio;
    }
  }
  return numberOr0(samples[samples.length - 1].componentKt);
}

// Vecteur du vent (est, nord ; kt, vers où il souffle) à une distance : linéaire entre les deux
// échantillons qui l'encadrent, null quand l'un d'eux n'a pas son vecteur.
function windVectorAtDistance(samples, distance) {
  if (!Array.isArray(samples) || samples.length === 0) return null;
  if (typeof distance !== 'number' || Number.isNaN(distance)) return null;
  const ok = (s) => Number.isFinite(s?.uKt) && Number.isFinite(s?.vKt);
  const first = samples[0];
  if (distance <= first.distanceNm) return ok(first) ? { uKt: first.uKt, vKt: first.vKt } : null;
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1];
    const b = samples[i];
    if (distance <= b.distanceNm + 1e-9) {
      if (!ok(a) || !ok(b)) return null;
      const ratio = Math.min(1, Math.max(0, (distance - a.distanceNm) / Math.max(1e-6, b.distanceNm - a.distanceNm)));
      return { uKt: a.uKt + (b.uKt - a.uKt) * ratio, vKt: a.vKt + (b.vKt - a.vKt) * ratio };
    }
  }
  const last = samples[samples.length - 1];
  return ok(last) ? { uKt: last.uKt, vKt: last.vKt } : null;
}

// Triangle des vitesses : vitesse sol sur la route vraie courseDeg à la vitesse propre tasKt dans
// le vent (u, v). Composantes : le long de la route (positive arrière) et traversière (positive
// vers la droite). Vitesse sol = √(Vp² − traversier²) + composante le long ; null quand le
// traversier égale ou dépasse la vitesse propre (la route ne peut pas être tenue).
function windTriangle(tasKt, courseDeg, wind) {
  const c = (courseDeg * Math.PI) / 180;
  const alongKt = wind.uKt * Math.sin(c) + wind.vKt * Math.cos(c);
  const crossKt = wind.uKt * Math.cos(c) - wind.vKt * Math.sin(c);
  if (!(tasKt > Math.abs(crossKt))) return { alongKt, crossKt, groundSpeedKt: null };
  return { alongKt, crossKt, groundSpeedKt: Math.sqrt(tasKt * tasKt - crossKt * crossKt) + alongKt };
}

const emptyPhases = () => ({ climb: { min: 0, fuelL: 0 }, level: { min: 0, fuelL: 0 }, descent: { min: 0, fuelL: 0 } });

// Intégration d'une branche de longueur donnée depuis une distance de départ ; performanceAt(d)
// rend { groundSpeedKt, fuelBurnLph, phase } (vitesse propre), courseAt(d) la route vraie à d
// (triangle des vitesses quand le vent y a son vecteur). Un pas où le vent traversier égale ou
// dépasse la vitesse propre rend la branche infaisable (unflyable) ; il est compté à la vitesse
// plancher pour que repères et totaux restent finis, mais son temps n'a pas de sens.
export function integrateSegmentTime(startNm, lengthNm, performanceAt, samples, steps = SEGMENT_STEPS, courseAt = null) {
  const phases = emptyPhases();
  const n = Number.isInteger(steps) && steps > 0 ? steps : SEGMENT_STEPS;
  if (!(lengthNm > 0)) {
    return { segMin: 0, fuelL: 0, phases, fractionAtMin: (t) => (t > 0 ? 1 : 0), unflyable: false, maxCrosswindKt: 0 };
  }
  const hasSamples = Array.isArray(samples) && samples.length > 0;
  const step = lengthNm / n;
  const cum = new Float64Array(n + 1);
  let minutes = 0;
  let fuel = 0;
  let unflyable = false;
  let maxCrosswindKt = 0;
  const groundSpeedAt = (d, speed) => {
    if (!hasSamples) return speed;
    const wind = typeof courseAt === 'function' ? windVectorAtDistance(samples, d) : null;
    const course = wind ? courseAt(d) : null;
    if (!wind || !Number.isFinite(course)) return Math.max(MIN_WIND_GROUND_SPEED_KT, speed + windComponentAtDistance(samples, d));
    const tri = windTriangle(speed, course, wind);
    maxCrosswindKt = Math.max(maxCrosswindKt, Math.abs(tri.crossKt));
    if (tri.groundSpeedKt === null) {
      unflyable = true;
      return MIN_WIND_GROUND_SPEED_KT;
    }
    return Math.max(MIN_WIND_GROUND_SPEED_KT, tri.groundSpeedKt);
  };
  for (let k = 0; k < n; k++) {
    const d = startNm + (k + 0.5) * step;
    const perf = performanceAt(d) || {};
    const speed = numberOr0(perf.groundSpeedKt);
    const gs = groundSpeedAt(d, speed);
    // Une vitesse nulle ne peut pas venir du modèle avion (120 kt par défaut) ; le pas est alors
    // compté pour rien plutôt que d'empoisonner les totaux d'un infini.
    const stepMin = gs > 0 ? (step / gs) * 60 : 0;
    const stepFuel = (stepMin / 60) * numberOr0(perf.fuelBurnLph);
    minutes += stepMin;
    fuel += stepFuel;
    const bucket = perf.phase === 'climb' || perf.phase === 'descent' ? phases[perf.phase] : phases.level;
    bucket.min += stepMin;
    bucket.fuelL += stepFuel;
    cum[k + 1] = minutes;
  }
  const fractionAtMin = (t) => {
    if (!(t > 0)) return 0;
    if (t >= minutes) return 1;
    for (let k = 0; k < n; k++) {
      if (cum[k + 1] >= t) {
        const r = (t - cum[k]) / Math.max(1e-9, cum[k + 1] - cum[k]);
        return (k + r) / n;
      }
    }
    return 1;
  };
  return { segMin: minutes, fuelL: fuel, phases, fractionAtMin, unflyable, maxCrosswindKt };
}

// Route vraie à une distance le long des points (grand cercle de la branche qui la contient ; un
// point tournant appartient à la branche suivante) ; null sans branche.
function routeCourseAt(points) {
  const list = Array.isArray(points) ? points.filter(isLatLngRecord) : [];
  const legs = [];
  let start = 0;
  for (let i = 1; i < list.length; i++) {
    const len = distNM(list[i - 1], list[i]);
    if (len > 1e-9) legs.push({ a: list[i - 1], b: list[i], start, len });
    start += len;
  }
  return (d) => {
    if (legs.length === 0 || !Number.isFinite(d)) return null;
    const leg = legs.find((l) => d < l.start + l.len) ?? legs[legs.length - 1];
    const f = Math.min(1, Math.max(0, (d - leg.start) / leg.len));
    if (f >= 1 - 1e-9) return (trueBearing(leg.b, leg.a) + 180) % 360;
    return trueBearing(interpolate(leg.a, leg.b, f), leg.b);
  };
}

export function routeLengthNm(points) {
  const list = Array.isArray(points) ? points.filter(isLatLngRecord) : [];
  let total = 0;
  for (let i = 1; i < list.length; i++) total += distNM(list[i - 1], list[i]);
  return total;
}

const defaultAltitudeOf = (aircraft) => {
  const v = Number(aircraft?.defaultAltitudeFt);
  return Number.isFinite(v) && v > 0 ? v : 0;
};

function levelPerformance(aircraft, altitudeFt) {
  return { ...phasePerformance(aircraft, altitudeFt, 'level'), phase: 'level' };
}

// Profil du plan vertical (module du profil vertical) ; aucun plan quand il manque ou échoue.
export function verticalPlanFor(lengthNm, verticalPlan, aircraft) {
  const build = routeNeighbours.buildVerticalPlanProfile;
  if (typeof build !== 'function' || !(lengthNm > 0)) return null;
  try {
    const speed = phasePerformance(aircraft, defaultAltitudeOf(aircraft), 'level').groundSpeedKt;
    return build(lengthNm, verticalPlan, speed, aircraft ?? null) || null;
  } catch (err) {
    console.warn('[route] plan vertical indisponible:', err);
    return null;
  }
}

// Instantané de calcul : avion, route, plan vertical et choix du vent figés à sa création.
export function createRouteTiming({
  aircraft = getSelectedAircraftProfile(),
  routePoints = state.routePoints,
  verticalPlan = state.verticalPlan,
  useForecastWind = state.useForecastWind === true,
  windSamples = state.routeWindSamples,
} = {}) {
  const lengthNm = routeLengthNm(routePoints);
  const plan = verticalPlanFor(lengthNm, verticalPlan, aircraft);
  const segments = Array.isArray(plan?.segments) ? plan.segments : [];
  const defaultAltitudeFt = defaultAltitudeOf(aircraft);
  const samples = useForecastWind === true && Array.isArray(windSamples) && windSamples.length > 0 ? windSamples : null;
  const courseAt = routeCourseAt(routePoints);

  const performanceAt = (d) => {
    const seg = segments.find((s) => s.fromNm <= d && d <= s.toNm);
    if (!seg) return levelPerformance(aircraft, defaultAltitudeFt);
    const ratio = (d - seg.fromNm) / Math.max(1e-9, seg.toNm - seg.fromNm);
    const altitude = seg.fromAltitudeFt + (seg.toAltitudeFt - seg.fromAltitudeFt) * ratio;
    let phase = 'level';
    if (seg.toAltitudeFt > seg.fromAltitudeFt) phase = 'climb';
    else if (seg.toAltitudeFt < seg.fromAltitudeFt) phase = 'descent';
    return { ...phasePerformance(aircraft, altitude, phase), phase };
  };

  const alternateAltitude = () => {
    const v = Number(verticalPlan?.alternateConstraint?.altitudeFt);
    return Number.isFinite(v) ? v : defaultAltitudeFt;
  };

  return {
    aircraft,
    routeLengthNm: lengthNm,
    plan,
    windSamples: samples,
    performanceAt,
    courseAt,
    segment(startNm, lengthNm2, alternate = false) {
      if (alternate) {
        const perf = levelPerformance(aircraft, alternateAltitude());
        return integrateSegmentTime(startNm, lengthNm2, () => perf, null);
      }
      return integrateSegmentTime(startNm, lengthNm2, performanceAt, samples, SEGMENT_STEPS, courseAt);
    },
  };
}
