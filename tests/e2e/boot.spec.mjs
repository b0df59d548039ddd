// Démarrage du front dans Chromium contre le banc d'essai : conditions d'utilisation, révélation
// unique de la fenêtre, acceptation, refus, ligne de temps, échec du chargement des bibliothèques.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, sleep } from './harness.mjs';

const shared = sharedHostAndBrowser();

const shellCalls = async () => (await shared.host.journal()).shellCalls ?? [];
const countOf = (calls, name) => calls.filter((c) => c === name).length;

async function waitDisclaimer(page) {
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
}

async function waitScreenGone(page, timeout = 60000) {
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout });
}

const TIMING_LINE = /^\[startup\] fenêtre \d+\.\d\d s · disclaimer \d+\.\d\d s · carte prête (—|\d+\.\d\d s) · acceptation \d+\.\d\d s · carte affichée \d+\.\d\d s$/;

describe('démarrage', () => {
  test('les conditions s’affichent en français, fenêtre montrée une fois, accepter est focalisé', async () => {
    const before = await shellCalls();
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      assert.equal(await page.textContent('#startupDisclaimerTitle'), 'Conditions d’utilisation');
      assert.equal(await page.textContent('[data-disclaimer-p="5"]'), 'Le commandant de bord reste seul responsable de la préparation, de la conduite, de la sécurité et de la conformité réglementaire du vol.');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'startupDisclaimerAccept');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('startup-pending')), false);
      assert.equal(await page.isVisible('#startupSplash'), false, 'pas de bloc de chargement derrière les conditions');
      // fenêtre sans cadre : trois boutons, classe sur le corps
      assert.equal(await page.evaluate(() => document.body.classList.contains('has-window-controls')), true);
      assert.equal(await page.isVisible('#winControls'), true);
      await sleep(300);
      const calls = (await shellCalls()).slice(before.length);
      assert.equal(countOf(calls, 'plugin:window|show'), 1);
      // aucun service de compte configuré : aucune page de connexion, le démarrage continue
      assert.ok(logs.some((l) => l.text.startsWith('[compte] aucun déploiement Convex configuré')), JSON.stringify(logs));
    } finally {
      await context.close();
    }
  });

  test('accepter révèle la carte et écrit la ligne de temps', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await page.click('#startupDisclaimerAccept');
      await waitScreenGone(page);
      assert.equal(await page.isVisible('#mapViewport'), true);
      const box = await page.locator('#mapViewport').boundingBox();
      assert.ok(box.width >= 1280 && box.height >= 700, JSON.stringify(box));
      const line = await until(() => logs.find((l) => l.text.startsWith('[startup] fenêtre')), { label: 'ligne [startup]' });
      assert.match(line.text, TIMING_LINE);
      assert.equal(line.type, 'info');
      // Modules du compte et de la synchronisation tous présents ; sans service de compte, pas
      // de pastille (ni rouge, ni autre).
      assert.deepEqual(logs.filter((l) => l.text.includes('indisponible') && /account\//.test(l.text)), []);
      assert.equal(await page.isVisible('#syncIndicator'), false);
    } finally {
      await context.close();
    }
  });

  test('refuser ferme la fenêtre par la commande du programme', async () => {
    const before = await shellCalls();
    const { page, context } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await page.click('#startupDisclaimerDecline');
      await until(async () => countOf((await shellCalls()).slice(before.length), 'plugin:window|close') === 1, { label: 'close' });
      // l'application ne démarre pas : l'écran reste, accepter ne fait plus rien
      await page.click('#startupDisclaimerAccept', { force: true });
      await sleep(400);
      assert.equal(await page.locator('#startupScreen').count(), 1);
    } finally {
      await context.close();
    }
  });

  // Modules d'application de substitution servis à la place des vrais (autres lots) : la carte
  // « chargée » est un module vide, bootApp fait passer ses phases par le contrôleur.
  async function fakeApplication(page, bootAppBody) {
    await page.route('**/src/js/map/maplibre-global.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: 'export {};' }));
    await page.route('**/src/js/app.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: `export async function bootApp(progress) {\n${bootAppBody}\n}` }));
  }

  test('bibliothèque introuvable : bootApp n’est pas appelé, l’écran se ferme après acceptation', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await fakeApplication(page, "console.info('[essai] bootApp appelé');");
      await page.route('**/src/js/lib/turf.min.js', (route) => route.fulfill({ status: 404, body: '' }));
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      const failure = await until(() => logs.find((l) => l.text.startsWith('[startup] phase "code" en échec')), { label: 'échec de la phase code' });
      assert.equal(failure.type, 'error');
      assert.match(failure.text, /Script introuvable : http:\/\/127\.0\.0\.1:\d+\/src\/js\/lib\/turf\.min\.js/);
      await page.click('#startupDisclaimerAccept');
      await waitScreenGone(page);
      await until(() => logs.find((l) => TIMING_LINE.test(l.text)), { label: 'ligne [startup]' });
      assert.ok(!logs.some((l) => l.text === '[essai] bootApp appelé'));
    } finally {
      await context.close();
    }
  });

  test('accepter pendant le chargement : la barre prend le relais, phase en cours puis « Prêt »', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await fakeApplication(page, `
        await progress.run('storage', () => new Promise((r) => setTimeout(r, 2500)));
        await progress.run('app', () => 'ok');`);
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await page.click('#startupDisclaimerAccept');
      await page.waitForSelector('#startupSplash', { state: 'visible', timeout: 5000 });
      // Sur une machine chargée le module peut être encore en chargement : la phase en cours vient ensuite.
      await page.waitForFunction(() => document.getElementById('startupSplashStatus')?.textContent === 'Ouverture des données', null, { timeout: 5000 });
      assert.equal(await page.getAttribute('.startup-track', 'aria-valuenow'), '32');
      assert.match(await page.getAttribute('#startupSplashFill', 'style'), /transform: scaleX\(0\.32\)/);
      // « Prêt » et la barre lus d'un même coup : l'écran part peu après, avant un second appel
      // sur une machine chargée.
      const ready = await page.waitForFunction(() => (document.getElementById('startupSplashStatus')?.textContent === 'Prêt'
        ? document.querySelector('.startup-track')?.getAttribute('aria-valuenow') ?? 'absente' : null), null, { timeout: 8000 });
      assert.equal(await ready.jsonValue(), '100');
      await waitScreenGone(page);
      const line = await until(() => logs.find((l) => TIMING_LINE.test(l.text)), { label: 'ligne [startup]' });
      assert.doesNotMatch(line.text, /carte prête —/);
    } finally {
      await context.close();
    }
  });

  test('une phase qui échoue est journalisée, les suivantes s’exécutent', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await fakeApplication(page, `
        const r = await progress.run('storage', () => { throw new Error('stockage cassé'); });
        await progress.run('app', () => console.info('[essai] phase app après', r));`);
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await until(() => logs.find((l) => l.text === '[essai] phase app après null'), { label: 'phase app' });
      const failed = logs.find((l) => l.text.startsWith('[startup] phase "storage" en échec'));
      assert.ok(failed && failed.type === 'error', JSON.stringify(logs));
      await page.click('#startupDisclaimerAccept');
      await waitScreenGone(page);
    } finally {
      await context.close();
    }
  });

  test('anglais choisi : le démarrage est peint en anglais', async () => {
    const { page, context } = await openPage(shared.browser, { init: () => localStorage.setItem('skarvel_language', 'en') });
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      assert.equal(await page.textContent('#startupDisclaimerTitle'), 'Terms of use');
      assert.equal(await page.textContent('#startupDisclaimerAccept'), 'I accept');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
    } finally {
      await context.close();
    }
  });

  test('préférences « prefs » : langue et échelle appliquées avant la révélation', async () => {
    const put = (value) => fetch(`${shared.host.url}/__ipc/db_put_setting`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key: 'prefs', value }),
    }).then((r) => r.json());
    // Base présente : réglage « prefs » ; base absente (mode navigateur) : copie locale skarvel_prefs.
    const prefs = { language: 'en', uiScale: 'large' };
    const inDb = 'ok' in (await put(prefs));
    const { page, context } = await openPage(shared.browser, {
      init: inDb ? undefined : `localStorage.setItem('skarvel_prefs', ${JSON.stringify(JSON.stringify(prefs))})`,
    });
    try {
      // relevé au moment où la fenêtre est montrée : la première image est déjà la bonne
      await page.route((u) => u.pathname === `/__ipc/${encodeURIComponent('plugin:window|show')}`, async (route) => {
        const seen = await page.evaluate(() => ({
          title: document.getElementById('startupDisclaimerTitle').textContent,
          font: getComputedStyle(document.documentElement).fontSize,
        })).catch((e) => ({ error: String(e) }));
        page.__seenAtShow = seen;
        await route.continue();
      });
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await until(() => page.__seenAtShow, { label: 'révélation' });
      assert.deepEqual(page.__seenAtShow, { title: 'Terms of use', font: '20.8px' });
    } finally {
      await context.close();
      if (inDb) await put({});
    }
  });

  test('préparation lente : la fenêtre est révélée par le secours de 3000 ms, les conditions ensuite', async () => {
    const before = await shellCalls();
    const { page, context } = await openPage(shared.browser);
    try {
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route('**/__ipc/account_status', async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(shared.host.url);
      await page.waitForFunction(() => !document.documentElement.classList.contains('startup-pending'), null, { timeout: 15000 });
      assert.equal(await page.isVisible('#startupDisclaimer'), false, 'conditions pas encore montrées');
      // La page retire la classe puis demande la révélation : la demande arrive au banc ensuite.
      await until(async () => countOf((await shellCalls()).slice(before.length), 'plugin:window|show') === 1, { label: 'fenêtre révélée' });
      assert.equal(await page.isVisible('#startupDisclaimer'), false, 'révélée avant les conditions');
      release();
      await waitDisclaimer(page);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'startupDisclaimerAccept');
      await sleep(200);
      assert.equal(countOf((await shellCalls()).slice(before.length), 'plugin:window|show'), 1, 'une seule révélation');
    } finally {
      await context.close();
    }
  });
});

describe('contrôles de fenêtre', () => {
  test('réduire, agrandir, fermer et glisser passent par « plugin:window »', async () => {
    const { page, context } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      const before = await shellCalls();
      // au-dessus de l'écran de démarrage
      await page.click('#winMinBtn');
      await page.click('#winMaxBtn');
      await page.click('#startupDisclaimerAccept');
      await waitScreenGone(page);
      await page.mouse.move(300, 10);
      await page.mouse.down();
      await page.mouse.move(340, 30);
      await page.mouse.up();
      await page.click('#winCloseBtn');
      await until(async () => (await shellCalls()).length - before.length >= 4, { label: 'commandes de fenêtre' });
      assert.deepEqual((await shellCalls()).slice(before.length), [
        'plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|start_dragging', 'plugin:window|close',
      ]);
    } finally {
      await context.close();
    }
  });
});

// Appui principal en (x, y) puis, selon le cas, mouvement bouton tenu ou après relâchement.
async function pressAt(page, x, y, { move = true, releaseFirst = false } = {}) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  if (releaseFirst) await page.mouse.up();
  if (move) {
    await page.mouse.move(x + 12, y + 9, { steps: 3 });
    await page.mouse.move(x + 60, y + 40, { steps: 3 });
  }
  if (!releaseFirst) await page.mouse.up();
}

// Point intérieur d'un élément, dans son rembourrage (la cible de l'appui est l'élément lui-même).
async function insetPoint(page, selector, dx = 4, dy = 4) {
  const box = await page.locator(selector).first().boundingBox();
  assert.ok(box, `${selector} visible`);
  return { x: box.x + dx, y: box.y + dy };
}

describe('déplacement de la fenêtre', () => {
  test('seules les bandes nues déplacent la fenêtre, après un mouvement bouton tenu', async () => {
    const { page, context } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await waitDisclaimer(page);
      await page.click('#startupDisclaimerAccept');
      await waitScreenGone(page);
      await page.fill('#globalSearchInput', 'Marseille');
      await page.waitForSelector('#globalSearchResults .global-search-item', { timeout: 20000 });
      // La liste peut être redessinée juste après sa première apparition : on attend une boîte stable.
      const result = await until(() => page.locator('#globalSearchResults .global-search-item').first().boundingBox(), { label: 'résultat de recherche' });
      const isle = await insetPoint(page, '.header-tools', 6, 18);
      const cases = [
        // [libellé, point, options, déplacement attendu]
        ['bande du haut, appui puis mouvement', { x: 300, y: 6 }, {}, true],
        ['îlot central hors boutons', isle, {}, true],
        ['bande du haut, appui sans mouvement', { x: 300, y: 6 }, { move: false }, false],
        ['bande du haut, mouvement après relâchement', { x: 300, y: 6 }, { releaseFirst: true }, false],
        ['bouton de l’îlot central', await insetPoint(page, '#saveBtn', 14, 14), {}, false],
        ['résultat de recherche', { x: result.x + 20, y: result.y + result.height / 2 }, {}, false],
        ['champ de recherche', await insetPoint(page, '#globalSearchInput', 30, 10), {}, false],
      ];
      for (const [label, point, options, expected] of cases) {
        const before = countOf(await shellCalls(), 'plugin:window|start_dragging');
        await pressAt(page, point.x, point.y, options);
        await sleep(150);
        const after = countOf(await shellCalls(), 'plugin:window|start_dragging');
        assert.equal(after - before, expected ? 1 : 0, label);
      }
      // corps d'un panneau ouvert dans l'en-tête
      await page.keyboard.press('Escape');
      await page.click('#settingsBtn');
      await page.waitForSelector('#settingsPanel.open');
      const panel = await insetPoint(page, '#settingsPanel', 6, 6);
      const before = countOf(await shellCalls(), 'plugin:window|start_dragging');
      await pressAt(page, panel.x, panel.y);
      await sleep(150);
      assert.equal(countOf(await shellCalls(), 'plugin:window|start_dragging') - before, 0, 'corps du panneau des paramètres');
    } finally {
      await context.close();
    }
  });
});
