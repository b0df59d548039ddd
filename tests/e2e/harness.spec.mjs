// Le banc lui-même : une page recyclée ne garde rien de l'essai précédent (stockages, cookie,
// routes, scripts d'amorce, écouteurs), un essai qui change le contexte en reçoit un neuf, et le
// banc d'essai sert la page sans cache, ses autres fichiers avec leur étiquette.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });
const shared = sharedHostAndBrowser();

// Un document de l'origine du banc, sans démarrer l'application.
const plainDoc = () => `${shared.host.url}/src/js/state.js`;
let firstPage = null;
const heardAfter = [];

describe('pages recyclées', () => {
  test('un essai laisse stockages, cookie, route, script d’amorce et écouteur', async () => {
    const { page, context } = await openPage(shared.browser, { init: () => { window.__amorce = 1; } });
    try {
      firstPage = page;
      await page.route('**/__journal', (route) => route.fulfill({ status: 200, body: 'détourné' }));
      let done = false;
      page.on('request', (req) => { if (done) heardAfter.push(req.url()); });
      await page.goto(plainDoc());
      assert.equal(await page.evaluate(() => window.__amorce), 1);
      await page.evaluate(async () => {
        localStorage.setItem('reste', '1');
        document.cookie = 'reste=1; max-age=3600';
        await new Promise((resolve, reject) => {
          const open = indexedDB.open('reste', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('s');
          open.onsuccess = () => { open.result.close(); resolve(); };
          open.onerror = () => reject(open.error);
        });
        await (await caches.open('reste')).put('/x', new Response('1'));
      });
      assert.equal(await page.evaluate(() => fetch('/__journal').then((r) => r.text())), 'détourné');
      done = true;
    } finally {
      await context.close();
    }
  });

  test('la page suivante est la même, vide de tout cela', async () => {
    const { page, context } = await openPage(shared.browser);
    try {
      assert.equal(page.mainFrame(), firstPage.mainFrame(), 'page reprise, pas une neuve');
      await page.goto(plainDoc());
      const left = await page.evaluate(async () => ({
        amorce: window.__amorce ?? null,
        local: localStorage.getItem('reste'),
        cookie: document.cookie,
        bases: (await indexedDB.databases()).map((d) => d.name),
        caches: await caches.keys(),
        journal: await fetch('/__journal').then((r) => r.text()),
      }));
      assert.deepEqual({ ...left, journal: left.journal === 'détourné' }, { amorce: null, local: null, cookie: '', bases: [], caches: [], journal: false });
      assert.deepEqual(heardAfter, [], 'écouteur de l’essai précédent');
    } finally {
      await context.close();
    }
  });

  test('un essai qui change le contexte le voit fermé à la fin ; le suivant en a un neuf', async () => {
    const first = await openPage(shared.browser);
    await first.context.grantPermissions(['geolocation'], { origin: shared.host.url });
    const closed = new Promise((resolve) => first.page.once('close', resolve));
    await first.context.close();
    await closed;
    const next = await openPage(shared.browser);
    try {
      assert.notEqual(next.page.mainFrame(), first.page.mainFrame());
      await next.page.goto(plainDoc());
      assert.equal(await next.page.evaluate(() => navigator.permissions.query({ name: 'geolocation' }).then((p) => p.state)), 'prompt');
    } finally {
      await next.context.close();
    }
  });
});

describe('cache des fichiers du banc', () => {
  test('la page jamais gardée ; un module gardé, son étiquette répond 304', async () => {
    const { page, context } = await openPage(shared.browser);
    try {
      const page1 = await page.goto(shared.host.url);
      assert.equal(page1.headers()['cache-control'], 'no-store');
      const mod = await fetch(`${shared.host.url}/src/js/state.js`);
      const tag = mod.headers.get('etag');
      assert.match(mod.headers.get('cache-control'), /max-age=\d+/);
      assert.ok(tag, 'étiquette');
      const again = await fetch(`${shared.host.url}/src/js/state.js`, { headers: { 'If-None-Match': tag } });
      assert.equal(again.status, 304);
      const other = await fetch(`${shared.host.url}/src/js/state.js`, { headers: { 'If-None-Match': '"autre"' } });
      assert.equal(other.status, 200);
      assert.equal(await other.text(), await mod.text());
    } finally {
      await context.close();
    }
  });
});
