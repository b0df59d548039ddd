// Échantillonnage du profil de route : stations, route avec dégagement, cache par branche,
// résumé, classement des stations sur l'eau par une carte simulée.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildProfileSamples, verticalProfileRoutePoints, loadProfileTerrain, summarizeProfile,
  classifyProfileSurfaceTypes, waterFeatureContainsPoint, profileTerrainAltitudeFt, MAX_STATIONS, watchWaterOnIdle,
} from '../../frontend/src/js/profile/ProfileRouteSampling.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';

const P = (lat, lng) => ({ lat, lng });
const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

describe('buildProfileSamples', () => {
  test('43°N 5°E → 6°E au pas de 1 NM : première à 0, dernière à la longueur, au plus 360', () => {
    const route = [P(43, 5), P(43, 6)];
    const s = buildProfileSamples(route, 1);
    assert.ok(s.length > 2 && s.length <= MAX_STATIONS);
    assert.equal(s[0].distanceNm, 0);
    assert.ok(close(s.at(-1).distanceNm, distNM(route[0], route[1])));
    assert.ok(close(s.at(-1).lat, 43) && close(s.at(-1).lng, 6));
    const gaps = s.slice(1).map((x, i) => x.distanceNm - s[i].distanceNm);
    assert.ok(gaps.every((g) => close(g, gaps[0], 1e-9)), 'pas réguliers');
  });

  test('pas divisé par deux : plus de stations, toutes numériques', () => {
    const route = [P(43, 5), P(43, 5.2)];
    const a = buildProfileSamples(route, 1);
    const b = buildProfileSamples(route, 0.5);
    assert.ok(b.length > a.length);
    assert.ok(b.every((x) => Number.isFinite(x.lat) && Number.isFinite(x.lng)));
  });

  test('route longue : pas élargi à environ 360 stations (arrondi d’une par branche), chaque point de route est une station', () => {
    const route = [P(43, -5), P(48, 2), P(43, 8)];
    const s = buildProfileSamples(route, 0.5);
    assert.ok(s.length <= MAX_STATIONS + route.length - 1 && s.length > 350, String(s.length));
    const first = distNM(route[0], route[1]);
    assert.ok(s.some((x) => close(x.distanceNm, first, 1e-6) && x.segmentIndex === 0));
    assert.equal(s.filter((x) => x.segmentIndex === 1 && x.segmentDistanceNm === 0).length, 0, 'point partagé compté une fois');
  });

  test('deux premiers points confondus : départ à 0, branche vide sautée', () => {
    const s = buildProfileSamples([P(43, 5), P(43, 5), P(43, 5.1)], 1);
    assert.equal(s[0].distanceNm, 0);
    assert.ok(close(s[0].lat, 43) && close(s[0].lng, 5));
    assert.ok(s.every((x) => x.segmentIndex === 1));
  });

  test('branche courte : ses deux extrémités ; moins de deux points : rien', () => {
    assert.equal(buildProfileSamples([P(43, 5), P(43, 5.0001)], 1).length, 2);
    assert.deepEqual(buildProfileSamples([P(43, 5)], 1), []);
  });
});

describe('verticalProfileRoutePoints', () => {
  const route = [P(43, 5), P(44, 5)];
  test('dégagement ajouté ; absent ou sur l’arrivée : inchangé ; liste d’origine intacte', () => {
    const out = verticalProfileRoutePoints(route, P(44, 6));
    assert.equal(out.length, 3);
    assert.equal(route.length, 2);
    assert.notEqual(out, route);
    assert.deepEqual(verticalProfileRoutePoints(route, null), route);
    assert.deepEqual(verticalProfileRoutePoints(route, P(44, 5)), route);
    assert.deepEqual(verticalProfileRoutePoints(route, { lat: '44', lng: 6 }), route);
    assert.deepEqual(verticalProfileRoutePoints([P(43, 5)], P(44, 6)), [P(43, 5)]);
  });
});

describe('loadProfileTerrain', () => {
  // Terrain simulé : altitude = 100 × latitude, lots notés.
  function terrain() {
    const batches = [];
    return {
      batches,
      fetchElevations: async (stations) => {
        batches.push(stations.length);
        return stations.map((s) => 100 * s.lat);
      },
    };
  }

  test('seule la branche modifiée est rechargée ; la première reste identique', async () => {
    const t = terrain();
    const before = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1), P(43.1, 5.1)], fetchElevations: t.fetchElevations });
    const after = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1), P(43.2, 5.2)], cache: before.cache, fetchElevations: t.fetchElevations });
    const leg0 = (r) => r.profile.filter((s) => s.segmentIndex === 0).map((s) => [s.localDistanceNm, s.lat, s.lng, s.altitudeFt]);
    assert.deepEqual(leg0(after), leg0(before));
    assert.equal(t.batches.length, 2);
    assert.equal(t.batches[1], after.profile.filter((s) => s.segmentIndex === 1).length);
    assert.ok(after.profile.at(-1).distanceNm > before.profile.at(-1).distanceNm);
  });

  test('branche amont modifiée : la branche aval gardée, distances décalées', async () => {
    const t = terrain();
    const a = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1), P(43.1, 5.1)], fetchElevations: t.fetchElevations });
    const b = await loadProfileTerrain({ points: [P(43, 4.9), P(43, 5.1), P(43.1, 5.1)], cache: a.cache, fetchElevations: t.fetchElevations });
    const leg1 = (r) => r.profile.filter((s) => s.segmentIndex === 1);
    assert.equal(leg1(b).length, leg1(a).length);
    assert.equal(a.cache.get(1).stations, b.cache.get(1).stations, 'stations reprises du cache');
    const shift = leg1(b)[0].distanceNm - leg1(a)[0].distanceNm;
    assert.ok(shift > 4);
    assert.ok(leg1(b).every((s, i) => close(s.distanceNm - leg1(a)[i].distanceNm, shift, 1e-9)));
    assert.ok(b.profile.every((s, i, l) => i === 0 || l[i - 1].distanceNm <= s.distanceNm));
  });

  test('altitudes non numériques écartées ; terrain en échec : rejet, cache intact', async () => {
    const r = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1)], fetchElevations: async (st) => st.map((_, i) => (i % 2 ? Number.NaN : 10)) });
    assert.ok(r.profile.every((s) => s.altitudeFt === 10));
    const cache = r.cache;
    await assert.rejects(loadProfileTerrain({ points: [P(44, 5), P(44, 5.1)], cache, fetchElevations: async () => { throw new Error('Terrarium 503'); } }), { message: 'Terrarium 503' });
    assert.ok(cache.get(0).stations.length > 0);
  });

  test('espaces aériens : une entrée par station, échec journalisé puis redemandé', async (t) => {
    const warn = [];
    t.mock.method(console, 'warn', (...a) => warn.push(a[0]));
    const el = terrain();
    let failing = true;
    const asked = [];
    const fetchAirspaces = async (stations) => {
      asked.push(stations.length);
      if (failing) throw new Error('couche absente');
      return stations.map((s) => ({ distanceNm: s.distanceNm, features: [{ id: 'ctr' }] }));
    };
    const route = [P(43, 5), P(43, 5.1)];
    const a = await loadProfileTerrain({ points: route, fetchElevations: el.fetchElevations, fetchAirspaces });
    assert.deepEqual(a.airspaceHits, []);
    assert.deepEqual(warn, ['Coupe espaces aériens indisponible:']);
    failing = false;
    const b = await loadProfileTerrain({ points: route, cache: a.cache, fetchElevations: el.fetchElevations, fetchAirspaces });
    assert.equal(el.batches.length, 1, 'terrain repris du cache');
    assert.equal(b.airspaceHits.length, b.profile.length);
    assert.deepEqual(b.airspaceHits[0].features, [{ id: 'ctr' }]);
    const c = await loadProfileTerrain({ points: route, cache: b.cache, fetchElevations: el.fetchElevations, fetchAirspaces });
    assert.equal(asked.length, 2, 'coupes gardées');
    await loadProfileTerrain({ points: route, cache: c.cache, refreshAirspaces: true, fetchElevations: el.fetchElevations, fetchAirspaces });
    assert.equal(asked.length, 3, 'rafraîchissement demandé');
  });

  test('sans réutilisation : tout est rechargé ; branches disparues oubliées', async () => {
    const el = terrain();
    const a = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1), P(43.1, 5.1)], fetchElevations: el.fetchElevations });
    const b = await loadProfileTerrain({ points: [P(43, 5), P(43, 5.1)], cache: a.cache, reuse: false, fetchElevations: el.fetchElevations });
    assert.equal(el.batches.length, 2);
    assert.deepEqual([...b.cache.keys()], [0]);
  });
});

describe('résumé et eau', () => {
  test('summarizeProfile : 24 NM, 1800 ft, marge 700 ft, 3 stations ; vide ; mémorisé', () => {
    const profile = [{ distanceNm: 0, altitudeFt: 300 }, { distanceNm: 12, altitudeFt: 1800 }, { distanceNm: 24, altitudeFt: 1200 }];
    const s = summarizeProfile(profile);
    assert.deepEqual(s, { totalNm: 24, maxAltFt: 1800, clearanceFt: 700, samples: 3 });
    assert.equal(summarizeProfile(profile), s);
    assert.deepEqual(summarizeProfile([]), { totalNm: 0, maxAltFt: 0, clearanceFt: 2500, samples: 0 });
    assert.equal(summarizeProfile([{ distanceNm: 1, altitudeFt: 'x' }]).maxAltFt, 0);
  });

  const squareWater = { type: 'Feature', geometry: { type: 'Polygon', coordinates: [[[10, 10], [20, 10], [20, 30], [10, 30], [10, 10]]] } };
  function mapWith(layers, featuresBySource, { throwing = [] } = {}) {
    const idle = [];
    return {
      idle,
      getStyle: () => ({ layers }),
      querySourceFeatures(source, options) {
        assert.deepEqual(options, { sourceLayer: 'water' });
        if (throwing.includes(source)) throw new Error('source absente');
        return featuresBySource[source] ?? [];
      },
      on(type, fn) { if (type === 'idle') idle.push(fn); },
    };
  }

  test('couche « w_water » : station à 15°E 20°N sur l’eau (0 ft), station à 5°E sur terre (−120 ft)', () => {
    const map = mapWith([{ id: 'w_water', type: 'fill', source: 'world', 'source-layer': 'water' }, { id: 'w_water-outline', type: 'line', source: 'lines' }], { world: [squareWater] });
    const profile = [{ lat: 20, lng: 15, altitudeFt: 80 }, { lat: 20, lng: 5, altitudeFt: -120 }];
    const out = classifyProfileSurfaceTypes(profile, map);
    assert.notEqual(out, profile);
    assert.equal(out[0].surfaceType, 'water');
    assert.equal(profile[0].surfaceType, undefined, 'entrée non modifiée');
    assert.equal(out[1], profile[1]);
    assert.deepEqual(out.map(profileTerrainAltitudeFt), [0, -120]);
  });

  test('rien sur l’eau, pas de données d’eau, requête en échec ou pas de carte : même liste', () => {
    const profile = [{ lat: 0, lng: 0, altitudeFt: 5 }];
    const layers = [{ id: 'd_fr_water', type: 'fill', source: 'd_fr', 'source-layer': 'water' }];
    assert.equal(classifyProfileSurfaceTypes(profile, mapWith(layers, { d_fr: [squareWater] })), profile);
    assert.equal(classifyProfileSurfaceTypes(profile, mapWith(layers, {})), profile);
    assert.equal(classifyProfileSurfaceTypes(profile, mapWith(layers, {}, { throwing: ['d_fr'] })), profile);
    assert.equal(classifyProfileSurfaceTypes(profile, null), profile);
  });

  test('polygone troué et multipolygone', () => {
    const holed = { geometry: { type: 'Polygon', coordinates: [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]], [[4, 4], [6, 4], [6, 6], [4, 6], [4, 4]]] } };
    assert.equal(waterFeatureContainsPoint(holed, 5, 5), false);
    assert.equal(waterFeatureContainsPoint(holed, 2, 2), true);
    const multi = { geometry: { type: 'MultiPolygon', coordinates: [[[[0, 0], [1, 0], [1, 1], [0, 0]]], [[[10, 10], [20, 10], [20, 20], [10, 10]]]] } };
    assert.equal(waterFeatureContainsPoint(multi, 18, 12), true);
    assert.equal(waterFeatureContainsPoint(multi, 5, 5), false);
    assert.equal(waterFeatureContainsPoint({ geometry: { type: 'LineString', coordinates: [[0, 0], [1, 1]] } }, 0.5, 0.5), false);
  });

  test('reclassement à l’inactivité de la carte, écouteur enregistré une fois', () => {
    const map = mapWith([{ id: 'water', type: 'fill', source: 'lake' }], { lake: [squareWater] });
    let profile = [{ lat: 20, lng: 15, altitudeFt: 80 }, { lat: 20, lng: 5, altitudeFt: 50 }];
    const changes = [];
    watchWaterOnIdle(map, () => profile, (next) => { changes.push(next); profile = next; });
    watchWaterOnIdle(map, () => profile, () => changes.push('double'));
    assert.equal(map.idle.length, 1);
    map.idle[0]();
    map.idle[0]();
    assert.equal(changes.length, 1);
    assert.equal(changes[0][0].surfaceType, 'water');
  });
});
