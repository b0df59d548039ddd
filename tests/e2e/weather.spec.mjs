// La météo dans Chromium contre le banc d'essai (serveur local sur 14300) et une fausse
// distribution météo : démarrage sans module manquant, outil et barre des échéances,
// météogramme, météo de la route, et une capture de la couche de pluie.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTestHost, launchBrowser, openPage, until, sleep } from './harness.mjs';
import { startWeatherDistribution } from './weather-fakes.mjs';
import { decodePng } from './tile-fakes.mjs';
import { buildWeatherDistribution } from '../fixtures/weather/distribution.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ARTIFACTS = process.env.SKARVEL_E2E_ARTIFACTS || path.join(ROOT, 'test-results', 'weather');
const WEATHER_MODULES = ['dev/EcmwfWeatherManager.js', 'ui/WeatherViewManager.js', 'ui/MeteogramPanel.js', 'dev/WeatherRenderTuningManager.js', 'weather/SkarvelWeatherClient.js', 'profile/WeatherProfile.js'];

// Un run récent : les échéances encadrent l'heure courante.
const runMs = Math.floor((Date.now() - 2 * 3600 * 1000) / (6 * 3600 * 1000)) * 6 * 3600 * 1000;
const dist = buildWeatherDistribution({ runAt: new Date(runMs).toISOString(), runId: 'RUNE2E', hours: [0, 3, 6, 9], rain: { center: [46.5, 2.5], radiusDeg: 4, peakMmH: 30 } });

let fake;
let host;
let browser;

before(async () => {
  fake = await startWeatherDistribution(dist.files);
  for (let attempt = 0; ; attempt++) {
    try {
      host = await startTestHost({ serverPort: 14300, endpoints: { distribution: fake.base } });
      break;
    } catch (err) {
      if (attempt >= 5) throw err;
      await sleep(3000); // le port 14300 peut être tenu un instant par un autre banc
    }
  }
  browser = await launchBrowser();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
});

async function openApp() {
  const { page, context, logs } = await openPage(browser, { init: `window.SKARVEL_WEATHER_BASE_URL = ${JSON.stringify(fake.weatherBase)};` });
  await page.goto(host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 40000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('weatherGridMsg')?.textContent.includes('ECMWF'), null, { timeout: 30000 });
  return { page, context, logs };
}

const msg = (page) => page.textContent('#weatherGridMsg');

// Le panneau des calques ouvert, où se trouve la section météo.
async function openLayers(page) {
  await page.evaluate(() => window.toggleOverlayPanel());
  await page.waitForSelector('[data-weather-layer="wind"]', { state: 'visible', timeout: 10000 });
}

describe('météo dans l’application', () => {
  test('démarrage : aucun module météo manquant, message par défaut, niveaux remplis', async () => {
    const { page, context, logs } = await openApp();
    try {
      const missing = logs.filter((l) => l.text.includes('module indisponible') && WEATHER_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
      assert.equal(await msg(page), 'ECMWF : choisir une couche météo à afficher.');
      const labels = await page.$$eval('#weatherAltitudeSelect option', (os) => os.map((o) => o.textContent));
      assert.equal(labels.length, 10);
      assert.equal(labels[3], 'FL050');
    } finally {
      await context.close();
    }
  });

  test('outil : vent puis température affichés, barre des échéances, pas suivant, transparence', async () => {
    const { page, context } = await openApp();
    try {
      await openLayers(page);
      await page.click('[data-weather-layer="wind"]');
      await until(async () => (await msg(page)) === 'Couche vent ECMWF affichée.', { label: 'vent affiché', timeout: 30000 });
      await page.click('[data-weather-layer="temperature"]');
      await until(async () => (await msg(page)) === 'Couches vent et température ECMWF affichées.', { label: 'deux couches', timeout: 30000 });
      await page.waitForSelector('#weatherTimeline:not([hidden])');
      const cycle = await page.textContent('#weatherTimeline .wx-tl-cycle');
      assert.equal(cycle, `${String(new Date(runMs).getUTCHours()).padStart(2, '0')}Z`);
      const stepBefore = await page.textContent('#weatherTimeline .wx-tl-step');
      const nextDisabled = await page.$eval('#weatherTimeline .wx-tl-next', (b) => b.disabled);
      await page.click(nextDisabled ? '#weatherTimeline .wx-tl-prev' : '#weatherTimeline .wx-tl-next');
      await until(async () => (await page.textContent('#weatherTimeline .wx-tl-step')) !== stepBefore, { label: 'échéance changée' });
      await until(async () => (await msg(page)).startsWith('Couches vent et température'), { label: 'rechargé', timeout: 30000 });
      await page.$eval('#weatherTransparency', (el) => { el.value = '80'; el.dispatchEvent(new Event('input', { bubbles: true })); });
      assert.equal(await page.textContent('#weatherTransparencyValue'), '80%');
      assert.equal(await page.evaluate(async () => (await import('/src/js/state.js')).state.weather.opacity), 0.2);
      // Les archives passent par le cache disque du cœur.
      assert.ok(fake.requests.some((r) => r.key.includes('/wind/') && r.range), 'archive de vent lue par plages');
      await page.click('[data-weather-layer="wind"]');
      await until(async () => (await msg(page)) === 'Couche vent ECMWF masquée.', { label: 'vent masqué' });
    } finally {
      await context.close();
    }
  });

  test('météogramme : une colonne par échéance, curseur lié à la carte', async () => {
    const { page, context } = await openApp();
    try {
      await page.evaluate(async () => (await import('/src/js/ui/MeteogramPanel.js')).openMeteogramAt({ lat: 46.2, lng: 2.3 }));
      await page.waitForSelector('#meteogramPanel svg .mg-hit', { timeout: 30000 });
      assert.equal(await page.$$eval('#meteogramPanel .mg-hour', (n) => n.length), 4);
      assert.equal(await page.textContent('#meteogramPanel .meteogram-coords'), '46.200°N  2.300°E');
      assert.match(await page.textContent('#meteogramPanel .meteogram-foot'), /Curseur : glisser/);
      const ts = dist.validTimes[2] * 1000;
      await page.evaluate(async (t) => (await import('/src/js/dev/EcmwfWeatherManager.js')).selectWeatherForecastAtTimestamp(t), ts);
      await until(async () => (await page.$eval('#meteogramPanel .mg-cursor', (g) => g.dataset.index)) === '2', { label: 'curseur sur la 3e échéance' });
      await page.keyboard.press('Escape');
      await page.waitForSelector('#meteogramPanel', { state: 'hidden' });
    } finally {
      await context.close();
    }
  });

  test('météo de la route : colonnes lues puis resservies pour le même run', async () => {
    const { page, context } = await openApp();
    try {
      const result = await page.evaluate(async (t) => {
        const m = await import('/src/js/profile/WeatherProfile.js');
        const route = [{ lat: 46.0, lng: 1.0 }, { lat: 46.4, lng: 1.6 }];
        const terrain = [{ distanceNm: 0, altitudeFt: 300 }, { distanceNm: 40, altitudeFt: 600 }];
        const first = await m.loadRouteWeatherProfile(route, terrain, { targetTimestamp: t });
        const again = await m.loadRouteWeatherProfile(route, terrain, { targetTimestamp: t });
        return { columns: first.columns.length, samples: first.samples.length, fromCache: first.fromCache, reason: again.cacheDecision?.reason, zones: first.zoneCount, levels: first.columns[0]?.levels.length };
      }, dist.validTimes[1] * 1000);
      assert.equal(result.fromCache, false);
      assert.equal(result.columns, result.samples);
      assert.ok(result.columns >= 8, JSON.stringify(result));
      assert.equal(result.reason, 'same-model-run');
      assert.equal(result.zones, 1);
      assert.ok(result.levels > 10);
    } finally {
      await context.close();
    }
  });

  test('couche de pluie : nuages et pluie affichés, capture enregistrée', async () => {
    const { page, context } = await openApp();
    try {
      await page.evaluate(async () => {
        const s = (await import('/src/js/state.js')).state;
        s.map.getMaplibreMap().jumpTo({ center: [2.5, 46.5], zoom: 5 });
      });
      await openLayers(page);
      await page.$eval('#weatherTransparency', (el) => { el.value = '0'; el.dispatchEvent(new Event('input', { bubbles: true })); });
      await page.click('[data-weather-layer="cloud"]');
      await until(async () => (await msg(page)) === 'Couche nuages + précipitations ECMWF affichée.', { label: 'pluie affichée', timeout: 30000 });
      const layers = await page.evaluate(async () => {
        const m = (await import('/src/js/state.js')).state.map.getMaplibreMap();
        return ['weather-cloud-pmtiles', 'weather-precipitation-pmtiles'].map((id) => m.getLayer(id)?.type ?? null);
      });
      assert.deepEqual(layers, ['raster', 'custom']);
      await until(() => fake.requests.some((r) => r.key.includes('/precipitation/') && r.range), { label: 'tuiles de pluie lues', timeout: 30000 });
      await sleep(2500);
      const shot = decodePng(await page.screenshot({ path: path.join(ARTIFACTS, 'rain-layer.png') }));
      // Le noyau de pluie au centre de la vue est coloré ; le coin haut gauche (hors pluie) ne l'est pas.
      const colourful = (x0, y0) => {
        let n = 0;
        for (let y = y0; y < y0 + 60; y += 2) for (let x = x0; x < x0 + 60; x += 2) {
          const [r, g, b] = shot.pixel(x, y);
          if (Math.max(r, g, b) - Math.min(r, g, b) > 40) n++;
        }
        return n;
      };
      const centre = colourful(Math.round(shot.width * 0.45), Math.round(shot.height * 0.45));
      assert.ok(centre > 20, `pixels colorés au centre : ${centre}`);
      assert.ok(colourful(260, 600) < centre / 4, 'hors du noyau, peu de couleur');
    } finally {
      await context.close();
    }
  });
});
