// La carte dans Chromium contre le banc d'essai (serveur local sur 14300) et des faux services de
// tuiles et d'adresses sur 127.0.0.1 : bascule des fonds et repli, objets gardés au remplacement
// de style, clic de marqueur, recherche, règle, menu contextuel, et une capture de la carte.
// L'application est réduite aux modules de la carte (app.js remplacé par un module d'essai), pour
// ne dépendre que d'eux.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTestHost, launchBrowser, openPage, until, sleep } from './harness.mjs';
import { startTileFake, solidPng, decodePng, COLORS } from './tile-fakes.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ARTIFACTS = process.env.SKARVEL_E2E_ARTIFACTS || path.join(ROOT, 'test-results', 'map');

// Démarrage réduit : la carte, les groupes, la règle, la recherche, le menu contextuel, puis le
// fond comme au démarrage de l'application (« oaci », sinon « aip »).
const TEST_APP = `
import { state } from './state.js';
export async function bootApp() {
  const mm = await import('./map/MapManager.js');
  const ov = await import('./map/MapOverlays.js');
  const neighbours = await import('./map/neighbours.js');
  mm.initMap();
  state.drawingsLayer = ov.createLayerGroup([]).addTo(state.map);
  (await import('./ui/RulerManager.js')).initRuler();
  (await import('./map/SearchManager.js')).initSearch();
  (await import('./map/MapContextMenu.js')).initMapContextMenu();
  window.__map = { state, mm, ov, neighbours, clicks: 0 };
  state.map.on('click', () => { window.__map.clicks++; });
  const ok = await mm.setMapSource('oaci', { openDataPanel: false });
  if (!ok && state.mapSource === null) await mm.setMapSource('aip', { openDataPanel: false });
  window.__map.ready = true;
}
`;

let fake;
let host;
let browser;
// Réponses du faux service d'adresses, par requête.
const addressAnswers = new Map();

before(async () => {
  fake = await startTileFake({
    addressHandler: (query) => addressAnswers.get(query.get('q')) ?? { body: { type: 'FeatureCollection', features: [] } },
  });
  host = await startTestHost({ serverPort: 14300, endpoints: fake.endpoints });
  browser = await launchBrowser();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
});

async function openMap() {
  const { page, context, logs } = await openPage(browser);
  await page.route(`${host.url}/src/js/app.js`, (route) => route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: TEST_APP }));
  // L'imagerie mondiale est chargée directement par la page : servie ici sans quitter la machine.
  await page.route('https://server.arcgisonline.com/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: solidPng(COLORS.sat) }));
  await page.goto(host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 30000 });
  await page.waitForFunction(() => window.__map?.ready === true, null, { timeout: 30000 });
  await settle(page);
  return { page, context, logs };
}

// Attend la fin du chargement des tuiles et du fondu.
async function settle(page) {
  await page.waitForFunction(() => {
    const m = window.__map.state.map.getMaplibreMap();
    return m.isStyleLoaded() && m.areTilesLoaded() && m.loaded();
  }, null, { timeout: 20000 });
  await sleep(500);
}

async function centrePixel(page, file) {
  const png = await page.screenshot(file ? { path: file } : {});
  const img = decodePng(png);
  return img.pixel(Math.floor(img.width / 2), Math.floor(img.height / 2));
}

const near = (a, b, tol = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

const switchTo = (page, key, options) => page.evaluate(([k, o]) => window.__map.mm.setMapSource(k, o), [key, options]);

describe('fonds de carte', () => {
  test('sans données installées : « oaci » refusé sans ouvrir le panneau, repli « aip » servi par le relais (capture)', async () => {
    const before = fake.requests.length;
    const { page, context } = await openMap();
    try {
      const info = await page.evaluate(() => {
        const { state } = window.__map;
        const oaci = document.getElementById('msrc-oaci');
        return {
          source: state.mapSource,
          overlay: state.overlayLayer,
          warn: oaci.classList.contains('map-status-warn'),
          title: oaci.title,
          aipActive: document.getElementById('msrc-aip').getAttribute('aria-pressed'),
          dataPanelOpen: document.getElementById('dataPanel').classList.contains('open'),
          graticule: Boolean(state.map.getMaplibreMap().getLayer('aip-graticule')),
          scale: document.querySelector('.skarvel-scale-control').textContent,
        };
      });
      assert.deepEqual(info, {
        source: 'aip',
        overlay: { source: 'aip' },
        warn: true,
        title: 'Carte OACI hors-ligne Protomaps - Données absentes — ouvrir PARAMÈTRES → DATA',
        aipActive: 'true',
        dataPanelOpen: false,
        graticule: true,
        scale: info.scale,
      });
      assert.match(info.scale, /^\d+(\.\d)? NM$/);
      const tiles = fake.requests.slice(before).filter((r) => /^\/\d+\/\d+\/\d+\.png$/.test(r.path));
      assert.ok(tiles.length > 0, 'tuiles demandées au faux par le relais /otm');
      const pixel = await centrePixel(page, path.join(ARTIFACTS, 'map-opentopo.png'));
      assert.ok(near(pixel, COLORS.otm), `centre ${pixel} au lieu de la tuile ${COLORS.otm}`);

      // crédits ouverts seulement par le pilote
      const attrib = () => page.evaluate(() => {
        const el = document.querySelector('.skarvel-attribution');
        return [el.classList.contains('skarvel-attribution-open'), el.querySelector('.maplibregl-ctrl-attrib-button').getAttribute('aria-expanded')];
      });
      assert.deepEqual(await attrib(), [false, 'false']);
      await page.click('.skarvel-attribution .maplibregl-ctrl-attrib-button');
      assert.deepEqual(await attrib(), [true, 'true']);
      assert.match(await page.textContent('.skarvel-attribution'), /© OpenTopoMap \(CC-BY-SA\)/);

      // molette : un cran de pixels ambigu devient un zoom de 0,5 autour du pointeur
      await page.mouse.move(640, 400);
      await page.mouse.wheel(0, -100);
      await until(() => page.evaluate(() => Math.abs(window.__map.state.map.getZoom() - 8.5) < 1e-6), { label: 'zoom 8,5', timeout: 5000 });

      // perte du contexte WebGL : annoncée, puis restauration forcée après 1200 ms
      const events = await page.evaluate(() => new Promise((resolve) => {
        const seen = [];
        for (const name of ['skarvel:webgl-context-lost', 'skarvel:webgl-context-restored']) {
          document.addEventListener(name, () => {
            seen.push([name, Math.round(performance.now() - t0)]);
            if (seen.length === 2) resolve(seen);
          });
        }
        const canvas = window.__map.state.map.getCanvas();
        const t0 = performance.now();
        const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
        gl.getExtension('WEBGL_lose_context').loseContext();
        setTimeout(() => resolve(seen), 5000);
      }));
      assert.deepEqual(events.map((e) => e[0]), ['skarvel:webgl-context-lost', 'skarvel:webgl-context-restored']);
      assert.ok(events[1][1] >= 1150, JSON.stringify(events));
    } finally {
      await context.close();
    }
  });

  test('bascules « sat » et « ign » : style remplacé, limites de zoom ; un style vectoriel en échec revient au précédent', async () => {
    const { page, context, logs } = await openMap();
    try {
      assert.equal(await switchTo(page, 'sat'), true);
      await settle(page);
      assert.ok(near(await centrePixel(page), COLORS.sat), 'imagerie mondiale affichée');
      assert.equal(await page.evaluate(() => window.__map.state.map.getMaplibreMap().getLayer('sat-raster')?.type), 'raster');

      await page.evaluate(() => window.__map.state.map.setZoom(5, { animate: false }));
      assert.equal(await switchTo(page, 'ign'), true);
      await settle(page);
      const z = await page.evaluate(() => [window.__map.state.map.getZoom(), window.__map.state.map.getMinZoom(), window.__map.state.map.getMaxZoom()]);
      assert.deepEqual(z, [6, 6, 13]);
      assert.ok(near(await centrePixel(page), COLORS.ign), 'carte du géoportail par le relais /ign');
      assert.ok(fake.requests.some((r) => r.path === '/private/wmts' && r.query.get('LAYER') === 'GEOGRAPHICALGRIDSYSTEMS.MAPS.SCAN-OACI'));

      assert.equal(await switchTo(page, 'oaci'), false);
      assert.equal(await page.evaluate(() => window.__map.state.mapSource), 'ign');

      // données « prêtes » mais style cassé : retour à « ign », avertissement sur le bouton
      const result = await page.evaluate(async () => {
        const { neighbours, mm, state } = window.__map;
        neighbours.registerNeighbour('map/ProtomapsOaciManager.js', {
          refreshOaciDataStatus: async () => ({ ready: true, worldUrl: 'http://127.0.0.1:14300/oaci-data/world.pmtiles' }),
          activateProtomapsOaci: async () => { throw new Error('style cassé'); },
          deactivateProtomapsOaci: () => {},
        });
        const ok = await mm.setMapSource('oaci');
        return { ok, source: state.mapSource, title: document.getElementById('msrc-oaci').title };
      });
      assert.deepEqual(result, { ok: false, source: 'ign', title: 'Carte OACI hors-ligne Protomaps - style cassé' });
      assert.ok(logs.some((l) => l.text.startsWith('Carte oaci indisponible:')));
    } finally {
      await context.close();
    }
  });
});

describe('objets de carte', () => {
  test('tracés, marqueur et règle gardés au remplacement de style ; un tracé interactif reçoit son clic', async () => {
    const { page, context } = await openMap();
    try {
      await page.evaluate(() => {
        const { state, ov } = window.__map;
        const c = state.map.getCenter();
        window.__objs = {
          line: ov.createPolyline([[c.lat - 0.1, c.lng - 0.1], [c.lat + 0.1, c.lng + 0.1]], { color: '#ff00ff', weight: 4 }).addTo(state.drawingsLayer),
          circle: ov.createCircleMarker([c.lat - 0.2, c.lng + 0.2], { radius: 12, color: '#ffffff', interactive: true }).addTo(state.map),
          marker: ov.createMarker([c.lat + 0.2, c.lng - 0.2], { icon: { className: 'test-marker', html: '<b>M</b>', iconSize: [20, 20] } }).addTo(state.map),
          hits: 0,
        };
        window.__objs.circle.on('click', (e) => { window.__objs.hits += e.features.length; });
      });
      await page.keyboard.down('Shift');
      assert.equal(await page.evaluate(() => document.getElementById('map').classList.contains('ruler-measuring')), true);
      assert.equal(await switchTo(page, 'sat'), true);
      await settle(page);
      const after = await page.evaluate(() => {
        const m = window.__map.state.map.getMaplibreMap();
        const { line, circle, marker } = window.__objs;
        return {
          line: m.getLayer(line.id)?.type,
          circle: m.getLayer(circle.id)?.type,
          features: m.getSource('skarvel-paths')?.serialize().data.features.length,
          marker: marker.getElement()?.isConnected,
          ruler: ['skarvel-ruler-halo', 'skarvel-ruler-line', 'skarvel-ruler-dot'].map((id) => Boolean(m.getLayer(id))),
        };
      });
      assert.deepEqual(after, { line: 'line', circle: 'circle', features: 2, marker: true, ruler: [true, true, true] });
      await page.keyboard.up('Shift');
      const p = await page.evaluate(() => {
        const pt = window.__map.state.map.latLngToContainerPoint(window.__objs.circle.getLatLng());
        const r = document.getElementById('map').getBoundingClientRect();
        return { x: r.left + pt.x, y: r.top + pt.y };
      });
      await page.mouse.click(p.x, p.y);
      await until(() => page.evaluate(() => window.__objs.hits > 0), { label: 'clic sur le cercle', timeout: 5000 });
    } finally {
      await context.close();
    }
  });

  test('un clic sur un marqueur à popup n’est pas un clic de carte ; une seule popup ; infobulle interactive', async () => {
    const { page, context } = await openMap();
    try {
      await page.evaluate(() => {
        const { state, ov } = window.__map;
        const c = state.map.getCenter();
        const icon = (name) => ({ className: `test-marker ${name}`, html: '<b>M</b>', iconSize: [24, 24] });
        ov.createMarker([c.lat, c.lng], { icon: icon('m1') }).bindPopup('<p class="test-popup p1">Un</p>').addTo(state.map);
        ov.createMarker([c.lat, c.lng + 0.3], { icon: icon('m2') }).bindPopup('<p class="test-popup p2">Deux</p>').addTo(state.map);
        ov.createMarker([c.lat - 0.3, c.lng], { icon: icon('m3') })
          .bindTooltip('<p class="test-tip">Infobulle</p>', { interactive: true })
          .addTo(state.map);
      });
      await page.click('.m1');
      await page.waitForSelector('.p1');
      await page.click('.m2');
      await page.waitForSelector('.p2');
      assert.equal(await page.$('.p1'), null, 'la première popup est fermée');
      assert.equal(await page.evaluate(() => window.__map.clicks), 0);

      const box = await (await page.$('.m3')).boundingBox();
      await page.mouse.move(box.x + 12, box.y + 12);
      await page.waitForSelector('.test-tip');
      const tip = await (await page.$('.test-tip')).boundingBox();
      await page.mouse.move(tip.x + tip.width / 2, tip.y + tip.height / 2, { steps: 8 });
      await sleep(500);
      assert.ok(await page.$('.test-tip'), 'l’infobulle reste ouverte au-dessus d’elle');
      await page.mouse.move(200, 650);
      await sleep(150);
      assert.ok(await page.$('.test-tip'), 'fermeture retardée');
      await page.waitForSelector('.test-tip', { state: 'detached', timeout: 2000 });

      await page.mouse.click(300, 600);
      await until(() => page.evaluate(() => window.__map.clicks === 1), { label: 'clic de carte', timeout: 5000 });
      await page.waitForSelector('.p2', { state: 'detached', timeout: 5000 });
    } finally {
      await context.close();
    }
  });
});

describe('recherche globale', () => {
  const feature = (label, type = 'street') => ({ type: 'Feature', properties: { label, type, context: '13, Bouches-du-Rhône' }, geometry: { type: 'Point', coordinates: [5.38, 43.3] } });
  const searches = (from) => fake.requests.slice(from).filter((r) => r.path === '/search/');
  const items = (page) => page.$$eval('#globalSearchResults li', (els) => els.map((e) => [e.className, e.textContent]));

  test('moins de 3 caractères : aucune requête d’adresse ; une réponse périmée est ignorée ; les noms restent du texte', async () => {
    addressAnswers.set('mars', { delayMs: 1200, body: { type: 'FeatureCollection', features: [feature('Vieille réponse')] } });
    addressAnswers.set('marseille', { body: { type: 'FeatureCollection', features: [feature('<img src=x onerror="window.__pwned=1">Rue de Rome')] } });
    const { page, context } = await openMap();
    try {
      await page.waitForFunction(async () => (await import('/src/js/map/SearchManager.js')).isSearchIndexReady());
      const start = fake.requests.length;
      await page.click('#globalSearchInput');
      await page.keyboard.type('ma');
      await page.waitForSelector('#globalSearchResults .global-search-item');
      await sleep(600);
      assert.equal(searches(start).length, 0, 'aucune requête sous 3 caractères');
      const local = await items(page);
      assert.ok(local[0][1].startsWith('VILMarseille'), JSON.stringify(local[0]));

      // Lettres saisies une à une dans une même tâche de la page (une saisie par lettre, aucune
      // pause entre elles) : des touches frappées par le banc peuvent, sous la charge, s'espacer
      // de plus que l'attente de la recherche.
      const typeAtOnce = (text) => page.evaluate((t) => {
        const input = document.getElementById('globalSearchInput');
        for (const ch of t) {
          input.value += ch;
          input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ch }));
        }
      }, text);
      await typeAtOnce('rs');
      await until(() => searches(start).length === 1, { label: 'requête « mars »' });
      assert.deepEqual([...searches(start)[0].query.entries()], [['q', 'mars'], ['limit', '6'], ['autocomplete', '1']]);
      await typeAtOnce('eille');
      await until(async () => (await items(page)).some(([, text]) => text.includes('Rue de Rome')), { label: 'adresses' });
      await sleep(1500); // la réponse de « mars » arrive pendant ce temps
      const list = await items(page);
      assert.ok(list.some(([cls, text]) => cls === 'global-search-section' && text === 'Adresses / lieux-dits'));
      assert.ok(!list.some(([, text]) => text.includes('Vieille réponse')), 'réponse périmée affichée');
      assert.ok(list.some(([, text]) => text.includes('<img src=x onerror="window.__pwned=1">Rue de Rome')), 'le libellé est du texte');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(searches(start).length, 2, 'une requête par pause');

      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#globalSearchInput'), 'Marseille');
      assert.equal(await page.evaluate(() => document.getElementById('globalSearchResults').hidden), true);
    } finally {
      await context.close();
    }
  });
});

describe('règle et menu contextuel', () => {
  test('Maj dans le champ de recherche ne démarre pas la règle ; sur la carte, une mesure A→B puis fin au relâché', async () => {
    const { page, context } = await openMap();
    try {
      const measuring = () => page.evaluate(() => document.getElementById('map').classList.contains('ruler-measuring'));
      await page.click('#globalSearchInput');
      await page.keyboard.down('Shift');
      await page.keyboard.type('LF');
      await page.keyboard.up('Shift');
      assert.equal(await measuring(), false);
      await page.evaluate(() => document.activeElement.blur());

      await page.keyboard.down('Shift');
      assert.equal(await measuring(), true);
      await page.mouse.click(400, 400);
      await page.mouse.move(700, 420, { steps: 5 });
      await page.mouse.click(900, 450);
      const labels = await page.$$eval('.skarvel-ruler-label-main', (els) => els.filter((e) => e.style.display !== 'none').map((e) => e.textContent));
      assert.equal(labels.length, 2);
      assert.match(labels[0], /^▶  \d{3}°Mv  ·  \d+\.\d NM  ·  \d+(h\d\d)?'$/);
      assert.match(labels[1], /^◀  \d{3}°Mv  ·/);
      assert.ok((await page.$$('.skarvel-ruler-label-tick')).length > 0, 'graduations');
      await page.keyboard.up('Shift');
      const ended = await page.evaluate(() => ({
        measuring: document.getElementById('map').classList.contains('ruler-measuring'),
        source: Boolean(window.__map.state.map.getMaplibreMap().getSource('skarvel-ruler')),
        labels: document.querySelectorAll('.skarvel-ruler-label').length,
      }));
      assert.deepEqual(ended, { measuring: false, source: false, labels: 0 });
    } finally {
      await context.close();
    }
  });

  test('clic droit : menu radial à quatre secteurs ; Ctrl+clic droit : aucun menu', async () => {
    const { page, context } = await openMap();
    try {
      await page.keyboard.down('Control');
      await page.mouse.click(500, 500, { button: 'right' });
      await page.keyboard.up('Control');
      await sleep(400);
      assert.equal(await page.$('.radial-menu-overlay'), null);
      await page.mouse.click(500, 500, { button: 'right' });
      await page.waitForSelector('.radial-menu-overlay', { timeout: 5000 });
      const sectors = await page.$$eval('.radial-menu-overlay [data-radial-id]', (els) => els.map((e) => e.getAttribute('data-radial-id')));
      for (const id of ['weather', 'airfield', 'waypoint', 'airspace']) assert.ok(sectors.includes(id), JSON.stringify(sectors));
      await page.keyboard.press('Escape');
      await page.waitForSelector('.radial-menu-overlay', { state: 'detached', timeout: 5000 });
    } finally {
      await context.close();
    }
  });
});
