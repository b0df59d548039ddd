// Protocole PMTiles et gestionnaire du fond aéronautique : enregistrement unique, tuile absente
// en 404, statut partagé et diffusé, pays actifs, fichiers de soutien, activation et détachement.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBridge, removeBridge, captureWarnings, freshImport } from './helpers/bridge-stub.mjs';
import { state } from '../../frontend/src/js/state.js';

const PROTO_URL = new URL('../../frontend/src/js/map/PmtilesProtocolManager.js', import.meta.url).href;
const MANAGER_URL = new URL('../../frontend/src/js/map/ProtomapsOaciManager.js', import.meta.url).href;

// Bibliothèques globales simulées : MapLibre note ses appels, PMTiles répond par un script.
function installLibraries({ tile } = {}) {
  const gl = { added: [], removed: [], addProtocol(name, fn) { this.added.push([name, fn]); }, removeProtocol(name) { this.removed.push(name); } };
  class Protocol {
    constructor() {
      this.calls = [];
    }
    async tile(params, controller) {
      this.calls.push([params, controller]);
      return tile ? tile(params, controller) : { data: new Uint8Array([1]) };
    }
  }
  globalThis.maplibregl = gl;
  globalThis.pmtiles = { Protocol };
  return gl;
}

function installDocument() {
  const doc = new EventTarget();
  doc.documentElement = { classList: { contains: () => false } };
  const seen = [];
  for (const name of ['skarvel:oaci-data-changed', 'skarvel:oaci-style-ready', 'skarvel:oaci-style-detached']) {
    doc.addEventListener(name, (e) => seen.push([name, e.detail]));
  }
  globalThis.document = doc;
  return seen;
}

afterEach(() => {
  delete globalThis.maplibregl;
  delete globalThis.pmtiles;
  delete globalThis.document;
  removeBridge();
});

describe('ensurePmtilesProtocol', () => {
  test('bibliothèques absentes : les deux messages', async () => {
    const m = await freshImport(PROTO_URL);
    assert.throws(() => m.ensurePmtilesProtocol(), { message: 'Bibliothèque PMTiles indisponible' });
    globalThis.pmtiles = { Protocol: class {} };
    globalThis.maplibregl = {};
    assert.throws(() => m.ensurePmtilesProtocol(), { message: 'MapLibre GL indisponible' });
  });

  test('un seul enregistrement ; après remise à zéro, une suppression et deux enregistrements', async () => {
    const gl = installLibraries();
    const m = await freshImport(PROTO_URL);
    const first = m.ensurePmtilesProtocol();
    assert.equal(m.ensurePmtilesProtocol(), first);
    assert.equal(gl.added.length, 1);
    const fresh = m.resetPmtilesProtocol();
    assert.notEqual(fresh, first);
    assert.deepEqual(gl.removed, ['pmtiles']);
    assert.deepEqual(gl.added.map(([n]) => n), ['pmtiles', 'pmtiles']);
    assert.equal(m.ensurePmtilesProtocol(), fresh);
  });

  test('gestionnaire : réponse gardée, contrôleur transmis, tuile raster absente en 404, erreur relancée', async () => {
    const present = { data: new Uint8Array([7]), cacheControl: 'max-age=1' };
    const own = new Error('lecture');
    const answers = { '/a': present, '/b': { data: null } };
    const gl = installLibraries({ tile: (p) => { if (p.url === '/c') throw own; return answers[p.url]; } });
    const m = await freshImport(PROTO_URL);
    const proto = m.ensurePmtilesProtocol();
    const handler = gl.added[0][1];
    const controller = new AbortController();
    assert.equal(await handler({ url: '/a' }, controller), present);
    assert.equal(proto.calls[0][1], controller);
    await assert.rejects(handler({ url: '/b' }, controller), (err) => err.status === 404 && err.message === 'Tuile PMTiles absente : /b');
    await assert.rejects(handler({ url: '/c' }, controller), (err) => err === own);
  });
});

const READY = {
  ready: true,
  dataDir: '/d',
  worldUrl: 'http://127.0.0.1:14300/oaci-data/world.pmtiles?v=812-900',
  terrainVersion: 'relief 2026',
  countries: [],
};
const entry = (country, extra = {}) => ({ country, installed: true, pmtilesUrl: `http://127.0.0.1:14300/oaci-data/${country}.pmtiles?v=1-1`, active: true, supportLayers: false, agglomerationUrls: [], peakUrl: null, railwayUrl: null, ...extra });

describe('statut et pays actifs', () => {
  test('versionedTerrainUrl : version encodée, « 0 » sans version', async () => {
    const m = await freshImport(MANAGER_URL);
    const tpl = 'http://127.0.0.1:14300/dem/terrarium/{z}/{x}/{y}.png';
    assert.equal(m.versionedTerrainUrl(tpl, 'relief 2026'), `${tpl}?v=relief%202026`);
    for (const v of [undefined, null, '']) assert.equal(m.versionedTerrainUrl(tpl, v), `${tpl}?v=0`);
  });

  test('pays actifs : FR et IT parmi FR, BE, CH, ES, IT ; statut nul → liste vide', async () => {
    const m = await freshImport(MANAGER_URL);
    const it = entry('IT');
    delete it.active;
    const status = { countries: [entry('FR'), entry('BE', { active: false }), entry('CH', { installed: false }), entry('ES', { pmtilesUrl: null }), it] };
    assert.deepEqual(m.activeOaciCountries(status).map((c) => c.country), ['FR', 'IT']);
    assert.deepEqual(m.activeOaciCountries(null), []);
    assert.deepEqual(m.activeOaciCountries({}), []);
  });

  test('appels concurrents partagés, événement à chaque succès, rejet sans événement', async () => {
    const seen = installDocument();
    let fail = false;
    const calls = installBridge({ get_oaci_data_status: async () => { if (fail) throw 'dossier DATA OACI non initialisé'; return READY; } });
    const m = await freshImport(MANAGER_URL);
    const [a, b] = await Promise.all([m.refreshOaciDataStatus(), m.refreshOaciDataStatus()]);
    assert.equal(a, READY);
    assert.equal(b, READY);
    assert.equal(calls.length, 1);
    assert.deepEqual(seen, [['skarvel:oaci-data-changed', READY]]);
    fail = true;
    await assert.rejects(m.refreshOaciDataStatus(), (e) => e === 'dossier DATA OACI non initialisé');
    assert.equal(seen.length, 1);
    assert.equal(calls.length, 2, 'l’appel en échec est oublié');
  });

  test('hors programme : statut vide sans événement', async () => {
    const seen = installDocument();
    const m = await freshImport(MANAGER_URL);
    assert.deepEqual(await m.refreshOaciDataStatus(), { ready: false, countries: [], worldUrl: null, terrainVersion: '0', dataDir: '' });
    assert.deepEqual(seen, []);
  });
});

describe('fichiers de soutien', () => {
  const json = (features) => ({ ok: true, json: async () => ({ type: 'FeatureCollection', features }) });
  const feat = (name) => ({ type: 'Feature', properties: { name }, geometry: { type: 'Point', coordinates: [0, 0] } });

  test('sans pays actif : aucun fichier demandé', async () => {
    const m = await freshImport(MANAGER_URL);
    const asked = [];
    const style = await m.oaciStyleFromStatus({ ...READY }, async (url) => { asked.push(url); return json([]); });
    assert.deepEqual(asked, []);
    assert.equal(style.layers.some((l) => l.id.startsWith('d_')), false);
    assert.equal(style.sources['terrain-dem'].tiles[0], 'http://127.0.0.1:14300/dem/terrarium/{z}/{x}/{y}.png?v=relief%202026');
  });

  test('un pays avec la couche de soutien et un sans : tout est demandé, sans cache ; erreurs ignorées', async (t) => {
    const warnings = captureWarnings(t);
    const m = await freshImport(MANAGER_URL);
    const fr = entry('FR', { supportLayers: true, agglomerationUrls: ['u/fr_medium.geojson', 'u/fr_large.geojson'], peakUrl: 'u/fr_peaks.geojson?v=0-1', railwayUrl: 'u/fr_rail.geojson?v=0-1' });
    const be = entry('BE', { agglomerationUrls: ['u/be_medium.geojson', 'u/be_large.geojson'], peakUrl: 'u/be_peaks.geojson', railwayUrl: 'u/be_rail.geojson' });
    const asked = [];
    const answers = {
      'u/fr_medium.geojson': json([feat('m1')]),
      'u/fr_large.geojson': json([feat('l1')]),
      'u/be_medium.geojson': { ok: false, status: 404 },
      'u/be_large.geojson': json([feat('l2')]),
      'u/fr_peaks.geojson?v=0-1': json([feat('p1')]),
      'u/fr_rail.geojson?v=0-1': json([feat('r1')]),
    };
    const fetchImpl = async (url, init) => {
      asked.push([url, init?.cache]);
      if (url === 'u/be_peaks.geojson') throw new Error('réseau');
      if (url === 'u/be_rail.geojson') return { ok: true, json: async () => { throw new SyntaxError('JSON'); } };
      return answers[url];
    };
    const style = await m.oaciStyleFromStatus({ ...READY, countries: [fr, be] }, fetchImpl);
    assert.equal(asked.length, 8);
    assert.ok(asked.every(([, cache]) => cache === 'no-store'));
    const names = style.sources['oaci-support'].data.features.map((f) => `${f.properties._src}:${f.properties.name}`);
    assert.deepEqual(names, ['agglo-moyenne:m1', 'agglo-grande:l1', 'agglo-grande:l2', 'railways:r1']);
    assert.deepEqual(style.sources.peaks.data.features.map((f) => f.properties.name), ['p1']);
    assert.ok(style.layers.some((l) => l.id === 'railway'));
    assert.deepEqual(warnings.map((w) => [w[0], w[1]]), [['[OACI] sommets indisponibles:', 'u/be_peaks.geojson'], ['[OACI] voies ferrées indisponibles:', 'u/be_rail.geojson']]);
  });

  test('tous les pays avec la couche de soutien : seules les grandes agglomérations sont demandées', async () => {
    const m = await freshImport(MANAGER_URL);
    const fr = entry('FR', { supportLayers: true, agglomerationUrls: ['u/fr_medium.geojson', 'u/fr_large.geojson'], railwayUrl: 'u/fr_rail.geojson' });
    const asked = [];
    await m.oaciStyleFromStatus({ ...READY, countries: [fr] }, async (url) => { asked.push(url); return json([]); });
    assert.deepEqual(asked, ['u/fr_large.geojson']);
  });
});

// Carte simulée : setStyle déclenche « style.load » au tour suivant (ou jamais).
function fakeMap({ loads = true } = {}) {
  const once = new Map();
  return {
    styles: [],
    once(type, fn) { once.set(type, [...(once.get(type) ?? []), fn]); },
    off(type, fn) { once.set(type, (once.get(type) ?? []).filter((f) => f !== fn)); },
    setStyle(style, options) {
      this.styles.push([style, options]);
      if (loads) setTimeout(() => { const fns = once.get('style.load') ?? []; once.set('style.load', []); fns.forEach((f) => f()); }, 0);
    },
    getStyle() { return this.styles.at(-1)?.[0]; },
    listeners: () => (once.get('style.load') ?? []).length,
  };
}

describe('activation', () => {
  beforeEach(() => {
    state.oaciGlLayer = null;
    state.oaciGlMap = null;
  });

  test('fond OACI : style entier, état partagé, événement avec la carte ; puis détachement', async () => {
    installLibraries();
    const seen = installDocument();
    installBridge({ get_oaci_data_status: async () => READY });
    const m = await freshImport(MANAGER_URL);
    const map = fakeMap();
    const view = { getMaplibreMap: () => map };
    const layer = await m.activateProtomapsOaci(view);
    assert.equal(layer.source, 'oaci');
    assert.equal(layer.getMaplibreMap(), map);
    assert.deepEqual(map.styles[0][1], { diff: false });
    assert.equal(map.styles[0][0].sources.world.url, `pmtiles://${READY.worldUrl}`);
    assert.equal(state.oaciGlLayer, layer);
    assert.equal(state.oaciGlMap, map);
    assert.equal(m.getOaciMaplibreMap(), map);
    assert.deepEqual(seen.map(([n]) => n), ['skarvel:oaci-data-changed', 'skarvel:oaci-style-ready']);
    assert.deepEqual(seen[1][1], { map });
    assert.equal(map.listeners(), 0);
    m.deactivateProtomapsOaci(view);
    assert.equal(m.getOaciMaplibreMap(), null);
    assert.deepEqual([state.oaciGlLayer, state.oaciGlMap], [null, null]);
    assert.equal(seen.at(-1)[0], 'skarvel:oaci-style-detached');
    assert.equal(map.styles.length, 1, 'style laissé en place');
  });

  test('données absentes : messages d’installation ; fond météo sans relief exigé', async () => {
    installLibraries();
    const seen = installDocument();
    let status = { ...READY, ready: false };
    installBridge({ get_oaci_data_status: async () => status });
    const m = await freshImport(MANAGER_URL);
    const map = fakeMap();
    await assert.rejects(m.activateProtomapsOaci(map), { message: 'Installez le fond mondial OACI depuis PARAMÈTRES → DATA.' });
    const layer = await m.activateProtomapsWeather(map);
    assert.equal(layer.source, 'weather');
    assert.deepEqual(seen.at(-1), ['skarvel:oaci-style-ready', { map, source: 'weather' }]);
    assert.deepEqual(map.styles[0][0].layers.map((l) => l.id), ['weather-background', 'weather-land', 'weather-coastline', 'weather-country-boundaries']);
    status = { ...READY, worldUrl: null };
    await assert.rejects(m.activateProtomapsWeather(map), { message: 'Installez le fond mondial depuis PARAMÈTRES → DATA.' });
  });

  test('style jamais chargé : délai de 30 s, écouteur retiré, carte gardée', async (t) => {
    installLibraries();
    installDocument();
    installBridge({ get_oaci_data_status: async () => READY });
    const m = await freshImport(MANAGER_URL);
    const map = fakeMap({ loads: false });
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const pending = m.activateProtomapsOaci(map);
    for (let i = 0; i < 20 && map.styles.length === 0; i++) await new Promise((r) => setImmediate(r));
    assert.equal(map.styles.length, 1);
    t.mock.timers.tick(29999);
    assert.equal(map.listeners(), 1);
    t.mock.timers.tick(1);
    await assert.rejects(pending, { message: 'Délai dépassé pendant le chargement OACI' });
    assert.equal(map.listeners(), 0);
    assert.equal(m.getOaciMaplibreMap(), map);
  });

  test('premier style : préparé avant la carte, jamais reposé ; son chargement attendu 30 s au plus', async (t) => {
    installLibraries();
    const seen = installDocument();
    const calls = installBridge({ get_oaci_data_status: async () => READY });
    const m = await freshImport(MANAGER_URL);
    const prepared = await m.prepareProtomapsOaci();
    assert.equal(prepared.style.sources.world.url, `pmtiles://${READY.worldUrl}`);
    const map = fakeMap();
    let loaded;
    const layer = m.activateProtomapsOaci({ getMaplibreMap: () => map }, { style: prepared.style, loaded: new Promise((r) => { loaded = r; }) });
    loaded();
    assert.equal((await layer).source, 'oaci');
    assert.deepEqual(map.styles, [], 'aucun setStyle');
    assert.equal(calls.filter((c) => c.cmd === 'get_oaci_data_status').length, 1, 'statut lu une fois');
    assert.deepEqual(seen.map(([n]) => n), ['skarvel:oaci-data-changed', 'skarvel:oaci-style-ready']);

    t.mock.timers.enable({ apis: ['setTimeout'] });
    const never = m.activateProtomapsOaci(map, { style: prepared.style, loaded: new Promise(() => {}) });
    t.mock.timers.tick(30000);
    await assert.rejects(never, { message: 'Délai dépassé pendant le chargement OACI' });
  });

  test('premier style : rien à préparer sans fond installé', async () => {
    installLibraries();
    installDocument();
    installBridge({ get_oaci_data_status: async () => ({ ...READY, ready: false }) });
    const m = await freshImport(MANAGER_URL);
    assert.equal(await m.prepareProtomapsOaci(), null);
  });

  test('rechargement : seulement sur le fond OACI affiché ; caches du protocole neufs', async () => {
    const gl = installLibraries();
    const seen = installDocument();
    const calls = installBridge({ get_oaci_data_status: async () => READY });
    const m = await freshImport(MANAGER_URL);
    const map = fakeMap();
    const view = { getMaplibreMap: () => map };
    const saved = { mapSource: state.mapSource, map: state.map, overlayLayer: state.overlayLayer };
    try {
      state.map = view;
      state.mapSource = 'weather';
      await m.reloadProtomapsOaci();
      assert.deepEqual([calls.length, map.styles.length], [1, 0]);
      const before = m.ensurePmtilesProtocol();
      const added = gl.added.length;
      state.mapSource = 'oaci';
      await m.reloadProtomapsOaci();
      assert.equal(map.styles.length, 1);
      assert.deepEqual(gl.removed, ['pmtiles']);
      assert.equal(gl.added.length, added + 1);
      assert.notEqual(m.ensurePmtilesProtocol(), before);
      assert.equal(state.overlayLayer.source, 'oaci');
      assert.deepEqual(seen.map(([n]) => n).slice(-3), ['skarvel:oaci-style-detached', 'skarvel:oaci-data-changed', 'skarvel:oaci-style-ready']);
    } finally {
      Object.assign(state, saved);
    }
  });

  test('rendu d’impression sans carte ou sans style', async () => {
    installLibraries();
    installDocument();
    installBridge({ get_oaci_data_status: async () => READY });
    const m = await freshImport(MANAGER_URL);
    await assert.rejects(m.renderProtomapsOaci({ centerLat: 45, centerLng: 5, zoom: 8, width: 100, height: 100 }), { message: 'Carte OACI non initialisée' });
    const map = fakeMap();
    await m.activateProtomapsOaci(map);
    map.getStyle = () => null;
    await assert.rejects(m.renderProtomapsOaci({ centerLat: 45, centerLng: 5, zoom: 8, width: 100, height: 100 }), { message: 'Style OACI indisponible' });
  });
});
