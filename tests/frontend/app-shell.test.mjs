// Règles de l'initialisation de l'application : fond préféré, filtres restaurés, cellule de
// déclinaison, code du menu développeur.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  preferredMapSource, restorableAspFilters, restoredAptFilters, restoredRouteVisibility,
} from '../../frontend/src/js/app/restoreRules.js';
import { declinationCell } from '../../frontend/src/js/app/referenceDeclination.js';
import { createDevCodeMatcher, isIgnoredDevKey } from '../../frontend/src/js/app/devMenuCode.js';
import { declinationFieldText } from '../../frontend/src/js/utils/declination.js';
import { state } from '../../frontend/src/js/state.js';

describe('preferredMapSource', () => {
  const cases = [['ign', 'ign'], ['sat', 'sat'], ['aip', 'aip'], ['oaci', 'oaci'], ['weather', 'oaci'], [undefined, 'oaci'], ['OACI', 'oaci'], [3, 'oaci']];
  for (const [value, expected] of cases) test(`${value} → ${expected}`, () => assert.equal(preferredMapSource(value), expected));
});

describe('filtres restaurés', () => {
  test('espaces aériens : un jeu avec une valeur vraie est repris, tout éteint ou invalide ne l’est pas', () => {
    const saved = { CTR: false, TMA: true };
    assert.equal(restorableAspFilters(saved), saved);
    for (const value of [{ CTR: false, TMA: false }, {}, null, [true], 'CTR', { CTR: 'true' }]) {
      assert.equal(restorableAspFilters(value), null, JSON.stringify(value));
    }
  });
  const defaults = { ...state.aptFilters };
  const cases = [
    ['logique 1, privés éteints : privés et PPR reviennent', { private: false, ppr: false, ulm: false }, 1, { ...defaults, ulm: false }],
    ['logique absente : idem', { private: false }, undefined, { ...defaults }],
    ['logique 2 : repris tel quel', { private: false, ppr: false }, 2, { ...defaults, private: false, ppr: false }],
    ['pas un objet : état inchangé', 'x', 2, { ...defaults }],
  ];
  for (const [label, saved, version, expected] of cases) test(`aérodromes, ${label}`, () => assert.deepEqual(restoredAptFilters(saved, version, defaults), expected));
  test('visibilités : route absente suit les dessins', () => {
    assert.deepEqual(restoredRouteVisibility({}), { drawingsVisible: true, routeVisible: true });
    assert.deepEqual(restoredRouteVisibility({ drawingsVisible: false }), { drawingsVisible: false, routeVisible: false });
    assert.deepEqual(restoredRouteVisibility({ drawingsVisible: 'non', routeVisible: false }), { drawingsVisible: true, routeVisible: false });
  });
});

describe('déclinaison de référence', () => {
  test('quelques centaines de mètres dans une cellule de 0,05° : même cellule', () => {
    assert.equal(declinationCell(43.2965, 5.3698), declinationCell(43.2990, 5.3730));
    assert.notEqual(declinationCell(43.2965, 5.3698), declinationCell(43.33, 5.3698));
  });
  test('texte à une décimale', () => {
    assert.equal(declinationFieldText(2.04), '2.0');
    assert.equal(declinationFieldText(-0.06), '-0.1');
    assert.equal(declinationFieldText(NaN), '', 'inconnue : champ vide, pas 0.0');
  });
});

describe('code du menu développeur', () => {
  const type = (matcher, text, startMs, stepMs, pauseAfterFirstMs = 0) => {
    let now = startMs;
    let shown = false;
    [...text].forEach((ch, i) => {
      if (matcher.press(ch, now)) shown = true;
      now += stepMs + (i === 0 ? pauseAfterFirstMs : 0);
    });
    return { shown, end: now };
  };
  test('tapé en moins de 6 s : montré', () => assert.equal(type(createDevCodeMatcher(), 'lorvint-qed', 1000, 100).shown, true));
  test('majuscules acceptées, précédé d’autres touches', () => assert.equal(type(createDevCodeMatcher(), 'xxLORVINT-QED', 1000, 50).shown, true));
  test('pause de 6,1 s après le premier caractère : caché ; retapé aussitôt : montré', () => {
    const matcher = createDevCodeMatcher();
    const first = type(matcher, 'lorvint-qed', 1000, 50, 6100);
    assert.equal(first.shown, false);
    assert.equal(type(matcher, 'lorvint-qed', first.end, 50).shown, true);
  });
  test('tout le code doit tenir dans la fenêtre : 6 s pile acceptées, au-delà refusé', () => {
    assert.equal(type(createDevCodeMatcher(), 'lorvint-qed', 0, 600).shown, true); // dernier à 6000 ms
    assert.equal(type(createDevCodeMatcher(), 'lorvint-qed', 0, 601).shown, false);
  });
  test('touches écartées', () => {
    const input = { closest: (sel) => (sel.includes('input') ? {} : null) };
    const div = { closest: () => null, isContentEditable: false };
    const editable = { closest: () => null, isContentEditable: true };
    const cases = [
      [{ key: 'l', target: div }, false],
      [{ key: 'l', target: input }, true],
      [{ key: 'l', target: editable }, true],
      [{ key: 'l', ctrlKey: true, target: div }, true],
      [{ key: 'l', metaKey: true, target: div }, true],
      [{ key: 'l', altKey: true, target: div }, true],
      [{ key: 'Shift', target: div }, true],
      [{ key: 'Enter', target: div }, true],
      [{ key: '-', target: div }, false],
    ];
    for (const [ev, expected] of cases) assert.equal(isIgnoredDevKey(ev), expected, JSON.stringify(ev.key));
  });
});
