// Déclinaison affichée : sans modèle magnétique, elle est annoncée inconnue (champ vide, repère
// « ? », bouton de cap « -- ») au lieu de passer pour 0°.
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { declinationAt, declinationFieldText, writeDeclinationFields } from '../../frontend/src/js/utils/declination.js';
import { getMagneticDeclination } from '../../frontend/src/js/utils/geo.js';
import { averageDeclination } from '../../frontend/src/js/route/routeStyle.js';

const fieldsDocument = () => {
  const fields = { decl: { value: '0.0' }, declSrc: { value: '°' } };
  return { fields, getElementById: (id) => fields[id] ?? null };
};

// Modèle minimal : déclinaison = longitude / 10.
const fakeModel = { model: () => ({ point: ([, lng]) => ({ decl: lng / 10 }) }) };

afterEach(() => {
  delete globalThis.geomagnetism;
});

describe('déclinaison inconnue ou connue', () => {
  test('sans bibliothèque : null pour l’affichage, 0 pour les calculs qui en veulent une', () => {
    delete globalThis.geomagnetism;
    assert.equal(declinationAt(43.3, 5.37), null);
    assert.equal(getMagneticDeclination(43.3, 5.37), 0);
  });
  test('avec modèle : valeur de la maille', () => {
    globalThis.geomagnetism = fakeModel;
    assert.ok(Math.abs(declinationAt(43.3, 5.35) - 0.535) < 1e-9);
  });
  const cases = [
    ['connue', 2.04, '2.0', '°'],
    ['négative', -0.06, '-0.1', '°'],
    ['inconnue', null, '', '?'],
    ['illisible', Number.NaN, '', '?'],
  ];
  for (const [label, value, text, unit] of cases) {
    test(`champs de référence, déclinaison ${label}`, () => {
      const doc = fieldsDocument();
      writeDeclinationFields(value, doc);
      assert.deepEqual([doc.fields.decl.value, doc.fields.declSrc.value], [text, unit]);
      assert.equal(declinationFieldText(value), text);
    });
  }
  test('moyenne des cases de cap : nulle sans case ou quand une déclinaison manque', () => {
    assert.equal(averageDeclination([1, 2, 3]), 2);
    assert.equal(averageDeclination([]), null);
    assert.equal(averageDeclination([1, null]), null);
  });
});
