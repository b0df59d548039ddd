// Performances avion : interpolations, croisière, plan carburant, plané, vitesse vraie, pente.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';
import {
  FT_PER_NM, cruiseEnduranceRange, findCruiseProfile, fuelPlan, glideDistanceNm, indicatedToTrueSpeedKt,
  interpolateClimb, navigationPerformance, phasePerformance, resolveCruise, totalFuelCapacityL, usableFuelL,
  verticalGradient,
} from '../../frontend/src/js/aircraft/AircraftPerformance.js';

const close = (actual, expected, eps = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${actual} ≠ ${expected}`);

const v2 = (doc) => normalizeProfile({ schemaVersion: 2, ...doc });
const cruiseOf = (...profiles) => ({ performance: { cruise: { profiles } } });

describe('interpolateClimb', () => {
  const profile = v2({
    performance: {
      climb: { seaLevelRateFpm: 500, seaLevelBurnLph: 45, ceilingFt: 17000, ceilingRateFpm: 50, ceilingBurnLph: 35 },
    },
  });
  const cases = [
    [0, 500, 45], [8500, 275, 40], [17000, 50, 35], [25000, 50, 35], [-2000, 500, 45], ['abc', 500, 45],
  ];
  for (const [altitude, rate, burn] of cases) {
    it(`at ${altitude} ft: ${rate} ft/min, ${burn} L/h`, () => {
      assert.deepEqual(interpolateClimb(profile, altitude), { rateFpm: rate, burnLph: burn });
    });
  }
  it('a ceiling of 0 holds the sea-level values at every altitude', () => {
    const p = v2({ performance: { climb: { seaLevelRateFpm: 500, seaLevelBurnLph: 45, ceilingRateFpm: 50 } } });
    assert.deepEqual(interpolateClimb(p, 6000), { rateFpm: 500, burnLph: 45 });
  });
  it('no rate entered answers null, also for a null profile', () => {
    assert.equal(interpolateClimb(v2({}), 1000), null);
    assert.equal(interpolateClimb(null, 1000), null);
  });
});

describe('resolveCruise', () => {
  const profile = v2(cruiseOf({
    id: 'c1',
    entries: [{ altitudeFt: 0, speedKt: 120, burnLph: 32 }, { altitudeFt: 10000, speedKt: 130, burnLph: 28 }],
  }));
  const cases = [[5000, 125, 30], [-500, 120, 32], [30000, 130, 28]];
  for (const [altitude, speed, burn] of cases) {
    it(`at ${altitude} ft: ${speed} kt, ${burn} L/h`, () => {
      assert.deepEqual(resolveCruise(profile, { altitudeFt: altitude }), { speedKt: speed, burnLph: burn });
    });
  }
  it('sorts entries entered out of order', () => {
    const p = v2(cruiseOf({
      id: 'c',
      entries: [
        { altitudeFt: 8000, speedKt: 140, burnLph: 30 }, { altitudeFt: 0, speedKt: 100, burnLph: 20 },
        { altitudeFt: 4000, speedKt: 120, burnLph: 26 },
      ],
    }));
    assert.deepEqual(resolveCruise(p, { altitudeFt: 6000 }), { speedKt: 130, burnLph: 28 });
  });
  it('an unknown cruise profile id uses the first profile; without profiles, null', () => {
    const p = v2(cruiseOf({ id: 'a', entries: [{ speedKt: 90 }] }, { id: 'b', entries: [{ speedKt: 100 }] }));
    assert.equal(findCruiseProfile(p, 'zzz').id, 'a');
    assert.equal(findCruiseProfile(p, 'b').id, 'b');
    assert.equal(resolveCruise(v2({}), {}), null);
  });
  it('each quantity interpolates between its own filled rows', () => {
    const p = v2(cruiseOf({
      id: 'c',
      entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 0 }, { altitudeFt: 10000, speedKt: 0, burnLph: 30 }],
    }));
    assert.equal(resolveCruise(p, { altitudeFt: 5000, valueKey: 'speedKt' }).speedKt, 100);
    assert.equal(resolveCruise(p, { altitudeFt: 5000, valueKey: 'burnLph' }).burnLph, 30);
  });
});

describe('fuel quantities, endurance and range', () => {
  const tanks = [{ id: 'a', capacityL: 130, unusableL: 5 }, { id: 'b', capacityL: 60 }];
  it('capacity 190 L, usable 185 L', () => {
    const p = v2({ fuel: { tanks } });
    assert.equal(totalFuelCapacityL(p), 190);
    assert.equal(usableFuelL(p), 185);
  });
  it('185 L at 37 L/h: 5 h; at 130 kt: 650 NM; no speed: no range; no flow: nothing', () => {
    const p = v2({ fuel: { tanks } });
    assert.deepEqual(cruiseEnduranceRange(p, { speedKt: 130, burnLph: 37 }), { enduranceH: 5, rangeNm: 650 });
    assert.deepEqual(cruiseEnduranceRange(p, { speedKt: 0, burnLph: 37 }), { enduranceH: 5, rangeNm: null });
    assert.deepEqual(cruiseEnduranceRange(p, { speedKt: 130, burnLph: 0 }), { enduranceH: null, rangeNm: null });
    assert.deepEqual(cruiseEnduranceRange(v2({}), { speedKt: 130, burnLph: 37 }), { enduranceH: null, rangeNm: null });
  });
});

describe('fuelPlan', () => {
  const profile = v2({
    fuel: {
      tanks: [{ id: 'a', capacityL: 130, unusableL: 5 }, { id: 'b', capacityL: 60 }],
      consumption: { taxiTakeoffL: 8, holdingMin: 10, landingL: 4, contingencyPercent: 5 },
    },
    ...cruiseOf({ id: 'c', entries: [{ altitudeFt: 0, speedKt: 110, burnLph: 30 }] }),
  });
  const cases = [
    {
      name: '120 min with the default 30 min reserve',
      options: { flightTimeMin: 120 },
      expect: { tripL: 60, holdingL: 5, reserveL: 15, contingencyL: 3, totalL: 95, remainingL: 90, exceedsUsable: false },
    },
    {
      name: 'integrated trip, alternate and a 45 min reserve',
      doc: { fuel: { consumption: { reserveMin: 45 } } },
      options: { flightTimeMin: 120, tripL: 40, alternateL: 6 },
      expect: { tripL: 40, alternateL: 6, reserveL: 22.5, contingencyL: 2, totalL: 87.5 },
    },
    {
      name: 'the forecast wind cancels the contingency but keeps the configured percent',
      options: { flightTimeMin: 120, windAccounted: true },
      expect: { contingencyL: 0, contingencyPercent: 0, configuredContingencyPercent: 5, windAccounted: true, totalL: 92 },
    },
    { name: '400 minutes exceed the usable fuel', options: { flightTimeMin: 400 }, expect: { exceedsUsable: true } },
    { name: 'an unreadable flight time gives a trip of 0', options: { flightTimeMin: 'abc' }, expect: { tripL: 0 } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      let p = profile;
      if (c.doc) {
        p = structuredClone(profile);
        Object.assign(p.fuel.consumption, c.doc.fuel.consumption);
        p = normalizeProfile(p);
      }
      const plan = fuelPlan(p, c.options);
      for (const [key, value] of Object.entries(c.expect)) {
        if (typeof value === 'number') close(plan[key], value);
        else assert.equal(plan[key], value, key);
      }
    });
  }
  it('without tanks: no remaining fuel and no excess; without cruise profile the flat burn', () => {
    const plan = fuelPlan(v2({ fuelBurnLph: 24 }), { flightTimeMin: 60 });
    assert.equal(plan.tripL, 24);
    assert.equal(plan.remainingL, null);
    assert.equal(plan.exceedsUsable, false);
    assert.equal(fuelPlan(null), null);
  });
});

describe('glideDistanceNm', () => {
  it('ratio 10 from 3000 ft; from 0 ft; from speed and sink rate; nothing entered', () => {
    close(glideDistanceNm(v2({ performance: { glide: { glideRatio: 10 } } }), 3000), 30000 / FT_PER_NM);
    assert.equal(glideDistanceNm(v2({ performance: { glide: { glideRatio: 10 } } }), 0), 0);
    const bySink = v2({ performance: { glide: { speedKt: 60, sinkRateFpm: 600 } } });
    close(glideDistanceNm(bySink, FT_PER_NM), (60 * FT_PER_NM) / 60 / 600);
    assert.ok(Math.abs(glideDistanceNm(bySink, FT_PER_NM) - 10.13) < 0.01);
    assert.equal(glideDistanceNm(v2({}), 3000), null);
  });
});

describe('navigationPerformance', () => {
  it('resolves every value from the detailed performance', () => {
    const p = v2({
      defaultAltitudeFt: 5000,
      performance: {
        cruise: {
          selectedProfileId: 'fast',
          profiles: [
            { id: 'slow', entries: [{ altitudeFt: 0, speedKt: 80, burnLph: 15 }] },
            { id: 'fast', entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 20 }, { altitudeFt: 10000, speedKt: 140, burnLph: 30 }] },
          ],
        },
        climb: { seaLevelRateFpm: 1000, ceilingFt: 10000, ceilingRateFpm: 500 },
        descent: { seaLevelRateFpm: 600 },
      },
      fuel: { tanks: [{ id: 'a', capacityL: 100, unusableL: 8 }, { id: 'b', capacityL: 50, unusableL: 2 }] },
    });
    assert.deepEqual(navigationPerformance(p), {
      groundSpeedKt: 120, climbRateFpm: 750, descentRateFpm: 600, fuelBurnLph: 25, fuelCapacityL: 140,
    });
  });
  it('falls back on the flat core, cell by cell', () => {
    const speedOnlyBurn = v2({ groundSpeedKt: 95, fuelBurnLph: 22, ...cruiseOf({ id: 'c', entries: [{ speedKt: 0, burnLph: 30 }] }) });
    assert.equal(navigationPerformance(speedOnlyBurn).groundSpeedKt, 95);
    assert.equal(navigationPerformance(speedOnlyBurn).fuelBurnLph, 30);
    const burnOnlySpeed = v2({ fuelBurnLph: 22, ...cruiseOf({ id: 'c', entries: [{ speedKt: 105, burnLph: 0 }] }) });
    assert.equal(navigationPerformance(burnOnlySpeed).groundSpeedKt, 105);
    assert.equal(navigationPerformance(burnOnlySpeed).fuelBurnLph, 22);
    assert.deepEqual(navigationPerformance(null), {
      groundSpeedKt: 120, climbRateFpm: 500, descentRateFpm: 500, fuelBurnLph: 0, fuelCapacityL: 0,
    });
  });
});

describe('indicatedToTrueSpeedKt and phasePerformance', () => {
  it('75 kt at 5000 ft gives 80.8 kt; at or below sea level unchanged; above 11 km finite', () => {
    assert.equal(Math.round(indicatedToTrueSpeedKt(75, 5000) * 10) / 10, 80.8);
    assert.equal(indicatedToTrueSpeedKt(75, 0), 75);
    assert.equal(indicatedToTrueSpeedKt(75, -1000), 75);
    assert.ok(Number.isFinite(indicatedToTrueSpeedKt(75, 45000)));
  });
  it('the climb phase uses the block speed as true speed and its flow', () => {
    const p = v2({
      groundSpeedKt: 100,
      performance: { climb: { indicatedSpeedKt: 75, seaLevelRateFpm: 700, seaLevelBurnLph: 40 } },
    });
    const climb = phasePerformance(p, 5000, 'climb');
    close(climb.groundSpeedKt, indicatedToTrueSpeedKt(75, 5000));
    assert.equal(climb.fuelBurnLph, 40);
    assert.equal(phasePerformance(p, 5000).groundSpeedKt, 100);
  });
});

describe('verticalGradient', () => {
  const p = v2({
    groundSpeedKt: 80,
    performance: { climb: { seaLevelRateFpm: 1000, ceilingFt: 10000, ceilingRateFpm: 500 } },
  });
  it('integrates a falling climb rate', () => {
    const expected = 10000 / ((80 * 20 * Math.LN2) / 60);
    assert.ok(Math.abs(verticalGradient(p, 0, 10000, 'climb') - expected) / expected < 1e-3);
  });
  it('equal altitudes give 1; a zero ceiling rate gives 0 above the ceiling', () => {
    assert.equal(verticalGradient(p, 3000, 3000, 'climb'), 1);
    const zeroAtCeiling = v2({ performance: { climb: { seaLevelRateFpm: 500, ceilingFt: 10000, ceilingRateFpm: 0 } } });
    assert.equal(verticalGradient(zeroAtCeiling, 10000, 12000, 'climb'), 0);
  });
});
