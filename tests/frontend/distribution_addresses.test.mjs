import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offersText, readAddressInput } from '../../frontend/src/js/data/DistributionAddresses.js';

test('readAddressInput: https only, empty = built-in address', () => {
  const cases = [
    ['', { address: '' }],
    ['   ', { address: '' }],
    [' https://cartes.club.fr ', { address: 'https://cartes.club.fr' }],
    ['https://storage.example.org/bucket/', { address: 'https://storage.example.org/bucket/' }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(readAddressInput(input), expected, input);
  for (const bad of ['http://cartes.club.fr', 'cartes.club.fr', 'https://', 'https:///x', 'ftp://x'])
    assert.ok(readAddressInput(bad).problem, bad);
});

test('offersText: what the checked host offers, and where the layers come from without them', () => {
  const cases = [
    [{ map: true, aero: true, weather: true }, 'Cette distribution offre : cartes, couches aéronautiques, météo.'],
    [{ map: true, aero: false, weather: true },
      'Cette distribution offre : cartes, météo. Sans couches aéronautiques : elles viendront d’openAIP.'],
    [{ map: false, aero: false, weather: true }, 'Cette distribution offre : météo.'],
    [undefined, ''],
    [{}, ''],
  ];
  for (const [offers, expected] of cases) assert.equal(offersText(offers), expected, JSON.stringify(offers));
});
