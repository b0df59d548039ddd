// Vent prévu le long de la route : couverture des prévisions publiées à l'heure du vol, offre du
// vent, échantillonnage de la composante le long de la route tous les 2 NM à l'altitude du plan
// vertical. Seul module qui écrit state.routeWindSamples.
import { state } from '../state.js';
import { getSelectedAircraftProfile } from '../storage/AircraftManager.js';
import { routeNeighbours } from './RouteNeighbours.js';
import { createRouteTiming, routeLengthNm, verticalPlanFor } from './RouteTiming.js';
import { distNM } from '../utils/geo.js';
import { signalRouteRedraw } from '../utils/events.js';

export const ROUTE_WIND_STEP_NM = 2;
export const ROUTE_WIND_DEFAULT_ALTITUDE_FT = 3000;
export const ROUTE_WIND_REFRESH_DELAY_MS = 400;
const HOUR_MS = 3600 * 1000;

// Couverture : premier et dernier instant de prévision publiés (secondes ou millisecondes).
export function forecastCoverage(manifest) {
  const raw = Array.isArray(manifest?.validTimes) ? manifest.validTimes : [];
  const times = raw
    .map((v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN))
    .filter((v) => Number.isFinite(v) && v > 0)
    .map((v) => (v < 1e12 ? v * 1000 : v))
    .sort((a, b) => a - b);
  if (times.length === 0) return null;
  return { fromMs: times[0], toMs: times[times.length - 1] };
}

// Instants de prévision publiés (ms), triés, sans doublon.
export function forecastSteps(manifest) {
  const raw = Array.isArray(manifest?.validTimes) ? manifest.validTimes : [];
  const times = raw
    .map((v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN))
    .filter((v) => Number.isFinite(v) && v > 0)
    .map((v) => (v < 1e12 ? v * 1000 : v));
  return [...new Set(times)].sort((a, b) => a - b);
}

// Instant publié le plus proche de timeMs (le premier des deux à égale distance) ; null sans instant.
export function nearestStep(steps, timeMs) {
  let best = null;
  for (const s of steps) if (best === null || Math.abs(s - timeMs) < Math.abs(best - timeMs)) best = s;
  return best;
}

// Milieu de chaque branche (ms) : départ + temps des branches d'avant + moitié du sien, avec les
// échantillons de vent donnés (null : sans vent). Branches nulles comprises (même instant).
export function legMidTimes(points, departureMs, { aircraft, verticalPlan, windSamples = null } = {}) {
  const timing = createRouteTiming({ aircraft, routePoints: points, verticalPlan, useForecastWind: Array.isArray(windSamples), windSamples });
  const out = [];
  let startNm = 0;
  let minutes = 0;
  for (let i = 0; i + 1 < points.length; i++) {
    const len = distNM(points[i], points[i + 1]);
    const seg = len > 0 ? timing.segment(startNm, len) : { segMin: 0 };
    out.push({ fromNm: startNm, toNm: startNm + len, midMs: departureMs + (minutes + seg.segMin / 2) * 60000 });
    minutes += seg.segMin;
    startNm += len;
  }
  return out;
}

// Échantillons de la route pris, pour chacun, dans le jeu de l'instant de sa branche ; un instant
// sans jeu cède au plus proche qui en a un. null quand aucun jeu n'existe.
export function mergeLegSamples(samplesByStep, legs) {
  const usable = [...samplesByStep.entries()].filter(([, v]) => Array.isArray(v) && v.length > 0);
  if (usable.length === 0) return null;
  const base = usable[0][1];
  const pick = (step) => samplesByStep.get(step) ?? usable.reduce((a, b) => (Math.abs(b[0] - step) < Math.abs(a[0] - step) ? b : a))[1];
  return base.map((sample, k) => {
    const d = sample.distanceNm;
    const leg = legs.find((l) => d >= l.fromNm - 1e-9 && d < l.toNm - 1e-9) ?? legs[legs.length - 1];
    return pick(leg.step)?.[k] ?? sample;
  });
}

// Branches groupées par instant de prévision, dans l'ordre : [{ step, fromLeg, toLeg }] (1 = première).
export function windStepGroups(legSteps) {
  const out = [];
  (Array.isArray(legSteps) ? legSteps : []).forEach((step, i) => {
    const last = out[out.length - 1];
    if (last && last.step === step) last.toLeg = i + 1;
    else out.push({ step, fromLeg: i + 1, toLeg: i + 1 });
  });
  return out;
}

// Lue à l'instant publié le plus proche : une heure de marge de part et d'autre.
export function forecastCovers(coverage, time) {
  if (!coverage || typeof time !== 'number' || !Number.isFinite(time)) return false;
  return coverage.fromMs - HOUR_MS <= time && time <= coverage.toMs + HOUR_MS;
}

// Altitude du plan à la distance d : linéaire entre points, constante avant et après.
function planAltitudeAt(planPoints, d, fallback) {
  if (!Array.isArray(planPoints) || planPoints.length === 0) return fallback;
  if (d <= planPoints[0].distanceNm) return planPoints[0].altitudeFt;
  for (let i = 1; i < planPoints.length; i++) {
    const a = planPoints[i - 1];
    const b = planPoints[i];
    if (d <= b.distanceNm) {
      const span = b.distanceNm - a.distanceNm;
      return span > 0 ? a.altitudeFt + ((b.altitudeFt - a.altitudeFt) * (d - a.distanceNm)) / span : b.altitudeFt;
    }
  }
  return planPoints[planPoints.length - 1].altitudeFt;
}

const round = (v, decimals) => {
  const k = 10 ** decimals;
  return Math.round(v * k) / k;
};

export function sampleRouteWind(columns, lengthNm, planPoints = [], defaultAltitudeFt = ROUTE_WIND_DEFAULT_ALTITUDE_FT, stepNm = ROUTE_WIND_STEP_NM) {
  if (!Array.isArray(columns) || columns.length === 0 || !(lengthNm > 0)) return null;
  const step = stepNm > 0 ? stepNm : ROUTE_WIND_STEP_NM;
  const componentAt = routeNeighbours.interpolatedWindComponentKt;
  if (typeof componentAt !== 'function') return null;
  const vectorAt = routeNeighbours.interpolatedWindVectorKt;
  const samples = [];
  let computed = 0;
  for (let i = 0; i * step <= lengthNm + 1e-9; i++) {
    const d = i * step;
    const altitude = planAltitudeAt(planPoints, d, defaultAltitudeFt);
    let component = null;
    try {
      component = componentAt(columns, d, altitude);
    } catch {
      component = null;
    }
    const usable = typeof component === 'number' && Number.isFinite(component);
    if (usable) computed += 1;
    const sample = { distanceNm: round(d, 3), componentKt: usable ? round(component, 2) : 0 };
    // Vecteur du vent pour la correction de dérive du log de navigation, quand il est connu.
    let vector = null;
    try {
      vector = usable && typeof vectorAt === 'function' ? vectorAt(columns, d, altitude) : null;
    } catch {
      vector = null;
    }
    if (vector && Number.isFinite(vector.uKt) && Number.isFinite(vector.vKt)) {
      Object.assign(sample, { uKt: round(vector.uKt, 2), vKt: round(vector.vKt, 2) });
    }
    samples.push(sample);
  }
  // Aucune composante calculée : des zéros passeraient pour un vent nul mesuré et feraient
  // tomber la marge carburant prévue sans vent.
  return computed > 0 ? samples : null;
}

// ---------------------------------------------------------------------------
// État et rafraîchissement

let status = { state: 'idle' };
let lastKey = null;
let requestSeq = 0;
let timer = null;

export function routeWindStatus() {
  return { ...status };
}

function setStatus(next) {
  const changed = JSON.stringify(next) !== JSON.stringify(status);
  status = next;
  if (changed && typeof document !== 'undefined') {
    document.dispatchEvent(new CustomEvent('skarvel:route-wind-changed', { detail: routeWindStatus() }));
  }
}

const sameSamples = (a, b) => {
  if (!Array.isArray(a) || !Array.isArray(b)) return !Array.isArray(a) && !Array.isArray(b);
  if (a.length !== b.length) return false;
  return a.every((s, i) => s.distanceNm === b[i].distanceNm && s.componentKt === b[i].componentKt && s.uKt === b[i].uKt && s.vKt === b[i].vKt);
};

function setSamples(samples) {
  const next = Array.isArray(samples) ? samples : null;
  if (sameSamples(next, state.routeWindSamples)) return;
  state.routeWindSamples = next;
  signalRouteRedraw({ notifyProfile: false });
}

const errorMessage = (err) => (err && typeof err.message === 'string' ? err.message : String(err));

export function cancelRouteWindRefresh() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

export async function refreshRouteWind({ force = false } = {}) {
  cancelRouteWindRefresh();
  const points = Array.isArray(state.routePoints) ? state.routePoints : [];
  const departure = state.plannedDepartureAt;
  if (points.length < 2 || !(typeof departure === 'number' && departure > 0)) {
    lastKey = null;
    requestSeq += 1;
    setSamples(null);
    setStatus({ state: points.length < 2 ? 'idle' : 'no-date' });
    return;
  }
  const aircraft = getSelectedAircraftProfile();
  const lengthNm = routeLengthNm(points);
  const plan = verticalPlanFor(lengthNm, state.verticalPlan, aircraft);
  const planPoints = Array.isArray(plan?.points) ? plan.points : [];
  const defaultAltitude = Number(aircraft?.defaultAltitudeFt) > 0 ? Number(aircraft.defaultAltitudeFt) : ROUTE_WIND_DEFAULT_ALTITUDE_FT;
  const key = JSON.stringify([
    departure,
    state.useForecastWind === true,
    defaultAltitude,
    points.map((p) => [Number(p.lat).toFixed(5), Number(p.lng).toFixed(5)]),
    planPoints.map((p) => [Number(p.distanceNm).toFixed(2), p.altitudeFt]),
  ]);
  if (key === lastKey && !force) return;
  lastKey = key;
  const seq = ++requestSeq;
  const stale = () => seq !== requestSeq;
  if (!status.coverage) setStatus({ state: 'checking' });

  let coverage;
  let steps;
  try {
    const load = routeNeighbours.loadWeatherManifest;
    if (typeof load !== 'function') throw new Error('prévisions météo indisponibles');
    const manifest = await load();
    coverage = forecastCoverage(manifest);
    steps = forecastSteps(manifest);
  } catch (err) {
    if (stale()) return;
    setSamples(null);
    setStatus({ state: 'error', message: errorMessage(err) });
    return;
  }
  if (stale()) return;
  if (!forecastCovers(coverage, departure)) {
    setSamples(null);
    setStatus(coverage ? { state: 'unavailable', coverage } : { state: 'unavailable' });
    return;
  }
  if (state.useForecastWind !== true) {
    setSamples(null);
    setStatus({ state: 'available', coverage });
    return;
  }
  setStatus({ state: 'loading', coverage });
  try {
    const loadProfile = routeNeighbours.loadRouteWeatherProfile;
    if (typeof loadProfile !== 'function') throw new Error('profil météo indisponible');
    const routeForProfile = typeof routeNeighbours.verticalProfileRoutePoints === 'function'
      ? routeNeighbours.verticalProfileRoutePoints(points, state.alternateAirport)
      : points.slice();
    // Chaque branche prend le vent de l'instant publié le plus proche du moment où elle est volée
    // (son milieu, temps sans vent, puis une fois de plus avec le vent trouvé).
    const bySteps = new Map();
    const samplesAt = async (step) => {
      if (!bySteps.has(step)) {
        const profile = await loadProfile(routeForProfile, [], { targetTimestamp: step });
        bySteps.set(step, sampleRouteWind(profile?.columns, lengthNm, planPoints, defaultAltitude));
      }
      return bySteps.get(step);
    };
    const timingOpts = { aircraft, verticalPlan: state.verticalPlan };
    let legs = legMidTimes(points, departure, timingOpts).map((l) => ({ ...l, step: nearestStep(steps, l.midMs) ?? departure }));
    const loadLegs = async () => {
      for (const step of new Set(legs.map((l) => l.step))) await samplesAt(step);
      return mergeLegSamples(bySteps, legs);
    };
    let samples = await loadLegs();
    if (stale()) return;
    if (samples) {
      legs = legMidTimes(points, departure, { ...timingOpts, windSamples: samples }).map((l) => ({ ...l, step: nearestStep(steps, l.midMs) ?? departure }));
      samples = await loadLegs();
      if (stale()) return;
    }
    setSamples(samples);
    const legSteps = legs.map((l) => l.step);
    setStatus(samples ? { state: 'ready', coverage, legSteps } : { state: 'unavailable', coverage });
  } catch (err) {
    if (stale()) return;
    setSamples(null);
    setStatus({ state: 'error', message: errorMessage(err) });
  }
}

export function scheduleRouteWindRefresh() {
  cancelRouteWindRefresh();
  timer = setTimeout(() => {
    timer = null;
    refreshRouteWind().catch(() => {});
  }, ROUTE_WIND_REFRESH_DELAY_MS);
}

if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:route-redrawn', scheduleRouteWindRefresh);
}

