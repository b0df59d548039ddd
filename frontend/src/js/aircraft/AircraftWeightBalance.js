// Masse et centrage d'un profil avion : bilan de chargement, contour et appartenance à
// l'enveloppe, plan des transferts de carburant, trajectoire du centre de gravité pendant la
// consommation, vecteurs de chargement depuis l'avion à vide.
// Module pur, qui ne modifie jamais le profil reçu. Unités strictes : mm, kg, kg·mm.

import {
  fuelDensityKgPerL, finiteNumber, isPlainObject, nonNegativeNumber, toNumber, toText,
} from './AircraftModel.js';

const asObject = (value) => (isPlainObject(value) ? value : {});
const asObjectList = (value) => (Array.isArray(value) ? value.filter(isPlainObject) : []);

// ---------------------------------------------------------------------------
// Bilan de chargement

export function computeLoadout(profile, weightsById = {}) {
  const wb = asObject(asObject(profile).weightBalance);
  const empty = asObject(wb.empty);
  const entered = asObject(weightsById);
  const row = (id, kind, name, weightKg, armMm) => ({
    id, kind, name, weightKg, armMm, momentKgMm: weightKg * armMm,
  });
  const rows = [row('empty', 'empty', '', nonNegativeNumber(empty.weightKg, 0), finiteNumber(empty.armMm, 0))];
  for (const point of asObjectList(wb.loadPoints)) {
    const hasEntry = typeof point.id === 'string' && Object.prototype.hasOwnProperty.call(entered, point.id);
    const weightKg = hasEntry
      ? nonNegativeNumber(entered[point.id], 0)
      : nonNegativeNumber(point.defaultWeightKg, 0);
    rows.push(row(
      point.id,
      toText(point.kind) || 'baggage',
      typeof point.name === 'string' ? point.name : '',
      weightKg,
      finiteNumber(point.armMm, 0),
    ));
  }
  const totalWeightKg = rows.reduce((s, r) => s + r.weightKg, 0);
  const totalMomentKgMm = rows.reduce((s, r) => s + r.momentKgMm, 0);
  return {
    totalWeightKg,
    totalMomentKgMm,
    // Sans masse il n'y a pas de centre de gravité : 0 passerait pour un point valable.
    cgArmMm: totalWeightKg > 0 ? totalMomentKgMm / totalWeightKg : null,
    rows,
  };
}

// ---------------------------------------------------------------------------
// Géométrie de l'enveloppe

function usableVertices(vertices) {
  const out = [];
  for (const v of asObjectList(vertices)) {
    const armMm = toNumber(v.armMm);
    const weightKg = toNumber(v.weightKg);
    if (armMm === null || weightKg === null) continue;
    out.push({ id: v.id, armMm, weightKg });
  }
  return out;
}

const verticesOf = (envelope) => (Array.isArray(envelope) ? envelope : asObject(envelope).vertices);

// Orientation avec une tolérance relative aux grandeurs en jeu.
function orientation(a, b, c) {
  const v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  const s = Math.abs(b.x - a.x) + Math.abs(b.y - a.y) + Math.abs(c.x - a.x) + Math.abs(c.y - a.y) + 1;
  if (Math.abs(v) <= 1e-9 * s * s) return 0;
  return v > 0 ? 1 : -1;
}

function onSegment(p, a, b) {
  const cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  const t = 1e-9 * (Math.abs(b.x - a.x) + Math.abs(b.y - a.y) + Math.abs(p.x - a.x) + Math.abs(p.y - a.y) + 1);
  if (Math.abs(cross) > t) return false;
  return p.x >= Math.min(a.x, b.x) - t && p.x <= Math.max(a.x, b.x) + t
    && p.y >= Math.min(a.y, b.y) - t && p.y <= Math.max(a.y, b.y) + t;
}

function segmentsIntersect(p, q, r, s) {
  const o1 = orientation(p, q, r);
  const o2 = orientation(p, q, s);
  const o3 = orientation(r, s, p);
  const o4 = orientation(r, s, q);
  if (o1 !== o2 && o3 !== o4) return true;
  return onSegment(r, p, q) || onSegment(s, p, q) || onSegment(p, r, s) || onSegment(q, r, s);
}

const xy = (v) => ({ x: v.armMm, y: v.weightKg });

function isSimpleOutline(vertices) {
  const pts = vertices.map(xy);
  const n = pts.length;
  for (let i = 0; i < n; i += 1) {
    for (let j = i + 2; j < n; j += 1) {
      if (i === 0 && j === n - 1) continue;
      if (segmentsIntersect(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) return false;
    }
  }
  return true;
}

export function orderEnvelopeVertices(vertices) {
  const usable = usableVertices(vertices);
  // L'ordre saisi, s'il ne se croise pas, est la seule description d'une enveloppe non convexe.
  if (usable.length < 3 || isSimpleOutline(usable)) return usable;
  const cx = usable.reduce((s, v) => s + v.armMm, 0) / usable.length;
  const cy = usable.reduce((s, v) => s + v.weightKg, 0) / usable.length;
  const keyed = usable.map((v) => ({
    v,
    angle: Math.atan2(v.weightKg - cy, v.armMm - cx),
    dist: Math.hypot(v.armMm - cx, v.weightKg - cy),
  }));
  keyed.sort((a, b) => (a.angle - b.angle) || (a.dist - b.dist));
  return keyed.map((k) => k.v);
}

export function envelopeBounds(envelope) {
  const vertices = usableVertices(verticesOf(envelope));
  if (vertices.length === 0) return null;
  const arms = vertices.map((v) => v.armMm);
  const weights = vertices.map((v) => v.weightKg);
  return {
    minArmMm: Math.min(...arms),
    maxArmMm: Math.max(...arms),
    minWeightKg: Math.min(...weights),
    maxWeightKg: Math.max(...weights),
  };
}

// true, false, ou null quand la question n'a pas de réponse (enveloppe non définie, point illisible).
export function isInsideEnvelope(envelope, point) {
  const vertices = orderEnvelopeVertices(verticesOf(envelope));
  if (vertices.length < 3) return null;
  const x = toNumber(point?.armMm);
  const y = toNumber(point?.weightKg);
  if (x === null || y === null) return null;
  const p = { x, y };
  const pts = vertices.map(xy);
  // La frontière est admissible ; le lancer de rayon ne sait pas trancher dessus.
  for (let i = 0; i < pts.length; i += 1) {
    if (onSegment(p, pts[i], pts[(i + 1) % pts.length])) return true;
  }
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i, i += 1) {
    const a = pts[i];
    const b = pts[j];
    if ((a.y > y) !== (b.y > y) && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// ---------------------------------------------------------------------------
// Carburant : transferts et trajectoire du centre de gravité

function tankStates(profile) {
  const tanks = asObjectList(asObject(asObject(profile).fuel).tanks);
  return tanks.map((t) => {
    const loaded = nonNegativeNumber(t.defaultQtyL, 0);
    return {
      id: t.id,
      armMm: finiteNumber(t.armMm, 0),
      loadedL: loaded,
      // Un réservoir vide n'acquiert pas son volume inutilisable.
      floorL: Math.min(loaded, nonNegativeNumber(t.unusableL, 0)),
    };
  });
}

export function planFuelTransfers(profile) {
  const tanks = tankStates(profile);
  const remainingL = tanks.map((t) => t.loadedL);
  const floorsL = tanks.map((t) => t.floorL);
  const steps = [];
  for (const transfer of asObjectList(asObject(asObject(profile).fuel).burnSequence)) {
    const tankId = toText(transfer.tankId);
    const index = tanks.findIndex((t) => t.id === tankId);
    if (index < 0) {
      steps.push({ tankId, index: -1, startL: 0, availableL: 0, effectiveL: 0 });
      continue;
    }
    const startL = remainingL[index];
    const availableL = Math.max(0, startL - floorsL[index]);
    const effectiveL = Math.min(availableL, nonNegativeNumber(transfer.transferL, 0));
    remainingL[index] = startL - effectiveL;
    steps.push({ tankId, index, startL, availableL, effectiveL });
  }
  return { steps, remainingL, floorsL };
}

const PHASE_STEPS = 32;

export function computeFuelTrajectory(profile) {
  const tanks = tankStates(profile);
  if (!tanks.some((t) => t.loadedL > t.floorL)) return [];
  const density = fuelDensityKgPerL(profile);
  const base = computeLoadout(profile).rows.filter((r) => r.kind !== 'tank');
  const baseWeight = base.reduce((s, r) => s + r.weightKg, 0);
  const baseMoment = base.reduce((s, r) => s + r.momentKgMm, 0);
  const quantities = tanks.map((t) => t.loadedL);
  const points = [];
  let lastWeight = 0;

  const append = (stage) => {
    let weight = baseWeight;
    let moment = baseMoment;
    tanks.forEach((t, i) => {
      const mass = quantities[i] * density;
      weight += mass;
      moment += mass * t.armMm;
    });
    lastWeight = weight;
    if (weight > 0) points.push({ armMm: moment / weight, weightKg: weight, stage });
  };

  const runPhase = (index, targetL, transfer, automatic) => {
    const startL = quantities[index];
    if (!(targetL < startL)) return;
    for (let s = 1; s <= PHASE_STEPS; s += 1) {
      quantities[index] = s === PHASE_STEPS ? targetL : startL + ((targetL - startL) * s) / PHASE_STEPS;
      append(s === PHASE_STEPS
        ? { kind: 'transfer', tankId: tanks[index].id, quantityL: startL - targetL, transfer, automatic }
        : null);
    }
  };

  append({ kind: 'departure' });
  planFuelTransfers(profile).steps.forEach((step, k) => {
    if (step.index < 0) return;
    runPhase(step.index, quantities[step.index] - step.effectiveL, k + 1, false);
  });
  tanks.forEach((t, i) => runPhase(i, t.floorL, null, true));
  if (lastWeight > 0 && points.length > 1) points[points.length - 1].stage = { kind: 'empty' };
  return points;
}

// ---------------------------------------------------------------------------
// Vecteurs de chargement (sans le carburant)

export function computeLoadingVectors(profile, weightsById = {}) {
  const rows = computeLoadout(profile, weightsById).rows.filter((r) => r.kind !== 'tank');
  const vectors = [];
  let weight = rows[0].weightKg;
  let moment = rows[0].momentKgMm;
  for (const r of rows.slice(1)) {
    if (!(r.weightKg > 0)) continue;
    const before = weight;
    const fromArm = before > 0 ? moment / before : null;
    weight += r.weightKg;
    moment += r.momentKgMm;
    if (before > 0) {
      vectors.push({
        id: r.id,
        name: r.name,
        addedWeightKg: r.weightKg,
        from: { weightKg: before, armMm: fromArm },
        to: { weightKg: weight, armMm: moment / weight },
      });
    }
  }
  return vectors;
}
