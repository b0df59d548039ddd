// Magasin des navigations (sans page) : démarrage et migration, enregistrement automatique après
// 1000 ms, vidage seulement quand un changement attend, navigation à restaurer, suppression de
// la navigation courante, import (une écriture par navigation ajoutée, id neuf quand l'id est
// pris, retour arrière sur écriture refusée), mode navigateur.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { captureWarnings, flush, freshImport, installBridge, installStorage, removeBridge } from './helpers/bridge-stub.mjs';
import { initPrefs, loadPrefs } from '../../frontend/src/js/storage/PrefsManager.js';
import { state } from '../../frontend/src/js/state.js';
import { exportNavContent, parseNavFileText } from '../../frontend/src/js/route/library/NavFiles.js';
import { t as translate } from '../../frontend/src/js/i18n.js';
import { NAV_DIRTY_EVENT, onEvent } from '../../frontend/src/js/utils/events.js';

const STORE = new URL('../../frontend/src/js/storage/StorageManager.js', import.meta.url).href;

const nav = (id, name, extra = {}) => ({
  id, name, date: '2026-01-01T00:00:00.000Z', sortOrder: 0, points: [{ lat: 43, lng: 5 }, { lat: 43.5, lng: 5.5 }], ...extra,
});

// Base en mémoire : navigations dans l'ordre de la liste, réglages, échecs programmables.
function fakeDb({ navs = [], settings = {} } = {}) {
  const db = { navs: structuredClone(navs), settings: structuredClone(settings), failPutIds: new Set(), failAll: false };
  db.calls = installBridge({
    db_get_settings: () => structuredClone(db.settings),
    db_put_setting: ({ key, value }) => { db.settings[key] = structuredClone(value); return null; },
    db_get_navigations: () => structuredClone(db.navs),
    db_put_navigations: ({ navs: list }) => { db.navs = structuredClone(list); return null; },
    db_put_navigation: ({ nav: doc }) => {
      if (db.failAll || db.failPutIds.has(doc.name)) throw 'disque plein';
      const i = db.navs.findIndex((d) => d.id === doc.id);
      if (i >= 0) db.navs[i] = structuredClone(doc);
      else db.navs.push(structuredClone(doc));
      return null;
    },
    db_delete_navigation: ({ id }) => { db.navs = db.navs.filter((d) => d.id !== id); return null; },
    db_get_aircraft_profiles: () => [],
    save_json: ({ defaultName, content }) => { db.saved.push({ defaultName, content }); return null; },
  });
  db.saved = [];
  db.count = (cmd) => db.calls.filter((c) => c.cmd === cmd).length;
  return db;
}

// Fichier choisi tel que le navigateur le donne (ses octets).
const fileInput = (text) => ({ value: 'x.json', files: [new File([text], 'x.json')] });

let dirty;
let offDirty = () => {};
beforeEach(() => {
  installStorage();
  dirty = [];
  offDirty = onEvent(NAV_DIRTY_EVENT, (e) => dirty.push(e.detail.dirty));
  globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
  Object.assign(state, { currentNavId: null, currentNavName: null, routePoints: [], hdgPositions: {}, map: null });
});
afterEach(() => {
  removeBridge();
  offDirty();
});

async function start(db) {
  await initPrefs();
  const store = await freshImport(STORE);
  await store.initStorage();
  return store;
}

describe('démarrage', () => {
  test('base vide et copie locale : migration écrite une fois', async () => {
    const storage = installStorage({ skarvel_navs: JSON.stringify([{ name: 'Locale' }, null]) });
    void storage;
    const db = fakeDb();
    const store = await start(db);
    assert.equal(db.count('db_put_navigations'), 1);
    assert.equal(db.navs.length, 1);
    assert.match(db.navs[0].id, /^nav-/);
    assert.equal(store.listNavs()[0].sortOrder, 0);
  });
  test('dernière navigation : préférence lastNavId, sinon la plus récente', async () => {
    const db = fakeDb({
      navs: [nav('a', 'A'), nav('b', 'B', { date: '2026-02-01T00:00:00.000Z' })],
      settings: { prefs: { lastNavId: 'zz' } },
    });
    const store = await start(db);
    assert.equal(await store.loadLastNav(), true);
    assert.equal(state.currentNavId, 'b');
    assert.equal(state.routePoints.length, 2);
    assert.deepEqual(dirty.at(-1), false);
  });
  test('points stockés avec des null : chargés sans eux', async () => {
    const db = fakeDb({ navs: [nav('a', 'A', { points: [null, { lat: 1, lng: 2, name: ' X ' }, { lat: null, lng: 3 }] })] });
    const store = await start(db);
    await store.loadNav(0);
    assert.equal(state.routePoints.length, 1);
    assert.equal(state.routePoints[0].name, 'X');
  });
});

describe('enregistrement automatique', () => {
  test('écrit 1000 ms après le dernier changement, une seule fois', async (t) => {
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    t.mock.timers.enable({ apis: ['setTimeout'] });
    state.routePoints.push({ lat: 44, lng: 6 });
    store.scheduleAutosave();
    t.mock.timers.tick(600);
    store.scheduleAutosave();
    t.mock.timers.tick(999);
    await flush();
    assert.equal(db.count('db_put_navigation'), 0);
    t.mock.timers.tick(1);
    await flush();
    assert.equal(db.count('db_put_navigation'), 1);
    assert.equal(db.navs[0].points.length, 3);
    assert.notEqual(db.navs[0].date, '2026-01-01T00:00:00.000Z');
    assert.equal(dirty.at(-1), false);
    assert.equal(loadPrefs().lastNavId, 'a');
  });
  test('sans navigation courante, rien n’est planifié', async (t) => {
    const db = fakeDb();
    const store = await start(db);
    t.mock.timers.enable({ apis: ['setTimeout'] });
    store.scheduleAutosave();
    t.mock.timers.tick(2000);
    await flush();
    assert.equal(db.count('db_put_navigation'), 0);
  });
  test('charger une autre navigation sans modification n’écrit rien ; un changement non signalé est écrit', async () => {
    const db = fakeDb({ navs: [nav('a', 'A'), nav('b', 'B')] });
    const store = await start(db);
    await store.loadNav(0);
    await store.loadNav(1);
    assert.equal(db.count('db_put_navigation'), 0);
    state.routePoints.pop();
    await store.loadNav(0);
    assert.equal(db.count('db_put_navigation'), 1);
    assert.equal(db.navs.find((d) => d.id === 'b').points.length, 1);
  });
  test('une écriture refusée laisse le changement en attente', async () => {
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    state.routePoints.pop();
    db.failAll = true;
    await assert.rejects(store.flushAutosave());
    assert.equal(store.hasPendingChange(), true);
    db.failAll = false;
    assert.equal(await store.flushAutosave(), true);
    assert.equal(db.navs[0].points.length, 1);
  });
  test('écriture refusée au moment de quitter la navigation : rien ne change de navigation, rien ne se perd', async (t) => {
    const warnings = captureWarnings(t);
    const db = fakeDb({ navs: [nav('a', 'A'), nav('b', 'B')] });
    const store = await start(db);
    await store.loadNav(0);
    state.routePoints.push({ lat: 44, lng: 6 });
    db.failAll = true;
    assert.equal(await store.loadNav(1), false);
    assert.equal(state.currentNavId, 'a');
    assert.equal(state.routePoints.length, 3, 'la route non écrite reste à l’écran');
    assert.ok(warnings.some((w) => w[0] === translate('save.unavailable', { error: 'disque plein' })));
    db.failAll = false;
    assert.equal(await store.loadNav(1), true);
    assert.equal(db.navs.find((d) => d.id === 'a').points.length, 3);
  });
  test('export après une écriture refusée : le fichier porte la route affichée', async (t) => {
    captureWarnings(t);
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    state.routePoints.push({ lat: 44, lng: 6, name: 'Sisteron' });
    db.failAll = true;
    assert.equal(await store.exportActiveNav(), true);
    assert.equal(db.saved.length, 1);
    assert.equal(db.saved[0].defaultName, 'A.json');
    const [exported] = await parseNavFileText(db.saved[0].content);
    assert.deepEqual(exported.points.map((p) => p.name ?? null), [null, null, 'Sisteron']);
    assert.equal(exported.id, 'a');
    assert.equal(store.hasPendingChange(), true, 'le changement attend toujours son écriture');
  });
  test('navigation supprimée ailleurs : plus de navigation courante, rien d’écrit', async () => {
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    state.routePoints.pop();
    db.navs = [];
    await store.reloadNavsFromDb();
    assert.equal(await store.flushAutosave(), false);
    assert.equal(state.currentNavId, null);
    assert.equal(db.count('db_put_navigation'), 0);
  });
});

describe('après une synchronisation', () => {
  test('une version reçue remplace la route montrée ; un changement local en attente la garde', async () => {
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    db.navs[0] = nav('a', 'A', { date: '2026-03-01T00:00:00.000Z', points: [{ lat: 1, lng: 1 }, { lat: 2, lng: 2 }, { lat: 3, lng: 3 }] });
    await store.reloadNavsFromDb();
    assert.equal(state.routePoints.length, 3);
    state.routePoints.pop();
    db.navs[0] = nav('a', 'A', { date: '2026-04-01T00:00:00.000Z', points: [{ lat: 9, lng: 9 }] });
    await store.reloadNavsFromDb();
    assert.equal(state.routePoints.length, 2, 'le changement local reste à l’écran');
    await store.flushAutosave();
    assert.equal(db.navs[0].points.length, 2);
  });
  test('un renommage distant sans nouvelle date est repris', async () => {
    const db = fakeDb({ navs: [nav('a', 'A')] });
    const store = await start(db);
    await store.loadNav(0);
    db.navs[0] = { ...db.navs[0], name: 'Renommée' };
    await store.reloadNavsFromDb();
    assert.equal(state.currentNavName, 'Renommée');
  });
});

describe('suppression', () => {
  test('sans confirmation rien ; la courante supprimée n’est plus restaurée au démarrage', async () => {
    const db = fakeDb({ navs: [nav('a', 'A'), nav('b', 'B')] });
    const store = await start(db);
    await store.loadNav(0);
    assert.equal(await store.deleteNav(0), false);
    assert.equal(await store.deleteNav(0, { confirmed: true }), true);
    assert.equal(state.currentNavId, null);
    assert.deepEqual(state.routePoints, []);
    assert.equal(loadPrefs().lastNavId, null);
    const again = await start(db);
    assert.equal(await again.loadLastNav(), false);
  });
});

describe('import', () => {
  test('n’écrit que les ajouts, un par un ; noms déjà listés ignorés ; id pris renouvelé', async () => {
    const db = fakeDb({ navs: [nav('a', 'Alpha'), nav('b', 'Bravo')] });
    const store = await start(db);
    const file = JSON.stringify([nav('x', 'Alpha'), nav('a', 'Autre'), nav('c', 'Charlie')]);
    assert.equal(await store.importNavs(fileInput(file)), true);
    assert.equal(db.count('db_put_navigations'), 0);
    assert.equal(db.count('db_put_navigation'), 2);
    assert.deepEqual(db.navs.map((d) => d.name), ['Alpha', 'Bravo', 'Autre', 'Charlie']);
    assert.equal(db.navs[0].date, '2026-01-01T00:00:00.000Z', 'les navigations listées ne sont pas réécrites');
    const other = db.navs.find((d) => d.name === 'Autre');
    assert.notEqual(other.id, 'a');
    assert.equal(db.navs.find((d) => d.id === 'a').name, 'Alpha');
  });
  test('fichier chiffré importé ; le même fichier deux fois ajoute une fois ; le champ est vidé', async () => {
    const db = fakeDb();
    const store = await start(db);
    const content = await exportNavContent(nav('n1', 'Tour'));
    const input = fileInput(content);
    await store.importNavs(input);
    assert.equal(input.value, '');
    await store.importNavs(fileInput(content));
    assert.equal(db.navs.length, 1);
    assert.equal(db.count('db_put_navigation'), 1);
  });
  test('écriture refusée : la liste garde ce qui a été écrit, rien de plus', async () => {
    const db = fakeDb({ navs: [nav('a', 'Alpha')] });
    const store = await start(db);
    db.failPutIds.add('Deux');
    const file = JSON.stringify([nav('1', 'Un'), nav('2', 'Deux'), nav('3', 'Trois')]);
    assert.equal(await store.importNavs(fileInput(file)), false);
    assert.deepEqual(store.listNavs().map((d) => d.name), ['Alpha', 'Un']);
    assert.deepEqual(db.navs.map((d) => d.name), ['Alpha', 'Un']);
  });
  test('fichier illisible : alerte, champ vidé, rien ne change', async (t) => {
    const warnings = captureWarnings(t);
    const db = fakeDb({ navs: [nav('a', 'Alpha')] });
    const store = await start(db);
    const input = { value: 'x.json', files: [{ size: 10, arrayBuffer: () => Promise.reject(new Error('NotReadableError')) }] };
    assert.equal(await store.importNavs(input), false);
    assert.equal(input.value, '');
    assert.ok(warnings.some((w) => w[0] === translate('save.importInvalid')));
    assert.equal(store.listNavs().length, 1);
  });
  test('fichier altéré ou qui n’est pas un tableau : rien ne change', async () => {
    const db = fakeDb({ navs: [nav('a', 'Alpha')] });
    const store = await start(db);
    const content = await exportNavContent(nav('n1', 'Tour'));
    const tampered = content.slice(0, -6) + (content.at(-6) === 'A' ? 'B' : 'A') + content.slice(-5);
    assert.equal(await store.importNavs(fileInput(tampered)), false);
    assert.equal(await store.importNavs(fileInput('{"id":"x"}')), false);
    assert.equal(db.count('db_put_navigation'), 0);
    assert.equal(store.listNavs().length, 1);
  });
  test('mode navigateur : la liste entière dans skarvel_navs', async () => {
    removeBridge();
    const storage = installStorage({ skarvel_navs: JSON.stringify([nav('a', 'Alpha')]) });
    const store = await start(null);
    await store.importNavs(fileInput(JSON.stringify([nav('b', 'Bravo')])));
    assert.deepEqual(JSON.parse(storage.getItem('skarvel_navs')).map((d) => d.name), ['Alpha', 'Bravo']);
    storage.refuse = true;
    assert.equal(await store.importNavs(fileInput(JSON.stringify([nav('c', 'Charlie')]))), false);
    assert.deepEqual(store.listNavs().map((d) => d.name), ['Alpha', 'Bravo']);
  });
});
