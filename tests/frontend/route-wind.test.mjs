// Vent de route : couverture des prévisions, échantillonnage, états du rafraîchissement (sans
// date, sans source météo, non couvert, offert, prêt) et requêtes périmées.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  forecastCoverage, forecastCovers, refreshRouteWind, routeWindStatus, sampleRouteWind, windStepGroups,
} from '../../frontend/src/js/route/RouteWind.js';
import { provideRouteNeighbours } from '../../frontend/src/js/route/RouteNeighbours.js';
import { state } from '../../frontend/src/js/state.js';
import { interpolatedWindComponentKt, interpolatedWindVectorKt } from '../../frontend/src/js/profile/ProfileWeather.js';
import { windAccounted } from '../../frontend/src/js/route/routeSummary.js';
import { ROUTE_REDRAW_EVENT, onEvent } from '../../frontend/src/js/utils/events.js';

const T0 = Date.UTC(2026, 3, 11, 6, 0, 0);
const HOUR = 3600e3;
const none = { loadWeatherManifest: null, loadRouteWeatherProfile: null, interpolatedWindComponentKt: null, interpolatedWindVectorKt: null, verticalProfileRoutePoints: null };

let redraws;
let offRedraw = () => {};
beforeEach(() => {
  redraws = [];
  offRedraw = onEvent(ROUTE_REDRAW_EVENT, (e) => redraws.push(e.detail));
  state.routePoints = [{ lat: 43, lng: 5 }, { lat: 43.5, lng: 5 }];
  state.plannedDepartureAt = T0;
  state.useForecastWind = true;
  state.routeWindSamples = null;
});
afterEach(() => {
  provideRouteNeighbours(none);
  offRedraw();
});

describe('couverture des prévisions', () => {
  test('instants en secondes et en millisecondes, valeurs illisibles écartées', () => {
    const coverage = forecastCoverage({ validTimes: [T0 / 1000 + 3600, T0, -5, 'x', null, T0 / 1000] });
    assert.deepEqual(coverage, { fromMs: T0, toMs: T0 + HOUR });
    assert.equal(forecastCoverage({ validTimes: [] }), null);
    assert.equal(forecastCoverage(null), null);
  });
  test('une heure de marge : 59 min après la dernière prévision couvert, 61 min non', () => {
    const coverage = { fromMs: T0, toMs: T0 + 6 * HOUR };
    assert.equal(forecastCovers(coverage, T0 + 6 * HOUR + 59 * 60e3), true);
    assert.equal(forecastCovers(coverage, T0 + 6 * HOUR + 61 * 60e3), false);
    assert.equal(forecastCovers(coverage, T0 - 59 * 60e3), true);
    assert.equal(forecastCovers(null, T0), false);
  });
});

describe('sampleRouteWind', () => {
  test('tous les 2 NM à l’altitude du plan, arrondis', () => {
    const seen = [];
    provideRouteNeighbours({ interpolatedWindComponentKt: (cols, d, alt) => { seen.push([d, alt]); return d === 4 ? NaN : d * 1.23456; } });
    const samples = sampleRouteWind([{}], 5, [{ distanceNm: 1, altitudeFt: 1000 }, { distanceNm: 3, altitudeFt: 3000 }]);
    assert.deepEqual(samples, [
      { distanceNm: 0, componentKt: 0 },
      { distanceNm: 2, componentKt: 2.47 },
      { distanceNm: 4, componentKt: 0 },
    ]);
    assert.deepEqual(seen.map(([, alt]) => alt), [1000, 2000, 3000]);
  });
  test('vecteur du vent gardé avec la composante, pour la correction de dérive', () => {
    provideRouteNeighbours({ interpolatedWindComponentKt, interpolatedWindVectorKt });
    // Deux niveaux : 0 ft (u -10, v 0) et 5000 ft (u -30, v 10) ; à 2500 ft, la moitié : u -20, v 5.
    const levels = [{ altitudeFt: 0, uKt: -10, vKt: 0, componentKt: 1 }, { altitudeFt: 5000, uKt: -30, vKt: 10, componentKt: 3 }];
    const samples = sampleRouteWind([{ distanceNm: 0, levels }, { distanceNm: 4, levels }], 2, [], 2500);
    assert.deepEqual(samples, [{ distanceNm: 0, componentKt: 2, uKt: -20, vKt: 5 }, { distanceNm: 2, componentKt: 2, uKt: -20, vKt: 5 }]);
  });
  test('sans colonnes ou longueur nulle : null ; sans plan : altitude par défaut', () => {
    assert.equal(sampleRouteWind([], 10), null);
    assert.equal(sampleRouteWind([{}], 0), null);
    const alts = [];
    provideRouteNeighbours({ interpolatedWindComponentKt: (c, d, alt) => { alts.push(alt); return 0; } });
    sampleRouteWind([{}], 2, [], 4500);
    assert.deepEqual(alts, [4500, 4500]);
  });
  test('aucune composante calculée : null, pas une rangée de zéros', () => {
    for (const componentAt of [null, () => { throw new Error('colonne illisible'); }, () => NaN, () => undefined]) {
      provideRouteNeighbours({ interpolatedWindComponentKt: componentAt });
      assert.equal(sampleRouteWind([{}], 6), null);
    }
  });
});

describe('refreshRouteWind', () => {
  const manifest = { validTimes: [T0 / 1000, (T0 + 12 * HOUR) / 1000] };

  test('sans date de départ : « no-date » et pas de vent, même demandé', async () => {
    state.plannedDepartureAt = null;
    state.routeWindSamples = [{ distanceNm: 0, componentKt: 5 }];
    await refreshRouteWind({ force: true });
    assert.equal(routeWindStatus().state, 'no-date');
    assert.equal(state.routeWindSamples, null);
  });
  test('moins de deux points : « idle »', async () => {
    state.routePoints = [{ lat: 1, lng: 1 }];
    await refreshRouteWind({ force: true });
    assert.equal(routeWindStatus().state, 'idle');
  });
  test('sans source météo : « error », temps sans vent', async () => {
    await refreshRouteWind({ force: true });
    const status = routeWindStatus();
    assert.equal(status.state, 'error');
    assert.ok(status.message);
    assert.equal(state.routeWindSamples, null);
  });
  test('non couvert, puis couvert mais non demandé', async () => {
    provideRouteNeighbours({ loadWeatherManifest: async () => manifest });
    state.plannedDepartureAt = T0 + 20 * HOUR;
    await refreshRouteWind({ force: true });
    assert.equal(routeWindStatus().state, 'unavailable');
    assert.deepEqual(routeWindStatus().coverage, { fromMs: T0, toMs: T0 + 12 * HOUR });
    state.plannedDepartureAt = T0 + HOUR;
    state.useForecastWind = false;
    await refreshRouteWind({ force: true });
    assert.equal(routeWindStatus().state, 'available');
  });
  test('demandé et couvert : échantillons posés, route redessinée sans notifier le profil', async () => {
    const asked = [];
    provideRouteNeighbours({
      loadWeatherManifest: async () => manifest,
      verticalProfileRoutePoints: (pts) => [...pts, { lat: 44, lng: 5 }],
      loadRouteWeatherProfile: async (pts, terrain, opts) => { asked.push({ n: pts.length, terrain, opts }); return { columns: [{}] }; },
      interpolatedWindComponentKt: () => -12,
    });
    await refreshRouteWind({ force: true });
    assert.equal(routeWindStatus().state, 'ready');
    assert.deepEqual(asked, [{ n: 3, terrain: [], opts: { targetTimestamp: T0 } }]);
    assert.ok(state.routeWindSamples.length >= 15);
    assert.ok(state.routeWindSamples.every((s) => s.componentKt === -12));
    assert.deepEqual(redraws, [{ notifyProfile: false }]);
    // Même clé, même échantillons : rien de neuf.
    await refreshRouteWind();
    assert.equal(redraws.length, 1);
  });
  // Le vent demandé mais non calculé ne doit pas passer pour un vent nul : la marge carburant
  // prévue sans vent reste due.
  const failingWind = [
    ['fonction de vent absente', null],
    ['fonction de vent qui échoue', () => { throw new Error('colonne illisible'); }],
    ['composantes illisibles', () => NaN],
  ];
  for (const [label, componentAt] of failingWind) {
    test(`${label} : pas « ready », pas d’échantillons, marge conservée`, async () => {
      state.routeWindSamples = [{ distanceNm: 0, componentKt: 4 }];
      provideRouteNeighbours({
        loadWeatherManifest: async () => manifest,
        loadRouteWeatherProfile: async () => ({ columns: [{}] }),
        interpolatedWindComponentKt: componentAt,
      });
      await refreshRouteWind({ force: true });
      assert.ok(['unavailable', 'error'].includes(routeWindStatus().state), routeWindStatus().state);
      assert.equal(state.routeWindSamples, null);
      assert.equal(windAccounted(state), false);
    });
  }
  test('route longue sur trois instants de prévision : chaque branche au vent de son milieu', async () => {
    // Trois branches de 2° de latitude (120,08 NM sur la sphère de 3 440,065 NM) à 120 kt sans vent
    // (avion par défaut, sans plan vertical), départ 05:50 UTC, prévisions horaires. Vent de face de
    // 2, 4 et 6 kt à 06, 07 et 08 UTC : branche 1 à 118 kt (61,06 min), milieu 06:20,5 → 06 UTC ;
    // branche 2 à 116 kt (62,11 min), milieu 05:50 + 61,06 + 31,06 = 07:22,1 → 07 UTC ; branche 3
    // à 114 kt (63,20 min), milieu 05:50 + 123,17 + 31,60 = 08:24,8 → 08 UTC.
    state.routePoints = [{ lat: 44, lng: 2 }, { lat: 46, lng: 2 }, { lat: 48, lng: 2 }, { lat: 50, lng: 2 }];
    state.verticalPlan = null;
    state.plannedDepartureAt = T0 - 10 * 60e3;
    const steps = [0, 1, 2, 3, 4].map((h) => T0 + h * HOUR);
    const head = new Map([[T0, -2], [T0 + HOUR, -4], [T0 + 2 * HOUR, -6]]);
    const asked = [];
    provideRouteNeighbours({
      loadWeatherManifest: async () => ({ validTimes: steps.map((v) => v / 1000) }),
      loadRouteWeatherProfile: async (pts, terrain, opts) => { asked.push(opts.targetTimestamp); return { columns: [{ step: opts.targetTimestamp }] }; },
      interpolatedWindComponentKt: (cols) => head.get(cols[0].step) ?? -50,
    });
    await refreshRouteWind({ force: true });
    const status = routeWindStatus();
    assert.equal(status.state, 'ready');
    assert.deepEqual(status.legSteps, [T0, T0 + HOUR, T0 + 2 * HOUR]);
    assert.deepEqual([...new Set(asked)].sort(), [T0, T0 + HOUR, T0 + 2 * HOUR]);
    const leg = 2 * (Math.PI / 180) * 3440.065;
    for (const sample of state.routeWindSamples) {
      const want = sample.distanceNm < leg ? -2 : sample.distanceNm < 2 * leg ? -4 : -6;
      assert.equal(sample.componentKt, want, `à ${sample.distanceNm} NM`);
    }
    assert.deepEqual(windStepGroups(status.legSteps), [
      { step: T0, fromLeg: 1, toLeg: 1 }, { step: T0 + HOUR, fromLeg: 2, toLeg: 2 }, { step: T0 + 2 * HOUR, fromLeg: 3, toLeg: 3 },
    ]);
    assert.deepEqual(windStepGroups([T0, T0, T0 + HOUR]), [{ step: T0, fromLeg: 1, toLeg: 2 }, { step: T0 + HOUR, fromLeg: 3, toLeg: 3 }]);
  });
  test('une requête dépassée par une plus récente ne touche à rien', async () => {
    let release;
    provideRouteNeighbours({
      loadWeatherManifest: () => new Promise((resolve) => { release = resolve; }),
      loadRouteWeatherProfile: async () => ({ columns: [{}] }),
      interpolatedWindComponentKt: () => 7,
    });
    const first = refreshRouteWind({ force: true });
    state.plannedDepartureAt = null;
    await refreshRouteWind({ force: true });
    release(manifest);
    await first;
    assert.equal(routeWindStatus().state, 'no-date');
    assert.equal(state.routeWindSamples, null);
  });
});
