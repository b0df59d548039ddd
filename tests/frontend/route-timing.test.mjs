// Temps des branches : intégration en 96 pas sans vent et avec vent, fractions de branche,
// plancher de vitesse sol, instantané de calcul avec et sans plan vertical, dégagement sans vent.
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createRouteTiming, integrateSegmentTime, windComponentAtDistance,
} from '../../frontend/src/js/route/RouteTiming.js';
import { provideRouteNeighbours } from '../../frontend/src/js/route/RouteNeighbours.js';

const near = (actual, expected, tol = 1e-9, label = '') =>
  assert.ok(Math.abs(actual - expected) <= tol, `${label} ${actual} attendu ${expected} ±${tol}`);

// 60 kt et 40 L/h sur les 6 premiers NM, 120 kt et 20 L/h ensuite ; phase donnée à la première moitié.
const twoSpeeds = (firstPhase) => (d) =>
  d < 6 ? { groundSpeedKt: 60, fuelBurnLph: 40, phase: firstPhase } : { groundSpeedKt: 120, fuelBurnLph: 20, phase: 'level' };

afterEach(() => provideRouteNeighbours({ buildVerticalPlanProfile: null }));

describe('integrateSegmentTime', () => {
  test('12 NM à 60 puis 120 kt sans vent : 9 min, 5 L, fractions', () => {
    const leg = integrateSegmentTime(0, 12, twoSpeeds('level'), null);
    near(leg.segMin, 9, 1e-9, 'minutes');
    near(leg.fuelL, 5, 1e-9, 'litres');
    for (const [t, f] of [[3, 0.25], [6, 0.5], [7.5, 0.75], [-1, 0], [10, 1]]) near(leg.fractionAtMin(t), f, 1e-9, `fraction à ${t} min`);
  });
  test('même branche, montée sur la première moitié : phases séparées', () => {
    const { phases } = integrateSegmentTime(0, 12, twoSpeeds('climb'), null);
    near(phases.climb.min, 6);
    near(phases.climb.fuelL, 4);
    near(phases.level.min, 3);
    near(phases.level.fuelL, 1);
    assert.deepEqual(phases.descent, { min: 0, fuelL: 0 });
  });
  test('vent de −20 kt à 0 NM à +20 kt à 20 NM, branche de 10 NM depuis 10 NM à 100 kt', () => {
    const samples = [{ distanceNm: 0, componentKt: -20 }, { distanceNm: 20, componentKt: 20 }];
    const leg = integrateSegmentTime(10, 10, () => ({ groundSpeedKt: 100, fuelBurnLph: 30 }), samples);
    near(leg.segMin, 30 * Math.log(1.2), 1e-4, 'minutes');
    near(leg.fuelL, leg.segMin / 2, 1e-9, 'litres');
  });
  test('vent de face de 100 kt à 60 kt : vitesse sol plancher 20 kt', () => {
    const leg = integrateSegmentTime(0, 10, () => ({ groundSpeedKt: 60, fuelBurnLph: 0 }), [{ distanceNm: 0, componentKt: -100 }]);
    near(leg.segMin, 30);
  });
  test('une branche de longueur nulle', () => {
    const leg = integrateSegmentTime(5, 0, () => ({ groundSpeedKt: 100 }), null);
    assert.equal(leg.segMin, 0);
    assert.equal(leg.fuelL, 0);
    assert.equal(leg.fractionAtMin(0), 0);
  });
});

describe('windComponentAtDistance', () => {
  const samples = [{ distanceNm: 0, componentKt: 10 }, { distanceNm: 2, componentKt: 20 }, { distanceNm: 4, componentKt: 'x' }];
  for (const [d, kt] of [[-5, 10], [0, 10], [1, 15], [2, 20], [3, 10], [9, 0], [NaN, 0], ['1', 0]]) {
    test(`à ${d} NM : ${kt} kt`, () => near(windComponentAtDistance(samples, d), kt));
  }
  test('sans échantillons : 0', () => assert.equal(windComponentAtDistance(null, 3), 0));
});

describe('createRouteTiming', () => {
  // Avion plat : 100 kt, 30 L/h partout ; montée et descente aux mêmes valeurs.
  const aircraft = { id: 'a', groundSpeedKt: 100, fuelBurnLph: 30, climbRateFpm: 500, descentRateFpm: 500, defaultAltitudeFt: 0 };
  const route = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }];
  const headwind = [{ distanceNm: 0, componentKt: -50 }];

  test('sans plan vertical : croisière de l’avion, vent seulement s’il est demandé', () => {
    const still = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: false, windSamples: headwind });
    const nm = still.routeLengthNm;
    near(nm, 60.04, 0.01, 'longueur');
    near(still.segment(0, nm).segMin, (nm / 100) * 60, 1e-9, 'sans vent');
    const windy = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: true, windSamples: headwind });
    near(windy.segment(0, nm).segMin, (nm / 50) * 60, 1e-9, 'avec vent');
  });
  test('le dégagement n’utilise jamais le vent échantillonné', () => {
    const windy = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: true, windSamples: headwind });
    near(windy.segment(60, 10, true).segMin, 6, 1e-9, 'dégagement');
  });
  test('le plan vertical donne la phase de chaque pas', () => {
    const calls = [];
    provideRouteNeighbours({
      buildVerticalPlanProfile: (nm, plan, gs, ac) => {
        calls.push({ nm, gs, ac });
        return { segments: [
          { fromNm: 0, toNm: 10, fromAltitudeFt: 0, toAltitudeFt: 3000, type: 'climb' },
          { fromNm: 10, toNm: nm, fromAltitudeFt: 3000, toAltitudeFt: 3000, type: 'level' },
        ] };
      },
    });
    const climber = { ...aircraft, performance: { climb: { indicatedSpeedKt: 60, seaLevelRateFpm: 500, seaLevelBurnLph: 40 } } };
    const timing = createRouteTiming({ aircraft: climber, routePoints: route, verticalPlan: {}, useForecastWind: false });
    assert.equal(calls.length, 1);
    assert.equal(calls[0].gs, 100);
    const leg = timing.segment(0, timing.routeLengthNm);
    assert.ok(leg.phases.climb.min > 10 * 0.6, 'montée à environ 60 kt sur 10 NM');
    assert.ok(leg.phases.level.min > 0);
    assert.equal(leg.phases.descent.min, 0);
  });
});
