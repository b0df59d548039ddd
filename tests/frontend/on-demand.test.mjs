// Modules du premier usage : rien n'est chargé avant l'usage ; le premier usage (fonction globale,
// bouton, module voisin) charge et initialise une seule fois, puis l'appel ou le clic arrive au
// module initialisé ; un module absent laisse des relais muets.
import { describe, test, mock, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installOnDemandModules } from '../../frontend/src/js/app/onDemand.js';
import { APP_MODULES, ON_DEMAND_MODULES, STARTUP_MODULE_KEYS } from '../../frontend/src/js/app/appModules.js';
import { loadOptionalModule, registerOptionalModule, setupOnFirstLoad } from '../../frontend/src/js/utils/optionalModule.js';

afterEach(() => mock.restoreAll());

// Document minimal : écouteurs de clic en capture sur le document, puis ceux du bouton.
function fakeDocument() {
  const capture = [];
  const doc = {
    addEventListener: (type, fn) => { if (type === 'click') capture.push(fn); },
    button(id) {
      const own = [];
      const el = {
        id,
        closest: (selector) => (selector.split(',').includes(`#${id}`) ? el : null),
        addEventListener: (type, fn) => { if (type === 'click') own.push(fn); },
        click() {
          let stopped = false;
          const e = { target: el, preventDefault() {}, stopImmediatePropagation() { stopped = true; } };
          for (const fn of capture) { fn(e); if (stopped) return; }
          for (const fn of own) fn(e);
        },
      };
      return el;
    },
  };
  return doc;
}

// Chargeur de modules factices : chaque clé un espace de noms, chargé au plus une fois comme le
// vrai chargeur, avec l'initialisation attachée au premier chargement.
function fakeLoader(namespaces) {
  const loads = [];
  const setups = new Map();
  const cache = new Map();
  const load = (key) => {
    if (!cache.has(key)) {
      loads.push(key);
      const ns = namespaces[key] ?? null;
      cache.set(key, Promise.resolve().then(async () => { if (ns) await setups.get(key)?.(ns); return ns; }));
    }
    return cache.get(key);
  };
  return { load, loads, onFirstLoad: (key, fn) => setups.set(key, fn) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('installOnDemandModules', () => {
  test('fonction globale : rien avant l\'appel, puis une initialisation et les appels au vrai module', async () => {
    const calls = [];
    const win = {};
    const ns = {
      initThing: async () => { await tick(); calls.push('init'); },
      openThing: (a) => { calls.push(`open ${a}`); return 'opened'; },
    };
    const loader = fakeLoader({ thing: ns });
    const after = [];
    installOnDemandModules({ thing: { setup: 'initThing', globals: ['openThing'] } }, {
      ...loader, win, doc: null, afterSetup: (key) => after.push(key),
    });
    assert.deepEqual(loader.loads, []);
    assert.equal(typeof win.openThing, 'function');
    const answers = await Promise.all([win.openThing(1), win.openThing(2)]);
    assert.deepEqual(answers, ['opened', 'opened']);
    assert.deepEqual(calls, ['init', 'open 1', 'open 2']);
    assert.deepEqual(loader.loads, ['thing']);
    assert.deepEqual(after, ['thing']);
    assert.equal(win.openThing, ns.openThing, 'le relais est remplacé par la vraie fonction');
  });

  test('fonction globale posée par l\'initialisation elle-même', async () => {
    const win = {};
    const seen = [];
    const ns = { initProfile: () => { win.toggleProfile = (o) => seen.push(o); } };
    const loader = fakeLoader({ profile: ns });
    installOnDemandModules({ profile: { setup: 'initProfile', globals: ['toggleProfile'] } }, { ...loader, win, doc: null });
    assert.deepEqual(loader.loads, []);
    await win.toggleProfile({ a: 2 });
    assert.deepEqual(loader.loads, ['profile']);
    assert.deepEqual(seen, [{ a: 2 }]);
  });

  test('premier clic retenu puis rejoué aux écouteurs posés par l\'initialisation ; les suivants passent', async () => {
    const doc = fakeDocument();
    const btn = doc.button('profileBtn');
    const other = doc.button('elsewhere');
    const clicks = [];
    other.addEventListener('click', () => clicks.push('elsewhere'));
    const ns = { initProfile: () => btn.addEventListener('click', () => clicks.push('profile')) };
    const loader = fakeLoader({ profile: ns });
    installOnDemandModules({ profile: { setup: 'initProfile', buttons: ['profileBtn'] } }, { ...loader, win: {}, doc });
    other.click();
    assert.deepEqual(loader.loads, []);
    btn.click();
    btn.click(); // pendant le chargement : ignoré, un seul rejeu
    for (let i = 0; i < 5; i++) await tick();
    assert.deepEqual(clicks, ['elsewhere', 'profile']);
    btn.click();
    assert.deepEqual(clicks, ['elsewhere', 'profile', 'profile']);
    assert.deepEqual(loader.loads, ['profile']);
  });

  test('crochet conditionnel : appelé à vide sans rien charger, puis chargé dès la condition vraie', async () => {
    const win = {};
    const seen = [];
    let points = 0;
    const ns = { initProfile: () => { win.routeChanged = (o) => seen.push(['routeChanged', o, points]); } };
    const loader = fakeLoader({ profile: ns });
    installOnDemandModules({
      profile: { setup: 'initProfile', globals: ['routeChanged', 'toggleProfile'], loadWhen: { routeChanged: () => points >= 2 } },
    }, { ...loader, win, doc: null });
    for (const n of [0, 1]) {
      points = n;
      assert.equal(await win.routeChanged({ resetView: true }), undefined);
    }
    assert.deepEqual(loader.loads, [], 'une route de moins de deux points ne charge rien');
    points = 2;
    await win.routeChanged({ resetView: false });
    assert.deepEqual(loader.loads, ['profile']);
    assert.deepEqual(seen, [['routeChanged', { resetView: false }, 2]]);
    points = 0;
    await win.routeChanged({});
    assert.deepEqual(seen.at(-1), ['routeChanged', {}, 0], 'module chargé : chaque appel lui arrive');
  });

  test('crochet conditionnel : une autre fonction du module le charge, la condition ne compte plus', async () => {
    const win = {};
    const seen = [];
    const ns = {
      initProfile: () => { win.routeChanged = () => seen.push('routeChanged'); },
      toggleProfile: () => seen.push('toggle'),
    };
    const loader = fakeLoader({ profile: ns });
    installOnDemandModules({
      profile: { setup: 'initProfile', globals: ['routeChanged', 'toggleProfile'], loadWhen: { routeChanged: () => false } },
    }, { ...loader, win, doc: null });
    await win.toggleProfile();
    await win.routeChanged();
    assert.deepEqual(seen, ['toggle', 'routeChanged']);
  });

  test('module absent : relais muets, clic non rejoué, pas d\'erreur', async () => {
    const doc = fakeDocument();
    const btn = doc.button('printBtn');
    const win = {};
    const loader = fakeLoader({});
    installOnDemandModules({ print: { globals: ['openPrintDialog'], buttons: ['printBtn'] } }, { ...loader, win, doc });
    assert.equal(await win.openPrintDialog(), undefined);
    assert.equal(win.openPrintDialog, undefined, 'le relais s\'efface');
    btn.click();
    await tick();
    assert.deepEqual(loader.loads, ['print']);
  });
});

describe('ON_DEMAND_MODULES', () => {
  test('modules de la table de l\'application, absents du démarrage ; les autres y restent', () => {
    for (const key of Object.keys(ON_DEMAND_MODULES)) {
      assert.ok(APP_MODULES[key], key);
      assert.ok(!STARTUP_MODULE_KEYS.includes(key), key);
    }
    assert.deepEqual(
      [...STARTUP_MODULE_KEYS, ...Object.keys(ON_DEMAND_MODULES)].sort(),
      Object.keys(APP_MODULES).sort(),
    );
    // Restent au démarrage : la carte, le stockage, le bouton du mode vol, le relevé des actions
    // et des erreurs que porte un signalement, la synchronisation.
    for (const key of ['map', 'storage', 'flightButton', 'issueActivity', 'sync']) {
      assert.ok(STARTUP_MODULE_KEYS.includes(key), key);
    }
  });
});

describe('setupOnFirstLoad', () => {
  test('une seule initialisation, finie avant que le module soit rendu, quel que soit le demandeur', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const order = [];
    setupOnFirstLoad('utils/geo.js', async (mod) => {
      order.push(`setup ${typeof mod.haversineNm === 'function' || Object.keys(mod).length > 0}`);
      await gate;
      order.push('setup done');
    });
    const a = loadOptionalModule('utils/geo.js').then(() => order.push('a'));
    const b = loadOptionalModule('../utils/geo.js').then(() => order.push('b'));
    await tick();
    release();
    await Promise.all([a, b]);
    await loadOptionalModule('utils/geo.js');
    assert.deepEqual(order, ['setup true', 'setup done', 'a', 'b']);
  });

  test('échec de l\'initialisation : journalisé, le module reste rendu ; module déjà chargé : initialisé tout de suite', async () => {
    const errors = [];
    mock.method(console, 'error', (...a) => errors.push(a.map(String).join(' ')));
    setupOnFirstLoad('utils/object.js', () => { throw new Error('boom'); });
    const mod = await loadOptionalModule('utils/object.js');
    assert.equal(typeof mod.isPlainObject, 'function');
    assert.equal(errors.length, 1);
    assert.match(errors[0], /boom/);

    const fake = { marker: 1 };
    registerOptionalModule('fake/Already.js', fake);
    let ran = 0;
    setupOnFirstLoad('fake/Already.js', () => { ran += 1; });
    assert.equal(await loadOptionalModule('fake/Already.js'), fake);
    await loadOptionalModule('fake/Already.js');
    assert.equal(ran, 1);
  });
});
