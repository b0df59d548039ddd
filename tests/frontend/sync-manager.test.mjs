// Gestionnaire de synchronisation sous horloge simulée : période calme, cycle partagé, événements,
// erreurs silencieuses, pas de cycle sans service de compte ; état de l'indicateur et infobulle ;
// préférences relues après un tirage.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBridge, removeBridge, captureWarnings, freshImport } from './helpers/bridge-stub.mjs';
import { getAccountStatus, setAccountStatus } from '../../frontend/src/js/account/AccountManager.js';
import { resolveSyncState, syncIndicatorLabel } from '../../frontend/src/js/account/SyncIndicator.js';

const MANAGER = new URL('../../frontend/src/js/account/SyncManager.js', import.meta.url).href;
const REPORT = { pushed: 0, pulled: 0, deletionsSent: 0, conflicts: 0, pending: 0, lastOnlineMs: 1760000000000 };

const setOnline = (online) => Object.defineProperty(globalThis, 'navigator', { value: { onLine: online }, configurable: true });
const flush = async () => { for (let i = 0; i < 5; i += 1) await Promise.resolve(); };

// Événements « skarvel:sync-* » reçus par le document.
function listenEvents() {
  const events = [];
  for (const name of ['skarvel:sync-changed', 'skarvel:sync-pulled']) {
    globalThis.document.addEventListener(name, (e) => events.push([name, e.detail]));
  }
  return events;
}

let sync;
beforeEach(async () => {
  globalThis.document = new EventTarget();
  globalThis.window = new EventTarget();
  setOnline(true);
  setAccountStatus({ configured: true, signedIn: true });
  sync = await freshImport(MANAGER);
});
afterEach(() => {
  sync.stopSync();
  delete globalThis.document;
  delete globalThis.window;
});

describe('syncNow', () => {
  test('deux appels de suite : une seule commande, la même promesse', async () => {
    let release;
    const calls = installBridge({ sync_now: () => new Promise((r) => { release = r; }) });
    const events = listenEvents();
    const a = sync.syncNow();
    const b = sync.syncNow();
    assert.equal(a, b);
    assert.equal(sync.getSyncState().running, true);
    release({ ...REPORT, pending: 2 });
    assert.deepEqual(await a, { ...REPORT, pending: 2 });
    assert.deepEqual(calls.map((c) => c.cmd), ['sync_now']);
    assert.deepEqual(sync.getSyncState(), { running: false, pending: 2, lastOnlineMs: REPORT.lastOnlineMs, lastError: null });
    assert.deepEqual(events.map((e) => [e[0], e[1].running]), [['skarvel:sync-changed', true], ['skarvel:sync-changed', false]]);
    // Le cycle fini, un nouvel appel part de nouveau.
    sync.syncNow();
    assert.equal(calls.length, 2);
  });

  const pulledCases = [
    ['un conflit appliqué', { pushed: 1, pulled: 0, conflicts: 1 }, true],
    ['un document tiré', { pulled: 3 }, true],
    ['rien de neuf', { pulled: 0, conflicts: 0 }, false],
    ['champs absents', {}, false],
  ];
  for (const [label, report, expected] of pulledCases) {
    test(`skarvel:sync-pulled : ${label}`, async () => {
      installBridge({ sync_now: () => report });
      const events = listenEvents();
      await sync.syncNow();
      const pulled = events.filter((e) => e[0] === 'skarvel:sync-pulled');
      assert.deepEqual(pulled.map((e) => e[1]), expected ? [report] : []);
    });
  }

  const failureCases = [
    ['hors ligne, rien en attente', { code: 'offline', message: 'x' }, 0, 'offline', 'offline'],
    ['hors ligne, en attente', { code: 'offline', message: 'x' }, 3, 'offline', 'offlinePending'],
    ['erreur du serveur', { code: 'server', message: 'x' }, 3, 'server', 'error'],
    ['erreur sans code', 'panne', 0, 'server', 'error'],
  ];
  for (const [label, error, pending, code, shown] of failureCases) {
    test(`échec silencieux : ${label}`, async (t) => {
      const warnings = captureWarnings(t);
      installBridge({ sync_status: () => ({ ...REPORT, pending }), sync_now: () => { throw error; } });
      await sync.refreshSyncStatus();
      assert.equal(await sync.syncNow(), null);
      const state = sync.getSyncState();
      assert.deepEqual(state, { running: false, pending, lastOnlineMs: REPORT.lastOnlineMs, lastError: code });
      assert.equal(resolveSyncState(state, true), shown);
      assert.ok(warnings.some((w) => w[0] === '[sync] cycle interrompu'));
    });
  }

  // Démarrage hors ligne avec la session stockée : le premier cycle réussi la renouvelle ; le
  // front relit l'état du compte (local) et ne le relit plus une fois connecté.
  const resumedCases = [
    ['session stockée, cycle réussi', { configured: true, signedIn: false, email: 'pilote@exemple.fr' }, () => REPORT, ['sync_now', 'account_status'], true],
    ['déjà connecté', { configured: true, signedIn: true, email: 'pilote@exemple.fr' }, () => REPORT, ['sync_now'], true],
    ['session stockée, cycle hors ligne', { configured: true, signedIn: false, email: 'pilote@exemple.fr' }, () => { throw { code: 'offline', message: 'x' }; }, ['sync_now'], false],
  ];
  for (const [label, before, syncNow, commands, signedIn] of resumedCases) {
    test(`état du compte après un cycle : ${label}`, async (t) => {
      captureWarnings(t);
      setAccountStatus(before);
      const calls = installBridge({ sync_now: syncNow, account_status: () => ({ configured: true, signedIn: true, email: 'pilote@exemple.fr' }) });
      const changes = [];
      globalThis.document.addEventListener('skarvel:sync-changed', () => changes.push(getAccountStatus().signedIn));
      await sync.syncNow();
      assert.deepEqual(calls.map((c) => c.cmd), commands);
      assert.equal(getAccountStatus().signedIn, signedIn);
      assert.equal(changes.at(-1), signedIn, 'l’état relu avant la fin annoncée du cycle');
    });
  }

  test('état du compte illisible après un cycle : état connu gardé, avertissement', async (t) => {
    const warnings = captureWarnings(t);
    setAccountStatus({ configured: true, signedIn: false, email: 'pilote@exemple.fr' });
    installBridge({ sync_now: () => REPORT, account_status: () => { throw 'base de données verrouillée'; } });
    assert.deepEqual(await sync.syncNow(), REPORT);
    assert.equal(getAccountStatus().email, 'pilote@exemple.fr');
    assert.equal(getAccountStatus().signedIn, false);
    assert.ok(warnings.some((w) => w[0] === '[sync] état du compte illisible'));
  });

  test('un rapport sans lastOnlineMs garde l’heure précédente', async () => {
    installBridge({ sync_status: () => REPORT, sync_now: () => ({ pulled: 0 }) });
    await sync.refreshSyncStatus();
    await sync.syncNow();
    assert.equal(sync.getSyncState().lastOnlineMs, REPORT.lastOnlineMs);
  });

  test('sync_status illisible : état inchangé, avertissement', async (t) => {
    const warnings = captureWarnings(t);
    installBridge({ sync_status: () => { throw { code: 'server', message: 'x' }; } });
    assert.equal(await sync.refreshSyncStatus(), null);
    assert.deepEqual(sync.getSyncState(), { running: false, pending: 0, lastOnlineMs: null, lastError: null });
    assert.ok(warnings.some((w) => w[0] === '[sync] état illisible'));
  });
});

describe('planification', () => {
  beforeEach((t) => t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));

  test('une rafale d’écritures repousse le cycle à 4 s après la dernière', async (t) => {
    const calls = installBridge({ sync_now: () => REPORT });
    sync.scheduleSync();
    t.mock.timers.tick(3000);
    sync.scheduleSync();
    t.mock.timers.tick(3999);
    assert.equal(calls.length, 0);
    t.mock.timers.tick(1);
    assert.deepEqual(calls.map((c) => c.cmd), ['sync_now']);
  });

  test('démarrage : état lu, premier cycle à 4 s, cycle au retour du réseau, tick périodique sauté hors ligne', async (t) => {
    const calls = installBridge({ sync_status: () => REPORT, sync_now: () => REPORT });
    sync.initSync();
    assert.deepEqual(calls.map((c) => c.cmd), ['sync_status']);
    t.mock.timers.tick(sync.IDLE_DELAY_MS);
    await flush();
    assert.deepEqual(calls.map((c) => c.cmd), ['sync_status', 'sync_now']);
    setOnline(false);
    t.mock.timers.tick(sync.PERIODIC_MS);
    await flush();
    assert.equal(calls.length, 2, 'pas de cycle hors ligne');
    setOnline(true);
    globalThis.window.dispatchEvent(new Event('online'));
    await flush();
    assert.equal(calls.length, 3);
    t.mock.timers.tick(sync.PERIODIC_MS);
    await flush();
    assert.equal(calls.length, 4);
  });

  const inertCases = [
    ['sans pont', () => removeBridge()],
    ['aucun service de compte configuré', () => setAccountStatus({ configured: false, signedIn: false })],
  ];
  for (const [label, arrange] of inertCases) {
    test(`${label} : aucune commande, aucun état d’erreur`, async (t) => {
      const calls = installBridge({ sync_status: () => REPORT, sync_now: () => { throw { code: 'notConfigured', message: 'x' }; } });
      arrange();
      sync.initSync();
      sync.scheduleSync();
      t.mock.timers.tick(sync.PERIODIC_MS);
      assert.equal(await sync.syncNow(), null);
      assert.equal(await sync.refreshSyncStatus(), null);
      assert.deepEqual(calls, []);
      assert.equal(sync.getSyncState().lastError, null);
    });
  }
});

describe('resolveSyncState', () => {
  const cases = [
    ['aucun état', null, true, 'offline'],
    ['cycle en vol malgré erreur et attente', { running: true, pending: 5, lastError: 'server' }, true, 'syncing'],
    ['erreur autre que hors ligne', { pending: 0, lastError: 'signedOut' }, true, 'error'],
    ['réseau coupé sans erreur, attente', { pending: 2, lastError: null }, false, 'offlinePending'],
    ['réseau coupé, rien en attente', { pending: 0, lastError: null }, false, 'offline'],
    ['en attente', { pending: 1, lastError: null }, true, 'pending'],
    ['pending absent', { lastError: null }, true, 'synced'],
  ];
  for (const [label, state, online, expected] of cases) test(label, () => assert.equal(resolveSyncState(state, online), expected));
});

describe('syncIndicatorLabel', () => {
  test('hors ligne avec 4 modifications : le nombre dans l’infobulle', () => {
    assert.equal(syncIndicatorLabel('offlinePending', { pending: 4, lastOnlineMs: null }),
      'Hors ligne — 4 modification(s) ne sont que sur cette machine');
  });
  const dateCases = [
    ['null', null, false],
    ['0', 0, false],
    ['date invalide', Number.NaN, false],
    ['date connue', Date.UTC(2026, 3, 11, 8, 30), true],
  ];
  for (const [label, ms, withDate] of dateCases) {
    test(`dernier échange ${label}`, () => {
      const text = syncIndicatorLabel('synced', { pending: 0, lastOnlineMs: ms }, { locale: 'fr-FR' });
      assert.equal(text.startsWith('Synchronisé avec votre compte'), true);
      assert.equal(text.includes(' — dernier échange le '), withDate, text);
    });
  }
});

describe('préférences après un tirage', () => {
  test('la copie de travail reprend les valeurs tirées : l’écriture suivante ne les écrase pas', async () => {
    const stored = { prefs: { language: 'fr', mapSource: 'osm' } };
    const calls = installBridge({
      db_get_settings: () => structuredClone(stored),
      db_put_setting: ({ key, value }) => { stored[key] = value; return null; },
      sync_now: () => { stored.prefs = { ...stored.prefs, language: 'en' }; return { ...REPORT, pulled: 1 }; },
    });
    const prefs = await freshImport(new URL('../../frontend/src/js/storage/PrefsManager.js', import.meta.url).href);
    await prefs.initPrefs();
    await sync.syncNow();
    await new Promise((r) => setTimeout(r, 0));
    await prefs.savePrefs({ mapSource: 'ign' });
    const put = calls.filter((c) => c.cmd === 'db_put_setting').at(-1);
    assert.deepEqual(put.args.value, { language: 'en', mapSource: 'ign' });
  });
});
