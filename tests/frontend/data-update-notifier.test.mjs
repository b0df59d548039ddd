// Rappel des mises à jour des données : une proposition par cycle AIRAC et par signature, relance
// toutes les 6 h une fois le cycle traité, « Plus tard » et « Mettre à jour » mémorisent la
// proposition ; horloge injectée, question au panneau et stockage remplacés.
import { afterEach, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { installStorage, freshImport, flush } from './helpers/bridge-stub.mjs';
import { airacCycleId, airacCycleStart } from '../../frontend/src/js/data/airac.js';

const NOTIFIER = new URL('../../frontend/src/js/data/DataUpdateNotifier.js', import.meta.url).href;
const HOUR = 3600000;

// Un instant au milieu du cycle `id`.
function inCycle(id) {
  for (let at = Date.UTC(2026, 0, 1); at < Date.UTC(2027, 0, 1); at += 86400000) {
    if (airacCycleId(at) === id) return airacCycleStart(at) + 2 * 86400000;
  }
  throw new Error(id);
}

// Rappel de la page : éléments minimaux avec leurs écouteurs de clic.
function fakeToast() {
  const els = {};
  for (const id of ['dataUpdateToast', 'dataUpdateToastText', 'dataUpdateToastLater', 'dataUpdateToastApply']) {
    const classes = new Set();
    const handlers = [];
    els[id] = {
      hidden: true,
      textContent: '',
      classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
      addEventListener: (type, fn) => handlers.push(fn),
      click: () => Promise.all(handlers.map((fn) => fn())),
    };
  }
  globalThis.document = { getElementById: (id) => els[id] ?? null };
  globalThis.requestAnimationFrame = (fn) => fn();
  return els;
}

const FR_DATA = (sig) => ({ countries: ['FR'], data: ['FR'], map: [], size: 3400000, signature: sig });

let storage;
let els;
beforeEach(() => {
  els = fakeToast();
});
afterEach(() => {
  delete globalThis.document;
  delete globalThis.requestAnimationFrame;
  delete globalThis.localStorage;
});

// Notificateur neuf : préférences stockées, horloge, réponses successives de la question.
async function setup(t, { prefs = {}, answers = [] } = {}) {
  storage = installStorage({ skarvel_prefs: JSON.stringify(prefs) });
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const clock = { now: inCycle('2608') };
  const asked = [];
  const started = [];
  const mod = await freshImport(NOTIFIER);
  mod.initDataUpdateNotifier({
    now: () => clock.now,
    inspect: async () => {
      asked.push(clock.now);
      return answers.length ? answers.shift() : null;
    },
    startUpdates: async () => started.push(clock.now),
  });
  const stored = () => JSON.parse(storage.getItem('skarvel_prefs') ?? '{}');
  const shown = () => !els.dataUpdateToast.hidden && els.dataUpdateToast.classList.contains('is-visible');
  return { mod, clock, asked, started, stored, shown };
}

describe('checkForCycleUpdates', () => {
  it('même cycle, même signature que celle traitée : rien n’est montré', async (t) => {
    const { mod, shown } = await setup(t, { prefs: { airacUpdateCycle: '2608', dataUpdateSignature: 'FR:data=2608:aaa:' }, answers: [FR_DATA('FR:data=2608:aaa:')] });
    assert.equal(await mod.checkForCycleUpdates(), null);
    assert.equal(shown(), false);
  });

  it('nouvelle signature : rappel, « Plus tard » la mémorise ; 6 h après pas de retour, 12 h après une autre est montrée', async (t) => {
    const { mod, clock, asked, stored, shown } = await setup(t, {
      prefs: { airacUpdateCycle: '2608', dataUpdateSignature: '' },
      answers: [FR_DATA('FR:data=2608:bbb:'), FR_DATA('FR:data=2608:bbb:'), FR_DATA('FR:data=2608:ccc:')],
    });
    assert.equal((await mod.checkForCycleUpdates()).signature, 'FR:data=2608:bbb:');
    assert.equal(shown(), true);
    assert.equal(els.dataUpdateToastText.textContent,
      'Cycle AIRAC 2608 : de nouvelles données aéronautiques sont disponibles pour France (3,4\u00a0Mo).');
    await els.dataUpdateToastLater.click();
    assert.equal(shown(), false);
    assert.deepEqual(stored(), { airacUpdateCycle: '2608', dataUpdateSignature: 'FR:data=2608:bbb:' });

    clock.now += HOUR;
    assert.equal(await mod.checkForCycleUpdates(), null);
    assert.equal(asked.length, 1, 'rien demandé avant 6 h');
    clock.now += 6 * HOUR;
    assert.equal(await mod.checkForCycleUpdates(), null);
    assert.equal(shown(), false);
    clock.now += 6 * HOUR;
    assert.equal((await mod.checkForCycleUpdates()).signature, 'FR:data=2608:ccc:');
    assert.equal(shown(), true);
    assert.equal(asked.length, 3);
  });

  it('rien à mettre à jour à un nouveau cycle : cycle mémorisé sans signature, rien montré', async (t) => {
    const empty = { countries: [], data: [], map: [], size: 0 };
    const { mod, stored, shown } = await setup(t, { prefs: { airacUpdateCycle: '2607', dataUpdateSignature: 'x' }, answers: [empty] });
    assert.deepEqual(await mod.checkForCycleUpdates(), empty);
    assert.equal(shown(), false);
    assert.deepEqual(stored(), { airacUpdateCycle: '2608', dataUpdateSignature: '' });
  });

  it('cycle traité et rien à mettre à jour : rien demandé 1 h après, redemandé 6 h après la première', async (t) => {
    const empty = { countries: [], data: [], map: [], size: 0 };
    const { mod, clock, asked } = await setup(t, { prefs: { airacUpdateCycle: '2608', dataUpdateSignature: '' }, answers: [empty, empty] });
    await mod.checkForCycleUpdates();
    const first = clock.now;
    clock.now = first + HOUR;
    assert.equal(await mod.checkForCycleUpdates(), null);
    assert.equal(asked.length, 1);
    clock.now = first + 6 * HOUR;
    await mod.checkForCycleUpdates();
    assert.equal(asked.length, 2);
    // forcé : demandé même dans l'intervalle
    await mod.checkForCycleUpdates({ force: true });
    assert.equal(asked.length, 3);
  });

  it('cycle précédent mémorisé : France et Belgique proposées ; « Mettre à jour » mémorise puis lance', async (t) => {
    const summary = { countries: ['FR', 'BE'], data: ['FR', 'BE'], map: [], size: 0, signature: 'BE:data=x:|FR:data=y:' };
    const { mod, started, stored } = await setup(t, { prefs: { airacUpdateCycle: '2607', dataUpdateSignature: 'old' }, answers: [summary] });
    await mod.checkForCycleUpdates();
    assert.equal(els.dataUpdateToastText.textContent,
      'Cycle AIRAC 2608 : de nouvelles données aéronautiques sont disponibles pour France, Belgique.');
    await els.dataUpdateToastApply.click();
    assert.deepEqual(stored(), { airacUpdateCycle: '2608', dataUpdateSignature: 'BE:data=x:|FR:data=y:' });
    assert.equal(started.length, 1);
  });

  it('statut indisponible : rien montré ni mémorisé, la vérification suivante redemande', async (t) => {
    const { mod, clock, asked, stored } = await setup(t, { prefs: { airacUpdateCycle: '2607' }, answers: [null] });
    assert.equal(await mod.checkForCycleUpdates(), null);
    assert.deepEqual(stored(), { airacUpdateCycle: '2607' });
    clock.now += HOUR;
    await mod.checkForCycleUpdates();
    assert.equal(asked.length, 2);
  });

  it('une vérification en cours bloque les autres ; un échec est journalisé', async (t) => {
    storage = installStorage({});
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    const warnings = [];
    t.mock.method(console, 'warn', (...args) => warnings.push(args[0]));
    let release;
    const mod = await freshImport(NOTIFIER);
    mod.initDataUpdateNotifier({
      now: () => inCycle('2608'),
      inspect: () => new Promise((resolve, reject) => { release = reject; }),
    });
    const first = mod.checkForCycleUpdates();
    await flush();
    assert.equal(await mod.checkForCycleUpdates(), null);
    release(new Error('réseau'));
    assert.equal(await first, null);
    assert.deepEqual(warnings, ['[DATA] vérification de cycle AIRAC impossible:']);
  });

  it('démarrage : première vérification après le délai, puis toutes les heures', async (t) => {
    const { asked } = await setup(t, { prefs: { airacUpdateCycle: '2607' } });
    t.mock.timers.tick(3999);
    assert.equal(asked.length, 0);
    t.mock.timers.tick(1);
    await flush();
    assert.equal(asked.length, 1);
    t.mock.timers.tick(HOUR);
    await flush();
    assert.equal(asked.length, 2);
  });
});

describe('updateMessage', () => {
  it('carte seule, carte et données, taille nulle omise', async () => {
    const { updateMessage } = await freshImport(NOTIFIER);
    const cases = [
      [{ countries: ['DE'], data: [], map: ['DE'], size: 0 }, 'Cycle AIRAC 2601 : une nouvelle carte est disponible pour Allemagne.'],
      [{ countries: ['DE'], data: ['DE'], map: ['DE'], size: 1500000000 }, 'Cycle AIRAC 2601 : de nouvelles données et cartes sont disponibles pour Allemagne (1,5\u00a0Go).'],
    ];
    for (const [summary, text] of cases) assert.equal(updateMessage('2601', summary), text);
  });

  it('couches absentes au cycle installé : ce qui manque, jamais « de nouvelles données »', async () => {
    const { updateMessage } = await freshImport(NOTIFIER);
    const cases = [
      [{ countries: ['FR'], data: ['FR'], map: [], size: 1200000, missing: [{ country: 'FR', layers: ['apt', 'nav', 'obs'], map: false }] },
        'France : il manque les aérodromes, les balises et les obstacles (1,2\u00a0Mo).'],
      [{ countries: ['FR'], data: ['FR'], map: ['FR'], size: 0, missing: [{ country: 'FR', layers: ['apt'], map: true }] },
        'France : il manque les aérodromes et la carte du pays.'],
      // un pays complet à mettre à jour au nouveau cycle, un autre à compléter
      [{ countries: ['BE', 'FR'], data: ['BE', 'FR'], map: [], size: 3400000, missing: [{ country: 'FR', layers: ['apt'], map: false }] },
        'Cycle AIRAC 2612 : de nouvelles données aéronautiques sont disponibles pour Belgique. France : il manque les aérodromes (3,4\u00a0Mo).'],
    ];
    for (const [summary, text] of cases) {
      const message = updateMessage('2612', summary);
      assert.equal(message, text);
    }
  });
});

describe('ordre au démarrage', () => {
  it('le rappel attend que l’écran des conditions soit fermé', async (t) => {
    storage = installStorage({ skarvel_prefs: JSON.stringify({ airacUpdateCycle: '2607' }) });
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    let startup = true;
    const mod = await freshImport(NOTIFIER);
    mod.initDataUpdateNotifier({ now: () => inCycle('2608'), inspect: async () => FR_DATA('FR:data=2608:a:'), startupShown: () => startup, pollMs: 100 });
    const check = mod.checkForCycleUpdates();
    await flush();
    t.mock.timers.tick(1000);
    await flush();
    assert.equal(els.dataUpdateToast.hidden, true, 'pas de rappel sur les conditions');
    startup = false;
    t.mock.timers.tick(100);
    assert.equal((await check).signature, 'FR:data=2608:a:');
    assert.equal(els.dataUpdateToast.hidden, false);
  });

  it('écran de démarrage lu dans la page : présent, en fermeture, retiré', async () => {
    const { startupScreenShown } = await freshImport(NOTIFIER);
    const doc = (screen) => ({ getElementById: (id) => (id === 'startupScreen' ? screen : null) });
    const screen = (closing) => ({ isConnected: true, classList: { contains: (c) => closing && c === 'is-closing' } });
    assert.equal(startupScreenShown(doc(screen(false))), true);
    assert.equal(startupScreenShown(doc(screen(true))), false);
    assert.equal(startupScreenShown(doc(null)), false);
  });
});
