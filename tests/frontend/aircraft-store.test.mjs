// Magasin des avions (sans page) : installation neuve, migration et réécriture des profils
// plats, mode navigateur, ajout, suppression, édition, rechargement après synchronisation.
import { afterEach, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { flush, freshImport, installBridge, installStorage, removeBridge } from './helpers/bridge-stub.mjs';
import { initPrefs } from '../../frontend/src/js/storage/PrefsManager.js';
import { t } from '../../frontend/src/js/i18n.js';
import { state } from '../../frontend/src/js/state.js';
import { NAV_DIRTY_EVENT, ROUTE_CHANGED_EVENT, ROUTE_REDRAW_EVENT, onEvent } from '../../frontend/src/js/utils/events.js';

const STORE = new URL('../../frontend/src/js/storage/AircraftManager.js', import.meta.url).href;

// Base en mémoire : profils par id (triés par nom comme la base), réglages.
function fakeDb({ aircraft = [], settings = {} } = {}) {
  const rows = new Map(aircraft.map((a) => [a.id, structuredClone(a)]));
  const db = { rows, settings: structuredClone(settings), failPuts: false };
  db.calls = installBridge({
    db_get_settings: () => structuredClone(db.settings),
    db_put_setting: ({ key, value }) => { db.settings[key] = structuredClone(value); return null; },
    db_get_aircraft_profiles: () => [...rows.values()]
      .sort((a, b) => String(a.name ?? '').toLowerCase().localeCompare(String(b.name ?? '').toLowerCase()))
      .map((a) => structuredClone(a)),
    db_put_aircraft_profile: ({ profile }) => {
      if (db.failPuts) throw 'base de données verrouillée';
      rows.set(profile.id, structuredClone(profile));
      return null;
    },
    db_delete_aircraft_profile: ({ id }) => { rows.delete(id); return null; },
  });
  db.puts = () => db.calls.filter((c) => c.cmd === 'db_put_aircraft_profile');
  return db;
}

const flat = { id: 'flat-1', name: 'Cessna', groundSpeedKt: 100, fuelBurnLph: 25, fuelCapacityL: 150 };
const v2Profile = (id, name, extra = {}) => ({
  schemaVersion: 2, id, name, createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z', ...extra,
});

let redraws;
let unlisten = [];
beforeEach(() => {
  installStorage();
  redraws = { route: 0, profile: 0, dirty: [] };
  unlisten = [
    onEvent(ROUTE_REDRAW_EVENT, () => { redraws.route += 1; }),
    onEvent(ROUTE_CHANGED_EVENT, () => { redraws.profile += 1; }),
    onEvent(NAV_DIRTY_EVENT, (e) => redraws.dirty.push(e.detail.dirty)),
  ];
  state.currentNavId = null;
});
afterEach(() => {
  removeBridge();
  for (const off of unlisten) off();
});

async function start(db) {
  await initPrefs();
  const store = await freshImport(STORE);
  await store.initAircraftProfiles();
  return store;
}

describe('initAircraftProfiles', () => {
  it('a fresh installation writes and selects the default aircraft', async () => {
    const db = fakeDb();
    const store = await start(db);
    assert.equal(store.selectedAircraftId(), 'default-aircraft');
    assert.deepEqual(db.puts().map((c) => [c.args.profile.id, c.args.markDirty]), [['default-aircraft', undefined]]);
    assert.equal(store.listAircraftProfiles().length, 1);
  });

  it('rewrites a flat profile once with markDirty false, never a version-2 one', async () => {
    const db = fakeDb({ aircraft: [flat, v2Profile('v2', 'Robin')] });
    const store = await start(db);
    assert.deepEqual(db.puts().map((c) => [c.args.profile.id, c.args.markDirty]), [['flat-1', false]]);
    const migrated = store.aircraftProfileById('flat-1');
    assert.equal(migrated.fuel.tanks[0].id, 'tank-flat-1-1');
    assert.equal(db.rows.get('flat-1').schemaVersion, 2);
    // Lecture suivante : plus rien à réécrire.
    const again = await start(db);
    assert.equal(db.puts().length, 1);
    assert.equal(again.listAircraftProfiles().length, 2);
  });

  it('an empty database receives the local profiles of browser mode', async () => {
    installStorage({ skarvel_aircraft_profiles: JSON.stringify([flat]) });
    const db = fakeDb();
    const store = await start(db);
    assert.deepEqual(db.puts().map((c) => c.args.profile.id), ['flat-1']);
    assert.equal(db.rows.get('flat-1').schemaVersion, 2);
    assert.equal(store.selectedAircraftId(), 'flat-1');
  });

  it('browser mode migrates the local list and writes it back', async () => {
    const storage = installStorage({ skarvel_aircraft_profiles: JSON.stringify([flat]) });
    removeBridge();
    const store = await start();
    const stored = JSON.parse(storage.getItem('skarvel_aircraft_profiles'));
    assert.equal(stored[0].schemaVersion, 2);
    assert.equal(store.listAircraftProfiles()[0].fuel.tanks.length, 1);
  });

  it('selects the remembered aircraft when it is listed, else the first', async () => {
    fakeDb({ aircraft: [v2Profile('a', 'Alpha'), v2Profile('b', 'Bravo')], settings: { prefs: { selectedAircraftProfileId: 'b' } } });
    assert.equal((await start()).selectedAircraftId(), 'b');
    fakeDb({ aircraft: [v2Profile('a', 'Alpha')], settings: { prefs: { selectedAircraftProfileId: 'gone' } } });
    assert.equal((await start()).selectedAircraftId(), 'a');
  });
});

describe('library edits', () => {
  it('refuses to delete the last aircraft; deleting the selected one selects the first', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    assert.equal(await store.deleteAircraftProfile('a'), false);
    assert.equal(await store.deleteAircraftProfile('nope'), false);
    const added = await store.addAircraftProfile();
    assert.equal(store.selectedAircraftId(), added.id);
    assert.equal(db.settings.prefs.selectedAircraftProfileId, added.id);
    assert.equal(await store.deleteAircraftProfile(added.id), true);
    assert.equal(store.selectedAircraftId(), 'a');
    assert.ok(!db.rows.has(added.id));
  });

  it('added aircraft copy the selected one without identity; unnamed ones show their rank', async () => {
    const db = fakeDb({
      aircraft: [v2Profile('a', 'Alpha', { registration: 'F-GABC', groundSpeedKt: 105, fuel: { tanks: [{ id: 't', capacityL: 80 }] } })],
    });
    const store = await start(db);
    const second = await store.addAircraftProfile({ select: false });
    const third = await store.addAircraftProfile({ select: false });
    assert.equal(store.selectedAircraftId(), 'a');
    assert.notEqual(second.id, 'a');
    assert.equal(second.registration, '');
    assert.equal(second.groundSpeedKt, 105);
    assert.equal(second.fuel.tanks.length, 1);
    const base = t('aircraft.defaultName');
    assert.deepEqual([second, third].map(store.aircraftDisplayName), [`${base} 2`, `${base} 3`]);
    assert.equal(db.rows.get(second.id).name, '');
  });

  it('a mutation written as an expression changes the profile in place and adds nothing', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    await store.updateAircraftProfile('a', (p) => (p.costs.hourlyCost = 180));
    assert.equal(store.listAircraftProfiles().length, 1);
    assert.equal(store.aircraftProfileById('a').costs.hourlyCost, 180);
    assert.equal(db.rows.get('a').costs.hourlyCost, 180);
    assert.notEqual(db.rows.get('a').updatedAt, '2024-01-01T00:00:00.000Z');
  });

  it('a flight-relevant edit of the selected aircraft redraws and marks the navigation; a cost edit does not', async () => {
    fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start();
    state.currentNavId = 'nav-1';
    let notified = 0;
    store.onAircraftProfilesChanged(() => { notified += 1; });
    await store.updateSelectedAircraftProfile((p) => { p.costs.hourlyCost = 99; });
    assert.deepEqual([redraws.route, redraws.dirty.length], [0, 0]);
    await store.updateSelectedAircraftProfile((p) => { p.tickIntervalMin = 5; });
    assert.deepEqual([redraws.route, redraws.profile, redraws.dirty], [1, 1, [true]]);
    assert.equal(state.tickInterval, 5);
    assert.equal(notified, 0);
  });

  it('a failed database write rejects while the list keeps the change', async (t2) => {
    t2.mock.method(console, 'warn', () => {});
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    db.failPuts = true;
    await assert.rejects(store.updateAircraftProfile('a', (p) => { p.name = 'Renamed'; }));
    assert.equal(store.aircraftProfileById('a').name, 'Renamed');
  });

  it('a selection whose preference write fails still succeeds and is applied', async (t2) => {
    const warnings = [];
    t2.mock.method(console, 'warn', (...a) => warnings.push(a[0]));
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha'), v2Profile('b', 'Bravo', { groundSpeedKt: 140 })] });
    const store = await start(db);
    state.currentNavId = 'nav-1';
    let notified = 0;
    store.onAircraftProfilesChanged(() => { notified += 1; });
    const invoke = globalThis.__SKARVEL__.invoke;
    globalThis.__SKARVEL__.invoke = async (cmd, args) => {
      if (cmd === 'db_put_setting') throw 'base de données verrouillée';
      return invoke(cmd, args);
    };
    assert.equal(await store.selectAircraftProfile('b'), true);
    assert.equal(store.selectedAircraftId(), 'b');
    assert.equal(notified, 1);
    assert.deepEqual(redraws.dirty.at(-1), true);
    assert.ok(warnings.includes('[aircraft] préférence avion:'));
  });

  it('an edit of another aircraft tells every subscriber who made it', async () => {
    fakeDb({ aircraft: [v2Profile('a', 'Alpha'), v2Profile('b', 'Bravo')] });
    const store = await start();
    const changes = [];
    store.onAircraftProfilesChanged((change) => changes.push(change));
    const panel = Symbol('panel');
    await store.updateAircraftProfile('b', (p) => { p.name = 'Bravo 2'; }, { source: panel });
    await store.updateAircraftProfile('b', (p) => { p.name = 'Bravo 3'; });
    assert.deepEqual(changes.map((c) => c.source), [panel, null]);
  });

  it('a throwing subscriber is logged and the others still run', async (t2) => {
    const warnings = [];
    t2.mock.method(console, 'warn', (...a) => warnings.push(a[0]));
    fakeDb({ aircraft: [v2Profile('a', 'Alpha'), v2Profile('b', 'Bravo')] });
    const store = await start();
    let called = 0;
    store.onAircraftProfilesChanged(() => { throw new Error('x'); });
    store.onAircraftProfilesChanged(() => { called += 1; });
    await store.selectAircraftProfile('b');
    assert.equal(called, 1);
    assert.ok(warnings.includes('[aircraft] abonné en erreur:'));
  });
});

describe('reloadAircraftFromDb', () => {
  it('a new profile from another installation: listed, selection unchanged, nothing redrawn', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    db.rows.set('b', v2Profile('b', 'Bravo'));
    const route = redraws.route;
    assert.equal((await store.reloadAircraftFromDb()).length, 2);
    assert.equal(store.selectedAircraftId(), 'a');
    assert.equal(redraws.route, route);
  });

  it('new values of the selected aircraft redraw; a deleted selected aircraft selects the first', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha'), v2Profile('b', 'Bravo')] });
    const store = await start(db);
    db.rows.set('a', v2Profile('a', 'Alpha', { groundSpeedKt: 155, climbRateFpm: 900, tickIntervalMin: 5 }));
    await store.reloadAircraftFromDb();
    assert.equal(store.selectedAircraftPerformance().groundSpeedKt, 155);
    assert.equal(state.verticalPlan.climbRateFpm, 900);
    assert.equal(redraws.route, 1);
    db.rows.delete('a');
    await store.reloadAircraftFromDb();
    assert.equal(store.selectedAircraftId(), 'b');
    assert.equal(db.settings.prefs.selectedAircraftProfileId, 'b');
  });

  it('does nothing while an editing guard says the pilot is typing, or on an empty answer', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    const remove = store.registerAircraftEditingGuard(() => true);
    db.rows.set('b', v2Profile('b', 'Bravo'));
    assert.equal(await store.reloadAircraftFromDb(), null);
    assert.equal(store.listAircraftProfiles().length, 1);
    remove();
    db.rows.clear();
    assert.equal(await store.reloadAircraftFromDb(), null);
    assert.equal(store.listAircraftProfiles().length, 1);
  });

  it('a flat profile pulled by synchronisation is rewritten with markDirty false', async () => {
    const db = fakeDb({ aircraft: [v2Profile('a', 'Alpha')] });
    const store = await start(db);
    db.rows.set('flat-1', flat);
    await store.reloadAircraftFromDb();
    await flush();
    assert.deepEqual(db.puts().map((c) => [c.args.profile.id, c.args.markDirty]), [['flat-1', false]]);
  });
});
