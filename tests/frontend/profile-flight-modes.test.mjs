// Profil en mode vol et rejeu de trace : règles d'état (vue qui suit l'horizon, fenêtre centrée,
// placement du symbole de l'avion) et chargement du relief sous une trace (réponses périmées,
// erreurs, cache des branches de la route laissé intact).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  flightTerrainView, centerViewOnAircraft, normalizeFlightAircraft, flightAircraftPlacement, flightAircraftGlyphTransform,
} from '../../frontend/src/js/profile/ProfileFlightTrack.js';
import {
  emptyTrackReplay, startTrackReplay, trackReplayPlan, loadTrackReplayTerrain,
} from '../../frontend/src/js/profile/ProfileTrackReplay.js';
import { loadProfileTerrain } from '../../frontend/src/js/profile/ProfileRouteSampling.js';
import { chartMapper } from '../../frontend/src/js/profile/ProfileChart.js';

const near = (a, e, tol, label = '') => assert.ok(Math.abs(a - e) <= tol, `${label} ${a} attendu ${e} ±${tol}`);
const view = (xMinNm, xMaxNm, yMinFt = 0, yMaxFt = 4000) => ({ xMinNm, xMaxNm, yMinFt, yMaxFt, yTickFt: 1000 });

describe('flightTerrainView : la vue suit un horizon qui change seulement quand elle le montrait en entier', () => {
  for (const [label, args, expected] of [
    ['premier dessin : vue par défaut', { view: view(0, 15), previousTotalNm: 15, totalNm: 20, rendered: false }, null],
    ['sans vue : vue par défaut', { view: null, previousTotalNm: 15, totalNm: 20, rendered: true }, null],
    ['tout l’horizon montré, 15 → 20 NM', { view: view(0, 15), previousTotalNm: 15, totalNm: 20, rendered: true }, [0, 20]],
    ['tout l’horizon montré, 20 → 12 NM', { view: view(0, 20), previousTotalNm: 20, totalNm: 12, rendered: true }, [0, 12]],
    ['fin à 1 % près de l’horizon', { view: view(0.04, 19.81), previousTotalNm: 20, totalNm: 22, rendered: true }, [0, 22]],
    ['zoomé par le pilote : la vue reste', { view: view(0, 8), previousTotalNm: 15, totalNm: 20, rendered: true }, [0, 8]],
    ['décalé du départ : la vue reste', { view: view(0.2, 15), previousTotalNm: 15, totalNm: 20, rendered: true }, [0.2, 15]],
    ['pas d’horizon précédent : la vue reste', { view: view(0, 15), previousTotalNm: null, totalNm: 20, rendered: true }, [0, 15]],
  ]) {
    test(label, () => {
      const next = flightTerrainView(args);
      if (expected === null) assert.equal(next, null);
      else {
        assert.deepEqual([next.xMinNm, next.xMaxNm], expected);
        assert.deepEqual([next.yMinFt, next.yMaxFt], [args.view.yMinFt, args.view.yMaxFt]);
      }
    });
  }
});

describe('centerViewOnAircraft', () => {
  test('garde la hauteur de la fenêtre et la centre sur l’avion ; près du sol elle repose sur 0', () => {
    assert.deepEqual(
      [centerViewOnAircraft(view(0, 20, 0, 4000), { altitudeFt: 5500 }).yMinFt, centerViewOnAircraft(view(0, 20, 0, 4000), { altitudeFt: 5500 }).yMaxFt],
      [3500, 7500],
    );
    const low = centerViewOnAircraft(view(0, 20, 2000, 6000), { altitudeFt: 800 });
    assert.deepEqual([low.yMinFt, low.yMaxFt, low.xMinNm, low.xMaxNm], [0, 4000, 0, 20]);
  });
  test('sans altitude numérique ou sans vue : inchangée', () => {
    const v = view(0, 20, 100, 3100);
    assert.equal(centerViewOnAircraft(v, { altitudeFt: null }), v);
    assert.equal(centerViewOnAircraft(v, null), v);
    assert.equal(centerViewOnAircraft(null, { altitudeFt: 3000 }), null);
  });
});

test('normalizeFlightAircraft : distance 0 en mode vol, pente et vitesse 0 par défaut, null efface', () => {
  assert.deepEqual(normalizeFlightAircraft({ distanceNm: 12.5, altitudeFt: 3000, slopeDeg: 'x' }, true), { distanceNm: 0, altitudeFt: 3000, slopeDeg: 0, groundSpeedKt: 0 });
  assert.deepEqual(normalizeFlightAircraft({ distanceNm: 12.5, altitudeFt: 3000, slopeDeg: 2, groundSpeedKt: 100 }, false), { distanceNm: 12.5, altitudeFt: 3000, slopeDeg: 2, groundSpeedKt: 100 });
  assert.equal(normalizeFlightAircraft(null, true), null);
});

describe('flightAircraftPlacement', () => {
  const area = { left: 38, right: 984, top: 6, bottom: 204 };
  const profile = [{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 20, altitudeFt: 900 }];
  const place = (over = {}) => {
    const v = over.view === undefined ? view(0, 20, 0, 6000) : over.view;
    return flightAircraftPlacement({
      aircraft: { distanceNm: 0, altitudeFt: 3000, slopeDeg: 0, groundSpeedKt: 120 },
      profile, area, k: 1.28, flightMode: true, view: v, map: v ? chartMapper(v, area) : null, ...over,
    });
  };

  test('en palier à 120 kt : point sur l’axe des altitudes, vecteur de 2 NM à l’horizontale, cap 0', () => {
    const p = place();
    assert.deepEqual([p.point.x, p.headingDeg], [38, 0]);
    near(p.point.y, 105, 1e-9, 'y');
    near(p.tip.x, 38 + (2 / 20) * 946, 1e-9, 'pointe x');
    near(p.tip.y, p.point.y, 1e-9, 'pointe y');
  });

  test('en montée : le cap écran tient compte de l’étirement horizontal k', () => {
    const p = place({ aircraft: { distanceNm: 0, altitudeFt: 3000, slopeDeg: 5, groundSpeedKt: 120 } });
    const expected = (Math.atan2(p.tip.y - p.point.y, (p.tip.x - p.point.x) * 1.28) * 180) / Math.PI;
    assert.ok(p.headingDeg < 0, 'le nez monte');
    near(p.headingDeg, expected, 1e-9, 'cap');
  });

  test('vue décalée vers la droite : en mode vol l’avion reste au bord gauche, hors mode vol il est caché', () => {
    const panned = view(5, 20, 0, 6000);
    assert.equal(place({ view: panned }).point.x, 38);
    assert.equal(place({ view: panned, flightMode: false }), null);
  });

  test('vecteur caché quand sa pointe n’est pas à droite du point (vue décalée au-delà de la pointe)', () => {
    const p = place({ view: view(5, 20, 0, 6000) });
    assert.equal(p.tip, null);
    assert.equal(p.headingDeg, 0);
  });

  for (const [label, over] of [
    ['sans avion', { aircraft: null }],
    ['sans vue', { view: null }],
    ['profil d’une station', { profile: [{ distanceNm: 0, altitudeFt: 0 }] }],
    ['altitude non numérique', { aircraft: { distanceNm: 0, altitudeFt: null } }],
    ['au-dessus de la fenêtre', { aircraft: { distanceNm: 0, altitudeFt: 9000, groundSpeedKt: 100 } }],
    ['au-delà de la fin du graphique', { aircraft: { distanceNm: 25, altitudeFt: 3000, groundSpeedKt: 100 }, flightMode: false }],
  ]) test(`caché : ${label}`, () => assert.equal(place(over), null));
});

test('flightAircraftGlyphTransform : translation, dés-étirement, cap, échelle 28/73, nez à droite, centre de la boîte', () => {
  assert.equal(
    flightAircraftGlyphTransform({ x: 38, y: 105 }, -12.5, 1.28),
    'translate(38.00 105.00) scale(0.78125 1) rotate(-12.50) scale(0.38356) rotate(90) translate(-48 -48)',
  );
});

describe('rejeu d’une trace', () => {
  const northTrack = (n) => Array.from({ length: n }, (_, i) => ({ lat: 45 + (i * 0.5) / 60, lon: 6, altFt: 1000 + i * 100 }));

  test('startTrackReplay : géométrie simplifiée, plan fait des altitudes enregistrées sans repère', () => {
    const replay = startTrackReplay({ name: 'Essai' }, northTrack(5));
    assert.deepEqual([replay.active, replay.polyline.length, replay.altitudePoints.length, replay.maxAltFt, replay.loading, replay.seq], [true, 5, 5, 1400, false, 0]);
    const plan = trackReplayPlan(replay);
    assert.equal(plan.points, replay.altitudePoints);
    assert.deepEqual([plan.markers, plan.warnings, plan.segmentConstraints], [[], [], []]);
    assert.equal(emptyTrackReplay().active, false);
  });

  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
    return { promise, resolve, reject };
  };

  test('le cache des branches de la route n’est ni relu ni remplacé ; le relief et les sections sont gardés', async () => {
    const routeCache = new Map([[0, { key: 'route', stations: [{ localDistanceNm: 0, altitudeFt: 1 }], hits: [] }]]);
    const before = [...routeCache.entries()];
    const replay = startTrackReplay({ name: 'Essai' }, northTrack(3));
    let current = replay;
    const seen = [];
    const answer = await loadTrackReplayTerrain(replay, {
      currentReplay: () => current,
      loadTerrain: (opts) => {
        seen.push(opts);
        return loadProfileTerrain(opts);
      },
      fetchElevations: async (stations) => stations.map((_, i) => 300 + i),
      fetchAirspaces: async (stations) => stations.map((s) => ({ distanceNm: s.distanceNm, features: [] })),
    });
    assert.equal(answer.status, 'ready');
    assert.equal(seen.length, 1);
    assert.equal(seen[0].reuse, false);
    assert.notEqual(seen[0].cache, routeCache);
    assert.equal(seen[0].cache.size, 0);
    assert.deepEqual([...routeCache.entries()], before);
    assert.ok(replay.profile.length > 2, 'stations à 0,5 NM sous la trace');
    near(replay.profile.at(-1).distanceNm, 1, 0.01, 'longueur de la trace');
    assert.deepEqual([replay.loading, replay.seq, replay.airspaceSections], [false, 1, []]);
    current = null;
  });

  test('une réponse d’une requête plus ancienne, ou d’un rejeu remplacé, est ignorée', async () => {
    const replay = startTrackReplay({ name: 'A' }, northTrack(3));
    let current = replay;
    const calls = [];
    const loadTerrain = () => {
      const d = deferred();
      calls.push(d);
      return d.promise;
    };
    const options = { currentReplay: () => current, loadTerrain, fetchElevations: async () => [] };
    const first = loadTrackReplayTerrain(replay, options);
    const second = loadTrackReplayTerrain(replay, options);
    assert.deepEqual([replay.seq, replay.loading], [2, true]);
    const terrain = (alt) => ({ profile: [{ distanceNm: 0, altitudeFt: alt }, { distanceNm: 1, altitudeFt: alt }], airspaceHits: [] });
    calls[1].resolve(terrain(200));
    calls[0].resolve(terrain(999));
    assert.deepEqual([(await first).status, (await second).status], ['stale', 'ready']);
    assert.equal(replay.profile[0].altitudeFt, 200);

    const third = loadTrackReplayTerrain(replay, options);
    current = startTrackReplay({ name: 'B' }, northTrack(3));
    calls[2].reject(new Error('Terrarium indisponible'));
    assert.equal((await third).status, 'stale');
    assert.equal(replay.profile[0].altitudeFt, 200);
  });

  test('un échec courant arrête le chargement et rend l’erreur', async () => {
    const replay = startTrackReplay({ name: 'A' }, northTrack(3));
    const answer = await loadTrackReplayTerrain(replay, {
      currentReplay: () => replay,
      loadTerrain: async () => { throw new Error('Terrarium 503'); },
      fetchElevations: async () => [],
    });
    assert.deepEqual([answer.status, answer.error.message, replay.loading, replay.profile], ['error', 'Terrarium 503', false, []]);
  });
});
