// Modèle du profil avion : lecture des nombres, migration du modèle plat, miroirs des réservoirs,
// séquence de transferts, champs inconnus conservés.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import {
  DEFAULT_AIRCRAFT, createProfile, fuelDensityKgPerL, makeId, normalizeProfile, toBoolean, toNumber,
} from '../../frontend/src/js/aircraft/AircraftModel.js';

const close = (actual, expected, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${actual} ≠ ${expected}`);

describe('toNumber / toBoolean', () => {
  const numberCases = [
    ['31,5', 31.5], [' 42 ', 42], ['', null], ['  ', null], ['abc', null], [null, null],
    [undefined, null], [true, null], [Infinity, null], [NaN, null], [-470, -470], ['1,5,2', null],
  ];
  for (const [input, expected] of numberCases) {
    it(`toNumber(${JSON.stringify(input)}) = ${expected}`, () => assert.equal(toNumber(input), expected));
  }
  it('toBoolean accepts booleans, 1/0 and the texts', () => {
    const cases = [[true, true], [false, false], [1, true], [0, false], ['true', true], ['false', false],
      ['yes', 'fb'], [2, 'fb'], [null, 'fb']];
    for (const [input, expected] of cases) assert.equal(toBoolean(input, 'fb'), expected, String(input));
  });
  it('makeId has the prefix, the base-36 time and 6 random characters', () => {
    assert.match(makeId('tank'), /^tank-[0-9a-z]+-[0-9a-z]{6}$/);
  });
});

describe('normalizeProfile: flat version-1 migration', () => {
  const flat = {
    id: 'dr400', name: ' DR400 ', groundSpeedKt: 110, climbRateFpm: 700, descentRateFpm: 500,
    fuelBurnLph: 30, fuelCapacityL: 110, tickIntervalMin: 2,
    createdAt: '2023-01-01T00:00:00.000Z', updatedAt: '2023-02-01T00:00:00.000Z',
  };

  it('keeps the flat core and the dates, seeds one tank and one cruise profile', () => {
    const p = normalizeProfile(flat);
    assert.equal(p.schemaVersion, 2);
    assert.equal(p.name, 'DR400');
    assert.deepEqual(
      [p.groundSpeedKt, p.climbRateFpm, p.descentRateFpm, p.fuelBurnLph, p.fuelCapacityL, p.tickIntervalMin],
      [110, 700, 500, 30, 110, 2],
    );
    assert.equal(p.createdAt, flat.createdAt);
    assert.equal(p.updatedAt, flat.updatedAt);
    assert.deepEqual(p.fuel.tanks, [
      { id: 'tank-dr400-1', name: '', armMm: 0, defaultQtyL: 0, capacityL: 110, unusableL: 0 },
    ]);
    const [cruise] = p.performance.cruise.profiles;
    assert.equal(p.performance.cruise.profiles.length, 1);
    assert.equal(cruise.id, 'cruise-dr400-1');
    assert.deepEqual(cruise.entries, [
      { id: 'entry-dr400-1', altitudeFt: 0, powerSetting: '', speedKt: 110, burnLph: 30 },
    ]);
    // Montée et descente ne sont pas tirées des taux plats.
    assert.equal(p.performance.climb.seaLevelRateFpm, 0);
    // Le miroir du réservoir seedé apparaît parmi les points de charge.
    assert.deepEqual(p.weightBalance.loadPoints.map((l) => l.id), ['load-tank-dr400-1']);
  });

  it('seeds the same identifiers on two installations', () => {
    assert.deepEqual(normalizeProfile(flat), normalizeProfile(structuredClone(flat)));
  });

  it('a flat profile with 0 burn and 0 capacity gains neither tank nor cruise profile', () => {
    const p = normalizeProfile({ id: 'x', fuelBurnLph: 0, fuelCapacityL: 0 });
    assert.deepEqual(p.fuel.tanks, []);
    assert.deepEqual(p.performance.cruise.profiles, []);
  });

  it('a version-2 document without tanks is never re-seeded', () => {
    const p = normalizeProfile({ ...flat, schemaVersion: 2, fuel: { tanks: [] } });
    assert.deepEqual(p.fuel.tanks, []);
    assert.deepEqual(p.performance.cruise.profiles, []);
  });

  it('is idempotent', () => {
    const once = normalizeProfile(flat);
    assert.deepEqual(normalizeProfile(once), once);
  });
});

describe('normalizeProfile: defaults and field rules', () => {
  for (const input of [null, {}, [], 'text']) {
    it(`${JSON.stringify(input)} gives the defaults with a fresh id`, () => {
      const p = normalizeProfile(input);
      assert.match(p.id, /^aircraft-/);
      assert.equal(p.createdAt, p.updatedAt);
      assert.ok(!Number.isNaN(Date.parse(p.createdAt)));
      assert.deepEqual(p.fuel.tanks, []);
      assert.deepEqual(p.weightBalance.loadPoints, []);
      assert.deepEqual(p.checklists, []);
      assert.equal(p.groundSpeedKt, 120);
      assert.deepEqual(p.units, { weight: 'kg', volume: 'l', fuelInput: 'volume', arm: 'mm' });
      assert.deepEqual(p.fuel.consumption,
        { taxiTakeoffL: 0, holdingMin: 0, landingL: 0, contingencyPercent: 10, reserveMin: 30 });
    });
  }

  const fieldCases = [
    ['groundSpeedKt', 'abc', 120],
    ['groundSpeedKt', '31,5', 31.5],
    ['climbRateFpm', -3, 500],
    ['tickIntervalMin', 7, 1],
    ['tickIntervalMin', '5', 5],
    ['iconKind', 'rocket', 'fixedWing'],
    ['iconKind', ' glider ', 'glider'],
    ['defaultAltitudeFt', null, 0],
  ];
  for (const [field, value, expected] of fieldCases) {
    it(`${field} ${JSON.stringify(value)} → ${JSON.stringify(expected)}`, () => {
      assert.equal(normalizeProfile({ schemaVersion: 2, [field]: value })[field], expected);
    });
  }

  it('reads the nested rules: arms may be negative, reserve is 30 or 45, equipment deduplicated', () => {
    const p = normalizeProfile({
      schemaVersion: 2,
      weightBalance: { empty: { weightKg: 704, armMm: -470 } },
      flightPlan: { icaoType: ' d140 ', hexCode: '3a1b2c', equipment: [' G ', 'O', 'G', '', 'Y ', null] },
      fuel: { consumption: { reserveMin: 12 } },
      performance: { cruise: { profiles: [{ id: 'c', entries: [{ id: 'e' }, { id: 'f', powerSetting: ' 2400 RPM ' }] }] } },
    });
    assert.equal(p.weightBalance.empty.armMm, -470);
    assert.equal(p.flightPlan.icaoType, 'D140');
    assert.equal(p.flightPlan.hexCode, '3A1B2C');
    assert.deepEqual(p.flightPlan.equipment, ['G', 'O', 'Y']);
    assert.equal(p.fuel.consumption.reserveMin, 30);
    assert.equal(normalizeProfile({ fuel: { consumption: { reserveMin: 45 } } }).fuel.consumption.reserveMin, 45);
    assert.deepEqual(p.performance.cruise.profiles[0].entries.map((e) => e.powerSetting), ['', '2400 RPM']);
  });

  it('keeps unknown fields at the top and inside sub-objects; version 3 comes out as 2', () => {
    const p = normalizeProfile({
      schemaVersion: 3,
      futureTop: { a: [1, 2] },
      fuel: { futureFuel: 'x', tanks: [{ id: 't', capacityL: 50, extra: true }] },
      costs: { hourlyCost: 180, currency: 'EUR' },
    });
    assert.equal(p.schemaVersion, 2);
    assert.deepEqual(p.futureTop, { a: [1, 2] });
    assert.equal(p.fuel.futureFuel, 'x');
    assert.equal(p.fuel.tanks[0].extra, true);
    assert.deepEqual(p.costs, { hourlyCost: 180, currency: 'EUR', fuelIncluded: false });
  });

  it('never shares a sub-object with its input or the defaults', () => {
    const raw = { schemaVersion: 2, futureTop: { a: 1 } };
    const p = normalizeProfile(raw);
    p.futureTop.a = 2;
    assert.equal(raw.futureTop.a, 1);
    assert.ok(Object.isFrozen(DEFAULT_AIRCRAFT));
  });
});

describe('createProfile', () => {
  it('overlays the overrides on the default aircraft with new id and dates', () => {
    const p = createProfile({ name: 'F-GABC', groundSpeedKt: 95 });
    assert.match(p.id, /^aircraft-/);
    assert.equal(p.groundSpeedKt, 95);
    assert.equal(p.climbRateFpm, 500);
    assert.ok(p.createdAt && p.createdAt === p.updatedAt);
    assert.equal(createProfile({ id: ' mine ' }).id, 'mine');
  });
});

describe('tank mirrors among the load points', () => {
  const tank = { id: 'aft', name: 'Aft Tank', armMm: 1310, capacityL: 130, defaultQtyL: 60 };
  const mirrorsOf = (p) => p.weightBalance.loadPoints.filter((l) => l.kind === 'tank');

  const densityCases = [['avgas100ll', 93.6, 43.2], ['diesel', 109.2, 50.4], ['electric', 93.6, 43.2]];
  for (const [type, maxKg, defaultKg] of densityCases) {
    it(`${type}: the mirror's masses use the density`, () => {
      const p = normalizeProfile({ schemaVersion: 2, fuel: { primaryType: type, tanks: [tank] } });
      const [m] = mirrorsOf(p);
      assert.equal(m.id, 'load-aft');
      assert.equal(m.name, 'Aft Tank');
      assert.equal(m.armMm, 1310);
      assert.equal(m.tankId, 'aft');
      close(m.maxWeightKg, maxKg);
      close(m.defaultWeightKg, defaultKg);
    });
  }

  it('an unknown fuel type survives and uses the default density', () => {
    const p = normalizeProfile({ schemaVersion: 2, fuel: { primaryType: 'hydrogen' } });
    assert.equal(p.fuel.primaryType, 'hydrogen');
    assert.equal(fuelDensityKgPerL(p), 0.72);
  });

  it('a stored mirror keeps its id and position, takes the tank values; duplicates and orphans go', () => {
    const p = normalizeProfile({
      schemaVersion: 2,
      fuel: { tanks: [tank] },
      weightBalance: {
        loadPoints: [
          { id: 'pilot', name: 'Pilote', kind: 'crew', armMm: 439 },
          { id: 'my-mirror', name: '', armMm: 0, kind: 'tank', tankId: ' aft ' },
          { id: 'dup', kind: 'tank', tankId: 'aft' },
          { id: 'orphan', kind: 'tank', tankId: 'gone' },
          { id: 'bags', kind: 'baggage' },
        ],
      },
    });
    assert.deepEqual(p.weightBalance.loadPoints.map((l) => l.id), ['pilot', 'my-mirror', 'bags']);
    const m = p.weightBalance.loadPoints[1];
    assert.equal(m.name, 'Aft Tank');
    assert.equal(m.armMm, 1310);
    assert.equal(p.weightBalance.loadPoints[0].tankId, null);
  });

  it('removing a tank removes its mirror', () => {
    const p = normalizeProfile({ schemaVersion: 2, fuel: { tanks: [tank] } });
    p.fuel.tanks = [];
    assert.deepEqual(normalizeProfile(p).weightBalance.loadPoints, []);
  });
});

describe('transfer sequence normalisation', () => {
  const cases = [
    {
      name: 'direct transfers are clamped to the usable quantity',
      tanks: [{ id: 'front', capacityL: 100 }, { id: 'rear', capacityL: 100 }],
      sequence: [
        { tankId: ' front ', transferL: '30,5' }, { tankId: 'rear', transferL: 150 },
        { tankId: 'front', transferL: 0 }, { tankId: 'front', transferL: -10 },
        { tankId: 'missing', transferL: 10 }, 'junk', null,
      ],
      expected: [['front', 30.5], ['rear', 100], ['front', 0], ['front', 0]],
    },
    {
      name: 'older cumulative thresholds become differences per tank',
      tanks: [{ id: 't', capacityL: 100, unusableL: 20 }, { id: 'u', capacityL: 50 }],
      sequence: [
        { tankId: 't', consumedPercent: 25 }, { tankId: 'u', consumedL: 125 },
        { tankId: 't', consumedPercent: 25, consumedL: 32 }, { tankId: 't', consumedL: 10 },
        { tankId: 't', consumedL: 200 }, { tankId: 't', consumedL: -10 },
      ],
      expected: [['t', 20], ['u', 50], ['t', 12], ['t', 0], ['t', 48], ['t', 0]],
    },
    {
      name: 'a threshold without quantity means the whole usable tank',
      tanks: [{ id: 'a', capacityL: 60, unusableL: 5 }],
      sequence: [{ tankId: 'a' }, { tankId: 'a', consumedPercent: 150 }],
      expected: [['a', 55], ['a', 0]],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const p = normalizeProfile({ schemaVersion: 2, fuel: { tanks: c.tanks, burnSequence: c.sequence } });
      assert.deepEqual(p.fuel.burnSequence.map((s) => [s.tankId, s.transferL]), c.expected);
      for (const s of p.fuel.burnSequence) assert.deepEqual(Object.keys(s).sort(), ['tankId', 'transferL']);
    });
  }
});
