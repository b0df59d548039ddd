// Lignes de la bibliothèque des navigations : durée mémorisée par révision (la route et l'avion),
// repli distance ÷ vitesse, tri et filtre des autres navigations.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createNavDurationCache, integratedMinutes, navMinutes, otherNavRows,
} from '../../frontend/src/js/route/library/navListModel.js';
import { navDistanceNm } from '../../frontend/src/js/route/library/navDocument.js';
import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';

const POINTS = [{ lat: 43.5, lng: 5.37 }, { lat: 43.9, lng: 4.9 }, { lat: 44.1, lng: 4.6 }];
const doc = (id, date, extra = {}) => ({ id, name: id, date, points: POINTS, ...extra });
const aircraft = (updatedAt, groundSpeedKt = 100) => normalizeProfile({ schemaVersion: 2, id: 'ac', name: 'DR400', groundSpeedKt, updatedAt });

describe('durée mémorisée', () => {
  // Chaque cas : suite de (document, avion) dessinés ; nombre de calculs attendus.
  const a1 = aircraft('2026-01-01T00:00:00.000Z');
  const a2 = aircraft('2026-01-02T00:00:00.000Z', 130);
  const d1 = doc('n1', '2026-04-01T00:00:00.000Z');
  const d1Later = doc('n1', '2026-04-02T00:00:00.000Z');
  const d2 = doc('n2', '2026-04-01T00:00:00.000Z');
  const cases = [
    ['la même révision dessinée trois fois : un calcul', [[d1, a1], [d1, a1], [{ ...d1 }, a1]], 1],
    ['la route réécrite (date neuve) : recalculée', [[d1, a1], [d1Later, a1]], 2],
    ['l’avion modifié : recalculée', [[d1, a1], [d1, a2]], 2],
    ['deux navigations : un calcul chacune', [[d1, a1], [d2, a1], [d1, a1], [d2, a1]], 2],
  ];
  for (const [label, draws, expected] of cases) {
    test(label, () => {
      let computed = 0;
      const cache = createNavDurationCache((...args) => { computed += 1; return integratedMinutes(...args); });
      for (const [d, a] of draws) {
        const nm = navDistanceNm(d.points);
        assert.equal(cache.minutes(d, a, nm), integratedMinutes(d, a, nm));
      }
      assert.equal(computed, expected);
    });
  }
  test('copie d’avion embarquée modifiée : recalculée ; navigations retirées oubliées', () => {
    let computed = 0;
    const cache = createNavDurationCache(() => { computed += 1; return 42; });
    const lookup = { profileById: () => null, summaryById: () => null, selectedSpeedKt: () => 90 };
    const legacy = doc('old', '2025-01-01T00:00:00.000Z', { aircraft: { name: 'Jodel', groundSpeedKt: 90 } });
    navMinutes(legacy, 50, lookup, cache);
    navMinutes(legacy, 50, lookup, cache);
    navMinutes({ ...legacy, aircraft: { name: 'Jodel', groundSpeedKt: 95 } }, 50, lookup, cache);
    assert.equal(computed, 2);
    cache.retain([]);
    assert.equal(cache.size, 0);
  });
  test('sans avion connu : distance ÷ vitesse, sans calcul intégré', () => {
    const cache = createNavDurationCache(() => assert.fail('pas de calcul intégré'));
    const lookup = { profileById: () => null, summaryById: (id) => (id === 'gone' ? { id, name: 'X', groundSpeedKt: 120 } : null), selectedSpeedKt: () => 60 };
    assert.equal(navMinutes(doc('a', null, { aircraftId: 'gone' }), 60, lookup, cache), 30);
    assert.equal(navMinutes(doc('b', null), 60, lookup, cache), 60);
    assert.equal(navMinutes(doc('c', null), 60, { ...lookup, selectedSpeedKt: () => 0 }, cache), 0);
  });
});

describe('autres navigations', () => {
  const list = [
    doc('Étang', '2026-03-01T00:00:00.000Z'),
    doc('Courante', '2026-05-01T00:00:00.000Z'),
    doc('Sans date', 'illisible'),
    doc('Vallée', '2026-04-01T00:00:00.000Z'),
  ];
  test('la courante exclue, les plus récentes d’abord, les dates illisibles en dernier', () => {
    const { others, shown } = otherNavRows(list, 1);
    assert.deepEqual(others.map((r) => r.doc.name), ['Vallée', 'Étang', 'Sans date']);
    assert.deepEqual(shown.map((r) => r.index), [3, 0, 2]);
  });
  test('filtre replié : accents et casse ignorés, sur le nom, l’avion et la date', () => {
    const options = { aircraftName: (d) => (d.name === 'Vallée' ? 'DR400' : ''), dateText: (d) => (d.name === 'Étang' ? '01/03/2026' : '') };
    const names = (query) => otherNavRows(list, 1, { query, ...options }).shown.map((r) => r.doc.name);
    assert.deepEqual(names('ETANG'), ['Étang']);
    assert.deepEqual(names('dr4'), ['Vallée']);
    assert.deepEqual(names('03/2026'), ['Étang']);
    assert.deepEqual(names('  '), ['Vallée', 'Étang', 'Sans date']);
    assert.equal(otherNavRows(list, 1, { query: 'zzz', ...options }).others.length, 3);
  });
});
