// Fond aéronautique hors ligne dans Chromium contre le banc d'essai (serveur local sur 14300),
// avec des archives d'essai posées dans le dossier DATA : l'application démarre sans module
// manquant de ce lot, le fond OACI s'active (« skarvel:oaci-style-ready »), ses tuiles passent par
// le protocole PMTiles et les plages d'octets du serveur local, et l'altitude sous le pointeur
// au-dessus des Alpes est celle du pixel de la tuile Terrarium servie (relief ETOPO5 du programme),
// relue ici par un décodeur PNG indépendant.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, until, sleep, waitForAppReady } from './harness.mjs';
import { startBasemapHost } from './basemap-fixtures.mjs';
import { decodePng } from './tile-fakes.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ARTIFACTS = process.env.SKARVEL_E2E_ARTIFACTS || path.join(ROOT, 'test-results', 'basemap');
const OWN_MODULES = [
  'map/PmtilesProtocolManager.js', 'map/ProtomapsOaciManager.js', 'map/ProtomapsOaciStyle.js',
  'terrain/TerrariumElevation.js', 'profile/ProfileRouteSampling.js',
];

let host;
let browser;
let status = null; // statut servi à la page quand le programme n'a pas encore sa commande

before(async () => {
  let probe;
  ({ host, probe, status } = await startBasemapHost());
  if (!status) assert.equal(probe.ok.ready, true, JSON.stringify(probe));
  browser = await launchBrowser();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Événements du fond notés dès le début du document.
const RECORD_EVENTS = () => {
  window.__oaciEvents = [];
  for (const name of ['skarvel:oaci-data-changed', 'skarvel:oaci-style-ready', 'skarvel:oaci-style-detached']) {
    document.addEventListener(name, (e) => window.__oaciEvents.push({ name, source: e.detail?.source ?? null, hasMap: Boolean(e.detail?.map) }));
  }
};

// Événements du fond, et styles reçus par chaque carte dans l'ordre (création comprise) : noms de
// leurs sources.
const RECORD_EVENTS_AND_STYLES = () => {
  window.__oaciEvents = [];
  for (const name of ['skarvel:oaci-data-changed', 'skarvel:oaci-style-ready', 'skarvel:oaci-style-detached']) {
    document.addEventListener(name, (e) => window.__oaciEvents.push({ name, source: e.detail?.source ?? null, hasMap: Boolean(e.detail?.map) }));
  }
  window.__mapStyles = [];
  let lib;
  Object.defineProperty(window, 'maplibregl', {
    configurable: true,
    get: () => lib,
    set: (value) => {
      class TrackedMap extends value.Map {
        setStyle(style, options) {
          window.__mapStyles.push(Object.keys(style?.sources ?? {}));
          return super.setStyle(style, options);
        }
      }
      lib = { ...value, Map: TrackedMap };
    },
  });
};

async function openApp(init = RECORD_EVENTS) {
  const opened = await openPage(browser, { init });
  const { page } = opened;
  opened.ranges = [];
  opened.online = []; // tuiles des fonds en ligne (OpenTopo, IGN, satellite)
  page.on('request', (req) => {
    if (req.url().includes('/oaci-data/world.pmtiles')) opened.ranges.push(req.headers().range ?? null);
    const url = new URL(req.url());
    if (/^\/(otm|ign)(\/|$)/.test(url.pathname) || url.hostname.endsWith('arcgisonline.com')) opened.online.push(req.url());
  });
  if (status) {
    await page.route(`${host.url}/__ipc/get_oaci_data_status`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: status }) }));
  }
  await page.goto(host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await waitForAppReady(page, opened);
  return opened;
}


describe('fond aéronautique installé', () => {
  test('démarrage complet : aucun module du lot manquant, fond OACI activé par défaut, tuiles lues par plages', async () => {
    const { page, context, logs, ranges } = await openApp();
    try {
      await until(() => page.evaluate(() => window.__oaciEvents.some((e) => e.name === 'skarvel:oaci-style-ready')), { label: 'skarvel:oaci-style-ready', timeout: 30000 });
      const missing = logs.filter((l) => l.text.startsWith('[startup] module indisponible') && OWN_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);
      const events = await page.evaluate(() => window.__oaciEvents);
      assert.ok(events.findIndex((e) => e.name === 'skarvel:oaci-data-changed') < events.findIndex((e) => e.name === 'skarvel:oaci-style-ready'));
      assert.deepEqual(events.find((e) => e.name === 'skarvel:oaci-style-ready'), { name: 'skarvel:oaci-style-ready', source: null, hasMap: true });

      // Vue sur la tuile d'essai : la source mondiale se charge par le protocole PMTiles.
      const info = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const map = state.oaciGlMap;
        map.jumpTo({ center: [5.8, 45.2], zoom: 7 });
        await new Promise((resolve) => {
          const done = () => (map.areTilesLoaded() && map.isSourceLoaded('world') ? resolve() : map.once('idle', done));
          map.once('idle', done);
        });
        const style = map.getStyle();
        return {
          source: state.mapSource,
          world: style.sources.world.url,
          terrain: style.sources['terrain-dem'].tiles[0],
          layers: ['background', 'hypsometric-tint', 'hillshade', 'w_boundary-country'].map((id) => Boolean(map.getLayer(id))),
          borders: map.querySourceFeatures('world', { sourceLayer: 'boundaries' }).length,
          attribution: document.querySelector('.maplibregl-ctrl-attrib')?.textContent ?? '',
        };
      });
      assert.equal(info.source, 'oaci');
      assert.match(info.world, /^pmtiles:\/\/http:\/\/127\.0\.0\.1:14300\/oaci-data\/world\.pmtiles\?v=\d+-\d+$/);
      assert.match(info.terrain, /^http:\/\/127\.0\.0\.1:14300\/dem\/terrarium\/\{z\}\/\{x\}\/\{y\}\.png\?v=[0-9a-f]{64}$/);
      assert.deepEqual(info.layers, [true, true, true, true]);
      assert.ok(info.borders > 0, 'frontières de la tuile d’essai chargées');
      // en-tête et répertoire, puis la tuile : chaque lecture est une plage d'octets
      assert.ok(ranges.length >= 2, JSON.stringify(ranges));
      assert.ok(ranges.every((r) => /^bytes=\d+-\d+$/.test(r ?? '')), JSON.stringify(ranges));
      assert.match(info.attribution, /Relief: NOAA ETOPO5/);
      assert.match(info.attribution, /© OpenStreetMap · Protomaps/);
      await page.screenshot({ path: path.join(ARTIFACTS, 'basemap-oaci.png') });
    } finally {
      await context.close();
    }
  });

  test('fond installé et choisi : premier style de la carte, aucune tuile en ligne demandée', async () => {
    const { page, context, online } = await openApp(RECORD_EVENTS_AND_STYLES);
    try {
      await until(() => page.evaluate(() => window.__oaciEvents.some((e) => e.name === 'skarvel:oaci-style-ready')), { label: 'skarvel:oaci-style-ready', timeout: 30000 });
      const seen = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        await new Promise((resolve) => (state.oaciGlMap.loaded() ? resolve() : state.oaciGlMap.once('idle', resolve)));
        return { styles: window.__mapStyles, source: state.mapSource, events: window.__oaciEvents.map((e) => e.name) };
      });
      assert.equal(seen.source, 'oaci');
      assert.ok(seen.styles.length >= 1 && seen.styles[0].includes('world') && seen.styles[0].includes('terrain-dem'), JSON.stringify(seen.styles));
      assert.equal(seen.styles.length, 1, `un seul style posé : ${JSON.stringify(seen.styles)}`);
      assert.deepEqual(seen.events.filter((n) => n === 'skarvel:oaci-style-ready'), ['skarvel:oaci-style-ready']);
      assert.deepEqual(online, []);
    } finally {
      await context.close();
    }
  });

// Pieds attendus au point : pixel de la tuile Terrarium z11 servie par le programme.
async function servedFeet(lat, lng) {
  const n = 2 ** 11;
  const wx = ((lng + 180) / 360) * n;
  const s = Math.sin((lat * Math.PI) / 180);
  const wy = (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * n;
  const [x, y] = [Math.floor(wx), Math.floor(wy)];
  const res = await fetch(`${host.serverUrl}/dem/terrarium/11/${x}/${y}.png`);
  assert.equal(res.status, 200);
  const img = decodePng(Buffer.from(await res.arrayBuffer()));
  const [r, g, b] = img.pixel(Math.floor((wx - x) * 256), Math.floor((wy - y) * 256));
  return (r * 256 + g + b / 256 - 32768) * 3.28084;
}

const feetText = (feet) => `ALT ${String(Math.round(feet)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f')} FT`;

  test('altitude sous le pointeur au-dessus des Alpes : le pixel de la tuile Terrarium servie', async () => {
    const { page, context } = await openApp();
    try {
      await until(() => page.evaluate(() => window.__oaciEvents.some((e) => e.name === 'skarvel:oaci-style-ready')), { label: 'style prêt', timeout: 30000 });
      const terrarium = [];
      page.on('response', (res) => {
        if (res.url().includes('/dem/terrarium/11/')) terrarium.push([res.url(), res.status()]);
      });
      const point = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const map = state.oaciGlMap;
        map.jumpTo({ center: [6.5, 45.5], zoom: 9 });
        const p = map.project([6.5, 45.5]);
        const r = map.getContainer().getBoundingClientRect();
        const x = Math.round(r.left + p.x);
        const y = Math.round(r.top + p.y);
        const at = map.unproject([x - r.left, y - r.top]);
        return { x, y, lat: at.lat, lng: at.lng };
      });
      await page.mouse.move(point.x - 20, point.y - 20);
      await page.mouse.move(point.x, point.y, { steps: 4 });
      const text = await until(async () => {
        const t = await page.textContent('#cursorElevation');
        return t !== 'ALT … FT' && t !== 'ALT — FT' ? t : null;
      }, { label: 'altitude affichée', timeout: 20000 }).catch(async (err) => {
        throw new Error(`${err.message} : ${await page.textContent('#cursorElevation')} ${JSON.stringify(terrarium)}`);
      });
      const feet = await servedFeet(point.lat, point.lng);
      assert.ok(feet > 3000 && feet < 9000, `relief alpin attendu, ${feet} ft`);
      assert.equal(text, feetText(feet));
      assert.ok(terrarium.length >= 1 && terrarium.every(([url, s]) => s === 200 && /\?v=[0-9a-f]{64}$/.test(url)), JSON.stringify(terrarium));
      await sleep(100);
    } finally {
      await context.close();
    }
  });
});
