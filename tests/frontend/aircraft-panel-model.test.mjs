// Modèle du panneau avion : pile d'écrans (la bibliothèque toujours au fond), codes d'équipement
// conservés et basculés, types de carburant hors catalogue gardés à l'affichage.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EQUIPMENT_CODES, createScreenStack, equipmentCodesShown, fuelTypeOptions, toggledEquipment,
} from '../../frontend/src/js/aircraft/panelModel.js';

describe('pile d’écrans', () => {
  test('empiler, refuser l’inconnu et la bibliothèque, dépiler jusqu’à la racine', () => {
    const stack = createScreenStack();
    assert.equal(stack.current().id, 'library');
    assert.equal(stack.push('aircraft'), true);
    assert.equal(stack.push('tank', { tankId: 't1' }), true);
    assert.equal(stack.push('hangar'), false);
    assert.equal(stack.push('library'), false);
    assert.deepEqual(stack.current(), { id: 'tank', params: { tankId: 't1' } });
    assert.equal(stack.depth(), 3);
    assert.equal(stack.pop(), true);
    assert.equal(stack.pop(), true);
    assert.equal(stack.pop(), false, 'la bibliothèque reste au fond');
    assert.equal(stack.current().id, 'library');
  });
  test('les paramètres sont copiés ; reset ramène à la bibliothèque', () => {
    const stack = createScreenStack();
    const params = { checklistId: 'c1' };
    stack.push('checklist', params);
    params.checklistId = 'autre';
    assert.equal(stack.current().params.checklistId, 'c1');
    stack.reset();
    assert.deepEqual([stack.depth(), stack.current().id], [1, 'library']);
  });
});

describe('équipements', () => {
  const cases = [
    ['ajout en fin de sélection', ['S', 'G'], 'Y', ['S', 'G', 'Y']],
    ['retrait', ['S', 'G', 'Y'], 'G', ['S', 'Y']],
    ['code hors liste retiré', ['S', 'Q9'], 'Q9', ['S']],
  ];
  for (const [label, selected, code, expected] of cases) {
    test(label, () => assert.deepEqual(toggledEquipment(selected, code), expected));
  }
  test('un code enregistré hors liste est montré après la liste', () => {
    const shown = equipmentCodesShown(['G', 'Q9']);
    assert.deepEqual(shown.slice(0, EQUIPMENT_CODES.length), [...EQUIPMENT_CODES]);
    assert.deepEqual(shown.slice(EQUIPMENT_CODES.length), ['Q9']);
  });
});

describe('types de carburant', () => {
  const label = (key) => `«${key}»`;
  test('catalogue traduit ; valeur hors catalogue gardée telle quelle', () => {
    const options = fuelTypeOptions('hydrogen', label);
    assert.deepEqual(options.at(-1), { value: 'hydrogen', label: 'hydrogen' });
    assert.equal(options[0].label, `«aircraft.fuel.type.${options[0].value}»`);
    assert.equal(fuelTypeOptions('avgas100ll', label).length, options.length - 1);
  });
});
