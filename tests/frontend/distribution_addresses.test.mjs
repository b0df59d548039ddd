import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readAddressInput } from '../../frontend/src/js/data/DistributionAddresses.js';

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
