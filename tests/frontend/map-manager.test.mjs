// Fonds de carte : règle de l'échelle NM, graticule, style raster, centre d'essai, attente du
// style et bascule des sources (refus sans données, demandes concurrentes, repli unique).
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, installBridge, removeBridge } from './helpers/bridge-stub.mjs';
import { FakeMap } from './helpers/fake-maplibre.mjs';
import { scaleBarFor, ScaleControl } from '../../frontend/src/js/map/MapControls.js';
import { graticuleGrid, graticuleStep } from '../../frontend/src/js/map/Graticule.js';
import {
  parseTestCenter,
  setMapSource,
  setStyleAndWait,
  formatCursorPosition,
} from '../../frontend/src/js/map/MapManager.js';
import { buildRasterStyle, RASTER_SOURCES, rasterKeyOfSource } from '../../frontend/src/js/map/basemapSources.js';
import { registerNeighbour, NEIGHBOURS } from '../../frontend/src/js/map/neighbours.js';
import { tileFailure, nothingInstalled } from '../../frontend/src/js/map/BasemapNotices.js';
import { failureSentence } from '../../frontend/src/js/utils/outsideFailure.js';
import { state } from '../../frontend/src/js/state.js';

describe('échelle NM', () => {
  const cases = [
    [3.7, 2, 76],
    [0.05, 0.1, 280],
    [0.1, 0.1, 140],
    [9.99, 5, 70],
    [1000, 500, 70],
    [0.3, 0.2, 93],
  ];
  for (const [available, value, width] of cases) {
    test(`${available} NM disponibles → ${value} NM sur ${width} px`, () => {
      const r = scaleBarFor(available);
      assert.equal(r.value, value);
      assert.equal(r.width, width);
      assert.equal(r.text, `${value} NM`);
    });
  }

  test('un déplacement sans changement de pas ni de largeur n’écrit rien', () => {
    const writes = [];
    const el = (name) => ({
      className: '',
      style: new Proxy({}, { set: (o, k, v) => { writes.push(`${name}.${String(k)}`); o[k] = v; return true; } }),
      set textContent(v) { writes.push(`${name}.text`); },
      appendChild() {},
      remove() {},
    });
    globalThis.document = { createElement: () => el('e') };
    let lngSpan = 3.7 * 1852 / 111320;
    const map = {
      on() {}, off() {},
      getContainer: () => ({ clientHeight: 600 }),
      unproject: ([x]) => ({ x, distanceTo: (b) => (b.x - x) / 140 * lngSpan * 111320 }),
    };
    const ctl = new ScaleControl();
    ctl.onAdd(map);
    const first = writes.length;
    assert.ok(first >= 2);
    ctl.update();
    assert.equal(writes.length, first);
    lngSpan = 3.5 * 1852 / 111320;
    ctl.update();
    assert.equal(writes.length, first + 2);
    delete globalThis.document;
  });
});

describe('graticule', () => {
  test('pas selon le zoom', () => {
    assert.equal(graticuleStep(10), 1 / 6);
    assert.equal(graticuleStep(8), 0.5);
    assert.equal(graticuleStep(7.9), 1);
  });
  test('emprise élargie aux multiples du pas, une ligne par parallèle et par méridien', () => {
    const g = graticuleGrid({ south: 43.1, north: 43.9, west: 5.2, east: 6.1 }, 8);
    assert.equal(g.key, '0.5|43|44|5|6.5');
    const lats = g.data.features.filter((f) => f.geometry.coordinates[0][1] === f.geometry.coordinates[1][1]);
    assert.deepEqual(lats.map((f) => f.geometry.coordinates[0][1]), [43, 43.5, 44]);
    assert.equal(g.data.features.length, 3 + 4);
  });
});

describe('style raster et centre d’essai', () => {
  test('une règle pour les trois sources raster', () => {
    const s = buildRasterStyle(RASTER_SOURCES.aip);
    assert.deepEqual(s.layers.map((l) => l.id), ['skarvel-background', 'opentopo-raster']);
    assert.deepEqual(s.sources.opentopo.tiles, ['http://127.0.0.1:14300/otm/{z}/{x}/{y}']);
    assert.equal(s.sources.opentopo.attribution, '© OpenTopoMap (CC-BY-SA)');
    const ign = buildRasterStyle(RASTER_SOURCES.ign);
    assert.deepEqual([ign.sources.ign.minzoom, ign.sources.ign.maxzoom, ign.sources.ign.tileSize], [6, 11, 256]);
    assert.match(ign.sources.ign.tiles[0], /^http:\/\/127\.0\.0\.1:14300\/ign\?apikey=.*TILEMATRIX=\{z\}&TILEROW=\{y\}&TILECOL=\{x\}/);
    assert.match(buildRasterStyle(RASTER_SOURCES.sat).sources.sat.tiles[0], /\/ArcGIS\/rest\/services\/World_Imagery\/MapServer\/tile\/\{z\}\/\{y\}\/\{x\}$/);
  });
  const centers = [
    ['?weatherPmtilesTestCenter=45.1,6.2', { center: [45.1, 6.2], zoom: 8 }],
    ['?weatherPmtilesTestCenter=45,6,20', { center: [45, 6], zoom: 13 }],
    ['?weatherPmtilesTestCenter=45,6,1', { center: [45, 6], zoom: 2.5 }],
    ['?weatherPmtilesTestCenter=86,6', null],
    ['?weatherPmtilesTestCenter=45,x', null],
    ['', null],
  ];
  for (const [search, expected] of centers) {
    test(`centre d’essai « ${search} »`, () => assert.deepEqual(parseTestCenter(search), expected));
  }
  test('position du curseur : degrés, minutes et millièmes, trois blancs', () => {
    assert.equal(formatCursorPosition({ lat: 43.421866, lng: -5.221424 }), "43°25'312 N   005°13'285 W");
  });
});

describe('setStyleAndWait', () => {
  afterEach(() => mock.timers.reset());
  test('remplacement complet, résolu au style.load', async () => {
    const map = new FakeMap();
    const opts = [];
    const orig = map.setStyle.bind(map);
    map.setStyle = (s, o) => { opts.push(o); orig(s); };
    await setStyleAndWait(map, { layers: [], sources: {} });
    assert.deepEqual(opts, [{ diff: false }]);
  });
  test('rejeté après 20 s sans style.load', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const map = new FakeMap();
    map.setStyle = () => {};
    const p = setStyleAndWait(map, {});
    mock.timers.tick(20000);
    await assert.rejects(p, { message: 'Délai dépassé pendant le chargement du fond' });
  });
});

// --- bascule des sources, sur une vue simulée ------------------------------------------------

function fakeView(zoom = 8) {
  const map = new FakeMap({ zoom, minZoom: 2.5, maxZoom: 13 });
  const jumps = [];
  return {
    map,
    jumps,
    getMaplibreMap: () => map,
    getZoom: () => map.zoom,
    setZoom: (z, o) => { jumps.push([z, o]); map.zoom = z; },
    getMinZoom: () => map.minZoom,
    getMaxZoom: () => map.maxZoom,
    setMinZoom: (z) => { map.minZoom = z; },
    setMaxZoom: (z) => { map.maxZoom = z; },
    getBounds: () => ({ getSouth: () => 43, getNorth: () => 44, getWest: () => 5, getEast: () => 6 }),
  };
}

// Module des données installées simulé : statut et activations scriptés.
function fakeOaci({ status = { ready: true, worldUrl: 'http://127.0.0.1:14300/oaci-data/world.pmtiles' }, fail = new Set(), statusDelay = 0 } = {}) {
  const log = [];
  const mod = {
    log,
    fail,
    async refreshOaciDataStatus() {
      log.push('status');
      if (statusDelay) await new Promise((r) => setTimeout(r, statusDelay));
      return status;
    },
    async activateProtomapsOaci() {
      log.push('activate oaci');
      if (fail.has('oaci')) throw new Error('style oaci cassé');
      return { source: 'oaci-handle' };
    },
    async activateProtomapsWeather() {
      log.push('activate weather');
      if (fail.has('weather')) throw new Error('style météo cassé');
      return { source: 'weather-handle' };
    },
    deactivateProtomapsOaci() {
      log.push('deactivate');
    },
  };
  registerNeighbour(NEIGHBOURS.oaci, mod);
  return mod;
}

describe('setMapSource', () => {
  let warnings;
  beforeEach(() => {
    globalThis.localStorage = new MemoryStorage();
    delete globalThis.__SKARVEL__;
    state.map = fakeView();
    state.mapSource = null;
    state.overlayLayer = null;
    registerNeighbour(NEIGHBOURS.renderer, { rebuildGL: async () => {} });
    registerNeighbour(NEIGHBOURS.panels, { togglePanel: () => {} });
    warnings = [];
    mock.method(console, 'warn', (...a) => warnings.push(a.map(String).join(' ')));
  });
  afterEach(() => {
    mock.restoreAll();
    state.map = null;
  });

  const savedSource = () => JSON.parse(globalThis.localStorage.getItem('skarvel_prefs') ?? '{}').mapSource;

  test('clé inconnue : avertissement, faux', async () => {
    assert.equal(await setMapSource('osm'), false);
    assert.deepEqual(warnings, ['Source de carte ignorée: osm']);
  });

  test('sans module des données installées, « oaci » est refusé et la carte ne change pas ; « aip » prend le relais', async () => {
    registerNeighbour(NEIGHBOURS.oaci, null);
    assert.equal(await setMapSource('oaci', { openDataPanel: false }), false);
    assert.equal(state.mapSource, null);
    assert.equal(state.map.map.calls.length, 0);
    assert.equal(await setMapSource('aip', { openDataPanel: false }), true);
    assert.equal(state.mapSource, 'aip');
    assert.deepEqual(state.overlayLayer, { source: 'aip' });
    assert.ok(state.map.map.getSource('aip-graticule'), 'graticule posée');
    assert.equal(savedSource(), 'aip');
    assert.equal(await setMapSource('aip'), true, 'même source : vrai sans rien refaire');
  });

  test('« ign » au zoom 5 saute au zoom 6 sans animation', async () => {
    state.map = fakeView(5);
    assert.equal(await setMapSource('ign'), true);
    assert.deepEqual(state.map.jumps, [[6, { animate: false }]]);
    assert.deepEqual([state.map.map.minZoom, state.map.map.maxZoom], [6, 13]);
  });

  test('« oaci » puis « sat » aussitôt : « oaci » abandonne après l’attente du statut, « sat » gagne', async () => {
    const oaci = fakeOaci({ statusDelay: 30 });
    const first = setMapSource('oaci');
    const second = setMapSource('sat');
    assert.equal(await second, true);
    assert.equal(await first, false);
    assert.equal(state.mapSource, 'sat');
    assert.ok(!oaci.log.includes('activate oaci'));
  });

  test('un style vectoriel qui échoue revient à la source précédente', async () => {
    const oaci = fakeOaci({ fail: new Set(['oaci']) });
    await setMapSource('aip');
    assert.equal(await setMapSource('oaci'), false);
    assert.equal(state.mapSource, 'aip');
    assert.deepEqual(oaci.log, ['status', 'activate oaci', 'deactivate']);
    assert.ok(warnings.some((w) => w.startsWith('Carte oaci indisponible:')));
  });

  test('deux styles vectoriels qui échouent : un seul repli, pas d’aller-retour sans fin', async () => {
    const oaci = fakeOaci();
    assert.equal(await setMapSource('oaci'), true);
    oaci.fail.add('oaci');
    oaci.fail.add('weather');
    assert.equal(await setMapSource('weather', { persist: false }), false);
    assert.deepEqual(oaci.log.filter((l) => l.startsWith('activate')), ['activate oaci', 'activate weather', 'activate oaci']);
    assert.equal(state.mapSource, null);
  });

  test('préférence refusée par la base : le fond change, l’échec est journalisé, aucun rejet laissé sans suite', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    installBridge({ db_put_setting: () => { throw new Error('disque plein'); } });
    try {
      assert.equal(await setMapSource('aip', { openDataPanel: false }), true);
      assert.equal(state.mapSource, 'aip');
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(unhandled, []);
      assert.ok(warnings.some((w) => w.includes('préférence du fond de carte')), warnings.join('\n'));
    } finally {
      process.off('unhandledRejection', onUnhandled);
      removeBridge();
    }
  });

  test('fond météo absent : avertissement et préférence inchangée', async () => {
    fakeOaci({ status: { ready: true, worldUrl: null } });
    await setMapSource('sat');
    assert.equal(await setMapSource('weather'), false);
    assert.equal(state.mapSource, 'sat');
    assert.equal(savedSource(), 'sat');
  });
});

// Tuiles en ligne sans réseau : l'échec vu par MapLibre devient une phrase sans transport.
describe('base map tile failures', () => {
  test('the failing MapLibre source names the online base', () => {
    assert.deepEqual(['opentopo', 'ign', 'sat', 'protomaps', undefined].map(rasterKeyOfSource), ['aip', 'ign', 'sat', null, null]);
  });

  const cases = [
    ['relay 502 with the client text (CORS readable)', { status: 502, body: new Blob(['connexion impossible à tile.opentopomap.org : Could not resolve host: tile.opentopomap.org']) },
      'Pas de réseau : tuiles du fond de carte indisponibles. Pour une carte hors ligne, installez un pays depuis « Cartes et données ».'],
    ['no readable answer (status 0)', { status: 0, message: 'Failed to fetch' },
      'Pas de réseau : tuiles du fond de carte indisponibles. Pour une carte hors ligne, installez un pays depuis « Cartes et données ».'],
    ['upstream status relayed', { status: 502, body: new Blob(['HTTP 429 Too Many Requests']) },
      'Le service a répondu par une erreur : tuiles du fond de carte indisponibles. Réessayez plus tard.'],
    ['time-out', { status: 502, body: new Blob(['délai total dépassé pour tile.opentopomap.org : Operation timed out']) },
      'Le service ne répond pas : tuiles du fond de carte indisponibles. Pour une carte hors ligne, installez un pays depuis « Cartes et données ».'],
  ];
  for (const [name, error, sentence] of cases) {
    test(name, async () => assert.equal(failureSentence('basemap', await tileFailure(error)), sentence));
  }

  test('nothing installed: no world base and no complete country', () => {
    assert.equal(nothingInstalled({ ready: false, countries: [] }), true);
    assert.equal(nothingInstalled({ ready: false, countries: [{ country: 'FR', installed: false }] }), true);
    assert.equal(nothingInstalled({ ready: false, countries: [{ country: 'FR', installed: true }] }), false);
    assert.equal(nothingInstalled({ ready: true, countries: [] }), false);
    assert.equal(nothingInstalled(null), false, 'statut illisible : pas d’avis trompeur');
  });
});
