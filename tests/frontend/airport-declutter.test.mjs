// Aérodromes aux petites échelles : les pictogrammes qui se chevauchent sont écartés sous le zoom
// d'apparition des étiquettes, les terrains à indicatif OACI passant d'abord ; au-dessus, tous.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expression } from '@maplibre/maplibre-gl-style-spec';
import { AIRPORT_DECLUTTER_ZOOM, airportRank, allLayers, enrichAptStyles } from '../../frontend/src/js/map/VectorGLLayers.js';

const layout = allLayers().find((l) => l.id === 'apt-icon').layout;
const spec = { type: 'boolean' };
const at = (value, zoom, properties = {}) => {
  const e = expression.createExpression(value, spec);
  assert.equal(e.result, 'success', JSON.stringify(e.value));
  return e.value.evaluate({ zoom }, { properties });
};

describe('désencombrement des aérodromes', () => {
  for (const [zoom, overlap] of [[5, false], [6.5, false], [AIRPORT_DECLUTTER_ZOOM - 0.01, false], [AIRPORT_DECLUTTER_ZOOM, true], [11, true]]) {
    test(`zoom ${zoom} : chevauchement ${overlap ? 'permis' : 'écarté'}`, () => {
      assert.equal(at(layout['icon-allow-overlap'], zoom), overlap);
      // Sans entrer dans l'index de collision, les pictogrammes ne s'écarteraient pas entre eux.
      assert.equal(at(layout['icon-ignore-placement'], zoom), overlap);
    });
  }

  test('ordre de placement : OACI d’abord, hélistations en dernier', () => {
    const features = [
      { properties: { name: 'HELISTATION', type: 7 } },
      { properties: { name: 'ROQUEMAURE', type: 2 } },
      { properties: { name: 'TOULOUSE BLAGNAC', type: 3, icaoCode: 'LFBO' } },
      { properties: { name: 'BASE ULM', type: 6 } },
      { properties: { name: 'HOPITAL', type: 7, icaoCode: 'LFXH' } },
      { properties: { name: 'ALBI', type: 2, icaoCode: 'LFCI' } },
    ];
    enrichAptStyles(features);
    const e = expression.createExpression(layout['symbol-sort-key'], { type: 'number' });
    const key = (f) => e.value.evaluate({ zoom: 6 }, { properties: f.properties });
    const order = [...features].sort((a, b) => key(a) - key(b)).map((f) => f.properties.name);
    assert.deepEqual(order, ['TOULOUSE BLAGNAC', 'ALBI', 'HOPITAL', 'ROQUEMAURE', 'BASE ULM', 'HELISTATION']);
    assert.equal(airportRank({ type: 2, icaoCode: 'lfci' }), airportRank({ type: 2 }), 'un code mal formé ne compte pas');
  });
});
