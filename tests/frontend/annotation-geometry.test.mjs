// Géométrie des annotations : poignées et déplacements (objet entier, coin de rectangle tiré
// au-delà du coin opposé, bout de droite), et réglage local de l'outil NAV.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { annotationHandlePositions, applyAnnotationMove } from '../../frontend/src/js/ui/annotationGeometry.js';
import { navToolAllowed } from '../../frontend/src/js/ui/annotationToolbar.js';

const rect = () => ({ type: 'rect', sw: { lat: 43, lng: 5 }, ne: { lat: 44, lng: 6 } });
const clone = (v) => JSON.parse(JSON.stringify(v));

describe('annotationHandlePositions', () => {
  test('quatre coins nord-ouest, nord-est, sud-est, sud-ouest ; deux bouts ; rien pour un texte', () => {
    assert.deepEqual(annotationHandlePositions(rect()), [
      ['nw', { lat: 44, lng: 5 }], ['ne', { lat: 44, lng: 6 }], ['se', { lat: 43, lng: 6 }], ['sw', { lat: 43, lng: 5 }],
    ]);
    const arrow = { type: 'arrow', from: { lat: 1, lng: 2 }, to: { lat: 3, lng: 4 } };
    assert.deepEqual(annotationHandlePositions(arrow).map(([k]) => k), ['from', 'to']);
    assert.deepEqual(annotationHandlePositions({ type: 'text', lat: 1, lng: 2 }), []);
  });
});

describe('applyAnnotationMove', () => {
  const start = { lat: 43.5, lng: 5.5 };
  const cases = [
    ['rectangle entier déplacé', rect(), 'body', { lat: 44, lng: 5 }, { sw: { lat: 43.5, lng: 4.5 }, ne: { lat: 44.5, lng: 5.5 } }],
    ['coin nord-est tiré, sud-ouest fixe', rect(), 'ne', { lat: 45, lng: 7 }, { sw: { lat: 43, lng: 5 }, ne: { lat: 45, lng: 7 } }],
    ['coin sud-est tiré au-delà du nord-ouest : coins remis sud-ouest et nord-est', rect(), 'se', { lat: 45, lng: 4 },
      { sw: { lat: 44, lng: 4 }, ne: { lat: 45, lng: 5 } }],
    ['coin nord-ouest tiré', rect(), 'nw', { lat: 43.8, lng: 5.2 }, { sw: { lat: 43, lng: 5.2 }, ne: { lat: 43.8, lng: 6 } }],
  ];
  for (const [label, d, part, to, expected] of cases) {
    test(label, () => {
      const origin = clone(d);
      applyAnnotationMove(d, part, origin, start, to);
      for (const corner of ['sw', 'ne']) {
        assert.ok(Math.abs(d[corner].lat - expected[corner].lat) < 1e-9 && Math.abs(d[corner].lng - expected[corner].lng) < 1e-9,
          `${corner} ${JSON.stringify(d[corner])} attendu ${JSON.stringify(expected[corner])}`);
      }
    });
  }
  test('texte et note suivent le pointeur depuis leur origine ; bout de droite au pointeur', () => {
    const text = { type: 'text', lat: 43, lng: 5 };
    applyAnnotationMove(text, 'body', clone(text), start, { lat: 43.6, lng: 5.3 });
    assert.ok(Math.abs(text.lat - 43.1) < 1e-9 && Math.abs(text.lng - 4.8) < 1e-9);
    const arrow = { type: 'arrow', from: { lat: 1, lng: 2 }, to: { lat: 3, lng: 4 } };
    applyAnnotationMove(arrow, 'to', clone(arrow), start, { lat: 9, lng: 8 });
    assert.deepEqual(arrow, { type: 'arrow', from: { lat: 1, lng: 2 }, to: { lat: 9, lng: 8 } });
  });
});

describe('navToolAllowed', () => {
  const storage = (value, throws = false) => ({ getItem: () => { if (throws) throw new Error('refusé'); return value; } });
  const cases = [['« 0 »', storage('0'), false], ['« 1 »', storage('1'), true], ['absent', storage(null), true],
    ['stockage illisible', storage(null, true), true], ['pas de stockage', null, true]];
  for (const [label, s, expected] of cases) test(label, () => assert.equal(navToolAllowed(s), expected));
});
