// Préférences et client de base : mode natif, migration depuis le mode navigateur, bascule
// définitive en mode navigateur sur une commande absente. L'ordre des cas compte : le mode ne
// revient jamais au natif une fois la base déclarée absente.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { isMissingCommandError, hasNativeDb } from '../../frontend/src/js/storage/DbClient.js';
import { initPrefs, loadPrefs, savePrefs, savePrefsInBackground } from '../../frontend/src/js/storage/PrefsManager.js';

function fakeStorage(initial = {}) {
  const data = { ...initial };
  return { getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => { data[k] = String(v); }, data };
}

// Pont IPC scripté : chaque commande répond par la fonction donnée ; les appels sont notés.
function fakeBridge(handlers) {
  const calls = [];
  globalThis.__SKARVEL__ = {
    calls,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      return h(args);
    },
  };
  return calls;
}

describe('isMissingCommandError', () => {
  const cases = [
    ['Command db_get_navigations not found', true],
    ['Command not found', true],
    [{ message: 'unknown command: db_x' }, true],
    [new Error('unexpected db_ call'), true],
    ['base de données verrouillée', false],
    ['no such table: user_waypoints', false],
    ['', false],
    [null, false],
    ['failed to run command: file not found', false],
  ];
  for (const [err, missing] of cases) test(`${JSON.stringify(err?.message ?? err)} → ${missing}`, () => assert.equal(isMissingCommandError(err), missing));
});

describe('initPrefs et savePrefs', () => {
  beforeEach(() => {
    globalThis.localStorage = fakeStorage();
    delete globalThis.__SKARVEL__;
  });

  test('sans pont : copie locale, écrite à chaque sauvegarde ; null conservé', async () => {
    localStorage.setItem('skarvel_prefs', JSON.stringify({ language: 'en', lastNavId: 'n-1' }));
    assert.equal(hasNativeDb(), false);
    assert.deepEqual(await initPrefs(), { language: 'en', lastNavId: 'n-1' });
    await savePrefs({ lastNavId: null });
    assert.deepEqual(JSON.parse(localStorage.data.skarvel_prefs), { language: 'en', lastNavId: null });
  });

  test('natif : l’objet « prefs » de la base est la réponse, rien n’est écrit', async () => {
    localStorage.setItem('skarvel_prefs', JSON.stringify({ language: 'fr' }));
    const calls = fakeBridge({ db_get_settings: async () => ({ prefs: { uiScale: 'large' } }) });
    assert.deepEqual(await initPrefs(), { uiScale: 'large' });
    assert.deepEqual(calls.map(([c]) => c), ['db_get_settings']);
    assert.deepEqual(loadPrefs(), { uiScale: 'large' });
  });

  test('natif sans préférences en base : migration unique de la copie locale', async () => {
    localStorage.setItem('skarvel_prefs', JSON.stringify({ language: 'en' }));
    const calls = fakeBridge({ db_get_settings: async () => ({ prefs: [1, 2] }), db_put_setting: async () => null });
    assert.deepEqual(await initPrefs(), { language: 'en' });
    assert.deepEqual(calls.map(([c]) => c), ['db_get_settings', 'db_put_setting']);
    assert.deepEqual(calls[1][1], { key: 'prefs', value: { language: 'en' } });
  });

  test('natif sans rien nulle part : objet vide, aucune écriture', async () => {
    const calls = fakeBridge({ db_get_settings: async () => ({}) });
    assert.deepEqual(await initPrefs(), {});
    assert.deepEqual(calls.map(([c]) => c), ['db_get_settings']);
  });

  test('natif : savePrefs écrit l’objet entier sous « prefs »', async () => {
    const calls = fakeBridge({ db_get_settings: async () => ({ prefs: { a: 1 } }), db_put_setting: async () => null });
    await initPrefs();
    await savePrefs({ b: 2 });
    assert.deepEqual(calls[1], ['db_put_setting', { key: 'prefs', value: { a: 1, b: 2 } }]);
  });

  test('erreur réelle de la base : initPrefs rejette, le mode reste natif', async () => {
    fakeBridge({ db_get_settings: () => Promise.reject('base de données verrouillée') });
    await assert.rejects(initPrefs(), (e) => e === 'base de données verrouillée');
    assert.equal(hasNativeDb(), true);
  });

  test('écriture refusée : savePrefs rejette et journalise « [sqlite] écriture réglage prefs: »', async () => {
    fakeBridge({ db_get_settings: async () => ({ prefs: {} }), db_put_setting: () => Promise.reject('disque plein') });
    await initPrefs();
    const warn = console.warn;
    const lines = [];
    console.warn = (...a) => lines.push(a.join(' '));
    try {
      await assert.rejects(savePrefs({ x: 1 }));
      await new Promise((r) => setTimeout(r, 0));
    } finally {
      console.warn = warn;
    }
    assert.deepEqual(lines, ['[sqlite] écriture réglage prefs: disque plein']);
    assert.deepEqual(loadPrefs(), { x: 1 }, 'le cache garde la nouvelle valeur');
  });

  // Choix rangés au passage (bouton de la carte, outil) : un refus de la base donne la ligne du
  // client et rien d'autre, jamais un rejet non traité.
  test('écriture refusée sans attente : la ligne du client, aucun rejet non traité', async () => {
    fakeBridge({ db_get_settings: async () => ({ prefs: {} }), db_put_setting: () => Promise.reject('disque plein') });
    await initPrefs();
    const savedDocument = globalThis.document;
    globalThis.document = { getElementById: () => null };
    const warn = console.warn;
    const lines = [];
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    console.warn = (...a) => lines.push(a.join(' '));
    try {
      const { setVacAutoDisplay } = await import('../../frontend/src/js/map/AirfieldVacManager.js');
      savePrefsInBackground({ y: 2 });
      setVacAutoDisplay(false);
      for (let i = 0; i < 3; i += 1) await new Promise((r) => setImmediate(r));
    } finally {
      console.warn = warn;
      process.off('unhandledRejection', onUnhandled);
      globalThis.document = savedDocument;
    }
    assert.deepEqual(unhandled, []);
    assert.deepEqual(lines, ['[sqlite] écriture réglage prefs: disque plein', '[sqlite] écriture réglage prefs: disque plein']);
    assert.equal(loadPrefs().vacAutoDisplay, false, 'le cache garde la nouvelle valeur');
  });

  test('commande absente : mode navigateur définitif, plus aucun envoi', async () => {
    localStorage.setItem('skarvel_prefs', JSON.stringify({ language: 'en' }));
    const calls = fakeBridge({});
    assert.deepEqual(await initPrefs(), { language: 'en' });
    assert.equal(hasNativeDb(), false);
    await savePrefs({ uiScale: 'compact' });
    assert.deepEqual(calls.map(([c]) => c), ['db_get_settings']);
    assert.deepEqual(JSON.parse(localStorage.data.skarvel_prefs), { language: 'en', uiScale: 'compact' });
  });
});
