// Inspecteur d'espaces, cartouches, aimant de route et réglage zoom dans Chromium, application
// complète avec une couche d'espaces et de points de report générée : démarrage sans module
// manquant de ce lot, panneau de réglage ouvert depuis le menu développeur, deux inspections
// rapprochées (seule la seconde reste), cartouche glissé retenu dans son espace, point de route
// lâché près d'un point de report et aimanté dessus.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, sleep, waitForAppReady, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';
import { makeAirspaceLayer, makeReportingPointLayer, TEST_CTR, TEST_RPP } from '../fixtures/overlay/make_airspace_layer.mjs';

const LAYERS = { asp: JSON.stringify(makeAirspaceLayer()), rpp: JSON.stringify(makeReportingPointLayer()) };
// Modules et fonctions de ce lot que le démarrage charge par leur chemin ou leur nom.
const OWN = [
  'map/OverlayZoomTuning.js', 'dev/OverlayTuningManager.js', 'dev/TuningDefaultsStash.js', 'map/VectorOverlayManager.js',
  'getOverlayTuningSizeValue', 'loadOverlayTuningPrefs', 'initOverlayTuningTool', 'refreshOverlayTuningTool',
  'snapRouteWaypointLatLng', 'getAirspacePressCardData', 'loadAirspacePressCards', 'probeMapContextAt', 'isBareMapGesture',
  'openAirspaceInspectorAt', 'toggleAirspaceInspectorMode',
];

usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });
const shared = sharedHostAndBrowser();

async function ipc(cmd, args = {}) {
  const res = await fetch(`${shared.host.url}/__ipc/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
  const answer = await res.json();
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

async function openApp() {
  const opened = await openPage(shared.browser);
  const { page } = opened;
  // Couches installées simulées ; les autres suivent le chemin ordinaire.
  await page.route('**/__ipc/read_geojson_data', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    const layer = LAYERS[body.key ?? body.args?.key];
    if (layer) await route.fulfill({ status: 200, contentType: 'application/octet-stream', body: layer });
    else await route.continue();
  });
  await page.goto(shared.host.url);
  await page.click('#startupDisclaimerAccept');
  await waitForAppReady(page, opened);
  await page.waitForFunction(() => typeof window.loadNav === 'function', null, { timeout: 30000 });
  await page.evaluate(async () => {
    const { state } = await import('/src/js/state.js');
    const overlay = await import('/src/js/map/VectorOverlayManager.js');
    window.__t = { state, overlay };
  });
  return opened;
}

// Vue posée sans animation, couches demandées affichées, carte au repos.
async function showLayers(page, { lat, lon, zoom }, keys) {
  await page.evaluate(async ({ lat, lon, zoom, keys }) => {
    window.__t.state.map.setView([lat, lon], zoom, { animate: false });
    for (const key of keys) if (!(await window.__t.overlay.toggleOverlayLayer(key, true))) throw new Error(key);
  }, { lat, lon, zoom, keys });
  await page.waitForFunction(() => {
    const map = window.__t.state.map.getMaplibreMap();
    return map.loaded() && !map.isMoving();
  }, null, { timeout: 20000 });
}

// Position d'écran (page) d'une position de la carte.
const screenOf = (page, position) => page.evaluate((p) => {
  const view = window.__t.state.map;
  const box = view.getContainer().getBoundingClientRect();
  const c = view.latLngToContainerPoint(p);
  return { x: box.left + c.x, y: box.top + c.y };
}, position);

const ownMissing = (logs) => logs.filter((l) => /(module|fonction) indisponible/.test(l.text) && OWN.some((m) => l.text.includes(m)));
const pageErrors = (logs) => logs.filter((l) => l.type === 'pageerror' || (l.type === 'error' && !/Failed to (fetch|load resource)/.test(l.text)));

async function dragMouse(page, from, to, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await sleep(80);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps, { steps: 2 });
  await page.mouse.up();
}

describe('inspecteur et outils de carte', () => {
  test('démarrage sans module manquant, panneau de réglage zoom ouvert puis refermé', async () => {
    const { page, logs, context } = await openApp();
    try {
      await showLayers(page, { lat: TEST_CTR.lat, lon: TEST_CTR.lon, zoom: 10.5 }, ['asp', 'rpp']);
      assert.deepEqual(ownMissing(logs), []);
      await page.evaluate(async () => (await import('/src/js/app/devMenu.js')).showDevMenu());
      await page.hover('#devMenuBtn');
      await page.click('#zoomTuningBtn');
      await page.waitForSelector('#zoomTuningPanel.open', { timeout: 5000 });
      const panel = await page.evaluate(() => ({
        entries: document.querySelectorAll('#zoomTuneTargets [data-tune-key]').length,
        stops: document.querySelectorAll('#zoomTuneStops input').length,
        exported: JSON.parse(document.getElementById('zoomTuneExport').value),
      }));
      assert.ok(panel.entries > 10, JSON.stringify(panel));
      assert.ok(panel.stops >= 4, 'au moins deux points, zoom et valeur');
      assert.ok(panel.exported.rpp_icon?.stops?.length >= 2, 'export JSON du modèle');
      // Une entrée choisie devient active ; un point modifié est appliqué et exporté.
      await page.click('#zoomTuneTargets [data-tune-key="rpp_label"]');
      await page.fill('#zoomTuneStops input[data-stop="0"][data-field="value"]', '0.7');
      await page.press('#zoomTuneStops input[data-stop="0"][data-field="value"]', 'Tab');
      await until(() => page.evaluate(() => JSON.parse(document.getElementById('zoomTuneExport').value).rpp_label.stops.some((s) => s.value === 0.7)), { label: 'valeur appliquée', timeout: 5000 });
      await page.click('#zoomTuneTargets [data-tune-key="rpp_label"]');
      await page.click('#zoomTuneClose');
      await page.waitForSelector('#zoomTuningPanel', { state: 'hidden', timeout: 5000 });
      assert.equal(await page.getAttribute('#zoomTuningBtn', 'aria-expanded'), 'false');
      assert.deepEqual(pageErrors(logs), []);
    } finally {
      await context.close();
    }
  });

  test('deux inspections rapprochées : seule la seconde est montrée', async () => {
    const { page, logs, context } = await openApp();
    try {
      await showLayers(page, { lat: 44.9, lon: 4.3, zoom: 9 }, ['asp']);
      await page.evaluate(() => window.toggleAirspaceInspectorMode());
      const ctr = await screenOf(page, { lat: TEST_CTR.lat, lng: TEST_CTR.lon });
      const restricted = await screenOf(page, { lat: 44.7, lng: 4.75 });
      await page.mouse.click(ctr.x, ctr.y);
      await page.mouse.click(restricted.x, restricted.y);
      await page.waitForSelector('#airspaceInspectorPanel [data-inspector-airspace]', { timeout: 10000 });
      await sleep(500);
      const shown = await page.evaluate(() => ({
        panels: document.querySelectorAll('#airspaceInspectorPanel').length,
        reticles: document.querySelectorAll('.airspace-inspector-reticle').length,
        text: document.querySelector('#airspaceInspectorPanel .airspace-inspector-body').textContent,
      }));
      assert.equal(shown.panels, 1);
      assert.equal(shown.reticles, 1);
      assert.match(shown.text, /R108B/);
      assert.doesNotMatch(shown.text, /ESSAI CTR/);
      const reticle = await page.locator('.airspace-inspector-reticle').boundingBox();
      assert.ok(Math.hypot(reticle.x + reticle.width / 2 - restricted.x, reticle.y + reticle.height / 2 - restricted.y) < 3, 'réticule sur le second point');
      // Un espace choisi ouvre son détail ; Échap quitte le mode et ferme tout.
      await page.click('#airspaceInspectorPanel [data-inspector-airspace="0"]');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#airspaceInspectorPanel', { state: 'detached', timeout: 5000 });
      assert.equal(await page.evaluate(() => window.__t.state.map.getContainer().classList.contains('airspace-inspector-mode-cursor')), false);
      assert.deepEqual(pageErrors(logs), []);
    } finally {
      await context.close();
    }
  });

  test('un cartouche glissé reste dans son espace', async () => {
    const { page, logs, context } = await openApp();
    try {
      await showLayers(page, { lat: TEST_CTR.lat, lon: TEST_CTR.lon, zoom: 10 }, ['asp']);
      const start = { lat: TEST_CTR.lat, lng: TEST_CTR.lon };
      await page.evaluate((p) => window.__t.overlay.loadAirspacePressCards([p]), start);
      await until(() => page.evaluate(() => {
        const map = window.__t.state.map.getMaplibreMap();
        return map.getLayer('airspace-press-card-icon') && map.queryRenderedFeatures({ layers: ['airspace-press-card-icon'] }).length > 0;
      }), { label: 'cartouche dessiné' });
      const cardAt = () => page.evaluate(() => window.__t.overlay.getAirspacePressCardData()[0]);
      assert.equal((await cardAt()).name, TEST_CTR.name);

      // Dans la CTR (rayon 6 NM) : 3 NM vers l'est, le cartouche suit.
      const from = await screenOf(page, start);
      const east = await screenOf(page, { lat: TEST_CTR.lat, lng: TEST_CTR.lon + 3 / 60 / Math.cos((TEST_CTR.lat * Math.PI) / 180) });
      await dragMouse(page, from, east);
      await sleep(200);
      let card = await cardAt();
      let at = await screenOf(page, card);
      assert.ok(Math.hypot(at.x - east.x, at.y - east.y) < 3, JSON.stringify({ east, at }));

      // Tiré 10 NM plus au nord, hors de la CTR : il s'arrête au bord, dans l'espace.
      const north = await screenOf(page, { lat: card.lat + 10 / 60, lng: card.lng });
      await dragMouse(page, at, north, 20);
      await sleep(200);
      card = await cardAt();
      const nm = Math.hypot((card.lat - TEST_CTR.lat) * 60, (card.lng - TEST_CTR.lon) * 60 * Math.cos((TEST_CTR.lat * Math.PI) / 180));
      assert.ok(nm < 6 && nm > 4.5, `à ${nm.toFixed(2)} NM du centre`);
      assert.equal(card.name, TEST_CTR.name, 'toujours le même espace');
      assert.equal(await page.evaluate(() => window.__t.state.map.getMaplibreMap().dragPan.isEnabled()), true, 'la carte se déplace de nouveau');
      assert.deepEqual(pageErrors(logs), []);
    } finally {
      await context.close();
    }
  });

  test('un point de route lâché près d’un point de report s’y aimante', async () => {
    await ipc('db_put_navigation', {
      nav: {
        id: 'nav-rpp', name: 'Aimant', date: '2026-04-11T08:00:00.000Z', sortOrder: 0, hdgPositions: {}, tickInterval: 1,
        points: [{ lat: 44.9, lng: 4.55 }, { lat: 45.3, lng: 4.45 }, { lat: 45.35, lng: 4.7 }],
        departureIsAirport: false, arrivalIsAirport: false, center: { lat: 45.15, lng: 4.4 }, zoom: 9.5,
      },
    });
    const { page, logs, context } = await openApp();
    try {
      await page.evaluate(() => window.loadNav(0));
      await until(() => page.evaluate(() => window.__t.state.routePoints.length === 3), { label: 'navigation ouverte' });
      await showLayers(page, { lat: 45.15, lon: 4.4, zoom: 9.5 }, ['rpp']);
      await page.waitForFunction(() => window.__t.state.map.getMaplibreMap().getLayer('route-hit-wp'), null, { timeout: 20000 });
      // Les avis hors ligne (en haut de la carte) refermés : le point à saisir est dessous.
      await page.evaluate(() => { for (const b of document.querySelectorAll('.map-notice-close')) b.click(); });
      await sleep(300);
      const from = await screenOf(page, { lat: 45.3, lng: 4.45 });
      const rpp = await screenOf(page, { lat: TEST_RPP.lat, lng: TEST_RPP.lon });
      // Lâché à 6 px du point de report (rayon d'aimantation 11 px).
      await dragMouse(page, from, { x: rpp.x + 6, y: rpp.y - 2 }, 12);
      await until(() => page.evaluate(() => window.__t.state.routePoints[1].name === 'ESSAI NOVEMBER'), { label: 'point aimanté', timeout: 5000 });
      const point = await page.evaluate(() => ({ ...window.__t.state.routePoints[1] }));
      assert.deepEqual({ lat: point.lat, lng: point.lng, name: point.name }, { lat: TEST_RPP.lat, lng: TEST_RPP.lon, name: TEST_RPP.name });
      assert.equal(await page.evaluate(() => window.__t.state.routePoints.length), 3);

      // Aimant coupé : le point lâché au même endroit reste où il est lâché.
      await page.evaluate(() => { window.__t.state.routeSnapEnabled = false; });
      const snapped = await screenOf(page, point);
      const away = await screenOf(page, { lat: 45.3, lng: 4.45 });
      await dragMouse(page, snapped, away, 12);
      await sleep(300);
      await dragMouse(page, away, { x: rpp.x + 6, y: rpp.y - 2 }, 12);
      await sleep(300);
      const loose = await page.evaluate(() => ({ ...window.__t.state.routePoints[1] }));
      assert.notEqual(loose.lat, TEST_RPP.lat);
      assert.ok(!loose.name, 'pas de nom de point de report');
      assert.deepEqual(pageErrors(logs), []);
    } finally {
      await context.close();
    }
  });
});
