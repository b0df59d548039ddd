// Bilan de la route pour un profil avion : longueur, temps et carburant intégrés (un seul segment
// de 0 à la longueur), branche de dégagement, plan carburant, carburant chargé et utilisable,
// masse chargée. Sans page.
import { state } from '../state.js';
import { distNM } from '../utils/geo.js';
import { fuelPlan } from '../aircraft/AircraftPerformance.js';
import { computeLoadout } from '../aircraft/AircraftWeightBalance.js';
import { createRouteTiming } from './RouteTiming.js';
import { isLatLngRecord } from './routeModel.js';

const tanksOf = (profile) => (Array.isArray(profile?.fuel?.tanks) ? profile.fuel.tanks.filter((t) => t && typeof t === 'object') : []);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function windAccounted(ctx = state) {
  return ctx.useForecastWind === true && Array.isArray(ctx.routeWindSamples) && ctx.routeWindSamples.length > 0;
}

export function routeSummary(profile, points = state.routePoints, ctx = state) {
  const route = Array.isArray(points) ? points.filter(isLatLngRecord) : [];
  const timing = createRouteTiming({
    aircraft: profile,
    routePoints: route,
    verticalPlan: ctx.verticalPlan,
    useForecastWind: ctx.useForecastWind === true,
    windSamples: ctx.routeWindSamples,
  });
  const nm = timing.routeLengthNm;
  const whole = timing.segment(0, nm);
  const minutes = whole.segMin;
  // Branches que le vent traversier rend infaisables (vent traversier ≥ vitesse propre).
  const unflyableLegs = [];
  if (whole.unflyable) {
    let done = 0;
    for (let i = 1; i < route.length; i++) {
      const len = distNM(route[i - 1], route[i]);
      const leg = timing.segment(done, len);
      if (leg.unflyable) unflyableLegs.push({ index: i - 1, crosswindKt: leg.maxCrosswindKt });
      done += len;
    }
  }
  const phases = whole.phases ?? { climb: { min: 0, fuelL: 0 }, level: { min: minutes, fuelL: whole.fuelL }, descent: { min: 0, fuelL: 0 } };

  let alternate = null;
  if (ctx.alternateAirport && isLatLngRecord(ctx.alternateAirport) && route.length > 0) {
    const altNm = distNM(route[route.length - 1], ctx.alternateAirport);
    const seg = timing.segment(nm, altNm, true);
    alternate = { nm: altNm, minutes: seg.segMin, fuelL: seg.fuelL };
  }

  const fuelInputs = {
    flightTimeMin: minutes,
    tripL: whole.fuelL,
    alternateL: alternate ? alternate.fuelL : 0,
    windAccounted: windAccounted(ctx),
    cruiseAltitudeFt: num(profile?.defaultAltitudeFt),
  };
  const plan = fuelPlan(profile, fuelInputs);
  const tanks = tanksOf(profile);
  // Minimum inconnu : sans débit de croisière, seuls roulage et atterrissage y seraient ; sur une
  // branche infaisable, le temps de l'étape n'a pas de sens.
  let minimumUnknown = null;
  if (plan && !(plan.cruiseBurnLph > 0)) minimumUnknown = 'noBurn';
  else if (whole.unflyable) minimumUnknown = 'unflyable';
  return {
    nm,
    minutes,
    timeKnown: !whole.unflyable,
    unflyableLegs,
    phases,
    alternate,
    fuelInputs,
    plan,
    minimum: plan && !minimumUnknown ? plan.totalL : 0,
    minimumUnknown,
    loaded: tanks.reduce((s, t) => s + Math.max(0, num(t.defaultQtyL)), 0),
    usable: tanks.reduce((s, t) => s + Math.max(0, num(t.defaultQtyL) - Math.max(0, num(t.unusableL))), 0),
    weight: computeLoadout(profile).totalWeightKg,
  };
}
