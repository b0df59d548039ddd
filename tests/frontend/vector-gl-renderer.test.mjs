// Rendu GL contre une carte simulée : boucle de reconstruction, caches des sources et des
// visibilités, sources composites, registre des images d'étiquettes, route et plan d'aérodrome.
import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as GL from '../../frontend/src/js/map/VectorGLRenderer.js';
import { setRendererEnvironment } from '../../frontend/src/js/map/VectorGLIcons.js';
import { registerNeighbour } from '../../frontend/src/js/map/neighbours.js';
import { FakeGlMap, fakeView } from './helpers/fake-gl-map.mjs';
import { fakeCanvas } from './helpers/fake-canvas.mjs';

globalThis.document ??= { createElement: () => fakeCanvas(4, 4) };
registerNeighbour('map/ObstacleIcons.js', null);
registerNeighbour('map/ActivityZones.js', null);

let gate = null; // chargement d'icônes retenu par l'essai
setRendererEnvironment({
  createCanvas: (w, h) => fakeCanvas(w, h),
  loadImage: async () => {
    if (gate) await gate.promise;
    return { naturalWidth: 182, naturalHeight: 182 };
  },
});

const fc = (...names) => ({ type: 'FeatureCollection', features: names.map((n) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [0, 0] }, properties: { n } })) });
const names = (map, id) => (map.getSource(id)?.data?.features ?? []).map((f) => f.properties.n);
const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

let map;
beforeEach(() => {
  GL.destroy();
  gate = null;
  map = new FakeGlMap();
});

async function start() {
  const ready = GL.initGL(fakeView(map));
  map.finishStyle();
  map.fire('load');
  await ready;
  await settle();
}

async function swap(times = 1) {
  for (let i = 0; i < times; i++) {
    map.swapStyle();
    map.finishStyle();
    await settle();
  }
}

describe('sources', () => {
  test('vide sur vide : la source n’est pas redécoupée ; des entités : envoyées', async () => {
    await start();
    const src = map.getSource('apt-labels');
    let sent = 0;
    const set = src.setData.bind(src);
    src.setData = (d) => { sent++; set(d); };
    GL.setSourceData('apt-labels', fc());
    GL.setSourceData('apt-labels', fc());
    assert.equal(sent, 0);
    GL.setSourceData('apt-labels', fc('a'));
    GL.setSourceData('apt-labels', fc());
    GL.setSourceData('apt-labels', fc());
    assert.equal(sent, 2);
    assert.deepEqual(names(map, 'apt-labels'), []);
  });
});

describe('reconstruction', () => {
  test('données et visibilité données avant le style : présentes au chargement et après trois changements', async () => {
    GL.setSourceData('route-line', fc('a'));
    GL.setSourceData('apt', fc('x'));
    GL.setOverlayVisibility('apt', true);
    await start();
    for (let round = 0; round < 4; round++) {
      assert.deepEqual(names(map, 'route-lines'), ['a'], `route, tour ${round}`);
      assert.deepEqual(names(map, 'apt'), ['x']);
      assert.equal(map.visibility('apt-icon'), 'visible');
      assert.equal(map.visibility('asp-fill'), 'none');
      assert.ok(map.hasImage('apt-paved-civil') && map.hasImage('rpp-tri'));
      await swap();
    }
  });
  test('visibilité posée pendant un changement : appliquée au nouveau style', async () => {
    await start();
    map.swapStyle();
    GL.setOverlayVisibility('asp', true);
    map.finishStyle();
    await settle();
    assert.equal(map.visibility('asp-line-s'), 'visible');
  });
  test('changement de fond pendant le chargement des icônes : route présente, aucune erreur', async () => {
    const errors = [];
    const orig = console.error;
    console.error = (...a) => errors.push(a);
    try {
      GL.setSourceData('route-line', fc('a'));
      let release;
      gate = { promise: new Promise((r) => { release = r; }) };
      const ready = GL.initGL(fakeView(map));
      map.finishStyle();
      map.fire('load');
      await settle();
      map.swapStyle();
      map.finishStyle();
      release();
      await ready;
      await settle();
      assert.deepEqual(names(map, 'route-lines'), ['a']);
      assert.deepEqual(errors, []);
      assert.equal(GL.getAptIconDiagnostics().ready, true);
    } finally {
      console.error = orig;
    }
  });
  test('ordre : aérodromes sous la route, plan d’aérodrome sous les espaces', async () => {
    await start();
    const at = (id) => map.layers.findIndex((l) => l.id === id);
    assert.ok(at('apt-label-icon') < at('route-line-halo') && at('rpp-label-icon') < at('apt-icon'));
    assert.ok(at('vac-label-helipad') < at('asp-crown-fill'));
    assert.equal(at('airspace-press-card-icon'), map.layers.length - 1);
  });
});

describe('sources composites', () => {
  test('un membre mis à jour garde les autres ; calque filtré sur son membre', async () => {
    await start();
    GL.setSourceData('route-line', fc('a'));
    GL.setSourceData('route-alt-line', fc('b'));
    assert.deepEqual(names(map, 'route-lines'), ['a', 'b']);
    const layer = map.getLayer('route-alt-line');
    assert.equal(layer.source, 'route-lines');
    assert.deepEqual(layer.filter, ['==', ['get', '_src'], 'route-alt-line']);
    const rz = map.getLayer('asp-rz-fill');
    assert.deepEqual(rz.filter, ['all', ['==', ['get', '_src'], 'asp-rz'], ['==', ['get', 'rT'], 'f']]);
  });
  test('plan d’aérodrome donné pendant un changement : affiché dès l’installation', async () => {
    await start();
    map.swapStyle();
    GL.setVacData({ areas: fc('zone'), labels: fc('27') });
    map.finishStyle();
    await settle();
    assert.deepEqual(names(map, 'vac'), ['zone', '27']);
  });
});

describe('images dynamiques', () => {
  const canvas = () => Object.assign(fakeCanvas(4, 4), { __labelPr: 2 });
  test('ajout sans élagage puis élagage', async () => {
    await start();
    GL.updateLabelImages('apt', [['a', canvas()], ['b', canvas()]]);
    GL.updateLabelImages('apt', [['b', canvas()], ['c', () => canvas()]], { prune: false });
    assert.deepEqual(['a', 'b', 'c'].map((n) => map.hasImage(n)), [true, true, true]);
    assert.equal(map.images.get('c').options.pixelRatio, 2);
    GL.pruneLabelImages('apt');
    assert.deepEqual(['a', 'b', 'c'].map((n) => map.hasImage(n)), [false, true, true]);
  });
  test('un nom vivant n’est pas redessiné ; tout revient après un changement de fond', async () => {
    await start();
    GL.updateAspLabelImages([['asp-lbl-0', canvas()]]);
    const before = map.imageAdds.length;
    let drawn = 0;
    GL.updateAspLabelImages([['asp-lbl-0', () => { drawn++; return canvas(); }]]);
    assert.equal(map.imageAdds.length, before);
    assert.equal(drawn, 0);
    GL.updateRouteImages([{ name: 'rtxt-0', image: canvas(), options: { stable: true } }]);
    await swap();
    assert.ok(map.hasImage('asp-lbl-0') && map.hasImage('rtxt-0'));
  });
  test('image retirée que demande une tuile : rendue par le résolveur', async () => {
    await start();
    GL.updateAspLabelImages([['asp-lbl-9', canvas()]]);
    map.removeImage('asp-lbl-9');
    map.fire('styleimagemissing', { id: 'asp-lbl-9' });
    assert.equal(map.hasImage('asp-lbl-9'), true);
  });
});

describe('tuiles d’étiquettes en retard', () => {
  test('au repos, une étiquette montrée sans image fait réécrire sa source, une fois par collection', async () => {
    await start();
    const canvas = () => fakeCanvas(4, 4);
    const labelAt = (img) => ({ layer: { id: 'apt-label-icon' }, properties: { _img: img } });
    GL.updateLabelImages('apt', [['apt-neuf', canvas()]]);
    const data = { type: 'FeatureCollection', features: [{ type: 'Feature', geometry: { type: 'Point', coordinates: [0, 0] }, properties: { _img: 'apt-neuf' } }] };
    GL.setSourceData('apt-labels', data);
    const src = map.getSource('apt-labels');
    const sent = [];
    const set = src.setData.bind(src);
    src.setData = (d) => { sent.push(d); set(d); };
    // tuiles à jour : rien
    map.rendered = [labelAt('apt-neuf')];
    map.fire('idle');
    assert.equal(sent.length, 0);
    // une tuile montre encore l'ancienne image, retirée : la collection courante est renvoyée
    map.rendered = [labelAt('apt-neuf'), labelAt('apt-ancien')];
    map.fire('idle');
    assert.deepEqual(sent, [data]);
    // toujours en retard au repos suivant (image jamais construite) : pas de boucle
    map.fire('idle');
    assert.equal(sent.length, 1);
    // nouvelle collection, de nouveau en retard : réécrite une fois
    const next = { ...data, features: [...data.features] };
    GL.setSourceData('apt-labels', next);
    const written = sent.length;
    map.fire('idle');
    assert.deepEqual(sent.slice(written), [next]);
  });
});

describe('route et réglages', () => {
  test('masquer la route masque aussi ses calques de détection', async () => {
    await start();
    GL.setRouteVisibility(false);
    assert.deepEqual(['route-line', 'route-hit-line', 'route-hit-wp'].map((id) => map.visibility(id)), ['none', 'none', 'none']);
  });
  test('tailles des symboles de route gardées après un changement ; largeur de détection', async () => {
    await start();
    GL.setRouteSymbolScales({ hdgIconSize: 0.7, hdgLabelSize: 0.8, tickLabelSize: 0.9, tickLabelOffset: [1, 2] });
    GL.setRouteHitLineWidth(30);
    GL.setRouteHitLineWidth(-1);
    await swap();
    assert.equal(map.getLayer('route-hdg-icon').layout['icon-size'], 0.7);
    assert.deepEqual(map.getLayer('route-tick-icon').layout['icon-offset'], [1, 2]);
    assert.equal(map.getLayer('route-hit-line').paint['line-width'], 30);
  });
  test('réglage de zoom assaini et appliqué', async () => {
    await start();
    GL.setOverlayZoomTuning({ apt_icon: { minzoom: 1, maxzoom: null, stops: [{ zoom: 6, value: 100 }, { zoom: 6.05, value: 1 }, { zoom: 12, value: 0.5 }] } });
    const layer = map.getLayer('apt-icon');
    assert.deepEqual([layer.minzoom, layer.maxzoom], [2.5, 24]);
    assert.deepEqual(layer.layout['icon-size'], ['interpolate', ['linear'], ['zoom'], 6, 64, 6.05, 1, 12, 0.5]);
    assert.equal(map.getLayer('asp-label-icon').minzoom, 10);
  });
});
