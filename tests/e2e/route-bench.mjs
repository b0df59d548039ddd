// Banc des essais de la route : un navigateur par fichier, un banc neuf (base vide) par essai,
// l'application ouverte avec deux terrains indexés, des navigations posées par le pont, et les
// lectures de la route à l'écran (points, positions d'écran, marques de temps).
import { before, after, beforeEach, afterEach } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestHost, launchBrowser, until, sleep } from './harness.mjs';

// Deux terrains de la couche des aérodromes, fournis à l'index de recherche.
const AIRFIELDS = [
  { _id: 'apt-lfma', icao: 'LFMA', name: 'Aix Les Milles', lat: 43.5028, lng: 5.3672 },
  { _id: 'apt-lfmv', icao: 'LFMV', name: 'Avignon Caumont', lat: 43.9073, lng: 4.9018 },
];

// Lus par les essais (liaisons vives) ; posés par les crochets de routeBench.
export let host;
export let browser;
export let tmp;

// Crochets du fichier d'essai qui l'appelle : navigateur et dossier temporaire pour le fichier,
// banc neuf pour chaque essai.
export function routeBench() {
  before(async () => {
    browser = await launchBrowser();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvel-route-'));
  });

  after(async () => {
    await browser?.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  beforeEach(async () => {
    host = await startTestHost();
  });

  afterEach(async () => {
    await host?.stop();
    host = null;
  });
}

export async function ipc(cmd, args = {}) {
  const res = await fetch(`${host.url}/__ipc/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
  const answer = await res.json();
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

// Navigation enregistrée avant l'ouverture de l'application : quatre points de LFMA à LFMV, vue
// cadrée à l'écart de la route (les clics des outils de dessin ne tombent pas sur elle).
export const ROUTE_POINTS = [
  { lat: 43.5028, lng: 5.3672, name: 'Aix Les Milles' },
  { lat: 43.62, lng: 5.25 },
  { lat: 43.78, lng: 5.05 },
  { lat: 43.9073, lng: 4.9018, name: 'Avignon Caumont' },
];
export function seededNav(id, name, { date = '2026-04-11T08:00:00.000Z', ...extra } = {}) {
  return {
    id, name, date, sortOrder: 0, points: ROUTE_POINTS, hdgPositions: {}, tickInterval: 1,
    departureIsAirport: true, arrivalIsAirport: true, center: { lat: 43.2, lng: 5.9 }, zoom: 11, ...extra,
  };
}
export async function seedNavs(...navs) {
  for (const nav of navs) await ipc('db_put_navigation', { nav });
}

// Écritures de navigation refusées par la base (réponse d'erreur du pont) ; compte les refus.
export async function refuseNavWrites(page) {
  const refused = { count: 0 };
  await page.route('**/__ipc/db_put_navigation', (route) => {
    refused.count += 1;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'disque plein' }) });
  });
  return refused;
}

// Application démarrée, conditions acceptées, carte prête, terrains indexés.
export async function openApp(page) {
  await page.goto(host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 40000 });
  await page.waitForFunction(() => typeof window._navDirty === 'function' && typeof window.loadNav === 'function', null, { timeout: 30000 });
  await page.evaluate(async (airfields) => {
    const search = await import('/src/js/map/SearchManager.js');
    const features = airfields.map(({ lat, lng, ...props }) => ({ type: 'Feature', properties: props, geometry: { type: 'Point', coordinates: [lng, lat] } }));
    search.setSearchDependencies({ getDataset: async (key) => ({ type: 'FeatureCollection', features: key === 'apt' ? features : [] }) });
    await search.buildSearchIndex();
    const { state } = await import('/src/js/state.js');
    window.__route = { state };
  }, AIRFIELDS);
  await settle(page);
}

// Carte au repos : données écrites et dessinées, détection à jour.
export async function settle(page) {
  await page.waitForFunction(() => {
    const map = window.__route?.state.map?.getMaplibreMap();
    return Boolean(map && map.getLayer('route-hit-wp') && map.loaded());
  }, null, { timeout: 20000 });
  await sleep(300);
}

export const routeOf = (page) => page.evaluate(() => {
  const s = window.__route.state;
  return { id: s.currentNavId, name: s.currentNavName, points: s.routePoints.map((p) => ({ lat: p.lat, lng: p.lng, name: p.name ?? null })) };
});

// Position d'écran (page) d'une position de la carte, ou d'un point entre deux positions.
export const screenOf = (page, position) => page.evaluate((p) => {
  const view = window.__route.state.map;
  const box = view.getContainer().getBoundingClientRect();
  const c = view.latLngToContainerPoint(p);
  return { x: box.left + c.x, y: box.top + c.y };
}, position);

export async function pickAirfield(page, field, text) {
  await page.fill(field, text);
  await page.waitForSelector(`${field} + ul .global-search-item`, { timeout: 5000 });
  await page.press(field, 'Enter');
}

export async function createFlightPlan(page, name) {
  await page.click('#saveBtn');
  await page.click('#newRouteBtn');
  await page.waitForSelector('#newRouteConfirm:not([hidden])');
  await page.fill('#newRouteName', name);
  await pickAirfield(page, '#newRouteDeparture', 'LFMA');
  await pickAirfield(page, '#newRouteArrival', 'LFMV');
  await page.click('#newRouteConfirmBtn');
  await until(async () => (await routeOf(page)).id !== null, { label: 'navigation créée' });
}

export async function ctrlClick(page, { x, y }) {
  await page.keyboard.down('Control');
  await page.mouse.move(x, y);
  await page.mouse.click(x, y);
  await page.keyboard.up('Control');
}

// Marques de temps et étiquettes écrites dans les sources de la route.
export const routeTicks = (page) => page.evaluate(async () => {
  const map = window.__route.state.map.getMaplibreMap();
  const read = async (id) => {
    const source = map.getSource(id);
    const data = typeof source.getData === 'function' ? await source.getData() : source.serialize().data;
    return data.features;
  };
  const labels = await read('route-tick-lbl');
  return { ticks: (await read('route-ticks')).length, labels: labels.length, imagesPresent: labels.every((f) => map.hasImage(f.properties._labelImg)) };
});
