// Couches aéronautiques dans Chromium (WebGL logiciel) : l'application démarre sans module
// manquant de ce lot, une couche d'espaces générée (export openAIP) et les aérodromes de France
// livrés sont dessinés, survivent à trois changements de style, et la CTR d'essai se retrouve par
// queryRenderedFeatures ; panneau des calques photographié.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sharedHostAndBrowser, openPage, until } from './harness.mjs';
import { makeAirspaceLayer, TEST_CTR } from '../fixtures/overlay/make_airspace_layer.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ARTIFACTS = process.env.SKARVEL_E2E_ARTIFACTS || path.join(ROOT, 'test-results', 'overlay');
const OWN_MODULES = ['map/VectorOverlayManager.js', 'map/VectorGLRenderer.js', 'map/AirportIconData.js'];
const LAYER = JSON.stringify(makeAirspaceLayer());

const shared = sharedHostAndBrowser();

async function openApp() {
  const opened = await openPage(shared.browser);
  const { page } = opened;
  // Couche d'espaces installée simulée ; les autres couches suivent le chemin ordinaire.
  await page.route('**/__ipc/read_geojson_data', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if ((body.key ?? body.args?.key) === 'asp') {
      await route.fulfill({ status: 200, contentType: 'application/octet-stream', body: LAYER });
    } else {
      await route.continue();
    }
  });
  await page.goto(shared.host.url);
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 30000 });
  return opened;
}

const rendered = (page, layers) =>
  page.evaluate(async (ids) => {
    const { state } = await import('/src/js/state.js');
    const map = state.map.getMaplibreMap();
    const present = ids.filter((id) => map.getLayer(id));
    return present.length ? map.queryRenderedFeatures({ layers: present }).map((f) => ({ layer: f.layer.id, name: f.properties.name ?? null })) : [];
  }, layers);

describe('couches aéronautiques', () => {
  test('dessinées, gardées après trois changements de style, CTR trouvée', async () => {
    const { page, logs, context } = await openApp();
    try {
      const missing = logs.filter((l) => /module indisponible/.test(l.text) && OWN_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);
      await page.evaluate(async ({ lat, lon }) => {
        const { state } = await import('/src/js/state.js');
        state.map.setView([lat, lon], 10.5, { animate: false });
        const m = await import('/src/js/map/VectorOverlayManager.js');
        if (!(await m.toggleOverlayLayer('asp', true))) throw new Error('asp');
        if (!(await m.toggleOverlayLayer('apt', true))) throw new Error('apt');
      }, TEST_CTR);
      await until(async () => (await rendered(page, ['asp-fill'])).some((f) => f.name === TEST_CTR.name), { label: 'CTR dessinée', timeout: 30000 });
      await until(async () => (await rendered(page, ['apt-icon'])).length > 0, { label: 'aérodromes dessinés', timeout: 30000 });
      await until(async () => (await rendered(page, ['asp-label-icon'])).length > 0, { label: 'étiquettes', timeout: 30000 });

      for (let i = 0; i < 3; i++) {
        await page.evaluate(async (n) => {
          const { state } = await import('/src/js/state.js');
          const { emptyStyle } = await import('/src/js/map/MapView.js');
          const style = emptyStyle();
          style.layers[0].paint['background-color'] = ['#0a0f1a', '#20252f', '#101820'][n];
          state.map.getMaplibreMap().setStyle(style, { diff: false });
        }, i);
        await until(async () => (await rendered(page, ['asp-fill'])).some((f) => f.name === TEST_CTR.name), { label: `CTR après changement ${i + 1}`, timeout: 30000 });
      }
      const ctr = await page.evaluate(async ({ lat, lon }) => {
        const { state } = await import('/src/js/state.js');
        const map = state.map.getMaplibreMap();
        const p = map.project([lon, lat]);
        return map.queryRenderedFeatures([p.x, p.y], { layers: ['asp-fill'] }).map((f) => f.properties.type);
      }, TEST_CTR);
      assert.ok(ctr.includes('CTR'), JSON.stringify(ctr));
      await until(async () => (await rendered(page, ['apt-icon'])).length > 0, { label: 'aérodromes après les changements', timeout: 30000 });
      await until(async () => (await rendered(page, ['asp-label-icon'])).length > 0, { label: 'étiquettes après les changements', timeout: 30000 });
      const diag = await page.evaluate(async () => (await import('/src/js/map/VectorGLRenderer.js')).getAptIconDiagnostics());
      assert.equal(diag.ready, true);
      assert.deepEqual(Object.values(diag.icons).filter((i) => i.status !== 'loaded'), []);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror' || l.text.startsWith('[VectorGL] Erreur')), []);

      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'overlay-map.png') });
      await page.evaluate(() => window.toggleOverlayPanel());
      await page.locator('#overlayPanel').screenshot({ path: path.join(ARTIFACTS, 'overlay-panel.png') });
      const style = await page.evaluate(() => {
        const box = document.querySelector('#overlayPanel input[data-asp-filter="RESTRICTED"]');
        const labels = [...document.querySelectorAll('#asp-children label')].map((l) => l.getBoundingClientRect());
        const overlapping = labels.some((a, i) => labels.some((b, j) => j > i && a.top < b.bottom - 1 && b.top < a.bottom - 1 && a.left < b.right && b.left < a.right));
        return { appearance: getComputedStyle(box).appearance, overlapping };
      });
      assert.deepEqual(style, { appearance: 'none', overlapping: false });
    } finally {
      await context.close();
    }
  });

  test('fonctions des calques publiées dès le panneau des données, avant la suite du démarrage', async () => {
    const { page, context } = await openPage(shared.browser);
    try {
      // La lecture des profils avion (étape suivante du démarrage) est retenue jusqu'au signal.
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await page.route('**/__ipc/db_get_aircraft_profiles', async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(shared.host.url);
      await page.click('#startupDisclaimerAccept');
      await page.waitForFunction(() => typeof window.toggleOverlayPanel === 'function' && typeof window.toggleOverlayLayer === 'function',
        null, { timeout: 60000 });
      const early = await page.evaluate(() => ({
        inspector: typeof window.toggleAirspaceInspectorMode,
        // (toggleFlightMode est un relais posé dès le début : le mode vol se charge au premier usage)
        later: typeof window.toggleDraw,
        profiles: document.getElementById('overlayPanel') !== null,
      }));
      assert.deepEqual(early, { inspector: 'function', later: 'undefined', profiles: true }, 'le démarrage est encore retenu');
      await page.evaluate(() => window.toggleOverlayPanel());
      assert.equal(await page.evaluate(() => document.getElementById('overlayPanel').classList.contains('open')), true);
      release();
      await page.waitForFunction(() => typeof window.toggleDraw === 'function', null, { timeout: 60000 });
    } finally {
      await context.close();
    }
  });

  test('pictogrammes des obstacles et des activités : fichiers livrés, taille naturelle, gardés après un changement de style', async () => {
    const { page, logs, context } = await openPage(shared.browser);
    const failed = [];
    const fetched = [];
    page.on('response', (res) => {
      const u = new URL(res.url());
      if (!u.pathname.startsWith('/data/icones/')) return;
      fetched.push(u.pathname);
      if (res.status() >= 400) failed.push(`${res.status()} ${u.pathname}`);
    });
    try {
      await page.goto(shared.host.url);
      await page.click('#startupDisclaimerAccept');
      await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 90000 });
      const ids = ['obs-default', 'obs-high', 'obs-wind-turbine', 'act-voltige', 'act-parachutisme', 'act-planeur', 'act-cable', 'act-ballon', 'act-aeromodelisme'];
      const images = () => page.evaluate((list) => {
        const map = window.__skarvelState?.map?.getMaplibreMap?.();
        return map ? list.map((id) => {
          const img = map.getImage(id);
          return img ? [id, img.data.width / img.pixelRatio, img.data.height / img.pixelRatio] : [id, null];
        }) : null;
      }, ids);
      await page.evaluate(async () => { window.__skarvelState = (await import('/src/js/state.js')).state; });
      const expected = [['obs-default', 20, 20], ['obs-high', 20, 20], ['obs-wind-turbine', 24, 24], ['act-voltige', 24, 33],
        ['act-parachutisme', 19, 25], ['act-planeur', 44, 15], ['act-cable', 51, 12], ['act-ballon', 13, 32], ['act-aeromodelisme', 19, 17]];
      await until(async () => JSON.stringify(await images()) === JSON.stringify(expected), { label: 'pictogrammes à leur taille d’affichage', timeout: 30000 });
      await page.evaluate(async () => {
        const { emptyStyle } = await import('/src/js/map/MapView.js');
        window.__skarvelState.map.getMaplibreMap().setStyle(emptyStyle(), { diff: false });
      });
      await until(async () => JSON.stringify(await images()) === JSON.stringify(expected), { label: 'pictogrammes après le changement de style', timeout: 30000 });
      assert.deepEqual(failed, []);
      assert.equal(fetched.length, 9, `une lecture par fichier : ${fetched}`);
      assert.deepEqual(logs.filter((l) => l.text.includes('[VectorGL] Icône')), []);
    } finally {
      await context.close();
    }
  });
});

