// Plan vertical : trajectoire prévue (paliers, montées, descentes, repères, alertes), contraintes
// automatiques suivant le terrain, branche du dégagement et opérations d'édition.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildVerticalPlanProfile, buildAlternateVerticalPlanProfile, ensureEndpointConstraints, defaultEndpointAltitudeFt,
  defaultInitialSegmentAltitudeFt, removeVerticalPlanConstraint, roundConstraintAltitudeFt, upsertVerticalPlanConstraint,
  normalizeVerticalPlan, normalizeConstraints, verticalPlanKey, newConstraintId,
} from '../../frontend/src/js/profile/VerticalPlan.js';
import {
  enRouteWindow, enRouteMarginFt, enRouteClearance, belowTerrainStretches,
} from '../../frontend/src/js/profile/verticalPlanClearance.js';
import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';
import { NAV_DIRTY_EVENT, onEvent } from '../../frontend/src/js/utils/events.js';

const C = (id, distanceNm, altitudeFt, manual) => ({ id, distanceNm, altitudeFt, ...(manual ? { manual: true } : {}) });
const plan = (constraints, extra = {}) => ({ climbRateFpm: 500, descentRateFpm: 500, constraints, alternateConstraint: null, ...extra });
const pts = (r) => r.points.map((p) => [Math.round(p.distanceNm * 1000) / 1000, p.altitudeFt]);
const mk = (r) => r.markers.map((m) => [m.type, Math.round(m.distanceNm * 1000) / 1000, m.altitudeFt, m.targetAltitudeFt, m.constraintId]);

describe('buildVerticalPlanProfile (500 ft/min, 120 kt, sans avion : 250 ft/NM)', () => {
  const S = 'route_start_altitude';
  const E = 'route_end_altitude';
  const I = 'route_initial_segment_altitude';
  const cases = [
    {
      name: 'montée tardive vers l’arrivée',
      L: 40, c: [C(S, 0, 1000), C('a', 20, 1000), C(E, 40, 3000)],
      points: [[0, 1000], [20, 1000], [32, 1000], [40, 3000]],
      markers: [['BOC', 32, 1000, 3000, 'a'], ['TOC', 40, 3000, 3000, E]],
      warnings: [],
    },
    {
      name: 'première montée immédiate, TOC au départ',
      L: 20, c: [C(S, 0, 1000), C(E, 20, 3000)],
      points: [[0, 1000], [8, 3000], [20, 3000]],
      markers: [['BOC', 0, 1000, 3000, S], ['TOC', 8, 3000, 3000, S]],
      warnings: [],
    },
    {
      name: 'descente tardive',
      L: 20, c: [C(S, 0, 3000), C(E, 20, 1000)],
      points: [[0, 3000], [12, 3000], [20, 1000]],
      markers: [['TOD', 12, 3000, 1000, S], ['BOD', 20, 1000, 1000, E]],
      warnings: [],
    },
    {
      name: 'montée insuffisante : BOC seul et alerte sur la branche',
      L: 4, c: [C(S, 0, 1000), C(E, 4, 3000)],
      points: [[0, 1000], [4, 3000]],
      markers: [['BOC', 0, 1000, 3000, S]],
      warnings: [['climb', 0, 4, 1000, 3000, 'Montée insuffisante']],
    },
    {
      name: 'descente insuffisante : TOD au début',
      L: 4, c: [C(S, 0, 3000), C(E, 4, 1000)],
      points: [[0, 3000], [4, 1000]],
      markers: [['TOD', 0, 3000, 1000, S]],
      warnings: [['descent', 0, 4, 3000, 1000, 'Descente insuffisante']],
    },
    {
      name: 'palier initial entre deux extrémités',
      L: 30, c: [C(S, 0, 700), C(I, 15, 3700), C(E, 30, 2200)],
      points: [[0, 700], [12, 3700], [15, 3700], [24, 3700], [30, 2200]],
      markers: [['BOC', 0, 700, 3700, S], ['TOC', 12, 3700, 3700, S], ['TOD', 24, 3700, 2200, I], ['BOD', 30, 2200, 2200, E]],
      warnings: [],
    },
    {
      name: 'deux altitudes égales : deux points, aucun repère',
      L: 10, c: [C(S, 0, 2000), C(E, 10, 2000)],
      points: [[0, 2000], [10, 2000]], markers: [], warnings: [],
    },
    {
      name: 'deux contraintes à la même distance : marche verticale',
      L: 10, c: [C(S, 0, 2000), C('a', 5, 2000), C('b', 5, 2500), C(E, 10, 2500)],
      points: [[0, 2000], [5, 2000], [5, 2500], [10, 2500]], markers: [], warnings: [],
    },
    {
      name: 'distances hors route ramenées dans [0, L], contrainte invalide écartée',
      L: 20, c: [C(S, -3, 1000), C('x', 'abc', 1500), C(E, 25, 3000)],
      points: [[0, 1000], [8, 3000], [20, 3000]],
      markers: [['BOC', 0, 1000, 3000, S], ['TOC', 8, 3000, 3000, S]],
      warnings: [],
    },
  ];
  for (const k of cases) {
    test(k.name, () => {
      const r = buildVerticalPlanProfile(k.L, plan(k.c), 120, null);
      assert.deepEqual(pts(r), k.points);
      assert.deepEqual(mk(r), k.markers);
      assert.deepEqual(r.warnings.map((w) => [w.type, w.fromNm, w.toNm, w.fromAltitudeFt, w.toAltitudeFt, w.message]), k.warnings);
      for (const s of r.segments) assert.equal(s.warning, s.message !== '');
    });
  }

  test('moins de deux contraintes : tout vide, contraintes rendues ; segments et extrémités séparés', () => {
    const one = buildVerticalPlanProfile(20, plan([C(S, 0, 1000)]));
    assert.deepEqual([one.points, one.markers, one.warnings, one.segments], [[], [], [], []]);
    assert.equal(one.constraints.length, 1);
    const r = buildVerticalPlanProfile(30, plan([C(S, 0, 700), C(I, 15, 3700), C(E, 30, 2200)]));
    assert.deepEqual(r.segmentConstraints.map((c) => c.id), [I]);
    assert.deepEqual(r.endpointConstraints.map((c) => c.id), [S, E]);
  });

  test('avec un profil avion : ses taux priment sur ceux du plan ; plafond à taux nul → alerte, points finis', () => {
    const aircraft = normalizeProfile({
      schemaVersion: 2,
      groundSpeedKt: 120,
      performance: {
        climb: { seaLevelRateFpm: 1000, ceilingFt: 20000, ceilingRateFpm: 1000 },
        descent: { seaLevelRateFpm: 500, ceilingFt: 20000, ceilingRateFpm: 500 },
      },
    });
    const r = buildVerticalPlanProfile(40, plan([C(S, 0, 0), C('m', 20, 2000), C(E, 40, 0)], { climbRateFpm: 50, descentRateFpm: 50 }), 60, aircraft);
    assert.deepEqual(r.markers.map((m) => [m.type, Math.round(m.distanceNm * 100) / 100]), [['BOC', 0], ['TOC', 4], ['TOD', 32], ['BOD', 40]]);
    assert.deepEqual(r.warnings, []);

    const capped = normalizeProfile({ schemaVersion: 2, performance: { climb: { seaLevelRateFpm: 700, ceilingFt: 10000, ceilingRateFpm: 0 } } });
    const c = buildVerticalPlanProfile(30, plan([C(S, 0, 10000), C(E, 30, 11000)]), 120, capped);
    assert.deepEqual(c.warnings.map((w) => w.type), ['climb']);
    assert.equal(c.markers.some((m) => m.type === 'TOC'), false);
    assert.ok(c.points.every((p) => Number.isFinite(p.distanceNm) && Number.isFinite(p.altitudeFt)));
  });
});

describe('contraintes automatiques', () => {
  const station = (distanceNm, altitudeFt, extra = {}) => ({ distanceNm, altitudeFt, ...extra });

  test('altitudes par défaut', () => {
    assert.equal(defaultInitialSegmentAltitudeFt(720, 720), 1800);
    assert.equal(defaultInitialSegmentAltitudeFt(720, 720, 3251), 4300);
    assert.equal(defaultEndpointAltitudeFt('departure', 720), 720);
    assert.equal(defaultEndpointAltitudeFt('arrival', 720), 720);
    assert.equal(defaultEndpointAltitudeFt('arrival', 'x'), 0);
  });

  test('route de trois points : palier initial au premier point tournant, TOC porté par le départ', () => {
    const route = [{ lat: 45, lng: 5 }, { lat: 45, lng: 5.2 }, { lat: 45.3, lng: 5.6 }];
    const first = distNM(route[0], route[1]);
    const L = first + distNM(route[1], route[2]);
    const profile = [station(0, 700), station(first, 1500), station(L, 900)];
    const p = plan([]);
    assert.equal(ensureEndpointConstraints(p, L, { profile, routePoints: route }), true);
    assert.deepEqual(p.constraints.map((c) => [c.id, Math.round(c.distanceNm * 1000) / 1000, c.altitudeFt]), [
      ['route_start_altitude', 0, 700],
      ['route_initial_segment_altitude', Math.round(first * 1000) / 1000, 2500],
      ['route_end_altitude', Math.round(L * 1000) / 1000, 900],
    ]);
    const r = buildVerticalPlanProfile(L, p);
    assert.equal(r.markers.find((m) => m.type === 'TOC').constraintId, 'route_start_altitude');
    // une deuxième passe ne change plus rien
    assert.equal(ensureEndpointConstraints(p, L, { profile, routePoints: route }), false);
  });

  test('palier initial manuel : distance, altitude et drapeau gardés ; extrémités suivant le terrain (eau à 0)', () => {
    const profile = [station(0, 300, { surfaceType: 'water' }), station(15, 2000), station(30, 1200)];
    const p = plan([C('route_initial_segment_altitude', 9, 3700, true), C('route_start_altitude', 0, 5000), C('near_end', 29.99, 4000)]);
    ensureEndpointConstraints(p, 30, { profile, routePoints: [{ lat: 45, lng: 5 }, { lat: 45, lng: 6 }] });
    assert.deepEqual(p.constraints, [
      { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 0 },
      { id: 'route_initial_segment_altitude', distanceNm: 9, altitudeFt: 3700, manual: true },
      { id: 'route_end_altitude', distanceNm: 30, altitudeFt: 1200 },
    ]);
  });

  test('retrait : "segment_a" enlevé laisse les deux extrémités, une deuxième fois répond faux', () => {
    const p = plan([C('route_start_altitude', 0, 500), C('segment_a', 10, 3000), C('route_end_altitude', 20, 600)]);
    assert.equal(removeVerticalPlanConstraint(p, 'segment_a', 20), true);
    assert.deepEqual(p.constraints.map((c) => c.id), ['route_start_altitude', 'route_end_altitude']);
    assert.equal(removeVerticalPlanConstraint(p, 'segment_a', 20), false);
  });
});

describe('branche du dégagement', () => {
  const terrain = [[0, 500], [20, 900], [30, 1851], [50, 900]].map(([distanceNm, altitudeFt]) => ({ distanceNm, altitudeFt }));

  test('croisière automatique à mi-branche, montée immédiate depuis l’arrivée', () => {
    const r = buildAlternateVerticalPlanProfile(terrain, 20, 1200, plan([]));
    assert.deepEqual([r.points[0], r.points.at(-1)], [{ distanceNm: 20, altitudeFt: 1200 }, { distanceNm: 50, altitudeFt: 900 }]);
    assert.equal(Math.max(...r.points.map((p) => p.altitudeFt)), 2900);
    const p = pts(r);
    assert.ok(p.some(([d, a]) => d === 26.8 && a === 2900) && p.some(([d, a]) => d === 35 && a === 2900), JSON.stringify(p));
    assert.deepEqual(mk(r).slice(0, 2), [['BOC', 0, 1200, 2900, 'route_start_altitude'], ['TOC', 6.8, 2900, 2900, 'route_start_altitude']]);
    assert.deepEqual([r.branchStartNm, r.branchEndNm, r.editableConstraint.manual], [20, 50, false]);
  });

  test('contrainte enregistrée (0,25 ; 2800 ft) et déplacement borné à 5 % de la branche', () => {
    const p = plan([], { alternateConstraint: { distanceRatio: 0.25, altitudeFt: 2800, manual: true } });
    const r = buildAlternateVerticalPlanProfile(terrain, 20, 1200, p);
    assert.ok(pts(r).some(([d, a]) => d === 27.5 && a === 2800));
    assert.deepEqual(r.editableConstraint, { id: 'alternate_segment_altitude', distanceNm: 27.5, altitudeFt: 2800, manual: true });
    const moved = upsertVerticalPlanConstraint(p, { id: 'alternate_segment_altitude', distanceNm: 10, altitudeFt: 3333.4 }, { branch: r });
    assert.equal(moved.distanceNm, 21.5);
    assert.deepEqual(p.alternateConstraint, { distanceRatio: 0.05, altitudeFt: 3333, manual: true });
  });

  test('sans terrain après l’arrivée : pas de branche', () => {
    const r = buildAlternateVerticalPlanProfile(terrain.slice(0, 2), 20, 1200, plan([]));
    assert.deepEqual([r.points, r.editableConstraint], [[], null]);
  });
});

describe('édition du plan', () => {
  test('arrondi à la centaine la plus proche', () => {
    for (const [input, expected] of [[3049, 3000], [3050, 3100], [149.9, 100], ['x', null], [null, null]]) {
      assert.equal(roundConstraintAltitudeFt(input), expected, String(input));
    }
  });

  test('insertion, remplacement, refus d’une valeur non numérique ; crochet « navigation modifiée » appelé', () => {
    const calls = [];
    const off = onEvent(NAV_DIRTY_EVENT, (e) => calls.push(e.detail.dirty));
    try {
      const p = plan([C('route_start_altitude', 0, 500), C('route_end_altitude', 20, 600)]);
      const a = upsertVerticalPlanConstraint(p, { distanceNm: 25, altitudeFt: 2999.6 }, { routeLengthNm: 20 });
      assert.match(a.id, /^vc_[0-9a-z]+_[0-9a-z]{5}$/);
      assert.deepEqual([a.distanceNm, a.altitudeFt, a.manual], [20, 3000, true]);
      upsertVerticalPlanConstraint(p, { id: a.id, distanceNm: 5, altitudeFt: 4000 }, { routeLengthNm: 20 });
      assert.deepEqual(p.constraints.map((c) => [c.id, c.distanceNm, c.altitudeFt]), [
        ['route_start_altitude', 0, 500], [a.id, 5, 4000], ['route_end_altitude', 20, 600],
      ]);
      const before = JSON.stringify(p);
      assert.equal(upsertVerticalPlanConstraint(p, { id: a.id, distanceNm: 'x', altitudeFt: 1 }, { routeLengthNm: 20 }), null);
      assert.equal(JSON.stringify(p), before);
      assert.deepEqual(calls, [true, true]);
    } finally {
      off();
    }
  });

  test('normalisation : plan absent, taux invalides, ids nettoyés, tri par distance puis id', () => {
    assert.deepEqual(normalizeVerticalPlan(null), { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null });
    const p = normalizeVerticalPlan({ climbRateFpm: -3, descentRateFpm: 700, constraints: 'x', alternateConstraint: { distanceRatio: 0, altitudeFt: 2500.4 } });
    assert.deepEqual(p, { climbRateFpm: 500, descentRateFpm: 700, constraints: [], alternateConstraint: { distanceRatio: 0.5, altitudeFt: 2500, manual: false } });
    assert.deepEqual(normalizeConstraints([C('b é', 5, 10.4), C('a', 5, 20), { distanceNm: 3.6, altitudeFt: 1 }], 10), [
      { id: 'vc_2_4', distanceNm: 3.6, altitudeFt: 1 }, { id: 'a', distanceNm: 5, altitudeFt: 20 }, { id: 'b__', distanceNm: 5, altitudeFt: 10 },
    ]);
    assert.deepEqual(normalizeConstraints([C('a', 1, 1)], 0), []);
    assert.equal(newConstraintId(36 ** 3, () => 0.5), 'vc_1000_iiiii');
  });

  test('clé du plan : égale pour des plans équivalents, différente quand une contrainte bouge', () => {
    const a = plan([C('route_start_altitude', 0, 500), C('x', 10.001, 3000, true)]);
    const b = plan([C('x', 10.004, 3000.2, true), C('route_start_altitude', 0, 500)]);
    assert.equal(verticalPlanKey(a, 120, null, 20), verticalPlanKey(b, 120, null, 20));
    assert.notEqual(verticalPlanKey(a, 120, null, 20), verticalPlanKey(plan([C('route_start_altitude', 0, 500), C('x', 11, 3000, true)]), 120, null, 20));
  });
});

describe('marge en route', () => {
  // Terrain plat à 500 ft sur 30 NM, un relevé par NM ; départ et arrivée au sol (500 ft), montée
  // à 250 ft/NM jusqu'à 1500 ft (4 NM), palier jusqu'à 26 NM, descente jusqu'à 30 NM. Le chemin
  // se tient à 1000 ft au-dessus des terrains (1500 ft) de 4 à 26 NM : la partie comptée.
  const route = [{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 4, altitudeFt: 1500 }, { distanceNm: 26, altitudeFt: 1500 }, { distanceNm: 30, altitudeFt: 500 }];
  const flat = (n, ft = 500) => Array.from({ length: n + 1 }, (_, i) => ({ distanceNm: i, altitudeFt: ft }));
  const withTerrain = (stations, at, ft) => stations.map((s) => (s.distanceNm === at ? { ...s, altitudeFt: ft } : s));
  // Dégagement de 30 à 40 NM, chemin entier depuis l'arrivée (500 ft) : montée à 1500 ft à 34 NM,
  // palier jusqu'à 37 NM, descente jusqu'à 40 NM (500 ft).
  const alternate = [{ distanceNm: 30, altitudeFt: 500 }, { distanceNm: 34, altitudeFt: 1500 }, { distanceNm: 37, altitudeFt: 1500 }, { distanceNm: 40, altitudeFt: 500 }];
  // Saut de puce de 6 NM : montée à 1000 ft (500 ft au-dessus des terrains) et redescente.
  const hop = [{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 2, altitudeFt: 1000 }, { distanceNm: 4, altitudeFt: 1000 }, { distanceNm: 6, altitudeFt: 500 }];

  test('fenêtre en route : de la première à la dernière fois 1000 ft au-dessus des terrains', () => {
    assert.deepEqual(enRouteWindow(route), { fromNm: 4, toNm: 26 });
    assert.deepEqual(enRouteWindow([{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 4, altitudeFt: 1500 }, { distanceNm: 8, altitudeFt: 500 }]), { fromNm: 4, toNm: 4 });
    // départ à 500 ft, arrivée à 1000 ft, palier à 2500 ft : 1500 ft atteints à 1 NM (montée de
    // 2000 ft en 4 NM), 2000 ft quittés à 26 + 500 / 1500 × 4 = 27,333 NM
    const w = enRouteWindow([{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 4, altitudeFt: 2500 }, { distanceNm: 26, altitudeFt: 2500 }, { distanceNm: 30, altitudeFt: 1000 }]);
    assert.ok(Math.abs(w.fromNm - 2) < 1e-9 && Math.abs(w.toNm - (26 + 4 / 3)) < 1e-9, JSON.stringify(w));
    assert.equal(enRouteWindow(hop), null, 'jamais 1000 ft au-dessus : pas de partie en route');
    assert.equal(enRouteWindow([]), null);
  });

  // Marge : tout relevé à plus de 2 NM des deux terrains du chemin, montée et descente comprises.
  // Sur la route plate, le plus bas est à 3 NM dans la montée (500 + 3 × 250 − 500 = 750 ft).
  const cases = [
    ['route plate : 750 ft dans la montée à 3 NM, pas 0 ft aux terrains', flat(30), [route], 750, 3],
    ['le chemin ne touche le terrain qu’aux terrains, même 20 ft sous le relevé du départ', withTerrain(flat(30), 0, 520), [route], 750, 3],
    ['une crête de 1200 ft en route à 10 NM', withTerrain(flat(30), 10, 1200), [route], 300, 10],
    ['une colline à 2 NM du départ (900 ft, chemin à 1000 ft) est dans le tour de piste', withTerrain(flat(30), 2, 900), [route], 750, 3],
    ['une colline de 1300 ft à 3 NM sous la montée (chemin à 1250 ft) : −50 ft', withTerrain(flat(30), 3, 1300), [route], -50, 3],
    ['la montée initiale entre dans une crête de 1100 ft à 2 NM (chemin à 1000 ft) : −100 ft', withTerrain(flat(30), 2, 1100), [route], -100, 2],
    ['la descente finale entre dans une colline de 1200 ft à 28 NM (chemin à 1000 ft) : −200 ft', withTerrain(flat(30), 28, 1200), [route], -200, 28],
    ['la descente passe 150 ft au-dessus d’une colline de 1100 ft à 3 NM de l’arrivée', withTerrain(flat(30), 27, 1100), [route], 150, 27],
    ['le palier du dégagement compte (1500 − 800 ft à 36 NM = 700 ft)', withTerrain(flat(40), 36, 800), [route, alternate], 700, 36],
    ['la montée du dégagement passe 50 ft au-dessus d’une colline de 1200 ft à 33 NM', withTerrain(flat(40), 33, 1200), [route, alternate], 50, 33],
    ['la montée du dégagement entre dans une colline de 1100 ft à 31 NM (chemin à 750 ft) : −350 ft', withTerrain(flat(40), 31, 1100), [route, alternate], -350, 31],
    ['saut de puce : 500 ft à 3 NM des deux terrains', flat(6), [hop], 500, 3],
    ['saut de puce sous une colline de 1050 ft à 3 NM : −50 ft', withTerrain(flat(6), 3, 1050), [hop], -50, 3],
    ['sans chemin', flat(8), [[]], null, null],
  ];
  for (const [name, stations, paths, want, at] of cases) {
    test(name, () => {
      assert.equal(enRouteMarginFt(stations, paths), want);
      assert.equal(enRouteClearance(stations, paths)?.distanceNm ?? null, at);
    });
  }

  test('montée lente de 500 à 4 500 ft sur 20 NM, 120 ft au-dessus d’une crête de 1 180 ft à 4 NM ; descente 120 ft au-dessus d’une colline à 3 NM de l’arrivée', () => {
    // 200 ft/NM : 500 + 4 × 200 = 1 300 ft à 4 NM ; descente de 4 000 ft sur 15 NM (266,67 ft/NM) :
    // 500 + 3 × 266,67 = 1 300 ft à 47 NM. Relevé à 1 NM du départ : 700 − 690 = 10 ft, hors compte.
    const slow = [{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 20, altitudeFt: 4500 }, { distanceNm: 35, altitudeFt: 4500 }, { distanceNm: 50, altitudeFt: 500 }];
    const terrain = withTerrain(flat(50), 1, 690);
    assert.deepEqual(enRouteClearance(withTerrain(terrain, 4, 1180), [slow]), { marginFt: 120, distanceNm: 4 });
    assert.deepEqual(enRouteClearance(withTerrain(terrain, 47, 1180), [slow]), { marginFt: 120, distanceNm: 47 });
    assert.deepEqual(enRouteClearance(terrain, [slow]), { marginFt: 600, distanceNm: 3 }, '500 + 3 × 200 − 500 à 3 NM');
  });

  test('à vol d’oiseau : une route qui repasse sur le départ n’y compte pas le tour de piste', () => {
    // 3 NM au nord depuis 45° N, puis 10 NM au sud : repasse sur le départ à 6 NM, finit 7 NM au
    // sud. Colline de 1 400 ft sous le chemin (1 500 ft) à 6 NM, au-dessus du départ : hors compte.
    const lat = (d) => 45 + (d <= 3 ? d : 6 - d) / 60;
    const stations = withTerrain(flat(13), 6, 1400).map((st) => ({ ...st, lat: lat(st.distanceNm), lng: 6 }));
    const path = [{ distanceNm: 0, altitudeFt: 500 }, { distanceNm: 4, altitudeFt: 1500 }, { distanceNm: 9, altitudeFt: 1500 }, { distanceNm: 13, altitudeFt: 500 }];
    // comptés : 3 NM (1 250 − 500), 9 NM (1 000), 10 NM (750)
    assert.deepEqual(enRouteClearance(stations, [path]), { marginFt: 750, distanceNm: 3 });
    assert.equal(enRouteMarginFt(stations.map(({ lat: _a, lng: _b, ...st }) => st), [path]), 100, 'témoin sans positions : la colline compte');
  });

  test('tronçons sous le terrain : bornes aux croisements entre relevés, terrains exclus', () => {
    // Crête de 1100 ft à 2 NM sous la montée : écarts +250 à 1 NM (750 − 500), −100 à 2 NM,
    // +750 à 3 NM (1250 − 500) : sous le terrain de 1 + 250 / 350 à 2 + 100 / 850 NM.
    const [s] = belowTerrainStretches(withTerrain(flat(30), 2, 1100), [route]);
    assert.ok(Math.abs(s.fromNm - (1 + 250 / 350)) < 1e-9 && Math.abs(s.toNm - (2 + 100 / 850)) < 1e-9, JSON.stringify(s));
    assert.deepEqual(belowTerrainStretches(withTerrain(flat(30), 0, 520), [route]), [], 'le relevé du terrain de départ ne compte pas');
    assert.deepEqual(belowTerrainStretches(flat(40), [route, alternate]), []);
    // Deux relevés de suite sous le chemin du dégagement (31 et 32 NM à 1100 ft ; chemin à 750 et
    // 1000 ft, puis 1250 ft à 33 NM sur 500 ft) : du terrain d'arrivée (écart 0 à 30 NM) à
    // 32 + 100 / (100 + 750) NM.
    const [alt] = belowTerrainStretches(withTerrain(withTerrain(flat(40), 31, 1100), 32, 1100), [route, alternate]);
    assert.ok(Math.abs(alt.fromNm - 30) < 1e-9 && Math.abs(alt.toNm - (32 + 100 / 850)) < 1e-9, JSON.stringify(alt));
  });
});

