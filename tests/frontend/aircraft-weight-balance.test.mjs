// Masse et centrage : bilan, enveloppes rectangle / en escalier / triangle, transferts,
// trajectoire du centre de gravité, vecteurs de chargement.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';
import {
  computeFuelTrajectory, computeLoadingVectors, computeLoadout, envelopeBounds, isInsideEnvelope,
  orderEnvelopeVertices, planFuelTransfers,
} from '../../frontend/src/js/aircraft/AircraftWeightBalance.js';

const close = (actual, expected, eps = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${actual} ≠ ${expected}`);
const v2 = (doc) => normalizeProfile({ schemaVersion: 2, ...doc });
const envelopeOf = (pairs) => ({ vertices: pairs.map(([armMm, weightKg], i) => ({ id: `v${i}`, armMm, weightKg })) });

describe('computeLoadout', () => {
  const profile = v2({
    weightBalance: {
      empty: { weightKg: 704, armMm: 403 },
      loadPoints: [
        { id: 'pilot', name: 'Pilote', kind: 'crew', armMm: 439, defaultWeightKg: 80 },
        { id: 'pax', name: 'Passager', kind: 'passenger', armMm: 439 },
        { id: 'bags', name: 'Bagages avant', kind: 'baggage', armMm: -470 },
      ],
    },
  });
  const cases = [
    { name: 'entered masses', weights: { pax: 70, bags: 10 }, total: 864, moment: 704 * 403 + 80 * 439 + 70 * 439 + 10 * -470 },
    { name: 'default masses', weights: {}, total: 784, moment: 704 * 403 + 80 * 439 },
    { name: 'unreadable entry counts 0, decimal comma read', weights: { pilot: 'abc', pax: '70,5' }, total: 774.5, moment: 704 * 403 + 70.5 * 439 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const s = computeLoadout(profile, c.weights);
      assert.equal(s.rows.length, 4);
      assert.deepEqual(s.rows[0], { id: 'empty', kind: 'empty', name: '', weightKg: 704, armMm: 403, momentKgMm: 704 * 403 });
      close(s.totalWeightKg, c.total);
      close(s.totalMomentKgMm, c.moment);
      close(s.cgArmMm, c.moment / c.total);
    });
  }
  it('an empty profile: one row, total 0, no centre of gravity', () => {
    const s = computeLoadout(v2({}));
    assert.equal(s.rows.length, 1);
    assert.equal(s.totalWeightKg, 0);
    assert.equal(s.cgArmMm, null);
    assert.equal(computeLoadout(null).cgArmMm, null);
  });
});

describe('envelope inside / outside', () => {
  const envelopes = {
    // Saisi en croix : retrié en rectangle.
    rectangle: envelopeOf([[361, 1200], [680, 1200], [361, 704], [680, 704]]),
    // Limite avant en escalier : l'ordre saisi est gardé.
    stepped: envelopeOf([[400, 700], [400, 1200], [600, 1200], [500, 950], [600, 700]]),
    triangle: envelopeOf([[0, 0], [100, 0], [0, 100]]),
  };
  const cases = [
    ['rectangle', [500, 950], true],
    ['rectangle', [700, 950], false],
    ['rectangle', [500, 1250], false],
    ['rectangle', [350, 900], false],
    ['rectangle', [500, 690], false],
    ['rectangle', [500, 1200], true],
    ['rectangle', [361, 900], true],
    ['rectangle', [680, 900], true],
    ['rectangle', [500, 704], true],
    ['rectangle', [361, 1200], true],
    ['rectangle', [680, 704], true],
    ['stepped', [550, 950], false],
    ['stepped', [450, 1100], true],
    ['stepped', [450, 800], true],
    ['stepped', [500, 950], true],
    ['triangle', [20, 20], true],
    ['triangle', [60, 60], false],
    ['triangle', [50, 50], true],
    ['rectangle', ['abc', 900], null],
    ['rectangle', [500, null], null],
  ];
  for (const [kind, [armMm, weightKg], expected] of cases) {
    it(`${kind} (${armMm}, ${weightKg}) → ${expected}`, () => {
      assert.equal(isInsideEnvelope(envelopes[kind], { armMm, weightKg }), expected);
    });
  }
  it('re-sorts the crossing rectangle, keeps the stepped order', () => {
    const rect = orderEnvelopeVertices(envelopes.rectangle.vertices).map((v) => [v.armMm, v.weightKg]);
    assert.deepEqual(rect, [[361, 704], [680, 704], [680, 1200], [361, 1200]]);
    const stepped = orderEnvelopeVertices(envelopes.stepped.vertices).map((v) => v.id);
    assert.deepEqual(stepped, ['v0', 'v1', 'v2', 'v3', 'v4']);
  });
  it('bounds of the rectangle; undecidable without three usable vertices', () => {
    assert.deepEqual(envelopeBounds(envelopes.rectangle), { minArmMm: 361, maxArmMm: 680, minWeightKg: 704, maxWeightKg: 1200 });
    assert.equal(envelopeBounds({ vertices: [] }), null);
    assert.equal(isInsideEnvelope(envelopeOf([[0, 0], [1, 1]]), { armMm: 0, weightKg: 0 }), null);
    assert.equal(isInsideEnvelope(null, { armMm: 0, weightKg: 0 }), null);
    const withJunk = { vertices: [...envelopes.triangle.vertices, { id: 'x', armMm: 'abc', weightKg: 3 }] };
    assert.equal(orderEnvelopeVertices(withJunk.vertices).length, 3);
  });
});

// Réservoirs avant (100 L, 10 inutilisables, −200 mm) et arrière (50 L, 5 inutilisables, 1200 mm).
function fuelProfile({ front = 100, rear = 50, type = 'avgas100ll', burnSequence = [] } = {}) {
  return v2({
    fuel: {
      primaryType: type,
      tanks: [
        { id: 'front', name: 'Avant', armMm: -200, capacityL: 100, unusableL: 10, defaultQtyL: front },
        { id: 'rear', name: 'Arrière', armMm: 1200, capacityL: 50, unusableL: 5, defaultQtyL: rear },
      ],
      burnSequence,
    },
    weightBalance: {
      empty: { weightKg: 600, armMm: 400 },
      loadPoints: [
        { id: 'pilot', kind: 'crew', armMm: 500, defaultWeightKg: 80 },
        { id: 'bags', kind: 'baggage', armMm: 1000, defaultWeightKg: 20 },
      ],
    },
  });
}

describe('planFuelTransfers', () => {
  it('each transfer draws from what remains above the floor', () => {
    const p = fuelProfile({ front: 60, burnSequence: [45, 45, 45].map((transferL) => ({ tankId: 'front', transferL })) });
    const plan = planFuelTransfers(p);
    assert.deepEqual(plan.steps.map((s) => [s.startL, s.availableL, s.effectiveL]), [[60, 50, 45], [15, 5, 5], [10, 0, 0]]);
    assert.deepEqual(plan.remainingL, [10, 50]);
    assert.deepEqual(plan.floorsL, [10, 5]);
  });
  it('an empty tank does not acquire its unusable volume', () => {
    assert.deepEqual(planFuelTransfers(fuelProfile({ rear: 0 })).floorsL, [10, 0]);
  });
});

describe('computeFuelTrajectory', () => {
  for (const type of ['avgas100ll', 'diesel']) {
    it(`full tanks burn down to the floors with a strictly falling mass (${type})`, () => {
      const p = fuelProfile({ type });
      const before = structuredClone(p);
      const points = computeFuelTrajectory(p);
      assert.deepEqual(p, before);
      for (let i = 1; i < points.length; i += 1) assert.ok(points[i].weightKg < points[i - 1].weightKg);
      const density = type === 'diesel' ? 0.84 : 0.72;
      close(points.at(-1).weightKg, 700 + 15 * density);
      assert.equal(points.at(-1).stage.kind, 'empty');
    });
  }

  it('stages: departure, numbered transfers, automatic depletion, exhausted', () => {
    const p = fuelProfile({
      front: 60, rear: 30,
      burnSequence: [{ tankId: 'front', transferL: 10 }, { tankId: 'rear', transferL: 20 }, { tankId: 'front', transferL: 15 }],
    });
    const points = computeFuelTrajectory(p);
    const stages = points.filter((pt) => pt.stage).map((pt) => pt.stage);
    assert.deepEqual(stages, [
      { kind: 'departure' },
      { kind: 'transfer', tankId: 'front', quantityL: 10, transfer: 1, automatic: false },
      { kind: 'transfer', tankId: 'rear', quantityL: 20, transfer: 2, automatic: false },
      { kind: 'transfer', tankId: 'front', quantityL: 15, transfer: 3, automatic: false },
      { kind: 'transfer', tankId: 'front', quantityL: 25, transfer: null, automatic: true },
      { kind: 'empty' },
    ]);
    const summary = computeLoadout(p);
    close(points[0].weightKg, summary.totalWeightKg);
    close(points[0].armMm, summary.cgArmMm);
    assert.equal(points.length, 1 + 5 * 32);
  });

  it('no trajectory without usable fuel loaded', () => {
    assert.deepEqual(computeFuelTrajectory(fuelProfile({ front: 0, rear: 0 })), []);
    const over = v2({ fuel: { tanks: [{ id: 't', capacityL: 50, unusableL: 60, defaultQtyL: 50 }] } });
    assert.deepEqual(computeFuelTrajectory(over), []);
    assert.deepEqual(computeFuelTrajectory(null), []);
  });

  it('a loaded tank beside an empty one ends at its floor', () => {
    const p = v2({
      fuel: { tanks: [{ id: 'a', capacityL: 60, unusableL: 10, defaultQtyL: 50, armMm: 100 }, { id: 'b', capacityL: 40, unusableL: 3 }] },
      weightBalance: { empty: { weightKg: 500, armMm: 300 } },
    });
    const last = computeFuelTrajectory(p).at(-1);
    close(last.weightKg, 500 + 10 * 0.72);
  });

  it('a lone tank without empty mass: positive masses, finite arms, no exhausted stage', () => {
    const p = v2({ fuel: { tanks: [{ id: 't', capacityL: 10, defaultQtyL: 10, armMm: 500 }] } });
    const points = computeFuelTrajectory(p);
    assert.ok(points.length > 1);
    for (const pt of points) assert.ok(pt.weightKg > 0 && Number.isFinite(pt.armMm));
    assert.ok(!points.some((pt) => pt.stage?.kind === 'empty'));
    close(points.at(-1).armMm, 500);
  });
});

describe('computeLoadingVectors', () => {
  it('from the empty aircraft, fuel excluded', () => {
    const vectors = computeLoadingVectors(fuelProfile());
    assert.deepEqual(vectors.map((v) => v.id), ['pilot', 'bags']);
    assert.deepEqual(vectors[0].from, { weightKg: 600, armMm: 400 });
    assert.equal(vectors[0].to.weightKg, 680);
    assert.equal(vectors[0].addedWeightKg, 80);
    assert.equal(vectors[1].to.weightKg, 700);
    close(vectors[1].to.armMm, 300000 / 700);
  });
  it('entered masses: pilot 0 and baggage 10 give one vector to 610 kg', () => {
    const vectors = computeLoadingVectors(fuelProfile(), { pilot: 0, bags: 10 });
    assert.equal(vectors.length, 1);
    assert.equal(vectors[0].to.weightKg, 610);
  });
});
