// Textes des fréquences : chaque forme à sa place, sur les exemples des pages et de la carte.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  frequencyDecimalComma, frequencyTrimmed, frequencyMinOneDecimal, frequencyWithUnit,
} from '../../frontend/src/js/utils/frequencyText.js';
import { zoneFrequencyValue } from '../../frontend/src/js/flight/flightZoneAlerts.js';
import { buildAirportLabelData } from '../../frontend/src/js/map/OaciTheme.js';

const cases = {
  // panneau de vol, fiche d'espace, alertes : trois décimales et virgule
  frequencyDecimalComma: [
    [118.7, '118,700'], ['118.330', '118,330'], [' 120.45 ', '120,450'], [{ value: 123.45 }, '123,450'],
    [' AUTO ', 'AUTO'], [null, ''], [undefined, ''], ['  ', ''], [{ value: null }, ''],
  ],
  // balises de la carte, Direct To : point, zéros et point finals ôtés, kHz en entier
  frequencyTrimmed: [
    [{ value: 108.45, unit: 2 }, '108.45'], [{ value: '114.700' }, '114.7'], [115, '115'], [{ value: 108 }, '108'],
    [{ value: 331, unit: 1 }, '331'], [{ value: '375.6', unit: 1 }, '376'], [' 113.6 ', '113.6'],
    [{ value: 'VOR' }, 'VOR'], [{ value: '' }, ''], [null, ''],
  ],
  // étiquettes d'aérodrome : zéros finals ôtés, une décimale gardée
  frequencyMinOneDecimal: [
    ['118.330', '118.33'], [120, '120.0'], [122.5, '122.5'], ['119.275', '119.275'], ['RADIO', 'RADIO'], ['', ''], [null, ''],
  ],
  // fiche d'aérodrome : trois décimales et unité
  frequencyWithUnit: [
    [{ value: '122.5', unit: 2 }, '122.500 MHz'], [{ value: 331, unit: 1 }, '331.000 kHz'], [{ value: 118.1 }, '118.100 MHz'],
    [{ value: 'N/A', unit: 2 }, 'N/A'], [{}, ''],
  ],
};
const fns = { frequencyDecimalComma, frequencyTrimmed, frequencyMinOneDecimal, frequencyWithUnit };

describe('formes des fréquences', () => {
  for (const [name, table] of Object.entries(cases)) {
    test(name, () => {
      for (const [input, expected] of table) assert.equal(fns[name](input), expected, `${name}(${JSON.stringify(input)})`);
    });
  }
});

describe('à leur place', () => {
  test('alerte de zone : entrée principale, sinon la première, sinon la propriété simple, à la virgule', () => {
    assert.equal(zoneFrequencyValue({ frequencies: [{ value: '120.000' }, { value: '123.450', primary: true }] }), '123,450');
    assert.equal(zoneFrequencyValue({ frequencies: [{ value: 119.7 }] }), '119,700');
    assert.equal(zoneFrequencyValue({ frequency: { value: '129.3' } }), '129,300');
    assert.equal(zoneFrequencyValue({}), '');
  });
  test('étiquette d’aérodrome de la carte : 118.33 et 120.0, pas la forme du panneau de vol', () => {
    assert.equal(buildAirportLabelData({ icao: 'LFXX', frequency: '118.330' }).freq, '118.33');
    assert.equal(buildAirportLabelData({ icao: 'LFXX', frequency: 120 }).freq, '120.0');
  });
});
