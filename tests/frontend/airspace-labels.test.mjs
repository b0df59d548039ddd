// Étiquettes des espaces aériens : index de collision (bords, NaN, équivalence avec la recherche
// exhaustive), texte, placement, cache des canevas et noms d'image stables.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  createBoxCollisionIndex, airspaceLabelText, computeAspLabelPlacements, aspTextCanvas, aspTextCacheHas,
} from '../../frontend/src/js/map/AirspaceLabels.js';
import { setLabelCanvasFactory, labelImageName, clearLabelImageNames } from '../../frontend/src/js/map/LabelCanvas.js';
import { getFilterCategory } from '../../frontend/src/js/map/OaciTheme.js';
import { fakeCanvas } from './helpers/fake-canvas.mjs';

before(() => {
  globalThis.turf = createRequire(import.meta.url)('@turf/turf');
  setLabelCanvasFactory(fakeCanvas);
});

describe('createBoxCollisionIndex', () => {
  test('marge stricte autour des boîtes ajoutées', () => {
    const idx = createBoxCollisionIndex(4);
    idx.add({ x: 0, y: 0, w: 60, h: 20 });
    const cases = [[63.9, true], [64, false], [-13.9, true], [-14, false]];
    for (const [x, want] of cases) assert.equal(idx.collides({ x, y: 0, w: 10, h: 10 }), want, `x ${x}`);
  });
  test('coordonnée NaN : jamais rangée, jamais en collision', () => {
    const idx = createBoxCollisionIndex(2);
    idx.add({ x: NaN, y: 0, w: 10, h: 10 });
    assert.equal(idx.collides({ x: 0, y: 0, w: 10, h: 10 }), false);
    idx.add({ x: 0, y: 0, w: 10, h: 10 });
    assert.equal(idx.collides({ x: 5, y: NaN, w: 10, h: 10 }), false);
  });
  test('mêmes réponses que la comparaison avec chaque boîte (1500 boîtes, dont de très larges)', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const pad = 3;
    const idx = createBoxCollisionIndex(pad);
    const added = [];
    const brute = (b) => added.some((q) => b.x < q.x + q.w + pad && b.x + b.w + pad > q.x && b.y < q.y + q.h + pad && b.y + b.h + pad > q.y);
    const box = () => {
      const wide = rnd() < 0.05;
      return { x: rnd() * 20000 - 10000, y: rnd() * 20000 - 10000, w: wide ? 20000 + rnd() * 20000 : rnd() * 80, h: wide ? rnd() * 40 : rnd() * 30 };
    };
    let disagreements = 0;
    let hits = 0;
    for (let i = 0; i < 1500; i++) {
      const b = box();
      const got = idx.collides(b);
      if (got !== brute(b)) disagreements++;
      if (got) hits++;
      idx.add(b);
      added.push(b);
    }
    assert.equal(disagreements, 0);
    assert.ok(hits > 50, `collisions exercées : ${hits}`);
  });
});

describe('airspaceLabelText', () => {
  const cases = [
    [{ type: 'RESTRICTED', name: 'LF-R108B ISTRES', lowerLimit: 'SFC', upperLimit: 'FL 065' }, 'R108B SFC-FL065'],
    [{ type: 'TMA', name: 'ESSAI', lowerLimit: '1500 AMSL', upperLimit: 'FL 115' }, 'TMA 1500-FL115'],
    [{ type: 'CTR', name: 'ESSAI', lowerLimit: 'SFC', upperLimit: '1450 AMSL' }, 'CTR SFC-1500'],
    [{ type: 'DANGER', name: 'ZONE X', lowerLimit: '', upperLimit: '1000 M AMSL' }, 'ZONE X ?-1000M'],
    [{ type: 'TMA', name: 'ESSAI', lowerLimit: '450 M ASFC', upperLimit: '1250 M AMSL' }, 'TMA 450M-1250M'],
    [{ type: 'PROHIBITED', name: '', lowerLimit: 'SFC', upperLimit: 'UNL' }, 'PROHIBITED SFC-UNL'],
  ];
  for (const [props, want] of cases) test(want, () => assert.equal(airspaceLabelText(props), want));
});

// Projection d'essai : 1° = 1000 px, y vers le bas.
const project = (lat, lng) => ({ x: lng * 1000, y: -lat * 1000 });
const filtersOn = { CTR: true, TMA: true, RESTRICTED: true, FIR: true, DANGER: false };
const feature = (type, ring, extra = {}) => ({ type: 'Feature', geometry: { type: 'Polygon', coordinates: [ring] }, properties: { type, name: 'ESSAI', lowerLimit: 'SFC', upperLimit: '1500 AMSL', ...extra } });
function polygon(lat, lon, r, n) {
  const ring = [];
  for (let i = 0; i <= n; i++) {
    const a = ((i % n) / n) * 2 * Math.PI;
    ring.push([lon + (r * Math.sin(a)) / Math.cos((lat * Math.PI) / 180), lat + r * Math.cos(a)]);
  }
  return ring;
}
const place = (features) => computeAspLabelPlacements({ features, projectFn: project, aspFilters: filtersOn, getFilterCategoryFn: getFilterCategory });

describe('computeAspLabelPlacements', () => {
  test('zone ronde : étiquette horizontale près du haut', () => {
    const [p, ...rest] = place([feature('CTR', polygon(45, 4, 0.1, 24))]);
    assert.equal(rest.length, 0);
    assert.equal(p.isCircle, true);
    assert.equal(p.angleRad, 0);
    const top = project(45.1, 4).y;
    const centre = project(45, 4).y;
    assert.ok(p.cy > top && p.cy < top + (centre - top) * 0.3, `cy ${p.cy}`);
  });
  test('rectangle : le long du bord le plus long, lisible de gauche à droite', () => {
    const ring = [[4, 45], [4.3, 45], [4.3, 45.05], [4, 45.05], [4, 45]];
    const [p] = place([feature('TMA', ring)]);
    assert.equal(p.isCircle, false);
    assert.ok(Math.abs(p.angleRad) < 1e-9, `angle ${p.angleRad}`);
  });
  test('pas d’étiquette : bords trop courts, type sans étiquette, catégorie éteinte', () => {
    const tiny = [[4, 45], [4.004, 45], [4.004, 45.004], [4, 45.004], [4, 45]];
    const big = [[4, 45], [4.5, 45], [4.5, 45.3], [4, 45.3], [4, 45]];
    assert.deepEqual(place([feature('TMA', tiny)]), []);
    assert.deepEqual(place([feature('FIR', big)]), []);
    assert.deepEqual(place([feature('DANGER', big)]), []);
  });
  test('deux zones rondes superposées : la seconde se décale pour ne pas chevaucher', () => {
    const a = feature('CTR', polygon(45, 4, 0.1, 24), { name: 'A' });
    const b = feature('CTR', polygon(45, 4, 0.1, 24), { name: 'B', upperLimit: '1400 AMSL' });
    const [p, q] = place([a, b]);
    assert.notEqual(p.cy, q.cy);
    assert.ok(Math.abs(p.cy - q.cy) >= p.canvas.__cssH, `écart ${Math.abs(p.cy - q.cy)}`);
  });
});

describe('canevas et noms', () => {
  test('le 513e texte distinct évince le plus ancien', () => {
    aspTextCanvas('PREMIER');
    for (let i = 0; i < 511; i++) aspTextCanvas(`T${i}`);
    assert.equal(aspTextCacheHas('PREMIER'), true);
    aspTextCanvas('DERNIER');
    assert.equal(aspTextCacheHas('PREMIER'), false);
    assert.equal(aspTextCacheHas('T0'), true);
  });
  test('noms stables par contenu, compteur commun jamais remis à zéro', () => {
    const a = labelImageName('asp', 'CTR SFC-1500');
    const b = labelImageName('apt', 'LFXX');
    assert.equal(labelImageName('asp', 'CTR SFC-1500'), a);
    assert.equal(Number(b.split('-').pop()), Number(a.split('-').pop()) + 1);
    clearLabelImageNames();
    const c = labelImageName('asp', 'CTR SFC-1500');
    assert.notEqual(c, a);
    assert.match(c, /^asp-lbl-\d+$/);
  });
});
