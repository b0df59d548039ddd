// Plan vertical d'une navigation : contraintes d'altitude le long de la route (et une sur la
// branche du dégagement), trajectoire prévue (paliers, montées, descentes), repères BOC, TOC, TOD,
// BOD et alertes quand l'avion ne peut pas monter ou descendre à temps. Module pur : la même
// fonction sert au profil, aux temps de route, au kneeboard et à l'impression. La marge au relief
// est calculée par verticalPlanClearance.
// Distances en NM depuis le départ, altitudes en ft, taux en ft/min, vitesses en kt.
import { verticalGradient } from '../aircraft/AircraftPerformance.js';
import { distNM } from '../utils/geo.js';
import { profileTerrainAltitudeFt } from './ProfileRouteSampling.js';
import { signalNavDirty } from '../utils/events.js';
import { clamp } from '../utils/math.js';

export const DEFAULT_RATE_FPM = 500;
export const DEFAULT_GROUND_SPEED_KT = 120;
export const ROUTE_START_ID = 'route_start_altitude';
export const ROUTE_END_ID = 'route_end_altitude';
export const INITIAL_SEGMENT_ID = 'route_initial_segment_altitude';
export const ALTERNATE_SEGMENT_ID = 'alternate_segment_altitude';
export const CLIMB_WARNING = 'Montée insuffisante';
export const DESCENT_WARNING = 'Descente insuffisante';
export const ALTERNATE_EDGE_RATIO = 0.05;

const EPS_NM = 1e-6;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const ceil100 = (v) => Math.ceil(v / 100) * 100;

// Le crochet « navigation modifiée » de l'éditeur de route, quand il est là.
function markNavDirty() {
  signalNavDirty(true);
}

export function isEndpointConstraintId(id) {
  return id === ROUTE_START_ID || id === ROUTE_END_ID;
}

export function cleanConstraintId(id) {
  return String(id).replace(/[^A-Za-z0-9_-]/g, '_');
}

export function newConstraintId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `vc_${Math.floor(now).toString(36)}_${tail}`;
}

export function roundConstraintAltitudeFt(altitudeFt) {
  const v = Number(altitudeFt);
  if (altitudeFt === null || altitudeFt === '' || !Number.isFinite(v)) return null;
  return Math.round(v / 100) * 100;
}

export function normalizeAlternateConstraint(value) {
  if (!isObject(value)) return null;
  const altitude = Number(value.altitudeFt);
  if (value.altitudeFt === null || !Number.isFinite(altitude)) return null;
  const ratio = Number(value.distanceRatio);
  return {
    distanceRatio: Number.isFinite(ratio) && ratio !== 0 ? clamp(ratio, ALTERNATE_EDGE_RATIO, 1 - ALTERNATE_EDGE_RATIO) : 0.5,
    altitudeFt: Math.round(altitude),
    manual: value.manual === true,
  };
}

const positiveRate = (v) => (isNum(Number(v)) && Number(v) > 0 ? Number(v) : DEFAULT_RATE_FPM);

// Plan normalisé ; un objet reçu est corrigé sur place (les références partagées restent).
export function normalizeVerticalPlan(plan) {
  const target = isObject(plan) ? plan : {};
  target.climbRateFpm = positiveRate(target.climbRateFpm);
  target.descentRateFpm = positiveRate(target.descentRateFpm);
  if (!Array.isArray(target.constraints)) target.constraints = [];
  target.alternateConstraint = normalizeAlternateConstraint(target.alternateConstraint);
  return target;
}

export function normalizeConstraints(list, routeLengthNm) {
  const L = Number(routeLengthNm);
  if (!(L > 0) || !Array.isArray(list)) return [];
  const out = [];
  list.forEach((c, index) => {
    if (!isObject(c)) return;
    const d = c.distanceNm === null || c.distanceNm === '' ? NaN : Number(c.distanceNm);
    const a = c.altitudeFt === null || c.altitudeFt === '' ? NaN : Number(c.altitudeFt);
    if (!Number.isFinite(d) || !Number.isFinite(a)) return;
    const hasId = c.id !== undefined && c.id !== null && String(c.id) !== '';
    const id = hasId ? cleanConstraintId(c.id) : `vc_${index}_${Math.round(d)}`;
    const item = { id, distanceNm: clamp(d, 0, L), altitudeFt: Math.round(a) };
    if (c.manual === true) item.manual = true;
    out.push(item);
  });
  out.sort((p, q) => p.distanceNm - q.distanceNm || p.id.localeCompare(q.id));
  return out;
}

// Pente (ft/NM) d'une branche : celle de l'avion sur la tranche d'altitude, sinon le taux du plan.
function gradientOf(phase, fromFt, toFt, plan, groundSpeedKt, aircraft) {
  if (aircraft) {
    const g = Number(verticalGradient(aircraft, fromFt, toFt, phase));
    return Number.isFinite(g) && g > 0 ? g : 0;
  }
  const rawRate = Number(phase === 'climb' ? plan?.climbRateFpm : plan?.descentRateFpm);
  const rate = rawRate > 0 ? rawRate : 1;
  const gs = Number(groundSpeedKt) > 0 ? Number(groundSpeedKt) : DEFAULT_GROUND_SPEED_KT;
  return rate / Math.max(0.1, gs / 60);
}

function splitConstraints(constraints) {
  return {
    segmentConstraints: constraints.filter((c) => !isEndpointConstraintId(c.id)),
    endpointConstraints: constraints.filter((c) => isEndpointConstraintId(c.id)),
  };
}

function emptyPlanProfile(constraints) {
  return { points: [], markers: [], warnings: [], segments: [], constraints, ...splitConstraints(constraints) };
}

// Trajectoire prévue sur une route de longueur L.
export function buildVerticalPlanProfile(routeLengthNm, plan, groundSpeedKt = DEFAULT_GROUND_SPEED_KT, aircraft = null) {
  const L = Number(routeLengthNm);
  const constraints = normalizeConstraints(plan?.constraints, L);
  if (constraints.length < 2) return emptyPlanProfile(constraints);
  const points = [];
  const markers = [];
  const warnings = [];
  const segments = [];
  const cd = (d) => clamp(Number(d) || 0, 0, L);

  const addPoint = (d, alt) => {
    const p = { distanceNm: cd(d), altitudeFt: Math.round(alt) };
    const last = points[points.length - 1];
    if (last && Math.abs(last.distanceNm - p.distanceNm) <= EPS_NM && Math.abs(last.altitudeFt - p.altitudeFt) <= EPS_NM) return;
    points.push(p);
  };
  const addMarker = (type, d, alt, to, owner) => {
    const m = {
      type, distanceNm: cd(d), altitudeFt: Math.round(alt),
      targetAltitudeFt: to.altitudeFt, targetConstraintId: to.id, constraintId: owner.id,
    };
    const same = markers.some((o) => o.type === m.type && Math.abs(o.distanceNm - m.distanceNm) <= EPS_NM
      && Math.abs(o.altitudeFt - m.altitudeFt) <= 1 && o.constraintId === m.constraintId);
    if (!same) markers.push(m);
  };
  const addSegment = (fromNm, toNm, fromAlt, toAlt, type, message = '') => {
    const s = {
      fromNm: cd(fromNm), toNm: cd(toNm), fromAltitudeFt: Math.round(fromAlt), toAltitudeFt: Math.round(toAlt),
      type, warning: message !== '', message,
    };
    if (Math.abs(s.toNm - s.fromNm) <= EPS_NM && Math.abs(s.toAltitudeFt - s.fromAltitudeFt) < 1) return;
    segments.push(s);
  };
  const addWarning = (type, from, to, message) => {
    warnings.push({ type, fromNm: cd(from.distanceNm), toNm: cd(to.distanceNm), fromAltitudeFt: from.altitudeFt, toAltitudeFt: to.altitudeFt, message });
  };

  addPoint(constraints[0].distanceNm, constraints[0].altitudeFt);
  for (let i = 0; i + 1 < constraints.length; i++) {
    const from = constraints[i];
    const to = constraints[i + 1];
    const leg = Math.max(0, to.distanceNm - from.distanceNm);
    const delta = to.altitudeFt - from.altitudeFt;
    if (leg === 0) {
      addPoint(to.distanceNm, to.altitudeFt);
    } else if (Math.abs(delta) < 1) {
      addSegment(from.distanceNm, to.distanceNm, from.altitudeFt, from.altitudeFt, 'level');
      addPoint(to.distanceNm, from.altitudeFt);
    } else if (delta > 0) {
      const g = gradientOf('climb', from.altitudeFt, to.altitudeFt, plan, groundSpeedKt, aircraft);
      const needed = g > 0 ? delta / g : Infinity;
      if (needed <= leg && i === 0) {
        const toc = from.distanceNm + needed;
        addMarker('BOC', from.distanceNm, from.altitudeFt, to, from);
        addSegment(from.distanceNm, toc, from.altitudeFt, to.altitudeFt, 'climb');
        addPoint(toc, to.altitudeFt);
        addMarker('TOC', toc, to.altitudeFt, to, from);
        if (toc < to.distanceNm - EPS_NM) {
          addSegment(toc, to.distanceNm, to.altitudeFt, to.altitudeFt, 'level');
          addPoint(to.distanceNm, to.altitudeFt);
        }
      } else if (needed <= leg) {
        const boc = to.distanceNm - needed;
        addSegment(from.distanceNm, boc, from.altitudeFt, from.altitudeFt, 'level');
        addPoint(boc, from.altitudeFt);
        addMarker('BOC', boc, from.altitudeFt, to, from);
        addSegment(boc, to.distanceNm, from.altitudeFt, to.altitudeFt, 'climb');
        addPoint(to.distanceNm, to.altitudeFt);
        addMarker('TOC', to.distanceNm, to.altitudeFt, to, to);
      } else {
        addMarker('BOC', from.distanceNm, from.altitudeFt, to, from);
        addSegment(from.distanceNm, to.distanceNm, from.altitudeFt, to.altitudeFt, 'climb', CLIMB_WARNING);
        addWarning('climb', from, to, CLIMB_WARNING);
        addPoint(to.distanceNm, to.altitudeFt);
      }
    } else {
      const g = gradientOf('descent', from.altitudeFt, to.altitudeFt, plan, groundSpeedKt, aircraft);
      const needed = g > 0 ? -delta / g : Infinity;
      if (needed <= leg) {
        const tod = to.distanceNm - needed;
        addSegment(from.distanceNm, tod, from.altitudeFt, from.altitudeFt, 'level');
        addPoint(tod, from.altitudeFt);
        addMarker('TOD', tod, from.altitudeFt, to, from);
        addSegment(tod, to.distanceNm, from.altitudeFt, to.altitudeFt, 'descent');
        addPoint(to.distanceNm, to.altitudeFt);
        addMarker('BOD', to.distanceNm, to.altitudeFt, to, to);
      } else {
        addMarker('TOD', from.distanceNm, from.altitudeFt, to, from);
        addSegment(from.distanceNm, to.distanceNm, from.altitudeFt, to.altitudeFt, 'descent', DESCENT_WARNING);
        addWarning('descent', from, to, DESCENT_WARNING);
        addPoint(to.distanceNm, to.altitudeFt);
      }
    }
  }
  return { points, markers, warnings, segments, constraints, ...splitConstraints(constraints) };
}

// Altitude prévue à une distance : interpolation linéaire, bornée aux extrémités ; null sans trajectoire.
export function plannedAltitudeAt(points, distanceNm) {
  if (!Array.isArray(points) || points.length === 0) return null;
  const d = Number(distanceNm);
  if (!(d > points[0].distanceNm)) return points[0].altitudeFt;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    if (d <= b.distanceNm) {
      const span = b.distanceNm - a.distanceNm;
      if (!(span > 0)) return b.altitudeFt;
      return a.altitudeFt + ((d - a.distanceNm) / span) * (b.altitudeFt - a.altitudeFt);
    }
  }
  return points[points.length - 1].altitudeFt;
}

// Station la plus proche d'une distance (la première à égalité), ou null.
export function nearestSample(profile, distanceNm) {
  let best = null;
  let bestGap = Infinity;
  for (const s of Array.isArray(profile) ? profile : []) {
    const gap = Math.abs(Number(s?.distanceNm) - distanceNm);
    if (gap < bestGap) {
      best = s;
      bestGap = gap;
    }
  }
  return best;
}

export function defaultEndpointAltitudeFt(role, terrainAltitudeFt) {
  void role;
  const v = Number(terrainAltitudeFt);
  return terrainAltitudeFt !== null && Number.isFinite(v) ? Math.round(v) : 0;
}

export function defaultInitialSegmentAltitudeFt(startAltitudeFt, endAltitudeFt, highestTerrainFt = null) {
  const values = [Number(startAltitudeFt) || 0, Number(endAltitudeFt) || 0];
  if (highestTerrainFt !== null && highestTerrainFt !== undefined && Number.isFinite(Number(highestTerrainFt))) values.push(Number(highestTerrainFt));
  return ceil100(Math.max(...values) + 1000);
}

export function defaultInitialSegmentDistanceNm(routeLengthNm, routePoints = []) {
  const L = Number(routeLengthNm);
  const tolerance = Math.max(0.02, L * 0.001);
  if (Array.isArray(routePoints) && routePoints.length > 2) {
    const first = distNM(routePoints[0], routePoints[1]);
    if (first > tolerance && first < L - tolerance) return first;
  }
  return L / 2;
}

// Partie « contraintes » de la clé du plan.
function constraintsKey(constraints) {
  return constraints.map((c) => [c.id, c.distanceNm.toFixed(2), Math.round(c.altitudeFt), c.manual ? 'm' : 'a'].join(':')).join('|');
}

export function verticalPlanKey(plan, groundSpeedKt, aircraft, routeLengthNm = Infinity) {
  const p = plan ?? {};
  const alt = normalizeAlternateConstraint(p.alternateConstraint);
  return [
    JSON.stringify(aircraft?.performance ?? null),
    String(groundSpeedKt),
    String(p.climbRateFpm),
    String(p.descentRateFpm),
    alt ? `alt:${alt.distanceRatio.toFixed(3)}:${alt.altitudeFt}` : 'alt:auto',
    constraintsKey(normalizeConstraints(p.constraints, routeLengthNm === Infinity ? Number.MAX_VALUE : routeLengthNm)),
  ].join('|');
}

// Contraintes automatiques (départ, arrivée, palier initial) suivant le terrain. Options :
// profile (stations chargées), routePoints (pour la première branche). Vrai quand le plan a changé.
export function ensureEndpointConstraints(plan, routeLengthNm, { profile = [], routePoints = [] } = {}) {
  const L = Number(routeLengthNm);
  if (!(L > 0) || !isObject(plan)) return false;
  const tolerance = Math.max(0.02, L * 0.001);
  const raw = Array.isArray(plan.constraints) ? plan.constraints : [];
  const before = normalizeConstraints(raw, L);
  let changed = before.length !== raw.length;
  const keyBefore = constraintsKey(before);

  const stations = Array.isArray(profile) ? profile : [];
  const terrainNear = (d) => {
    const s = nearestSample(stations, d);
    return s ? Math.round(profileTerrainAltitudeFt(s)) : 0;
  };
  const departure = defaultEndpointAltitudeFt('departure', terrainNear(0));
  const arrival = defaultEndpointAltitudeFt('arrival', terrainNear(L));
  const inside = stations.filter((s) => s.distanceNm >= 0 && s.distanceNm <= L);
  const highest = inside.length > 0 ? Math.max(...inside.map(profileTerrainAltitudeFt)) : null;

  const existing = before.find((c) => c.id === INITIAL_SEGMENT_ID) ?? null;
  const autoAltitude = defaultInitialSegmentAltitudeFt(departure, arrival, highest);
  const initialAltitude = existing?.manual ? existing.altitudeFt : autoAltitude;
  const initialDistance = defaultInitialSegmentDistanceNm(L, routePoints);

  const kept = before.filter((c) => !isEndpointConstraintId(c.id) && c.distanceNm > tolerance && c.distanceNm < L - tolerance);
  const initial = kept.find((c) => c.id === INITIAL_SEGMENT_ID);
  if (initial && !initial.manual) {
    if (Math.abs(initial.distanceNm - initialDistance) > EPS_NM) initial.distanceNm = initialDistance;
    if (Math.abs(initial.altitudeFt - autoAltitude) > 1) initial.altitudeFt = autoAltitude;
  } else if (!initial) {
    const added = { id: INITIAL_SEGMENT_ID, distanceNm: initialDistance, altitudeFt: initialAltitude };
    if (existing?.manual) added.manual = true;
    kept.push(added);
  }
  kept.push({ id: ROUTE_START_ID, distanceNm: 0, altitudeFt: departure });
  kept.push({ id: ROUTE_END_ID, distanceNm: L, altitudeFt: arrival });
  const after = normalizeConstraints(kept, L);
  if (constraintsKey(after) !== keyBefore) changed = true;
  plan.constraints = after;
  if (changed) markNavDirty();
  return changed;
}

export function removeVerticalPlanConstraint(plan, id, routeLengthNm = null) {
  if (!isObject(plan) || !Array.isArray(plan.constraints)) return false;
  const index = plan.constraints.findIndex((c) => c?.id === id);
  if (index < 0) return false;
  plan.constraints.splice(index, 1);
  if (Number(routeLengthNm) > 0) plan.constraints = normalizeConstraints(plan.constraints, routeLengthNm);
  markNavDirty();
  return true;
}

// Branche vers le dégagement, sur un profil de terrain qui continue après l'arrivée.
export function buildAlternateVerticalPlanProfile(profile, routeLengthNm, endAltitudeFt, plan, groundSpeedKt = DEFAULT_GROUND_SPEED_KT, aircraft = null) {
  const stations = Array.isArray(profile) ? profile : [];
  const start = Number(routeLengthNm) || 0;
  const last = stations[stations.length - 1];
  const end = Number(last?.distanceNm) || 0;
  const length = end - start;
  const branch = stations.filter((s) => s.distanceNm >= start - EPS_NM);
  const none = { ...emptyPlanProfile([]), branchStartNm: start, branchEndNm: end, editableConstraint: null };
  if (branch.length === 0 || !(length > EPS_NM)) return none;

  const startAltitude = isNum(endAltitudeFt) ? endAltitudeFt : profileTerrainAltitudeFt(nearestSample(stations, start));
  const endAltitude = profileTerrainAltitudeFt(last);
  const cruise = ceil100(Math.max(...branch.map(profileTerrainAltitudeFt)) + 1000);
  const stored = normalizeAlternateConstraint(plan?.alternateConstraint);
  const ratio = stored ? stored.distanceRatio : 0.5;
  const altitude = stored ? stored.altitudeFt : cruise;
  const sub = {
    climbRateFpm: plan?.climbRateFpm,
    descentRateFpm: plan?.descentRateFpm,
    constraints: [
      { id: ROUTE_START_ID, distanceNm: 0, altitudeFt: startAltitude },
      { id: ALTERNATE_SEGMENT_ID, distanceNm: length * ratio, altitudeFt: altitude },
      { id: ROUTE_END_ID, distanceNm: length, altitudeFt: endAltitude },
    ],
  };
  const result = buildVerticalPlanProfile(length, sub, groundSpeedKt, aircraft);
  return {
    ...result,
    points: result.points.map((p) => ({ distanceNm: p.distanceNm + start, altitudeFt: p.altitudeFt })),
    branchStartNm: start,
    branchEndNm: end,
    editableConstraint: { id: ALTERNATE_SEGMENT_ID, distanceNm: start + length * ratio, altitudeFt: altitude, manual: stored?.manual === true },
  };
}

// Insère ou remplace une contrainte (manuelle). Options : routeLengthNm, branch (branche du
// dégagement : branchStartNm, branchEndNm). Répond la contrainte posée, ou null (plan inchangé).
export function upsertVerticalPlanConstraint(plan, constraint, { routeLengthNm, branch = null } = {}) {
  if (!isObject(plan)) return null;
  const d = Number(constraint?.distanceNm);
  const a = Number(constraint?.altitudeFt);
  if (!Number.isFinite(d) || !Number.isFinite(a) || constraint?.distanceNm === null || constraint?.altitudeFt === null) return null;
  if (constraint.id === ALTERNATE_SEGMENT_ID) {
    const start = Number(branch?.branchStartNm);
    const length = Number(branch?.branchEndNm) - start;
    if (!(length > EPS_NM)) return null;
    const bounded = clamp(d, start + ALTERNATE_EDGE_RATIO * length, start + (1 - ALTERNATE_EDGE_RATIO) * length);
    plan.alternateConstraint = { distanceRatio: (bounded - start) / length, altitudeFt: Math.round(a), manual: true };
    markNavDirty();
    return { id: ALTERNATE_SEGMENT_ID, distanceNm: bounded, altitudeFt: Math.round(a), manual: true };
  }
  const L = Number(routeLengthNm);
  if (!(L > 0)) return null;
  const id = constraint.id ? cleanConstraintId(constraint.id) : newConstraintId();
  const item = { id, distanceNm: clamp(d, 0, L), altitudeFt: Math.round(a), manual: true };
  const list = Array.isArray(plan.constraints) ? plan.constraints.filter((c) => c?.id !== id) : [];
  list.push(item);
  plan.constraints = normalizeConstraints(list, L);
  markNavDirty();
  return item;
}

// Altitude proposée pour une contrainte nouvelle : la trajectoire, sinon le terrain + 1000 ft.
export function defaultConstraintAltitudeFt(points, profile, distanceNm) {
  const planned = plannedAltitudeAt(points, distanceNm);
  if (isNum(planned)) return Math.round(planned);
  const s = nearestSample(profile, distanceNm);
  return Math.round((s ? profileTerrainAltitudeFt(s) : 0) + 1000);
}
