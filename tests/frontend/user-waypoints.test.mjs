// Points personnels : normalisation, texte des coordonnées, recherche à l'écran et au sol,
// démarrage (base refusée, migration du mode navigateur), ajout, renommage, suppression.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshImport, installBridge, installStorage, removeBridge } from './helpers/bridge-stub.mjs';
import {
  formatCoords, nearestOnGround, nearestOnScreen, normalizeUserWaypoint,
} from '../../frontend/src/js/model/userWaypointModel.js';
import { initPrefs } from '../../frontend/src/js/storage/PrefsManager.js';

const MANAGER = new URL('../../frontend/src/js/storage/UserWaypointsManager.js', import.meta.url).href;

describe('normalizeUserWaypoint', () => {
  for (const bad of [{}, { lat: 'x', lng: 3 }, { lat: 91, lng: 3 }, { lat: 45, lng: 181 }, { lat: null, lng: 3 }, { lat: '', lng: 3 }, null]) {
    test(`refusé : ${JSON.stringify(bad)}`, () => assert.equal(normalizeUserWaypoint(bad), null));
  }
  test('sans nom : id « wpt- », nom par défaut, note vide, updatedAt = createdAt', () => {
    const w = normalizeUserWaypoint({ lat: 45.5, lng: '3.25' }, { defaultName: () => 'Point' });
    assert.match(w.id, /^wpt-[0-9a-z]+-[0-9a-z]{6}$/);
    assert.equal(w.name, 'Point');
    assert.equal(w.lng, 3.25);
    assert.equal(w.note, '');
    assert.equal(w.updatedAt, w.createdAt);
  });
  test('nom de 120 caractères entouré de blancs : 60 ; note de 400 : 240 ; id donné gardé', () => {
    const w = normalizeUserWaypoint({ id: 'wpt-x', lat: 1, lng: 1, name: `  ${'n'.repeat(120)}  `, note: 'm'.repeat(400) });
    assert.equal(w.name.length, 60);
    assert.equal(w.note.length, 240);
    assert.equal(w.id, 'wpt-x');
  });
});

describe('coordonnées et recherches', () => {
  test('texte des coordonnées', () => {
    assert.equal(formatCoords({ lat: 45.5, lng: 3.25 }), '45.5000° N · 3.2500° E');
    assert.equal(formatCoords({ lat: -12.5, lng: -60.75 }), '12.5000° S · 60.7500° W');
  });
  const project = (p) => ({ x: p.lng * 1000, y: p.lat * 1000 });
  const list = [{ id: 'far', lat: 0, lng: 0.05 }, { id: 'three', lat: 0, lng: 0.003 }, { id: 'two', lat: 0, lng: 0.002 }];
  test('à l’écran : le plus proche dans le rayon', () => {
    assert.equal(nearestOnScreen(list, { lat: 0, lng: 0 }, project).id, 'two');
    assert.equal(nearestOnScreen([list[0]], { lat: 0, lng: 0 }, project), null);
    assert.equal(nearestOnScreen(list, { lat: 0, lng: 0 }, null), null);
  });
  test('au sol : 50 m au plus ; 0,001° de latitude (110 m) ne prend pas le nom', () => {
    const w = [{ id: 'a', lat: 45, lng: 5 }];
    assert.equal(nearestOnGround(w, { lat: 45.0003, lng: 5 }).id, 'a');
    assert.equal(nearestOnGround(w, { lat: 45.001, lng: 5 }), null);
  });
});

describe('gestionnaire', () => {
  beforeEach(() => installStorage());
  afterEach(() => removeBridge());

  test('base refusée au démarrage : la liste locale, sans rejet', async (t) => {
    installStorage({ skarvel_user_waypoints: JSON.stringify([{ id: 'wpt-l', lat: 1, lng: 1, name: 'Local' }, { lat: 'x' }]) });
    installBridge({ db_get_settings: () => ({}), db_get_user_waypoints: () => { throw 'base verrouillée'; } });
    const warnings = [];
    t.mock.method(console, 'warn', (...args) => warnings.push(args.join(' ')));
    await initPrefs();
    const m = await freshImport(MANAGER);
    const list = await m.initUserWaypoints();
    assert.deepEqual(list.map((w) => w.id), ['wpt-l']);
    assert.ok(warnings.some((l) => l.startsWith('[points personnels] lecture en base impossible:')));
  });
  test('base vide : les points locaux y sont écrits un par un', async () => {
    installStorage({ skarvel_user_waypoints: JSON.stringify([{ id: 'a', lat: 1, lng: 1 }, { id: 'b', lat: 2, lng: 2 }]) });
    const puts = [];
    installBridge({
      db_get_settings: () => ({}),
      db_get_user_waypoints: () => [],
      db_put_user_waypoint: ({ waypoint }) => { puts.push(waypoint.id); if (waypoint.id === 'a') throw 'refus'; return null; },
    });
    await initPrefs();
    const m = await freshImport(MANAGER);
    await m.initUserWaypoints();
    assert.deepEqual(puts.sort(), ['a', 'b']);
    assert.equal(m.getUserWaypoints().length, 2);
  });
  test('ajout, renommage (création gardée), suppression ; les copies ne touchent pas la liste', async () => {
    const rows = new Map();
    installBridge({
      db_get_settings: () => ({}),
      db_get_user_waypoints: () => [...rows.values()],
      db_put_user_waypoint: ({ waypoint }) => { rows.set(waypoint.id, waypoint); return null; },
      db_delete_user_waypoint: ({ id }) => { rows.delete(id); return null; },
    });
    await initPrefs();
    const m = await freshImport(MANAGER);
    await m.initUserWaypoints();
    const added = await m.addUserWaypoint({ lat: 45.5, lng: 3.25 });
    assert.ok(added.name);
    const renamed = await m.updateUserWaypoint(added.id, { name: 'Col', createdAt: '1999-01-01T00:00:00.000Z' });
    assert.equal(renamed.name, 'Col');
    assert.equal(renamed.createdAt, added.createdAt);
    assert.equal(rows.get(added.id).name, 'Col');
    m.getUserWaypoints()[0].name = 'modifié';
    assert.equal(m.getUserWaypoints()[0].name, 'Col');
    assert.equal(m.findUserWaypointAt({ lat: 45.5001, lng: 3.25 }).name, 'Col');
    assert.equal(await m.deleteUserWaypoint(added.id), true);
    assert.equal(await m.deleteUserWaypoint(added.id), false);
    assert.equal(rows.size, 0);
    assert.equal(await m.updateUserWaypoint('nope', {}), null);
  });
});
