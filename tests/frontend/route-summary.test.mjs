// Bilan carburant de la route : carburant d'étape intégré, dégagement, réserves configurées,
// marge météo (nulle quand le vent est compté), carburant chargé et utilisable, masse.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { routeSummary } from '../../frontend/src/js/route/routeSummary.js';
import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';

const near = (a, b, tol = 1e-6, label = '') => assert.ok(Math.abs(a - b) <= tol, `${label} ${a} attendu ${b}`);

// 100 kt et 30 L/h ; roulage 3 L, atterrissage 1 L, attente 10 min, réserve 30 min, marge 10 %.
const profile = normalizeProfile({
  schemaVersion: 2,
  id: 'ac',
  groundSpeedKt: 100,
  fuelBurnLph: 30,
  fuel: {
    tanks: [
      { id: 'l', name: 'G', capacityL: 80, defaultQtyL: 60, unusableL: 2 },
      { id: 'r', name: 'D', capacityL: 80, defaultQtyL: 40, unusableL: 2 },
    ],
    consumption: { taxiTakeoffL: 3, landingL: 1, holdingMin: 10, reserveMin: 30, contingencyPercent: 10 },
  },
  weightBalance: { empty: { weightKg: 600, armMm: 1000 }, loadPoints: [{ id: 'p', kind: 'crew', defaultWeightKg: 80, armMm: 900 }] },
});

// Deux points à 60,04 NM l'un de l'autre (1° de longitude à l'équateur).
const route = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }];
const ctx = (extra = {}) => ({ verticalPlan: {}, useForecastWind: false, routeWindSamples: null, alternateAirport: null, ...extra });

describe('routeSummary', () => {
  test('minimum = roulage + étape + atterrissage + attente + réserve + marge', () => {
    const s = routeSummary(profile, route, ctx());
    const tripMin = (s.nm / 100) * 60;
    near(s.minutes, tripMin, 1e-9, 'minutes');
    const trip = (tripMin / 60) * 30;
    near(s.fuelInputs.tripL, trip, 1e-9, 'étape');
    near(s.plan.holdingL, 5, 1e-9, 'attente');
    near(s.plan.reserveL, 15, 1e-9, 'réserve');
    near(s.plan.contingencyL, trip * 0.1, 1e-9, 'marge');
    near(s.minimum, 3 + trip + 1 + 5 + 15 + trip * 0.1, 1e-9, 'minimum');
    assert.equal(s.alternate, null);
    assert.equal(s.loaded, 100);
    assert.equal(s.usable, 96);
  });
  test('vent compté : plus de marge météo', () => {
    const samples = [{ distanceNm: 0, componentKt: 0 }];
    const s = routeSummary(profile, route, ctx({ useForecastWind: true, routeWindSamples: samples }));
    assert.equal(s.fuelInputs.windAccounted, true);
    assert.equal(s.plan.contingencyL, 0);
    const asked = routeSummary(profile, route, ctx({ useForecastWind: true, routeWindSamples: [] }));
    assert.equal(asked.fuelInputs.windAccounted, false, 'demandé mais sans échantillons');
  });
  test('dégagement : branche du dernier point au terrain, carburant compté', () => {
    const s = routeSummary(profile, route, ctx({ alternateAirport: { lat: 0, lng: 1.5 } }));
    near(s.alternate.nm, 30.02, 0.01, 'distance');
    near(s.alternate.minutes, (s.alternate.nm / 100) * 60, 1e-9, 'minutes');
    near(s.fuelInputs.alternateL, s.alternate.fuelL, 1e-12);
    near(s.plan.alternateL, (s.alternate.minutes / 60) * 30, 1e-9);
  });
  test('masse chargée du modèle de masse et centrage', () => {
    const s = routeSummary(profile, route, ctx());
    near(s.weight, 600 + 80 + 100 * 0.72, 1e-9, 'masse : vide, équipage, carburant');
  });
  test('route d’un point : rien à parcourir, réserves seules', () => {
    const s = routeSummary(profile, [route[0]], ctx());
    assert.equal(s.nm, 0);
    assert.equal(s.minutes, 0);
    near(s.minimum, 3 + 1 + 5 + 15);
  });
  test('vent de travers : étape et minimum au triangle des vitesses, minimum inconnu sur une branche infaisable', () => {
    // Plein nord sur 30,02023 NM (46° N → 46,5° N, méridien 0) à 100 kt dans un traversier de 40 kt :
    // √(10000 − 1600) = 91,6515 kt → 19,65285 min, étape 9,82643 L à 30 L/h (marge nulle, vent compté).
    const north = [{ lat: 46, lng: 0 }, { lat: 46.5, lng: 0 }];
    const cross = (kt) => Array.from({ length: 17 }, (_, i) => ({ distanceNm: 2 * i, componentKt: 0, uKt: -kt, vKt: 0 }));
    const s = routeSummary(profile, north, ctx({ useForecastWind: true, routeWindSamples: cross(40) }));
    near(s.minutes, 19.65285, 1e-4, 'minutes');
    near(s.minimum, 3 + 9.82643 + 1 + 5 + 15, 1e-4, 'minimum');
    assert.deepEqual([s.minimumUnknown, s.timeKnown, s.unflyableLegs], [null, true, []]);
    const blocked = routeSummary(profile, north, ctx({ useForecastWind: true, routeWindSamples: cross(100) }));
    assert.deepEqual([blocked.minimum, blocked.minimumUnknown, blocked.timeKnown, blocked.unflyableLegs], [0, 'unflyable', false, [{ index: 0, crosswindKt: 100 }]]);
  });
  test('sans débit de croisière : minimum inconnu, pas roulage + atterrissage seuls', () => {
    const dry = normalizeProfile({ ...profile, fuelBurnLph: 0, performance: undefined });
    const s = routeSummary(dry, route, ctx());
    assert.deepEqual([s.minimum, s.minimumUnknown], [0, 'noBurn']);
  });
});

describe('date et heure du vol', async () => {
  const { fromLocalInputValue, toLocalInputValue } = await import('../../frontend/src/js/route/ActiveRoutePanel.js');
  test('aller-retour local, valeur vide pour une heure absente', () => {
    const ms = new Date(2026, 3, 11, 7, 5).getTime();
    assert.equal(toLocalInputValue(ms), '2026-04-11T07:05');
    assert.equal(fromLocalInputValue('2026-04-11T07:05'), ms);
    for (const v of [null, 0, -5, NaN]) assert.equal(toLocalInputValue(v), '');
    for (const v of ['', '2026-4-11T07:05', '2026-04-11 07:05', '2026-04-11T07:05:00', null]) assert.equal(fromLocalInputValue(v), null);
  });
});

describe('libellé d’un terrain', async () => {
  const { airfieldLabel } = await import('../../frontend/src/js/ui/AirfieldPicker.js');
  for (const [airfield, text] of [
    [{ code: 'LFMA', name: 'Aix Les Milles' }, 'LFMA — Aix Les Milles'],
    [{ code: 'LFMA', name: 'LFMA' }, 'LFMA'],
    [{ code: '', name: 'Pré' }, 'Pré'],
    [null, ''],
  ]) test(`${JSON.stringify(airfield)} → ${text}`, () => assert.equal(airfieldLabel(airfield), text));
});
