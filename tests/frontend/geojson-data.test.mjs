// Chargeur des couches aéronautiques : couche installée (texte ou octets), repli sur le fichier
// de France (sans pont, réponse vide, programme sans la commande), lectures partagées, erreurs.
import { afterEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { installBridge, removeBridge } from './helpers/bridge-stub.mjs';
import { answerText, loadManagedGeojson } from '../../frontend/src/js/data/GeojsonDataManager.js';

const LAYER = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { name: 'Installé' }, geometry: { type: 'Point', coordinates: [3, 43] } }] };
const FRANCE = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { name: 'Fichier de France' }, geometry: null }] };
const bytes = (value) => new TextEncoder().encode(JSON.stringify(value));

// fetch du fichier de France : réponses scriptées par adresse, appels relevés.
function stubFetch(status = 200) {
  const calls = [];
  mock.method(globalThis, 'fetch', async (url, opts) => {
    calls.push({ url, cache: opts?.cache });
    return { ok: status >= 200 && status < 300, status, json: async () => structuredClone(FRANCE) };
  });
  return calls;
}

afterEach(() => {
  removeBridge();
  mock.restoreAll();
});

describe('answerText', () => {
  const u8 = bytes(LAYER);
  const cases = [
    ['texte', JSON.stringify(LAYER), JSON.stringify(LAYER)],
    ['ArrayBuffer', u8.buffer.slice(u8.byteOffset, u8.byteOffset + u8.byteLength), JSON.stringify(LAYER)],
    ['vue sur une partie d’un tampon', new Uint8Array([0, ...u8, 0]).subarray(1, u8.length + 1), JSON.stringify(LAYER)],
    ['tableau de nombres (UTF-8)', [...new TextEncoder().encode('"Orléans"')], '"Orléans"'],
    ['octets vides', new ArrayBuffer(0), ''],
    ['tableau vide', [], ''],
    ['tableau qui n’est pas d’octets', [1, 300], ''],
    ['null', null, ''],
    ['objet', { type: 'FeatureCollection' }, ''],
  ];
  for (const [label, answer, expected] of cases) {
    it(label, () => assert.equal(answerText(answer), expected));
  }
});

describe('loadManagedGeojson', () => {
  it('couche installée en octets : analysée, sans lire le fichier de France', async () => {
    const calls = installBridge({ read_geojson_data: async () => bytes(LAYER).buffer });
    const fetches = stubFetch();
    assert.deepEqual(await loadManagedGeojson('apt', 'data/fr_apt.geojson'), LAYER);
    assert.deepEqual(calls, [{ cmd: 'read_geojson_data', args: { key: 'apt' } }]);
    assert.equal(fetches.length, 0);
  });

  const fallbacks = [
    ['sans pont', null],
    ['réponse vide', { read_geojson_data: async () => new ArrayBuffer(0) }],
    ['programme sans la commande', {}],
  ];
  for (const [label, handlers] of fallbacks) {
    it(`${label} : le fichier de France, sans cache`, async () => {
      if (handlers) installBridge(handlers);
      const fetches = stubFetch();
      assert.deepEqual(await loadManagedGeojson('apt', 'data/fr_apt.geojson'), FRANCE);
      assert.deepEqual(fetches, [{ url: 'data/fr_apt.geojson', cache: 'no-store' }]);
    });
  }

  it('appels simultanés : une lecture, deux objets distincts ; la suivante relit', async () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const calls = installBridge({ read_geojson_data: async () => (await gate, JSON.stringify(LAYER)) });
    const both = Promise.all([loadManagedGeojson('asp', 'data/fr_asp.geojson'), loadManagedGeojson('asp', 'data/fr_asp.geojson')]);
    release();
    const [a, b] = await both;
    assert.equal(calls.length, 1);
    assert.deepEqual(a, LAYER);
    assert.notEqual(a, b);
    a.features.length = 0;
    assert.equal(b.features.length, 1);
    await loadManagedGeojson('asp', 'data/fr_asp.geojson');
    assert.equal(calls.length, 2);
  });

  it('erreur du programme transmise, sans repli', async () => {
    installBridge({
      read_geojson_data: async () => {
        throw 'lecture de fr_apt.geojson impossible: disque plein';
      },
    });
    const fetches = stubFetch();
    await assert.rejects(loadManagedGeojson('apt', 'data/fr_apt.geojson'), (err) => err === 'lecture de fr_apt.geojson impossible: disque plein');
    assert.equal(fetches.length, 0);
  });

  it('fichier de France introuvable : « adresse: HTTP statut »', async () => {
    stubFetch(404);
    await assert.rejects(loadManagedGeojson('obs', 'data/fr_obs.geojson'), { message: 'data/fr_obs.geojson: HTTP 404' });
  });

  it('sans adresse de repli : le fichier de France de chaque clé livré avec le front', async () => {
    const fetches = stubFetch();
    for (const key of ['asp', 'apt', 'nav', 'rpp', 'obs', 'hot', 'act', 'itv']) await loadManagedGeojson(key);
    assert.deepEqual(fetches.map((f) => f.url), ['asp', 'apt', 'nav', 'rpp', 'obs', 'hot', 'act', 'itv'].map((k) => `data/fr_${k}.geojson`));
    const present = ['asp', 'nav', 'rpp', 'obs', 'hot', 'act', 'itv'].filter((k) => fs.existsSync(new URL(`../../frontend/data/fr_${k}.geojson`, import.meta.url)));
    assert.equal(present.length, 7, 'fichiers de France livrés (le fichier des aérodromes est construit à la compilation)');
  });
});
