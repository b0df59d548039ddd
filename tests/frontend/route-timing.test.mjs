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

describe('triangle des vitesses', () => {
  // Route plein nord le long du méridien 0 de 46° N à 46,5° N : 3440,065 × π / 360 = 30,02023 NM,
  // route vraie 000 partout. Avion : 95 kt, 30 L/h. Vent venant de D à S kt, écrit vers où il
  // souffle : u = −S sin D, v = −S cos D. Vitesse sol = √(95² − traversier²) + composante arrière,
  // temps = 30,02023 / vitesse sol × 60, carburant = temps / 2 (30 L/h).
  const aircraft = { id: 'a', groundSpeedKt: 95, fuelBurnLph: 30, defaultAltitudeFt: 0 };
  const route = [{ lat: 46, lng: 0 }, { lat: 46.5, lng: 0 }];
  const from = (dirDeg, kt) => ({ uKt: -kt * Math.sin((dirDeg * Math.PI) / 180), vKt: -kt * Math.cos((dirDeg * Math.PI) / 180) });
  const uniform = (wind, componentKt = 0) => Array.from({ length: 17 }, (_, i) => ({ distanceNm: 2 * i, componentKt, ...wind }));
  const cases = [
    // traversier pur 30 kt : √(9025 − 900) = 90,1388 kt
    ['traversier pur du 090/30', uniform(from(90, 30)), 19.98267],
    // traversier pur 45 kt de l'autre côté : √(9025 − 2025) = 83,6660 kt
    ['traversier pur du 270/45', uniform(from(270, 45)), 21.52862],
    // trois quarts avant du 045/20 : traversier et face 14,1421 kt ; √(9025 − 200) − 14,1421 = 79,7993 kt
    ['trois quarts avant du 045/20', uniform(from(45, 20)), 22.57179],
    // face 25 kt : 70 kt ; arrière 25 kt : 120 kt
    ['vent de face du 360/25', uniform(from(0, 25)), 25.73163],
    ['vent arrière du 180/25', uniform(from(180, 25)), 15.01012],
    // sans vecteur : la composante seule, comme avant (95 − 10 = 85 kt)
    ['composante seule (−10 kt), sans vecteur', Array.from({ length: 17 }, (_, i) => ({ distanceNm: 2 * i, componentKt: -10 })), 21.19075],
  ];
  for (const [name, samples, minutes] of cases) {
    test(`${name} : ${minutes} min`, () => {
      const timing = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: true, windSamples: samples });
      const leg = timing.segment(0, timing.routeLengthNm);
      near(timing.routeLengthNm, 30.02023, 1e-5, 'longueur');
      near(leg.segMin, minutes, 1e-4, 'minutes');
      near(leg.fuelL, minutes / 2, 1e-4, 'litres');
      near(leg.fractionAtMin(minutes / 2), 0.5, 1e-6, 'vitesse constante : mi-temps à mi-branche');
      assert.equal(leg.unflyable, false);
    });
  }
  test('traversier égal à la vitesse propre (du 090/95) : branche infaisable', () => {
    const timing = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: true, windSamples: uniform(from(90, 95)) });
    const leg = timing.segment(0, timing.routeLengthNm);
    assert.equal(leg.unflyable, true);
    near(leg.maxCrosswindKt, 95, 1e-6, 'traversier');
    // 94 kt de traversier : encore faisable, √(9025 − 8836) = 13,748 kt → plancher 20 kt, 90,06 min
    const just = createRouteTiming({ aircraft, routePoints: route, verticalPlan: {}, useForecastWind: true, windSamples: uniform(from(90, 94)) });
    const leg2 = just.segment(0, just.routeLengthNm);
    assert.equal(leg2.unflyable, false);
    near(leg2.segMin, 90.06069, 1e-4, 'plancher de 20 kt');
  });
  test('deux branches : seule celle qui a le vent de travers est infaisable', () => {
    // Nord 30,02 NM puis est ; vent du 270/96 : traversier 96 ≥ 95 au nord, arrière à l'est.
    const points = [...route, { lat: 46.5, lng: 0.7 }];
    const timing = createRouteTiming({ aircraft, routePoints: points, verticalPlan: {}, useForecastWind: true, windSamples: uniform(from(270, 96)).concat([{ distanceNm: 34, componentKt: 0, ...from(270, 96) }, { distanceNm: 80, componentKt: 0, ...from(270, 96) }]) });
    const first = timing.segment(0, 30.02023);
    const second = timing.segment(30.02023, timing.routeLengthNm - 30.02023);
    assert.deepEqual([first.unflyable, second.unflyable], [true, false]);
    // Est à 46,5° N : route vraie 089,7° au départ de la branche, arrière ≈ 96 kt, vitesse sol ≈ 191 kt.
    const eastNm = timing.routeLengthNm - 30.02023;
    near(second.segMin, (eastNm / 191) * 60, 0.05, 'branche est');
  });
});
