// Temps et carburant des branches : intégration en 96 pas, avec à chaque pas les performances
// de l'avion à l'altitude et dans la phase (montée, palier, descente) du plan vertical, et le
// vent prévu le long de la route quand le pilote l'a demandé.
// Unités : NM, kt, minutes, litres, L/h, ft. Composante de vent positive = vent arrière.
import { state } from '../state.js';
import { distNM } from '../utils/geo.js';
import { phasePerformance } from '../aircraft/AircraftPerformance.js';
import { getSelectedAircraftProfile } from '../storage/AircraftManager.js';
import { routeNeighbours } from './RouteNeighbours.js';
import { isLatLngRecord } from './routeModel.js';

export const SEGMENT_STEPS = 96;
export const MIN_WIND_GROUND_SPEED_KT = 20;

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

const emptyPhases = () => ({ climb: { min: 0, fuelL: 0 }, level: { min: 0, fuelL: 0 }, descent: { min: 0, fuelL: 0 } });

// Intégration d'une branche de longueur donnée depuis une distance de départ ; performanceAt(d)
// rend { groundSpeedKt, fuelBurnLph, phase }.
export function integrateSegmentTime(startNm, lengthNm, performanceAt, samples, steps = SEGMENT_STEPS) {
  const phases = emptyPhases();
  const n = Number.isInteger(steps) && steps > 0 ? steps : SEGMENT_STEPS;
  if (!(lengthNm > 0)) {
    return { segMin: 0, fuelL: 0, phases, fractionAtMin: (t) => (t > 0 ? 1 : 0) };
  }
  const hasSamples = Array.isArray(samples) && samples.length > 0;
  const step = lengthNm / n;
  const cum = new Float64Array(n + 1);
  let minutes = 0;
  let fuel = 0;
  for (let k = 0; k < n; k++) {
    const d = startNm + (k + 0.5) * step;
    const perf = performanceAt(d) || {};
    const speed = numberOr0(perf.groundSpeedKt);
    const gs = hasSamples ? Math.max(MIN_WIND_GROUND_SPEED_KT, speed + windComponentAtDistance(samples, d)) : speed;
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
  return { segMin: minutes, fuelL: fuel, phases, fractionAtMin };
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
    segment(startNm, lengthNm2, alternate = false) {
      if (alternate) {
        const perf = levelPerformance(aircraft, alternateAltitude());
        return integrateSegmentTime(startNm, lengthNm2, () => perf, null);
      }
      return integrateSegmentTime(startNm, lengthNm2, performanceAt, samples);
    },
  };
}
