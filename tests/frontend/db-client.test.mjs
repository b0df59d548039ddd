// Client de base de données : reconnaissance des commandes manquantes, modes natif et
// navigateur, journal des écritures en échec, planification de la synchronisation.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { captureWarnings, flush, freshImport, installBridge, removeBridge } from './helpers/bridge-stub.mjs';

const DB_CLIENT = new URL('../../frontend/src/js/storage/DbClient.js', import.meta.url).href;

afterEach(() => removeBridge());

describe('isMissingCommandError', async () => {
  const { isMissingCommandError } = await import(DB_CLIENT);
  const cases = [
    ['Command db_get_navigations not found', true],
    ['Command not found', true],
    [new Error('command db_put_cache not found.'), true],
    [{ code: 'x', message: 'Unknown command foo' }, true],
    ['unexpected db_get_settings', true],
    ['base de données verrouillée', false],
    ['no such table: user_waypoints', false],
    ['', false],
    [null, false],
    [undefined, false],
    ['failed to run command: file not found', false],
    ['command two words not found', false],
    ['subcommand x not found', false],
  ];
  for (const [error, expected] of cases) {
    it(`${JSON.stringify(error instanceof Error ? error.message : error)} → ${expected}`, () => {
      assert.equal(isMissingCommandError(error), expected);
    });
  }
});

describe('browser mode (no bridge)', () => {
  it('every read yields its fallback, every write null, hasNativeDb false', async () => {
    const db = await freshImport(DB_CLIENT);
    assert.equal(db.hasNativeDb(), false);
    assert.deepEqual(await db.dbGetSettings(), {});
    for (const read of [db.dbGetNavigations, db.dbGetAircraftProfiles, db.dbGetUserWaypoints, db.dbGetFlightTracks]) {
      assert.deepEqual(await read(), []);
    }
    assert.equal(await db.dbGetFlightTrack('t'), null);
    assert.equal(await db.dbGetCache('ns', 'k'), null);
    assert.equal(await db.dbPutNavigation({ id: 'n' }), null);
    assert.equal(await db.dbPutSetting('prefs', {}), null);
  });
});

describe('native mode', () => {
  it('sends the argument records of the table', async () => {
    const db = await freshImport(DB_CLIENT);
    const ok = () => null;
    const calls = installBridge(Object.fromEntries([
      'db_put_setting', 'db_put_navigations', 'db_put_navigation', 'db_delete_navigation', 'db_put_aircraft_profile',
      'db_delete_aircraft_profile', 'db_put_user_waypoint', 'db_delete_user_waypoint', 'db_get_flight_track',
      'db_put_flight_track', 'db_delete_flight_track', 'db_get_cache', 'db_put_cache', 'db_delete_cache_namespace',
    ].map((c) => [c, ok])));
    db.setSyncScheduler(() => {});
    await db.dbPutSetting('prefs', { a: 1 });
    await db.dbPutNavigations([{ id: 'n' }]);
    await db.dbPutNavigation({ id: 'n' });
    await db.dbDeleteNavigation('n');
    await db.dbPutAircraftProfile({ id: 'a' });
    await db.dbPutAircraftProfileLocal({ id: 'a' });
    await db.dbDeleteAircraftProfile('a');
    await db.dbPutUserWaypoint({ id: 'w' });
    await db.dbDeleteUserWaypoint('w');
    await db.dbGetFlightTrack('t');
    await db.dbPutFlightTrack({ id: 't' });
    await db.dbDeleteFlightTrack('t');
    await db.dbGetCache('ns', 'k');
    await db.dbPutCache('ns', 'k', [1]);
    await db.dbDeleteCacheNamespace('ns');
    assert.deepEqual(calls, [
      { cmd: 'db_put_setting', args: { key: 'prefs', value: { a: 1 } } },
      { cmd: 'db_put_navigations', args: { navs: [{ id: 'n' }] } },
      { cmd: 'db_put_navigation', args: { nav: { id: 'n' } } },
      { cmd: 'db_delete_navigation', args: { id: 'n' } },
      { cmd: 'db_put_aircraft_profile', args: { profile: { id: 'a' } } },
      { cmd: 'db_put_aircraft_profile', args: { profile: { id: 'a' }, markDirty: false } },
      { cmd: 'db_delete_aircraft_profile', args: { id: 'a' } },
      { cmd: 'db_put_user_waypoint', args: { waypoint: { id: 'w' } } },
      { cmd: 'db_delete_user_waypoint', args: { id: 'w' } },
      { cmd: 'db_get_flight_track', args: { id: 't' } },
      { cmd: 'db_put_flight_track', args: { track: { id: 't' } } },
      { cmd: 'db_delete_flight_track', args: { id: 't' } },
      { cmd: 'db_get_cache', args: { namespace: 'ns', key: 'k' } },
      { cmd: 'db_put_cache', args: { namespace: 'ns', key: 'k', value: [1] } },
      { cmd: 'db_delete_cache_namespace', args: { namespace: 'ns' } },
    ]);
  });

  it('a missing command switches to browser mode for good; the next call sends nothing', async () => {
    const db = await freshImport(DB_CLIENT);
    const calls = installBridge({ db_get_navigations: () => [{ id: 'n' }] });
    assert.equal(db.hasNativeDb(), true);
    assert.deepEqual(await db.dbGetUserWaypoints(), []);
    assert.equal(db.hasNativeDb(), false);
    assert.deepEqual(await db.dbGetNavigations(), []);
    assert.deepEqual(calls.map((c) => c.cmd), ['db_get_user_waypoints']);
  });

  it('a real error reaches the caller, leaves the mode, and a failed write logs its action', async (t) => {
    const db = await freshImport(DB_CLIENT);
    const warnings = captureWarnings(t);
    const scheduled = [];
    db.setSyncScheduler(() => scheduled.push(1));
    installBridge({
      db_get_settings: () => { throw 'base de données verrouillée'; },
      db_put_navigations: () => { throw 'base de données verrouillée'; },
    });
    await assert.rejects(db.dbGetSettings(), (e) => e === 'base de données verrouillée');
    await assert.rejects(db.dbPutNavigations([]), (e) => e === 'base de données verrouillée');
    await flush();
    assert.equal(db.hasNativeDb(), true);
    assert.deepEqual(warnings, [['[sqlite] écriture navigations:', 'base de données verrouillée']]);
    assert.deepEqual(scheduled, []);
  });

  it('log actions name the document', async (t) => {
    const db = await freshImport(DB_CLIENT);
    const warnings = captureWarnings(t);
    const fail = () => { throw 'boom'; };
    installBridge({ db_put_navigation: fail, db_put_aircraft_profile: fail, db_put_flight_track: fail, db_put_cache: fail });
    const attempts = [
      db.dbPutNavigation({ id: 'n1' }), db.dbPutAircraftProfile({ id: 'a1' }),
      db.dbPutAircraftProfileLocal({ id: 'a2', name: 'DR400' }), db.dbPutFlightTrack({ id: 't1', name: 'Vol' }),
      db.dbPutCache('metar', 'k', 1),
    ];
    await Promise.allSettled(attempts);
    await flush();
    assert.deepEqual(warnings.map((w) => w[0]), [
      '[sqlite] écriture navigation n1:', '[sqlite] écriture profil avion :', '[sqlite] migration profil avion DR400:',
      '[sqlite] écriture vol Vol:', '[sqlite] écriture cache metar:',
    ]);
  });

  it('writes go one at a time in the order made: a slow first state is never written after the next, a failure does not stop the next', async (t) => {
    const db = await freshImport(DB_CLIENT);
    captureWarnings(t);
    db.setSyncScheduler(() => {});
    const stored = [];
    let inFlight = 0;
    let most = 0;
    const delays = { r1: 30, r2: 0, r3: 10 };
    installBridge({
      async db_put_aircraft_profile({ profile }) {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, delays[profile.rev]));
        inFlight -= 1;
        if (profile.rev === 'r2') throw 'base de données verrouillée';
        stored.push(profile.rev);
        return null;
      },
    });
    const writes = ['r1', 'r2', 'r3'].map((rev) => db.dbPutAircraftProfile({ id: 'a', rev }));
    const settled = await Promise.allSettled(writes);
    assert.deepEqual(settled.map((s) => s.status), ['fulfilled', 'rejected', 'fulfilled']);
    assert.deepEqual(stored, ['r1', 'r3']);
    assert.equal(most, 1);
  });

  it('only the synchronised writes schedule a cycle, and a scheduler error is swallowed', async () => {
    const db = await freshImport(DB_CLIENT);
    let count = 0;
    db.setSyncScheduler(() => { count += 1; throw new Error('scheduler down'); });
    installBridge({ db_put_navigation: () => null, db_put_cache: () => null, db_put_aircraft_profile: () => null });
    assert.equal(await db.dbPutNavigation({ id: 'n' }), null);
    await flush();
    assert.equal(count, 1);
    await db.dbPutCache('ns', 'k', 1);
    await db.dbPutAircraftProfileLocal({ id: 'a' });
    await flush();
    assert.equal(count, 1);
    await db.dbPutAircraftProfile({ id: 'a' });
    await flush();
    assert.equal(count, 2);
  });

  it('the sync loader posed at start: a write before it is passed on once, its module loaded once, an absent one does nothing', async () => {
    const db = await freshImport(DB_CLIENT);
    installBridge({ db_put_navigation: () => null });
    await db.dbPutNavigation({ id: 'n1' });
    await db.dbPutNavigation({ id: 'n2' });
    await flush();
    let loads = 0;
    const scheduled = [];
    db.provideSyncLoader(async () => { loads += 1; return () => scheduled.push(1); });
    await flush();
    assert.deepEqual([loads, scheduled.length], [1, 1]);
    await db.dbPutNavigation({ id: 'n3' });
    await flush();
    assert.deepEqual([loads, scheduled.length], [1, 2]);

    const bare = await freshImport(DB_CLIENT);
    let asked = 0;
    bare.provideSyncLoader(async () => { asked += 1; return null; });
    await bare.dbPutNavigation({ id: 'n' });
    await bare.dbPutNavigation({ id: 'm' });
    await flush();
    assert.equal(asked, 1);
  });
});
