// Cartes de l'échelle et de la légende : chacune dans un coin que la route et ses repères ne
// traversent pas, hors des symboles, jamais deux dans un coin. Page A5 portrait du kneeboard
// (148 × 210 mm à 300 DPI, marge 118 px) : zone utile 118..1630 × 118..2362.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { placeCards, segmentCrossesBox, lineCrossings } from '../../frontend/src/js/print/cardPlacement.js';

const area = { x0: 118, y0: 118, x1: 1630, y1: 2362 };
const inset = 24;
const cards = [{ id: 'scale', w: 420, h: 160, corner: 'bl' }, { id: 'legend', w: 520, h: 300, corner: 'br' }];
const overlap = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
// Le tracé traverse-t-il la boîte ? Échantillonné tous les 2 px, à part du modèle.
const sampledHit = (pts, box, hw) => {
  for (let i = 0; i + 1 < pts.length; i++) {
    const [a, b] = [pts[i], pts[i + 1]];
    const n = Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / 2);
    for (let k = 0; k <= n; k++) {
      const x = a.x + ((b.x - a.x) * k) / n, y = a.y + ((b.y - a.y) * k) / n;
      if (x >= box.x0 - hw && x <= box.x1 + hw && y >= box.y0 - hw && y <= box.y1 + hw) return true;
    }
  }
  return false;
};

describe('placeCards', () => {
  test('sans obstacle : échelle en bas à gauche, légende en bas à droite, à 2 mm des bords', () => {
    const out = placeCards(area, cards, {}, { inset });
    assert.equal(out.scale.corner, 'bl');
    assert.equal(out.legend.corner, 'br');
    assert.deepEqual(out.scale.box, { x0: 142, y0: 2178, x1: 562, y1: 2338 });
    assert.deepEqual(out.legend.box, { x0: 1086, y0: 2038, x1: 1606, y1: 2338 });
  });

  // Tracés de route qui passent par un coin du bas (pages 2 et 3 d'un kneeboard découpé).
  const cases = [
    { label: 'route par le coin bas droit', pts: [{ x: 800, y: 300 }, { x: 1500, y: 2300 }, { x: 1700, y: 2500 }], avoid: ['br'] },
    { label: 'route par le coin bas gauche', pts: [{ x: 900, y: 200 }, { x: 200, y: 2300 }], avoid: ['bl'] },
    { label: 'route le long du bas', pts: [{ x: 100, y: 2250 }, { x: 1700, y: 2250 }], avoid: ['bl', 'br'] },
    { label: 'route en diagonale', pts: [{ x: 130, y: 2350 }, { x: 1620, y: 130 }], avoid: ['bl', 'tr'] },
  ];
  for (const c of cases) {
    test(`${c.label} : aucune carte sur la route`, () => {
      const lines = [{ pts: c.pts, halfWidth: 10 }];
      const out = placeCards(area, cards, { lines }, { inset });
      for (const id of ['scale', 'legend']) {
        assert.ok(!c.avoid.includes(out[id].corner), `${id} en ${out[id].corner}`);
        assert.ok(!sampledHit(c.pts, out[id].box, 10), `${id} traversée par la route`);
      }
      assert.ok(!overlap(out.scale.box, out.legend.box));
    });
  }

  test('repères de la route (minutes, cartouche de cap) et symboles d’aérodromes évités', () => {
    // une étiquette de minute dans le coin bas droit, un aérodrome dans le coin haut gauche
    const marks = [{ x0: 1400, y0: 2200, x1: 1460, y1: 2240 }];
    const symbols = [{ x0: 200, y0: 200, x1: 260, y1: 260 }];
    const out = placeCards(area, cards, { marks, symbols }, { inset });
    assert.equal(out.scale.corner, 'bl');
    assert.equal(out.legend.corner, 'tr');
    for (const b of [...marks, ...symbols]) for (const id of ['scale', 'legend']) assert.ok(!overlap(b, out[id].box), id);
  });

  test('route partout : la carte va où elle coupe le moins de tronçons', () => {
    const lines = [
      { pts: [{ x: 100, y: 2300 }, { x: 1700, y: 2300 }], halfWidth: 4 },
      { pts: [{ x: 300, y: 100 }, { x: 300, y: 2400 }], halfWidth: 4 },
      { pts: [{ x: 100, y: 200 }, { x: 1700, y: 200 }], halfWidth: 4 },
    ];
    const out = placeCards(area, [cards[0]], { lines }, { inset });
    // bas gauche et haut gauche : deux tronçons chacun ; bas droit et haut droit : un
    assert.ok(['br', 'tr'].includes(out.scale.corner), out.scale.corner);
    assert.equal(lineCrossings(lines, out.scale.box), 1);
  });

  test('segmentCrossesBox', () => {
    const box = { x0: 0, y0: 0, x1: 10, y1: 10 };
    assert.equal(segmentCrossesBox({ x: -5, y: 5 }, { x: 15, y: 5 }, box), true);
    assert.equal(segmentCrossesBox({ x: -5, y: -5 }, { x: -1, y: 20 }, box), false);
    assert.equal(segmentCrossesBox({ x: 2, y: 2 }, { x: 3, y: 3 }, box), true);
    assert.equal(segmentCrossesBox({ x: 11, y: -1 }, { x: 20, y: 9 }, box), false);
    assert.equal(segmentCrossesBox({ x: -2, y: 9 }, { x: 9, y: -2 }, box), true);
  });
});
