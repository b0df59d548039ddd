// Altitude du terrain depuis les tuiles Terrarium : formule, position de tuile, lot groupé par
// tuile, erreurs HTTP, version du relief (statut, événement, hors programme), borne du cache.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBridge, removeBridge, freshImport } from './helpers/bridge-stub.mjs';

const URL_T = new URL('../../frontend/src/js/terrain/TerrariumElevation.js', import.meta.url).href;

function installDocument(mobile = false) {
  const doc = new EventTarget();
  doc.documentElement = { classList: { contains: (c) => mobile && c === 'is-mobile' } };
  globalThis.document = doc;
  return doc;
}

// Tuile décodée dont chaque pixel vaut (r, g, b) = code(x, y).
function tile(code = () => [128, 0, 0]) {
  const data = new Uint8ClampedArray(256 * 256 * 4);
  for (let y = 0; y < 256; y++) for (let x = 0; x < 256; x++) data.set([...code(x, y), 255], (y * 256 + x) * 4);
  return { width: 256, height: 256, data };
}

// Serveur simulé : statut HTTP par adresse, journal des requêtes et des décodages.
function server(statusOf = () => 200, code) {
  const log = { requests: [], decodes: 0 };
  return {
    log,
    fetchImpl: async (url) => {
      log.requests.push(url);
      const status = statusOf(url);
      return { ok: status >= 200 && status < 300, status };
    },
    decodeTile: async () => {
      log.decodes++;
      return tile(code);
    },
  };
}

afterEach(() => {
  delete globalThis.document;
  removeBridge();
});

describe('formules', () => {
  test('décodage Terrarium et pieds', async () => {
    const m = await freshImport(URL_T);
    assert.equal(m.decodeTerrariumElevationMeters(128, 0, 0), 0);
    assert.equal(m.decodeTerrariumElevationMeters(128, 3, 128), 3.5);
    assert.equal(m.decodeTerrariumElevationMeters(), -32768);
    assert.equal(m.decodeTerrariumElevationMeters('129', '0', '0'), 256);
    assert.equal(m.metersToTerrainFeet(1000), 3280.84);
  });

  const cases = [
    [[0, 0, 1], { z: 1, x: 1, y: 1, pixelX: 0, pixelY: 0 }],
    [[89, 0, 1], { z: 1, x: 1, y: 0, pixelX: 0, pixelY: 0 }],
    [[85.05112878, 0, 1], { z: 1, x: 1, y: 0, pixelX: 0, pixelY: 0 }],
    [[-89, 179.9999, 0], { z: 0, x: 0, y: 0, pixelX: 255, pixelY: 255 }],
    [[0, 190, 2.4], null],
    [[45, 5, 'x'], { z: 0, x: 0, y: 0, pixelX: 131, pixelY: 92 }],
  ];
  for (const [[lat, lng, zoom], expected] of cases) {
    test(`terrariumTilePoint(${lat}, ${lng}, ${zoom})`, async () => {
      const m = await freshImport(URL_T);
      const got = m.terrariumTilePoint(lat, lng, zoom);
      if (expected) assert.deepEqual(got, expected);
      else assert.deepEqual(got, m.terrariumTilePoint(0, -170, 2), '190° traité comme −170°');
    });
  }
  test('zoom par défaut 11', async () => {
    const m = await freshImport(URL_T);
    assert.equal(m.terrariumTilePoint(43.3, 5.4).z, 11);
  });
});

describe('lot de points', () => {
  beforeEach(() => installDocument());

  test('deux points d’une tuile : une requête, un décodage, chacun son pixel ; ordre gardé', async () => {
    const m = await freshImport(URL_T);
    const s = server(() => 200, (x, y) => [128, x, y]);
    const a = { lat: 43.30, lng: 5.40 };
    const b = { lat: 43.31, lng: 5.41 };
    const ta = m.terrariumTilePoint(a.lat, a.lng);
    const tb = m.terrariumTilePoint(b.lat, b.lng);
    assert.deepEqual([ta.x, ta.y], [tb.x, tb.y]);
    const feet = await m.fetchTerrariumElevations([b, a], s);
    assert.equal(s.log.requests.length, 1);
    assert.equal(s.log.decodes, 1);
    const expect = (tp) => m.metersToTerrainFeet(tp.pixelX + tp.pixelY / 256);
    assert.deepEqual(feet, [expect(tb), expect(ta)]);
    assert.equal(s.log.requests[0], `http://127.0.0.1:14300/dem/terrarium/11/${ta.x}/${ta.y}.png?v=0`);
  });

  test('liste vide ou absente : aucune requête', async () => {
    const m = await freshImport(URL_T);
    const s = server();
    assert.deepEqual(await m.fetchTerrariumElevations([], s), []);
    assert.deepEqual(await m.fetchTerrariumElevations(undefined, s), []);
    assert.equal(s.log.requests.length, 0);
  });

  for (const status of [404, 503]) {
    test(`tuile en ${status} : tout le lot rejeté, redemandée ensuite`, async () => {
      const m = await freshImport(URL_T);
      let answer = status;
      const s = server((url) => (url.includes('/11/1024/') ? answer : 200));
      const points = [{ lat: 10, lng: 10 }, { lat: 10, lng: 0.05 }];
      await assert.rejects(m.fetchTerrariumElevations(points, s), { message: `Terrarium ${status}` });
      answer = 200;
      const feet = await m.fetchTerrariumElevations(points, s);
      assert.deepEqual(feet, [0, 0]);
      assert.equal(s.log.requests.filter((u) => u.includes('/11/1024/')).length, 2);
    });
  }

  test('point non numérique : null, sans requête', async () => {
    const m = await freshImport(URL_T);
    const s = server();
    assert.equal(await m.fetchTerrariumElevation({ lat: 'x', lng: 5 }, s), null);
    assert.equal(s.log.requests.length, 0);
    assert.equal(await m.fetchTerrariumElevation({ lat: 45, lng: 5 }, s), 0);
  });

  test('cache : une tuile en cours partagée ; la 97e tuile évince la plus ancienne', async () => {
    const m = await freshImport(URL_T);
    const s = server();
    const p = (i) => ({ lat: 0.01, lng: -179.99 + i * (360 / 2048) });
    await Promise.all([m.fetchTerrariumElevations([p(0)], s), m.fetchTerrariumElevations([p(0)], s)]);
    assert.equal(s.log.requests.length, 1);
    for (let i = 1; i <= 96; i++) await m.fetchTerrariumElevations([p(i)], s);
    assert.equal(s.log.requests.length, 97);
    await m.fetchTerrariumElevations([p(96)], s);
    assert.equal(s.log.requests.length, 97, 'tuile récente en cache');
    await m.fetchTerrariumElevations([p(0)], s);
    assert.equal(s.log.requests.length, 98, 'la plus ancienne a été évincée');
    m.clearTerrariumTileCache();
    await m.fetchTerrariumElevations([p(96)], s);
    assert.equal(s.log.requests.length, 99);
  });

  test('disposition mobile : 24 tuiles', async () => {
    installDocument(true);
    const m = await freshImport(URL_T);
    const s = server();
    const p = (i) => ({ lat: 0.01, lng: -179.99 + i * (360 / 2048) });
    for (let i = 0; i <= 24; i++) await m.fetchTerrariumElevations([p(i)], s);
    await m.fetchTerrariumElevations([p(24)], s);
    assert.equal(s.log.requests.length, 25);
    await m.fetchTerrariumElevations([p(0)], s);
    assert.equal(s.log.requests.length, 26);
  });
});

describe('version du relief', () => {
  test('statut lu une fois, appels partagés ; l’événement change la version et vide le cache', async () => {
    const doc = installDocument();
    const calls = installBridge({ get_oaci_data_status: async () => ({ terrainVersion: 'ab cd' }) });
    const m = await freshImport(URL_T);
    const s = server();
    const pt = { lat: 45, lng: 5 };
    await Promise.all([m.fetchTerrariumElevations([pt], s), m.fetchTerrariumElevations([{ lat: 0, lng: 0 }], s)]);
    assert.equal(calls.length, 1);
    assert.ok(s.log.requests.every((u) => u.endsWith('?v=ab%20cd')));
    const n = s.log.requests.length;
    doc.dispatchEvent(new CustomEvent('skarvel:oaci-data-changed', { detail: { terrainVersion: 'ab cd' } }));
    await m.fetchTerrariumElevations([pt], s);
    assert.equal(s.log.requests.length, n, 'même version : cache gardé');
    doc.dispatchEvent(new CustomEvent('skarvel:oaci-data-changed', { detail: { terrainVersion: 'v2' } }));
    await m.fetchTerrariumElevations([pt], s);
    assert.equal(s.log.requests.length, n + 1);
    assert.ok(s.log.requests.at(-1).endsWith('?v=v2'));
    doc.dispatchEvent(new CustomEvent('skarvel:oaci-data-changed', { detail: {} }));
    await m.fetchTerrariumElevations([pt], s);
    assert.ok(s.log.requests.at(-1).endsWith('?v=0'));
    assert.equal(calls.length, 1, 'statut jamais redemandé');
  });

  test('statut en échec : version « 0 », sans nouvel appel', async () => {
    installDocument();
    const calls = installBridge({});
    const m = await freshImport(URL_T);
    const s = server();
    await m.fetchTerrariumElevations([{ lat: 45, lng: 5 }], s);
    await m.fetchTerrariumElevations([{ lat: 46, lng: 5 }], s);
    assert.equal(calls.length, 1);
    assert.ok(s.log.requests.every((u) => u.endsWith('?v=0')));
  });

  test('hors programme : v=0', async () => {
    installDocument();
    const m = await freshImport(URL_T);
    const s = server();
    await m.fetchTerrariumElevations([{ lat: 45, lng: 5 }], s);
    assert.ok(s.log.requests[0].endsWith('?v=0'));
  });
});

describe('décodage PNG', () => {
  const saved = {};
  beforeEach(() => {
    for (const k of ['createImageBitmap', 'OffscreenCanvas', 'Image']) saved[k] = globalThis[k];
  });
  afterEach(() => {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete globalThis[k];
      else globalThis[k] = v;
    }
  });

  // Contexte 2D simulé : rend les pixels d'un motif et note l'image dessinée.
  function fakeContextFactory(drawn) {
    return {
      drawImage(img, x, y, w, h) { drawn.push([img, w, h]); },
      getImageData(x, y, w, h) { return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }; },
    };
  }

  test('createImageBitmap et OffscreenCanvas ; image fermée', async () => {
    const m = await freshImport(URL_T);
    const drawn = [];
    let closed = 0;
    let attrs = null;
    globalThis.createImageBitmap = async () => ({ close() { closed++; } });
    globalThis.OffscreenCanvas = class { constructor(w, h) { this.size = [w, h]; } getContext(kind, a) { attrs = a; return fakeContextFactory(drawn); } };
    const out = await m.decodeTerrariumPng({ blob: async () => new Blob([new Uint8Array([1])]) });
    assert.deepEqual([out.width, out.height], [256, 256]);
    assert.deepEqual(drawn.map(([, w, h]) => [w, h]), [[256, 256]]);
    assert.deepEqual(attrs, { willReadFrequently: true });
    assert.equal(closed, 1);
  });

  test('sans PNG pour createImageBitmap ni OffscreenCanvas : élément image, URL d’objet révoquée', async () => {
    const m = await freshImport(URL_T);
    const drawn = [];
    const revoked = [];
    const origCreate = URL.createObjectURL;
    const origRevoke = URL.revokeObjectURL;
    URL.createObjectURL = () => 'blob:t1';
    URL.revokeObjectURL = (u) => revoked.push(u);
    globalThis.createImageBitmap = async () => { throw new Error('PNG non pris en charge'); };
    delete globalThis.OffscreenCanvas;
    let fail = false;
    globalThis.Image = class {
      set src(v) { this._src = v; setTimeout(() => (fail ? this.onerror?.() : this.onload?.()), 0); }
    };
    installDocument().createElement = (tag) => {
      assert.equal(tag, 'canvas');
      return { getContext: () => fakeContextFactory(drawn) };
    };
    try {
      const out = await m.decodeTerrariumPng({ blob: async () => new Blob([]) });
      assert.equal(out.width, 256);
      assert.equal(drawn[0][0]._src, 'blob:t1');
      fail = true;
      await assert.rejects(m.decodeTerrariumPng({ blob: async () => new Blob([]) }), { message: 'Décodage PNG Terrarium impossible' });
      assert.deepEqual(revoked, ['blob:t1', 'blob:t1']);
    } finally {
      URL.createObjectURL = origCreate;
      URL.revokeObjectURL = origRevoke;
    }
  });
});
