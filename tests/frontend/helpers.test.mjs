// Aides partagées : échappement, curseurs remplis, chargeur de scripts, compatibilité Array.at,
// préfiltre par emprise.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { escapeHtml } from '../../frontend/src/js/utils/html.js';
import { rangeFillPercent } from '../../frontend/src/js/utils/rangeFill.js';
import { getFeatureBbox, bboxOverlaps, precomputeBboxes, filterByBounds } from '../../frontend/src/js/utils/bboxFilter.js';

describe('escapeHtml', () => {
  const cases = [
    [`<a href="x" title='y'>A & B</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;A &amp; B&lt;/a&gt;'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['Déjà vu — « ok »', 'Déjà vu — « ok »'],
  ];
  for (const [input, out] of cases) test(`${String(input)} → ${out}`, () => assert.equal(escapeHtml(input), out));
});

describe('rangeFillPercent', () => {
  const cases = [
    [20, 0, 80, 25],
    [50, 10, 10, 0],
    [200, 0, 100, 100],
    [-5, 0, 100, 0],
    ['x', '', 'y', 0],
  ];
  for (const [v, min, max, pct] of cases) test(`${v} dans [${min}, ${max}] → ${pct} %`, () => assert.equal(rangeFillPercent(v, min, max), pct));
});

// Faux document minimal pour le chargeur de scripts.
function fakeDocument() {
  const added = [];
  return {
    added,
    baseURI: 'http://127.0.0.1/index.html',
    head: { appendChild: (el) => added.push(el) },
    createElement() {
      const listeners = {};
      return {
        listeners,
        addEventListener: (type, fn) => { listeners[type] = fn; },
      };
    },
  };
}

describe('loadClassicScript', () => {
  test('deux appels simultanés : un seul élément, même promesse ; ordre d’exécution conservé', async () => {
    globalThis.document = fakeDocument();
    const { loadClassicScript } = await import('../../frontend/src/js/utils/loadScript.js?a');
    const p1 = loadClassicScript('src/js/lib/a.js');
    const p2 = loadClassicScript('http://127.0.0.1/src/js/lib/a.js');
    assert.equal(p1, p2);
    assert.equal(document.added.length, 1);
    assert.equal(document.added[0].src, 'http://127.0.0.1/src/js/lib/a.js');
    assert.equal(document.added[0].async, false);
    document.added[0].listeners.load();
    await p1;
  });
  test('script absent : rejet « Script introuvable : » puis nouvel essai', async () => {
    globalThis.document = fakeDocument();
    const { loadClassicScript } = await import('../../frontend/src/js/utils/loadScript.js?b');
    const p = loadClassicScript('lib/x.js');
    document.added[0].listeners.error();
    await assert.rejects(p, { message: 'Script introuvable : http://127.0.0.1/lib/x.js' });
    const again = loadClassicScript('lib/x.js');
    assert.notEqual(again, p);
    assert.equal(document.added.length, 2);
    document.added[1].listeners.load();
    await again;
    delete globalThis.document;
  });
});

describe('browser-compat (Array.prototype.at absent)', () => {
  const ctx = vm.createContext({});
  vm.runInContext('delete Array.prototype.at;', ctx);
  vm.runInContext(fs.readFileSync(new URL('../../frontend/src/js/utils/browser-compat.js', import.meta.url), 'utf8'), ctx);
  const run = (code) => vm.runInContext(code, ctx);
  test('index négatif, hors limites, non numérique', () => {
    assert.equal(run('[1, 2, 3].at(-1)'), 3);
    assert.equal(run('[1, 2, 3].at(3)'), undefined);
    assert.equal(run('[1, 2, 3].at(-4)'), undefined);
    assert.equal(run('[1, 2, 3].at("x")'), 1);
    assert.equal(run('[1, 2, 3].at(1.7)'), 2);
  });
  test('propriété non énumérable, récepteur null refusé', () => {
    assert.equal(run('Object.getOwnPropertyDescriptor(Array.prototype, "at").enumerable'), false);
    assert.equal(run('var k = []; for (var i in [1]) k.push(i); k.join()'), '0');
    assert.throws(() => run('Array.prototype.at.call(null, 0)'), /Array.at requires an object/);
  });
});

describe('bboxFilter', () => {
  test('une géométrie de 200 000 sommets ne déborde pas la pile', () => {
    const ring = [];
    for (let i = 0; i < 200000; i++) ring.push([(i % 360) - 180 + 0.5, ((i * 7) % 170) - 85]);
    const box = getFeatureBbox({ geometry: { type: 'Polygon', coordinates: [ring] } });
    assert.deepEqual(box, { minLng: -179.5, maxLng: 179.5, minLat: -85, maxLat: 84 });
  });
  test('chevauchement inclusif et filtrage avec boîtes pré-calculées', () => {
    const fc = {
      type: 'FeatureCollection',
      features: [
        { id: 'a', geometry: { type: 'Point', coordinates: [5, 43] } },
        { id: 'b', geometry: { type: 'MultiPolygon', coordinates: [[[[10, 50], [11, 50], [11, 51], [10, 50]]]] } },
        { id: 'c', geometry: null },
      ],
    };
    precomputeBboxes(fc);
    assert.deepEqual(fc.features[0]._bbox, { minLng: 5, maxLng: 5, minLat: 43, maxLat: 43 });
    assert.equal(fc.features[2]._bbox, undefined);
    const out = filterByBounds(fc, { west: 5, east: 6, south: 40, north: 43 });
    assert.deepEqual(out.features.map((f) => f.id), ['a']);
    assert.ok(bboxOverlaps({ minLng: 0, maxLng: 1, minLat: 0, maxLat: 1 }, { west: 1, east: 2, south: 1, north: 2 }));
  });
});
