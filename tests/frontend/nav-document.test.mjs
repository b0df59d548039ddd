// Document de navigation : filtre des points (trous stockés en null), sérialisation de la route,
// plan vertical normalisé, ordre des nouvelles navigations, navigation à restaurer, durée, nom
// de fichier d'export, repliement des textes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  exportFileName, foldAccentsAndCase, formatNavDuration, lastNavIndex, loadedPoints, navDistanceNm, newNavId,
  nextTopSortOrder, normalizeAlternateConstraint, normalizeConstraints, repairNavList, routeContentText,
  sameNameIgnoringCase, serializeRoute, validRoutePoints,
} from '../../frontend/src/js/route/library/navDocument.js';

describe('points', () => {
  const stored = [null, { lat: 43, lng: 5, name: '  LFMA ' }, { lat: 'x', lng: 5 }, 7, { lat: 44, lng: 5, name: '  ' }, { lat: 44.5 }];
  test('les trous et les entrées illisibles sont écartés, les noms rognés', () => {
    assert.equal(validRoutePoints(stored).length, 2);
    const pts = loadedPoints(stored);
    assert.equal(pts[0].name, 'LFMA');
    assert.equal('name' in pts[1], false);
    assert.ok(navDistanceNm(stored) > 59 && navDistanceNm(stored) < 61);
    assert.deepEqual(validRoutePoints(undefined), []);
  });
});

describe('serializeRoute', () => {
  const ctx = {
    routePoints: [{ lat: 1, lng: 2, name: ' A ' }, null, { lat: 3, lng: 4 }],
    hdgPositions: { 0: { lat: 1.5, lng: 2.5 }, x: { lat: 0, lng: 0 }, 1: { lat: NaN, lng: 0 } },
    tickInterval: 5,
    verticalPlan: { climbRateFpm: 700, constraints: [{ id: 7, distanceNm: '2', altitudeFt: 1500, manual: 'yes' }], alternateConstraint: null },
    plannedDepartureAt: Date.UTC(2026, 3, 11),
    useForecastWind: 1,
    departureIsAirport: true,
    arrivalIsAirport: false,
    alternateAirport: { lat: 5, lng: 6, name: 'ignored' },
    alternateHdgPosition: null,
  };
  test('champs du document dans l’ordre, sans trou ni taux de montée', () => {
    const out = serializeRoute(ctx, { aircraftId: 'ac', center: { lat: 1, lng: 1 }, zoom: 9, annotations: [{ type: 'text' }] });
    assert.deepEqual(Object.keys(out), [
      'points', 'hdgPositions', 'tickInterval', 'verticalPlan', 'aircraftId', 'plannedDepartureAt', 'useForecastWind',
      'departureIsAirport', 'arrivalIsAirport', 'alternateAirport', 'alternateHdgPosition', 'center', 'zoom',
      'annotations', 'airspaceCards',
    ]);
    assert.deepEqual(out.points, [{ lat: 1, lng: 2, name: 'A' }, { lat: 3, lng: 4 }]);
    assert.deepEqual(out.hdgPositions, { 0: { lat: 1.5, lng: 2.5 } });
    assert.deepEqual(out.verticalPlan, { constraints: [{ id: '7', distanceNm: 2, altitudeFt: 1500 }], alternateConstraint: null });
    assert.equal(out.plannedDepartureAt, '2026-04-11T00:00:00.000Z');
    assert.equal(out.useForecastWind, false);
    assert.deepEqual(out.alternateAirport, { lat: 5, lng: 6 });
  });
  test('déplacer la carte ne change pas le contenu comparé', () => {
    const a = routeContentText(serializeRoute(ctx, { center: { lat: 1, lng: 1 }, zoom: 9 }));
    const b = routeContentText(serializeRoute(ctx, { center: { lat: 2, lng: 2 }, zoom: 11 }));
    assert.equal(a, b);
  });
});

describe('plan vertical', () => {
  test('contraintes : id texte non vide, nombres finis, manual seulement vrai', () => {
    const out = normalizeConstraints([
      { id: 'a', distanceNm: 1, altitudeFt: 2, manual: true },
      { id: '', distanceNm: 1, altitudeFt: 2 },
      { distanceNm: 1, altitudeFt: 2 },
      { id: 'b', distanceNm: 'x', altitudeFt: 2 },
      { id: 'c', distanceNm: 1, altitudeFt: Infinity },
    ]);
    assert.deepEqual(out, [{ id: 'a', distanceNm: 1, altitudeFt: 2, manual: true }]);
  });
  const cases = [
    [{ distanceRatio: 0.3, altitudeFt: 2500.6, manual: true }, { distanceRatio: 0.3, altitudeFt: 2501, manual: true }],
    [{ distanceRatio: 0, altitudeFt: 2000 }, { distanceRatio: 0.5, altitudeFt: 2000, manual: false }],
    [{ distanceRatio: 2, altitudeFt: 2000, manual: 'true' }, { distanceRatio: 0.95, altitudeFt: 2000, manual: false }],
    [{ distanceRatio: 0.01, altitudeFt: 2000 }, { distanceRatio: 0.05, altitudeFt: 2000, manual: false }],
    [{ distanceRatio: 0.5, altitudeFt: 'haut' }, null],
    [{ distanceRatio: 0.5 }, null],
    [null, null],
  ];
  for (const [input, expected] of cases) {
    test(`contrainte du dégagement ${JSON.stringify(input)}`, () => assert.deepEqual(normalizeAlternateConstraint(input), expected));
  }
});

describe('liste', () => {
  test('identifiant « nav- » + temps en base 36 + 6 caractères', () => {
    assert.match(newNavId(Date.UTC(2026, 0, 1)), new RegExp(`^nav-${Date.UTC(2026, 0, 1).toString(36)}-[0-9a-z]{6}$`));
  });
  test('ordre d’une nouvelle navigation : −1, puis −2…', () => {
    assert.equal(nextTopSortOrder([]), -1);
    assert.equal(nextTopSortOrder([{ sortOrder: 3 }, { sortOrder: 'x' }]), -1);
    assert.equal(nextTopSortOrder([{ sortOrder: -1 }, { sortOrder: 0 }]), -2);
  });
  test('réparation : id inventés, ordre = index quand il n’est pas fini', () => {
    const list = [{ name: 'a' }, { id: 'b', sortOrder: 5 }, { id: '', sortOrder: NaN }];
    assert.equal(repairNavList(list), 2);
    assert.match(list[0].id, /^nav-/);
    assert.deepEqual(list.map((d) => d.sortOrder), [0, 5, 2]);
  });
  const list = [
    { id: 'a', name: 'Alpha', date: '2026-01-01T00:00:00.000Z' },
    { id: 'b', name: 'Bravo', date: '2026-03-01T00:00:00.000Z' },
    { id: 'c', name: 'Alpha', date: '2026-02-01T00:00:00.000Z' },
    { id: 'd', name: 'Delta', date: 'illisible' },
  ];
  const restore = [
    ['liste vide', [], { lastNavId: 'a' }, -1],
    ['choix explicite de rien (null)', list, { lastNavId: null, lastNavName: 'Alpha' }, -1],
    ['id trouvé', list, { lastNavId: 'c' }, 2],
    ['id perdu, nom et date', list, { lastNavId: 'zz', lastNavName: 'Alpha', lastNavDate: '2026-02-01T00:00:00.000Z' }, 2],
    ['id perdu, nom seul', list, { lastNavId: 'zz', lastNavName: 'Alpha', lastNavDate: 'autre' }, 0],
    ['id perdu sans nom : la plus récente', list, { lastNavId: 'zz' }, 1],
    ['aucune préférence : la plus récente', list, {}, 1],
  ];
  for (const [label, l, prefs, expected] of restore) {
    test(`navigation à restaurer : ${label}`, () => assert.equal(lastNavIndex(l, prefs), expected));
  }
});

describe('textes', () => {
  for (const [m, text] of [[0, '—'], [0.4, '—'], [NaN, '—'], [45.4, '45 min'], [60, '1h00'], [125, '2h05']]) {
    test(`durée ${m} → ${text}`, () => assert.equal(formatNavDuration(m), text));
  }
  test('nom de fichier : caractères hors ASCII sûr remplacés', () => {
    assert.equal(exportFileName('Tour de Provence été/2026'), 'Tour_de_Provence__t__2026.json');
    assert.equal(exportFileName('a✈b'), 'a_b.json');
    assert.equal(exportFileName('../x'), '___x.json');
  });
  test('repliement et comparaison des noms', () => {
    assert.equal(foldAccentsAndCase('Étang de BERRE'), 'etang de berre');
    assert.equal(sameNameIgnoringCase('Étape', 'éTAPE'), true);
    assert.equal(sameNameIgnoringCase('Etape', 'étape'), false);
  });
});
