// Performances utilisées par la navigation, calculées depuis un profil avion : taux et débits
// de montée et de descente interpolés en altitude, croisière, carburant utilisable, endurance,
// plan carburant, plané, vitesse vraie, performances d'une phase et pente moyenne.
// Module pur : tolère les valeurs manquantes, ne lève jamais, ne rend jamais de nombre non fini.
// Unités : ft, kt, ft/min, L, L/h, minutes.

import {
  isPlainObject, nonNegativeNumber, positiveNumber, toBoolean, toNumber, toText, usableTankL,
} from './AircraftModel.js';

export const FT_PER_NM = 6076.11548556;

const asObject = (value) => (isPlainObject(value) ? value : {});
const asObjectList = (value) => (Array.isArray(value) ? value.filter(isPlainObject) : []);

// Altitude en argument : 0 quand illisible ou négative.
function altitudeArg(value) {
  const n = toNumber(value);
  return n !== null && n > 0 ? n : 0;
}

const performanceOf = (profile) => asObject(asObject(profile).performance);
const tanksOf = (profile) => asObjectList(asObject(asObject(profile).fuel).tanks);

// Interpolation linéaire entre le niveau de la mer et le plafond ; null quand rien n'est saisi.
function interpolateVertical(rawBlock, altitudeFt) {
  const block = asObject(rawBlock);
  const seaRate = nonNegativeNumber(block.seaLevelRateFpm, 0);
  const ceilRate = nonNegativeNumber(block.ceilingRateFpm, 0);
  if (seaRate === 0 && ceilRate === 0) return null;
  const seaBurn = nonNegativeNumber(block.seaLevelBurnLph, 0);
  const ceilBurn = nonNegativeNumber(block.ceilingBurnLph, 0);
  const ceiling = nonNegativeNumber(block.ceilingFt, 0);
  if (ceiling === 0) return { rateFpm: seaRate, burnLph: seaBurn };
  const fraction = Math.min(1, altitudeArg(altitudeFt) / ceiling);
  return {
    rateFpm: seaRate + (ceilRate - seaRate) * fraction,
    burnLph: seaBurn + (ceilBurn - seaBurn) * fraction,
  };
}

export function interpolateClimb(profile, altitudeFt) {
  return interpolateVertical(performanceOf(profile).climb, altitudeFt);
}

export function interpolateDescent(profile, altitudeFt) {
  return interpolateVertical(performanceOf(profile).descent, altitudeFt);
}

export function findCruiseProfile(profile, profileId) {
  const cruise = asObject(performanceOf(profile).cruise);
  const profiles = asObjectList(cruise.profiles);
  if (profiles.length === 0) return null;
  const wanted = toText(profileId) || toText(cruise.selectedProfileId);
  return profiles.find((p) => p.id === wanted) ?? profiles[0];
}

export function resolveCruise(profile, { profileId = null, altitudeFt = 0, valueKey = null } = {}) {
  const chosen = findCruiseProfile(profile, profileId);
  if (!chosen) return null;
  let entries = asObjectList(chosen.entries)
    .map((e) => ({
      altitudeFt: toNumber(e.altitudeFt),
      speedKt: nonNegativeNumber(e.speedKt, 0),
      burnLph: nonNegativeNumber(e.burnLph, 0),
    }))
    .filter((e) => e.altitudeFt !== null)
    .sort((a, b) => a.altitudeFt - b.altitudeFt);
  // Une case vide vaut 0 dans le document : chaque grandeur a ses propres lignes renseignées.
  if (valueKey === 'speedKt' || valueKey === 'burnLph') entries = entries.filter((e) => e[valueKey] > 0);
  if (entries.length === 0) return null;
  const pick = (e) => ({ speedKt: e.speedKt, burnLph: e.burnLph });
  if (entries.length === 1) return pick(entries[0]);
  const altitude = altitudeArg(altitudeFt);
  const lowest = entries[0];
  const highest = entries[entries.length - 1];
  if (altitude <= lowest.altitudeFt) return pick(lowest);
  if (altitude >= highest.altitudeFt) return pick(highest);
  const upperIndex = entries.findIndex((e) => e.altitudeFt >= altitude);
  const upper = entries[upperIndex];
  const lower = entries[upperIndex - 1];
  const span = upper.altitudeFt - lower.altitudeFt;
  const fraction = span === 0 ? 1 : (altitude - lower.altitudeFt) / span;
  return {
    speedKt: lower.speedKt + (upper.speedKt - lower.speedKt) * fraction,
    burnLph: lower.burnLph + (upper.burnLph - lower.burnLph) * fraction,
  };
}

export function totalFuelCapacityL(profile) {
  return tanksOf(profile).reduce((sum, t) => sum + nonNegativeNumber(t.capacityL, 0), 0);
}

export function usableFuelL(profile) {
  return tanksOf(profile).reduce((sum, t) => sum + usableTankL(t), 0);
}

export function cruiseEnduranceRange(profile, entry) {
  const usable = usableFuelL(profile);
  const e = asObject(entry);
  const flow = nonNegativeNumber(e.burnLph, 0);
  if (!(usable > 0) || !(flow > 0)) return { enduranceH: null, rangeNm: null };
  const enduranceH = usable / flow;
  const speed = nonNegativeNumber(e.speedKt, 0);
  return { enduranceH, rangeNm: speed > 0 ? enduranceH * speed : null };
}

export function fuelPlan(profile, {
  flightTimeMin = 0,
  cruiseProfileId = null,
  cruiseAltitudeFt = 0,
  tripL = null,
  alternateL = 0,
  windAccounted = false,
} = {}) {
  if (!isPlainObject(profile)) return null;
  const consumption = asObject(asObject(profile.fuel).consumption);
  const cruise = resolveCruise(profile, {
    profileId: cruiseProfileId, altitudeFt: cruiseAltitudeFt, valueKey: 'burnLph',
  });
  const cruiseBurnLph = cruise && cruise.burnLph > 0 ? cruise.burnLph : nonNegativeNumber(profile.fuelBurnLph, 0);
  const minutes = nonNegativeNumber(flightTimeMin, 0);
  const holdingMin = nonNegativeNumber(consumption.holdingMin, 0);
  const reserveMin = nonNegativeNumber(consumption.reserveMin, 0);
  const taxiTakeoffL = nonNegativeNumber(consumption.taxiTakeoffL, 0);
  const landingL = nonNegativeNumber(consumption.landingL, 0);
  const configuredContingencyPercent = nonNegativeNumber(consumption.contingencyPercent, 0);
  const integrated = toNumber(tripL);
  const trip = integrated !== null && integrated >= 0 ? integrated : (cruiseBurnLph * minutes) / 60;
  const holdingL = (cruiseBurnLph * holdingMin) / 60;
  const reserveL = (cruiseBurnLph * reserveMin) / 60;
  const alternate = nonNegativeNumber(alternateL, 0);
  const wind = toBoolean(windAccounted, false);
  // Le vent prévu est déjà dans le temps de vol : la marge météo n'a plus d'objet.
  const contingencyPercent = wind ? 0 : configuredContingencyPercent;
  const contingencyL = (trip * contingencyPercent) / 100;
  const totalL = taxiTakeoffL + trip + landingL + holdingL + alternate + reserveL + contingencyL;
  const usableL = usableFuelL(profile);
  return {
    taxiTakeoffL,
    tripL: trip,
    holdingL,
    landingL,
    alternateL: alternate,
    reserveL,
    contingencyL,
    totalL,
    usableL,
    remainingL: usableL > 0 ? usableL - totalL : null,
    exceedsUsable: usableL > 0 && totalL > usableL,
    cruiseBurnLph,
    flightTimeMin: minutes,
    holdingMin,
    reserveMin,
    contingencyPercent,
    configuredContingencyPercent,
    windAccounted: wind,
  };
}

export function glideDistanceNm(profile, heightFt) {
  const glide = asObject(performanceOf(profile).glide);
  let ratio = positiveNumber(glide.glideRatio, null);
  if (ratio === null) {
    const speed = positiveNumber(glide.speedKt, null);
    const sink = positiveNumber(glide.sinkRateFpm, null);
    if (speed === null || sink === null) return null;
    ratio = (speed * FT_PER_NM) / 60 / sink;
  }
  return (ratio * altitudeArg(heightFt)) / FT_PER_NM;
}

function resolvedAltitude(profile, altitudeFt) {
  if (altitudeFt === null || altitudeFt === undefined) {
    return altitudeArg(asObject(profile).defaultAltitudeFt);
  }
  return altitudeArg(altitudeFt);
}

export function navigationPerformance(profile, altitudeFt) {
  const p = asObject(profile);
  const altitude = resolvedAltitude(p, altitudeFt);
  const speed = resolveCruise(p, { altitudeFt: altitude, valueKey: 'speedKt' });
  const burn = resolveCruise(p, { altitudeFt: altitude, valueKey: 'burnLph' });
  const climb = interpolateClimb(p, altitude);
  const descent = interpolateDescent(p, altitude);
  return {
    groundSpeedKt: speed && speed.speedKt > 0 ? speed.speedKt : positiveNumber(p.groundSpeedKt, 120),
    climbRateFpm: climb ? climb.rateFpm : positiveNumber(p.climbRateFpm, 500),
    descentRateFpm: descent ? descent.rateFpm : positiveNumber(p.descentRateFpm, 500),
    fuelBurnLph: burn && burn.burnLph > 0 ? burn.burnLph : nonNegativeNumber(p.fuelBurnLph, 0),
    fuelCapacityL: tanksOf(p).length > 0 ? usableFuelL(p) : nonNegativeNumber(p.fuelCapacityL, 0),
  };
}

// Approximation basse vitesse en atmosphère standard (vitesse indiquée prise comme vitesse
// équivalente), sans correction d'instrument ni de température.
export function indicatedToTrueSpeedKt(speedKt, altitudeFt) {
  const speed = toNumber(speedKt);
  if (speed === null) return null;
  const h = altitudeArg(altitudeFt) * 0.3048;
  const theta = 1 - (0.0065 * Math.min(h, 11000)) / 288.15;
  const sigma = theta ** 4.25588 * Math.exp(-Math.max(0, h - 11000) / 6341.62);
  return speed / Math.sqrt(sigma);
}

export function phasePerformance(profile, altitudeFt, phase = 'level') {
  const altitude = resolvedAltitude(asObject(profile), altitudeFt);
  const result = navigationPerformance(profile, altitude);
  if (phase !== 'climb' && phase !== 'descent') return result;
  const block = asObject(performanceOf(profile)[phase]);
  const indicated = nonNegativeNumber(block.indicatedSpeedKt, 0);
  if (indicated > 0) result.groundSpeedKt = indicatedToTrueSpeedKt(indicated, altitude);
  const vertical = interpolateVertical(block, altitude);
  if (vertical && vertical.burnLph > 0) result.fuelBurnLph = vertical.burnLph;
  return result;
}

const GRADIENT_SLICES = 64;

// Pente moyenne (ft/NM) d'une montée ou d'une descente : intégrer le taux qui décroît donne
// une moyenne plus honnête que le taux à mi-altitude.
export function verticalGradient(profile, fromFt, toFt, phase) {
  const from = altitudeArg(fromFt);
  const to = altitudeArg(toFt);
  const delta = Math.abs(to - from);
  if (delta === 0) return 1;
  const key = phase === 'climb' ? 'climbRateFpm' : 'descentRateFpm';
  const phaseName = phase === 'climb' ? 'climb' : 'descent';
  if (!(navigationPerformance(profile, from)[key] > 0) || !(navigationPerformance(profile, to)[key] > 0)) return 0;
  const low = Math.min(from, to);
  const slice = delta / GRADIENT_SLICES;
  let distanceNm = 0;
  for (let i = 0; i < GRADIENT_SLICES; i += 1) {
    const perf = phasePerformance(profile, low + (i + 0.5) * slice, phaseName);
    const rate = perf[key];
    if (!(rate > 0)) return 0;
    distanceNm += (slice / rate) * (perf.groundSpeedKt / 60);
  }
  return distanceNm > 0 ? delta / distanceNm : 0;
}
