// Limites verticales des espaces aériens, en mètres et en pieds, telles que le thème les écrit :
// un seul lecteur, et les mêmes pieds dans la colonne de l'inspecteur, le profil vertical, le
// filtre du mode vol et le tri des piles.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { parseAirspaceLimit } from '../../frontend/src/js/model/airspaceLimits.js';
import { limitText, limitSortFeet } from '../../frontend/src/js/map/OaciTheme.js';
import { profileSlices } from '../../frontend/src/js/map/AirspaceInspectorContent.js';
import { airspaceVerticalLimits } from '../../frontend/src/js/profile/ProfileAirspaces.js';
import { passesFlightAirspaceAltitude } from '../../frontend/src/js/map/flightAirspaceAltitude.js';

const near = (a, b, label) => assert.ok(Math.abs(a - b) < 0.01, `${label} : ${a} attendu ${b}`);
// 1 ft = 0,3048 m exactement : 300 m = 984,25 ft, 1000 m = 3280,84 ft, 150 m = 492,13 ft.
const FT = { m300: 300 / 0.3048, m1000: 1000 / 0.3048, m150: 150 / 0.3048 };

describe('parseAirspaceLimit', () => {
  const cases = [
    ['SFC', { kind: 'sfc', ft: 0 }],
    ['GND', { kind: 'sfc', ft: 0 }],
    ['UNL', { kind: 'unl', ft: Infinity }],
    ['FL 065', { kind: 'fl', ft: 6500 }],
    ['FL115', { kind: 'fl', ft: 11500 }],
    ['4500 AMSL', { kind: 'amsl', ft: 4500 }],
    ['3500 FT', { kind: 'amsl', ft: 3500 }],
    ['1500 ASFC', { kind: 'agl', ft: 1500 }],
    ['1000 M AMSL', { kind: 'amsl', ft: FT.m1000 }],
    ['300 m amsl', { kind: 'amsl', ft: FT.m300 }],
    ['150 M ASFC', { kind: 'agl', ft: FT.m150 }],
    ['300M', { kind: 'amsl', ft: FT.m300 }],
    ['', null],
    ['INCONNU', null],
  ];
  for (const [text, want] of cases) {
    test(`« ${text} »`, () => {
      const got = parseAirspaceLimit(text);
      if (want === null || !Number.isFinite(want.ft)) return assert.deepEqual(got, want);
      assert.equal(got.kind, want.kind);
      near(got.ft, want.ft, text);
    });
  }
  test('le texte du thème relu : mètres et pieds openAIP', () => {
    near(parseAirspaceLimit(limitText({ value: 1000, unit: 0, referenceDatum: 1 })).ft, FT.m1000, 'mètres');
    assert.equal(parseAirspaceLimit(limitText({ value: 1000, unit: 1, referenceDatum: 1 })).ft, 1000);
    assert.equal(parseAirspaceLimit(limitText({ value: 65, unit: 6, referenceDatum: 2 })).ft, 6500);
  });
});

describe('chaque lecteur, une zone de 300 à 1000 m et une de 300 à 1000 ft', () => {
  const zone = (lowerLimit, upperLimit) => ({ type: 'Feature', properties: { name: 'Z', type: 'DANGER', class: '', lowerLimit, upperLimit } });
  const metres = zone('300 M AMSL', '1000 M AMSL');
  const feet = zone('300 AMSL', '1000 AMSL');

  test('colonne du profil de l’inspecteur', () => {
    const [m, f] = profileSlices([metres, feet]);
    near(m.lowerFt, FT.m300, 'plancher m');
    near(m.upperFt, FT.m1000, 'plafond m');
    assert.deepEqual([f.lowerFt, f.upperFt], [300, 1000]);
  });

  test('profil vertical de la route (terrain à 200 ft)', () => {
    const m = airspaceVerticalLimits(metres.properties, 200);
    near(m.lowerFt, FT.m300, 'plancher m');
    near(m.upperFt, FT.m1000, 'plafond m');
    assert.deepEqual(airspaceVerticalLimits(feet.properties, 200), { lowerFt: 300, upperFt: 1000 });
    near(airspaceVerticalLimits({ lowerLimit: '150 M ASFC', upperLimit: '1000 M AMSL' }, 200).lowerFt, 200 + FT.m150, 'hauteur en mètres sur le terrain');
  });

  test('filtre d’altitude du mode vol', () => {
    // Marge de 1500 ft : à 4500 ft la zone de 984-3281 ft reste montrée, celle de 300-1000 ft
    // non ; à 5000 ft, plus aucune.
    assert.equal(passesFlightAirspaceAltitude(metres, 4500), true);
    assert.equal(passesFlightAirspaceAltitude(feet, 4500), false);
    assert.equal(passesFlightAirspaceAltitude(metres, 5000), false);
  });

  test('tri des piles', () => {
    near(limitSortFeet('1000 M AMSL'), FT.m1000, 'mètres');
    assert.deepEqual([limitSortFeet('1000 AMSL'), limitSortFeet('SFC'), limitSortFeet('FL 065'), limitSortFeet('')], [1000, 0, 6500, -Infinity]);
  });
});
