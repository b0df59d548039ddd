// Modèle de route : ré-indexation des caps manuels, ajout, insertion, suppression, glisser,
// désignation des terrains, points d'une nouvelle navigation, gestes mobiles.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addPoint, clearRouteContext, deletePoint, designateArrival, designateDeparture, getAirportRolesOf,
  hdgAfterDelete, hdgAfterInsert, insertIntoLeg, integerIndex, isProtectedIndex, movePoint, toggleAlternate,
  undoLastPoint,
} from '../../frontend/src/js/route/routeModel.js';
import { initialRoutePoints, sameAirfield } from '../../frontend/src/js/route/NewRouteAirfields.js';
import {
  mobileWaypointDragPoint, routeBranchPointCreationEnabled, routeEditInteractionsEnabled, routePointCreationEnabled,
} from '../../frontend/src/js/route/RouteEditMode.js';
import { distNM, trueBearing } from '../../frontend/src/js/utils/geo.js';

const P = (lat, lng, name) => (name ? { lat, lng, name } : { lat, lng });
const keys = (o) => Object.keys(o).map(Number).sort((a, b) => a - b);
const ctxOf = (n, extra = {}) => ({
  currentNavId: 'nav-1',
  routePoints: Array.from({ length: n }, (_, i) => P(45 + i * 0.1, 5)),
  hdgPositions: {},
  departureIsAirport: false,
  arrivalIsAirport: false,
  alternateAirport: null,
  alternateHdgPosition: null,
  verticalPlan: { constraints: [{ id: 'c1', distanceNm: 1, altitudeFt: 2000 }] },
  ...extra,
});
const marks = (legs) => Object.fromEntries(legs.map((i) => [i, P(i, i)]));

describe('ré-indexation des caps manuels', () => {
  const cases = [
    // [clés, opération, index, clés attendues (ancienne clé → nouvelle)]
    ['insertion dans la branche 1', [0, 1, 2, 3], hdgAfterInsert, 1, { 0: 0, 3: 2, 4: 3 }],
    ['insertion dans la branche 0', [0, 1], hdgAfterInsert, 0, { 2: 1 }],
    ['suppression du point 2', [0, 1, 2, 3], hdgAfterDelete, 2, { 0: 0, 2: 3 }],
    ['suppression du point 0', [0, 1, 2], hdgAfterDelete, 0, { 0: 1, 1: 2 }],
  ];
  for (const [label, legs, op, index, expected] of cases) {
    test(label, () => {
      const out = op(marks(legs), index);
      assert.deepEqual(keys(out), keys(expected));
      for (const [newKey, oldKey] of Object.entries(expected)) assert.equal(out[newKey].lat, oldKey);
    });
  }
});

describe('ajout et insertion', () => {
  test('insertion dans une branche : point après le premier de la branche, clé de la branche retirée', () => {
    const ctx = ctxOf(3, { hdgPositions: marks([0, 1]) });
    assert.equal(insertIntoLeg(ctx, 1, P(1, 1, ' VOR ')), true);
    assert.equal(ctx.routePoints.length, 4);
    assert.equal(ctx.routePoints[2].lat, 1);
    assert.equal(ctx.routePoints[2].name, 'VOR');
    assert.deepEqual(keys(ctx.hdgPositions), [0]);
  });
  test('une branche hors route ne change rien', () => {
    const ctx = ctxOf(2);
    assert.equal(insertIntoLeg(ctx, 1, P(1, 1)), false);
    assert.equal(insertIntoLeg(ctx, -1, P(1, 1)), false);
    assert.equal(ctx.routePoints.length, 2);
  });
  test('avec une arrivée désignée, un point ajouté passe avant elle', () => {
    const ctx = ctxOf(2, { arrivalIsAirport: true, hdgPositions: marks([0]), alternateHdgPosition: P(3, 3) });
    const arrival = ctx.routePoints[1];
    addPoint(ctx, P(9, 9));
    assert.equal(ctx.routePoints.length, 3);
    assert.equal(ctx.routePoints[1].lat, 9);
    assert.equal(ctx.routePoints[2], arrival);
    assert.deepEqual(keys(ctx.hdgPositions), []);
    assert.notEqual(ctx.alternateHdgPosition, null, 'le dernier point est inchangé');
  });
  test('sans arrivée, ajout en fin et cap du dégagement remis en automatique', () => {
    const ctx = ctxOf(1, { alternateHdgPosition: P(3, 3) });
    addPoint(ctx, P(9, 9));
    assert.equal(ctx.routePoints[1].lat, 9);
    assert.equal(ctx.alternateHdgPosition, null);
  });
  test('le texte « 1 » d’un index de branche vaut 1', () => {
    assert.equal(integerIndex('1'), 1);
    assert.equal(integerIndex(2), 2);
    assert.equal(integerIndex('1.5'), null);
    assert.equal(integerIndex(1.5), null);
    const ctx = ctxOf(3);
    insertIntoLeg(ctx, integerIndex('1'), P(7, 7));
    assert.equal(ctx.routePoints[2].lat, 7);
  });
});

describe('suppression, retour arrière, effacement, glisser', () => {
  test('les points d’aérodrome désignés sont protégés', () => {
    const ctx = ctxOf(3, { departureIsAirport: true, arrivalIsAirport: true });
    assert.equal(isProtectedIndex(ctx, 0), true);
    assert.equal(isProtectedIndex(ctx, 2), true);
    assert.equal(isProtectedIndex(ctx, 1), false);
    assert.equal(deletePoint(ctx, 0), false);
    assert.equal(deletePoint(ctx, 2), false);
    assert.equal(movePoint(ctx, 2, P(1, 1)), false);
    assert.equal(ctx.routePoints.length, 3);
  });
  test('un index non entier ou hors route ne fait rien', () => {
    const ctx = ctxOf(3);
    for (const i of [-1, 3, 1.5, '1', null]) assert.equal(deletePoint(ctx, i), false);
    assert.equal(ctx.routePoints.length, 3);
  });
  test('supprimer le dernier point d’une route avec dégagement remet son cap en automatique', () => {
    const ctx = ctxOf(3, { alternateAirport: P(1, 1), alternateHdgPosition: P(2, 2), hdgPositions: marks([0, 1]) });
    assert.equal(deletePoint(ctx, 2), true);
    assert.equal(ctx.alternateHdgPosition, null);
    assert.deepEqual(keys(ctx.hdgPositions), [0]);
  });
  test('glisser retire les caps des deux branches voisines', () => {
    const ctx = ctxOf(4, { hdgPositions: marks([0, 1, 2]) });
    movePoint(ctx, 2, P(1, 1));
    assert.deepEqual(keys(ctx.hdgPositions), [0]);
    assert.equal(ctx.routePoints[2].lat, 1);
  });
  test('retour arrière : rien sur une route vide ; une route d’un point perd aussi son départ', () => {
    const empty = ctxOf(0);
    assert.equal(undoLastPoint(empty), false);
    const one = ctxOf(1, { departureIsAirport: true });
    assert.equal(undoLastPoint(one), true);
    assert.equal(one.routePoints.length, 0);
    assert.equal(one.departureIsAirport, false);
  });
  test('effacer vide la route, les rôles et les contraintes', () => {
    const ctx = ctxOf(3, { departureIsAirport: true, arrivalIsAirport: true, alternateAirport: P(1, 1) });
    clearRouteContext(ctx);
    assert.deepEqual(ctx.routePoints, []);
    assert.equal(ctx.departureIsAirport || ctx.arrivalIsAirport, false);
    assert.equal(ctx.alternateAirport, null);
    assert.deepEqual(ctx.verticalPlan.constraints, []);
  });
});

describe('désignation des terrains', () => {
  test('sans navigation ni point, la désignation ouvre le formulaire', () => {
    const ctx = ctxOf(0, { currentNavId: null });
    assert.equal(designateDeparture(ctx, P(1, 1)), 'prompt');
    assert.equal(designateArrival(ctx, P(1, 1)), 'prompt');
  });
  test('redésigner le même départ ne change rien', () => {
    const ctx = ctxOf(2, { departureIsAirport: true });
    const before = structuredClone(ctx.routePoints);
    assert.equal(designateDeparture(ctx, P(45.0000004, 5)), false);
    assert.deepEqual(ctx.routePoints, before);
  });
  test('un nouveau départ remplace le point 0 ; sans départ il passe en tête', () => {
    const replaced = ctxOf(2, { departureIsAirport: true, hdgPositions: marks([0]) });
    designateDeparture(replaced, P(1, 1));
    assert.equal(replaced.routePoints.length, 2);
    assert.equal(replaced.routePoints[0].lat, 1);
    assert.deepEqual(keys(replaced.hdgPositions), []);
    const prepended = ctxOf(3, { hdgPositions: marks([0, 1]) });
    designateDeparture(prepended, P(1, 1));
    assert.equal(prepended.routePoints.length, 4);
    assert.equal(prepended.departureIsAirport, true);
    assert.deepEqual(keys(prepended.hdgPositions), [2]);
  });
  test('l’arrivée remplace le dernier point ou s’ajoute, cap du dégagement automatique', () => {
    const ctx = ctxOf(2, { alternateHdgPosition: P(1, 1) });
    designateArrival(ctx, P(2, 2));
    assert.equal(ctx.routePoints.length, 3);
    assert.equal(ctx.arrivalIsAirport, true);
    assert.equal(ctx.alternateHdgPosition, null);
    designateArrival(ctx, P(3, 3));
    assert.equal(ctx.routePoints.length, 3);
    assert.equal(ctx.routePoints[2].lat, 3);
    assert.deepEqual(getAirportRolesOf(ctx, P(3, 3)), { departure: false, arrival: true, alternate: false });
  });
  test('le dégagement se pose et s’enlève', () => {
    const ctx = ctxOf(2);
    toggleAlternate(ctx, P(4, 4));
    assert.equal(getAirportRolesOf(ctx, P(4, 4)).alternate, true);
    toggleAlternate(ctx, P(4, 4));
    assert.equal(ctx.alternateAirport, null);
  });
});

describe('points d’une nouvelle navigation', () => {
  const lfma = { id: 'LFMA', code: 'LFMA', name: ' Aix Les Milles ', lat: 43.5028, lng: 5.3672 };
  const lfmv = { id: 'LFMV', code: 'LFMV', name: '', lat: 43.9073, lng: 4.9018 };
  test('deux terrains différents : départ et arrivée, nom sinon code', () => {
    const pts = initialRoutePoints(lfma, lfmv, 2);
    assert.equal(pts.length, 2);
    assert.equal(pts[0].name, 'Aix Les Milles');
    assert.equal(pts[1].name, 'LFMV');
  });
  test('vol local à 2° E : quatre points, 3 NM sur les routes vraies 047° et 137°', () => {
    const pts = initialRoutePoints(lfma, { ...lfma }, 2);
    assert.equal(pts.length, 4);
    for (const [p, course] of [[pts[1], 47], [pts[2], 137]]) {
      assert.ok(Math.abs(distNM(lfma, p) - 3) < 1e-6);
      assert.ok(Math.abs(trueBearing(lfma, p) - course) < 0.01);
      assert.equal(p.name, undefined);
    }
  });
  test('un terrain manquant ne donne aucun point ; les id comparés comme textes', () => {
    assert.deepEqual(initialRoutePoints(lfma, null, 0), []);
    assert.equal(sameAirfield({ id: 7, lat: 0, lng: 0 }, { id: '7', lat: 1, lng: 1 }), true);
    assert.equal(sameAirfield({ lat: 1, lng: 1 }, { lat: 1 + 5e-7, lng: 1 }), true);
  });
});

describe('gestes actifs et point soulevé', () => {
  test('ordinateur : tout est permis ; mobile : seulement en mode édition', () => {
    assert.equal(routeEditInteractionsEnabled(false, false), true);
    assert.equal(routeEditInteractionsEnabled(true, false), false);
    assert.equal(routeEditInteractionsEnabled(true, true), true);
    assert.equal(routePointCreationEnabled({ mobile: false, drawingMode: true }), true);
    assert.equal(routePointCreationEnabled({ mobile: false, drawingMode: false, editMode: true }), false);
    assert.equal(routeBranchPointCreationEnabled({ mobile: true, editMode: true }), true);
  });
  test('le point monte de 72 px en 220 ms, en douceur', () => {
    const base = { origin: { x: 100, y: 100 }, pointerStart: { x: 10, y: 10 }, pointerCurrent: { x: 15, y: 30 } };
    assert.deepEqual(mobileWaypointDragPoint({ ...base, elapsedMs: 0 }), { x: 105, y: 120, lift: 0 });
    assert.equal(mobileWaypointDragPoint({ ...base, elapsedMs: 110 }).lift, 36);
    assert.deepEqual(mobileWaypointDragPoint({ ...base, elapsedMs: 500 }), { x: 105, y: 48, lift: 72 });
    assert.equal(mobileWaypointDragPoint({ ...base, elapsedMs: 5, liftDurationMs: 'x' }).lift, 72);
  });
});
