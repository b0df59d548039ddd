// Case de cap automatique : à droite du sens du vol, à gauche quand seule la gauche évite les
// étiquettes des terrains, à droite quand aucun côté n'est libre.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { headingBoxFree, pickHeadingPosition } from '../../frontend/src/js/route/routeHeadings.js';
import { state } from '../../frontend/src/js/state.js';

const RIGHT = { lat: 43.8, lng: 1.7 };
const LEFT = { lat: 43.75, lng: 1.78 };

describe('position automatique de la case de cap', () => {
  for (const [free, expected, label] of [
    [[RIGHT, LEFT], RIGHT, 'deux côtés libres : droite'],
    [[LEFT], LEFT, 'droite couverte, gauche libre : gauche'],
    [[], RIGHT, 'aucun côté libre : droite'],
    [[RIGHT], RIGHT, 'gauche couverte : droite'],
  ]) {
    test(label, () => assert.equal(pickHeadingPosition(RIGHT, LEFT, (p) => free.includes(p)), expected));
  }

  test('une case qui couvre une carte de terrain n’est pas libre ; la question porte sur sa surface', () => {
    const asked = [];
    // Carte de terrain dessinée sur x 100..180, y 40..70 (pixels de l'écran).
    const card = { x0: 100, y0: 40, x1: 180, y1: 70 };
    const map = {
      getLayer: (id) => (id === 'apt-label-icon' ? {} : undefined),
      queryRenderedFeatures: ([[x0, y0], [x1, y1]], { layers }) => {
        asked.push({ box: [x0, y0, x1, y1], layers });
        return x0 < card.x1 && x1 > card.x0 && y0 < card.y1 && y1 > card.y0 ? [{ layer: { id: 'apt-label-icon' } }] : [];
      },
    };
    const saved = state.map;
    state.map = { getMaplibreMap: () => map, latLngToContainerPoint: (p) => ({ x: p.lng, y: p.lat }) };
    try {
      assert.equal(headingBoxFree({ lat: 60, lng: 150 }, 20), false);
      assert.equal(headingBoxFree({ lat: 60, lng: 230 }, 20), true);
      assert.deepEqual(asked[0], { box: [130, 40, 170, 80], layers: ['apt-label-icon'] });
      state.map = null;
      assert.equal(headingBoxFree({ lat: 60, lng: 150 }, 20), true, 'sans carte (impression, essais) : libre');
    } finally {
      state.map = saved;
    }
  });
});
