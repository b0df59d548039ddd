// Route et navigations dans Chromium contre le banc d'essai, application complète : création d'un
// plan de vol entre deux terrains choisis dans la liste, point ajouté par Ctrl+clic, point glissé,
// point inséré dans une branche par Ctrl+appui, repères de temps et totaux, route retrouvée après
// rechargement ; export chiffré par la boîte d'enregistrement puis import du fichier ; écriture
// refusée (marque « non enregistré », changement de navigation arrêté) ; transferts de carburant.
// Chaque essai a son propre banc (base neuve) et y place lui-même les documents qu'il utilise.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestHost, launchBrowser, openPage, until, sleep } from './harness.mjs';

// Deux terrains de la couche des aérodromes, fournis à l'index de recherche.
const AIRFIELDS = [
  { _id: 'apt-lfma', icao: 'LFMA', name: 'Aix Les Milles', lat: 43.5028, lng: 5.3672 },
  { _id: 'apt-lfmv', icao: 'LFMV', name: 'Avignon Caumont', lat: 43.9073, lng: 4.9018 },
];

let host;
let browser;
let tmp;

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

async function ipc(cmd, args = {}) {
  const res = await fetch(`${host.url}/__ipc/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
  const answer = await res.json();
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

// Navigation enregistrée avant l'ouverture de l'application : quatre points de LFMA à LFMV, vue
// cadrée à l'écart de la route (les clics des outils de dessin ne tombent pas sur elle).
const ROUTE_POINTS = [
  { lat: 43.5028, lng: 5.3672, name: 'Aix Les Milles' },
  { lat: 43.62, lng: 5.25 },
  { lat: 43.78, lng: 5.05 },
  { lat: 43.9073, lng: 4.9018, name: 'Avignon Caumont' },
];
function seededNav(id, name, { date = '2026-04-11T08:00:00.000Z', ...extra } = {}) {
  return {
    id, name, date, sortOrder: 0, points: ROUTE_POINTS, hdgPositions: {}, tickInterval: 1,
    departureIsAirport: true, arrivalIsAirport: true, center: { lat: 43.2, lng: 5.9 }, zoom: 11, ...extra,
  };
}
async function seedNavs(...navs) {
  for (const nav of navs) await ipc('db_put_navigation', { nav });
}

// Écritures de navigation refusées par la base (réponse d'erreur du pont) ; compte les refus.
async function refuseNavWrites(page) {
  const refused = { count: 0 };
  await page.route('**/__ipc/db_put_navigation', (route) => {
    refused.count += 1;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'disque plein' }) });
  });
  return refused;
}

// Application démarrée, conditions acceptées, carte prête, terrains indexés.
async function openApp(page) {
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
async function settle(page) {
  await page.waitForFunction(() => {
    const map = window.__route?.state.map?.getMaplibreMap();
    return Boolean(map && map.getLayer('route-hit-wp') && map.loaded());
  }, null, { timeout: 20000 });
  await sleep(300);
}

const routeOf = (page) => page.evaluate(() => {
  const s = window.__route.state;
  return { id: s.currentNavId, name: s.currentNavName, points: s.routePoints.map((p) => ({ lat: p.lat, lng: p.lng, name: p.name ?? null })) };
});

// Position d'écran (page) d'une position de la carte, ou d'un point entre deux positions.
const screenOf = (page, position) => page.evaluate((p) => {
  const view = window.__route.state.map;
  const box = view.getContainer().getBoundingClientRect();
  const c = view.latLngToContainerPoint(p);
  return { x: box.left + c.x, y: box.top + c.y };
}, position);

async function pickAirfield(page, field, text) {
  await page.fill(field, text);
  await page.waitForSelector(`${field} + ul .global-search-item`, { timeout: 5000 });
  await page.press(field, 'Enter');
}

async function createFlightPlan(page, name) {
  await page.click('#saveBtn');
  await page.click('#newRouteBtn');
  await page.waitForSelector('#newRouteConfirm:not([hidden])');
  await page.fill('#newRouteName', name);
  await pickAirfield(page, '#newRouteDeparture', 'LFMA');
  await pickAirfield(page, '#newRouteArrival', 'LFMV');
  await page.click('#newRouteConfirmBtn');
  await until(async () => (await routeOf(page)).id !== null, { label: 'navigation créée' });
}

async function ctrlClick(page, { x, y }) {
  await page.keyboard.down('Control');
  await page.mouse.move(x, y);
  await page.mouse.click(x, y);
  await page.keyboard.up('Control');
}

// Marques de temps et étiquettes écrites dans les sources de la route.
const routeTicks = (page) => page.evaluate(async () => {
  const map = window.__route.state.map.getMaplibreMap();
  const read = async (id) => {
    const source = map.getSource(id);
    const data = typeof source.getData === 'function' ? await source.getData() : source.serialize().data;
    return data.features;
  };
  const labels = await read('route-tick-lbl');
  return { ticks: (await read('route-ticks')).length, labels: labels.length, imagesPresent: labels.every((f) => map.hasImage(f.properties._labelImg)) };
});

describe('route', () => {
  test('tracer, glisser, insérer, lire les temps, retrouver la route après rechargement', async () => {
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      await createFlightPlan(page, 'Tour test');
      let route = await routeOf(page);
      assert.deepEqual(route.points.map((p) => p.name), ['Aix Les Milles', 'Avignon Caumont']);
      assert.equal(await page.isVisible('#savePanel'), false, 'le panneau se ferme à la création');
      await settle(page);

      // Ctrl+clic à l'écart de la branche : un troisième point, placé avant l'arrivée désignée.
      const [dep, arr] = route.points;
      const a = await screenOf(page, dep);
      const b = await screenOf(page, arr);
      const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      const len = Math.hypot(b.x - a.x, b.y - a.y);
      const away = { x: mid.x + ((b.y - a.y) / len) * 120, y: mid.y - ((b.x - a.x) / len) * 120 };
      await ctrlClick(page, away);
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 3);
      assert.equal(route.points[2].name, 'Avignon Caumont', 'l’arrivée reste dernière');
      const added = route.points[1];

      // Glisser le point du milieu de 60 px vers la droite.
      const from = await screenOf(page, added);
      await page.mouse.move(from.x, from.y);
      await sleep(100);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(from.x + i * 10, from.y, { steps: 2 });
      await page.mouse.up();
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 3);
      const moved = await screenOf(page, route.points[1]);
      assert.ok(Math.abs(moved.x - (from.x + 60)) < 3 && Math.abs(moved.y - from.y) < 3, JSON.stringify({ from, moved }));
      assert.deepEqual(route.points[0], dep, 'le départ protégé n’a pas bougé');

      // Ctrl+appui au milieu de la première branche : un point inséré, rien d'ajouté en fin.
      const legStart = await screenOf(page, route.points[0]);
      const legEnd = await screenOf(page, route.points[1]);
      await ctrlClick(page, { x: (legStart.x + legEnd.x) / 2, y: (legStart.y + legEnd.y) / 2 });
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 4);
      assert.deepEqual(route.points[0], dep);
      assert.equal(route.points[3].name, 'Avignon Caumont');

      // Temps : une marque par minute à 120 kt, chaque étiquette avec son image ; totaux de la liste.
      const totals = await page.evaluate(async () => {
        const { routeLengthNm } = await import('/src/js/route/RouteTiming.js');
        const nm = routeLengthNm(window.__route.state.routePoints);
        return { nm, minutes: (nm / 120) * 60 };
      });
      const marks = await routeTicks(page);
      const expected = Math.ceil(totals.minutes - 0.001) - 1;
      assert.ok(Math.abs(marks.ticks - expected) <= 1, JSON.stringify({ marks, totals }));
      assert.equal(marks.labels, marks.ticks);
      assert.equal(marks.imagesPresent, true);

      // Direct To du mode vol : la route passe inactive, une branche directe vers le but avec ses
      // propres marques à vitesse constante ; sans Direct To, tout revient.
      const lineProps = () => page.evaluate(async () => {
        const source = window.__route.state.map.getMaplibreMap().getSource('route-lines');
        const data = typeof source.getData === 'function' ? await source.getData() : source.serialize().data;
        return data.features
          .filter((f) => f.properties._src === 'route-line')
          .map((f) => `${f.properties._direct === true ? 'direct' : 'leg'}:${f.properties._inactive}`);
      });
      const setDirect = (directTo) => page.evaluate(async (d) => {
        const { redrawRoute } = await import('/src/js/route/RouteRenderer.js');
        window.__route.state.flightDirectTo = d;
        redrawRoute();
      }, directTo);
      const direct = { from: { lat: 43.7, lng: 5.2 }, to: { lat: 43.9073, lng: 4.9018 }, groundSpeedKt: 60 };
      const directMinutes = await page.evaluate(async (d) => {
        const { distNM } = await import('/src/js/utils/geo.js');
        return (distNM(d.from, d.to) / d.groundSpeedKt) * 60;
      }, direct);
      await setDirect(direct);
      await until(async () => (await lineProps()).length === 4, { label: 'branche Direct To dessinée' });
      assert.deepEqual(await lineProps(), ['leg:true', 'leg:true', 'leg:true', 'direct:false']);
      const withDirect = await routeTicks(page);
      assert.equal(withDirect.ticks - marks.ticks, Math.floor(directMinutes), JSON.stringify({ withDirect, marks, directMinutes }));
      await setDirect(null);
      await until(async () => (await lineProps()).length === 3, { label: 'Direct To retiré' });
      assert.deepEqual(await lineProps(), ['leg:false', 'leg:false', 'leg:false']);
      assert.equal((await routeTicks(page)).ticks, marks.ticks);

      // Interrupteur « Route » du panneau des calques : les couches de la route masquées, puis
      // remontrées.
      const routeLineVisibility = () => page.evaluate(() => window.__route.state.map.getMaplibreMap().getLayoutProperty('route-line', 'visibility') ?? 'visible');
      const switchRoute = (checked) => page.evaluate((on) => {
        const box = document.querySelector('#overlayPanel input[data-route-layer]');
        box.checked = on;
        box.dispatchEvent(new Event('change'));
      }, checked);
      await switchRoute(false);
      await until(async () => (await routeLineVisibility()) === 'none', { label: 'route masquée' });
      await switchRoute(true);
      await until(async () => (await routeLineVisibility()) === 'visible', { label: 'route remontrée' });
      // Enregistrement automatique : la base a la route, la marque « non enregistré » disparaît.
      await until(async () => {
        const navs = await ipc('db_get_navigations');
        return navs?.length === 1 && navs[0].points.length === 4;
      }, { label: 'navigation enregistrée' });
      await page.waitForSelector('#savePanel #nav-dirty-mark', { state: 'attached' });
      await page.waitForSelector('#nav-dirty-mark', { state: 'hidden' });

      // La liste montre le document enregistré : distance et durée de la route.
      await page.click('#saveBtn');
      await page.waitForSelector('#activeNav .nav-row.active');
      const dist = await page.textContent('#activeNav .nav-item-dist');
      const meta = await page.textContent('#activeNav .nav-item-meta');
      assert.equal(dist, `${Math.round(totals.nm)} NM`);
      assert.equal(meta, `${Math.round(totals.minutes)} min · 4 wpt`);
      assert.match(await page.textContent('#activeRouteSummary'), /Carburant minimum estimé/);

      await page.reload();
      await openApp(page);
      const restored = await routeOf(page);
      assert.equal(restored.id, route.id);
      assert.equal(restored.name, 'Tour test');
      assert.deepEqual(restored.points, route.points);
      assert.equal((await ipc('db_get_navigations')).length, 1);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('exporter la navigation puis l’importer de nouveau', async () => {
    await seedNavs(seededNav('nav-tour', 'Tour test'));
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      const route = await routeOf(page);
      assert.equal(route.name, 'Tour test', 'navigation enregistrée restaurée');
      const file = path.join(tmp, 'export.json');
      await fetch(`${host.url}/__dialog`, { method: 'POST', body: JSON.stringify(file) });
      await page.click('#saveBtn');
      await page.click('#exportActiveNavBtn');
      await until(() => fs.existsSync(file), { label: 'fichier exporté' });
      const content = fs.readFileSync(file, 'utf8');
      assert.ok(content.startsWith('SKARVEL_ENC_V1:'));
      assert.ok(!content.includes('Tour test'), 'le nom n’apparaît pas en clair');
      assert.ok((await host.journal()).dialogs.includes('Tour_test.json'));

      // Supprimer la navigation, puis importer le fichier : elle revient, avec ses points.
      await page.click('#activeNav .nav-item-del');
      await page.click('#activeNav .nav-delete-confirm-btn');
      await until(async () => (await ipc('db_get_navigations')).length === 0, { label: 'navigation supprimée' });
      await page.setInputFiles('#savePanel input[type="file"]', file);
      await until(async () => (await ipc('db_get_navigations')).length === 1, { label: 'navigation importée' });
      const [imported] = await ipc('db_get_navigations');
      assert.equal(imported.name, 'Tour test');
      assert.deepEqual(imported.points.map((p) => [p.lat, p.lng]), route.points.map((p) => [p.lat, p.lng]));
      await page.waitForSelector('#openNavCount:text("1")');

      // Le même fichier une seconde fois n'ajoute rien ; un fichier altéré est refusé.
      await page.setInputFiles('#savePanel input[type="file"]', file);
      const bad = path.join(tmp, 'bad.json');
      fs.writeFileSync(bad, `${content.slice(0, -8)}AAAAAAA=`);
      await page.setInputFiles('#savePanel input[type="file"]', bad);
      await page.waitForSelector('.app-alert-text');
      assert.equal(await page.textContent('.app-alert-text'), 'Fichier invalide ou corrompu.');
      assert.equal((await ipc('db_get_navigations')).length, 1);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('annotations dessinées enregistrées avec la navigation ; bilan carburant appliqué à l’avion', async () => {
    await seedNavs(seededNav('nav-tour', 'Tour test'));
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      await page.evaluate(() => window.loadNav(0));
      await settle(page);
      const view = await page.evaluate(() => {
        const box = window.__route.state.map.getContainer().getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      });

      // Outil texte : un clic sur la carte, le texte, Entrée ; l'outil s'éteint.
      await page.evaluate(async () => (await import('/src/js/ui/AnnotationManager.js')).chooseTool('text'));
      await page.mouse.click(view.x - 200, view.y + 150);
      await page.fill('.ann-text-input', '<b>Piste</b> 13');
      await page.press('.ann-text-input', 'Enter');
      // Outil rectangle : appui, glisser, relâcher.
      await page.click('#ann-rect');
      await page.mouse.move(view.x + 100, view.y + 100);
      await page.mouse.down();
      await page.mouse.move(view.x + 160, view.y + 140, { steps: 4 });
      await page.mouse.up();
      // Outil flèche : deux clics, l'aperçu suit le pointeur entre les deux.
      await page.click('#ann-arrow');
      await page.mouse.click(view.x - 150, view.y - 120);
      await page.mouse.move(view.x - 60, view.y - 60, { steps: 4 });
      await page.mouse.click(view.x - 40, view.y - 40);
      const annotations = await page.evaluate(() => window.getAnnotations());
      assert.deepEqual(annotations.map((a) => a.type), ['text', 'rect', 'arrow']);
      const [, rect, arrow] = annotations;
      assert.ok(rect.sw.lat < rect.ne.lat && rect.sw.lng < rect.ne.lng, 'coins du rectangle ordonnés');
      assert.ok(arrow.from.lng < arrow.to.lng && arrow.from.lat > arrow.to.lat, 'flèche dans le sens des clics');
      assert.equal(annotations[0].text, '<b>Piste</b> 13');
      assert.equal(await page.textContent('.ann-txt'), '<b>Piste</b> 13');
      assert.equal(await page.locator('#ann-rect.active').count(), 0, 'un objet par activation de l’outil');
      assert.equal((await routeOf(page)).points.length, 4, 'aucun point de route ajouté');
      await until(async () => (await ipc('db_get_navigations'))[0]?.annotations?.length === 3, { label: 'annotations enregistrées' });

      // Bilan carburant : réserve de 45 min appliquée au profil avion.
      await page.click('#saveBtn');
      await page.click('.active-route-metric');
      await page.waitForSelector('.fuel-budget-dialog');
      await page.click('.fuel-budget-reserve .btn:text("45 min")');
      await page.click('.fuel-budget-dialog .btn.is-primary');
      await page.waitForSelector('.fuel-budget-dialog', { state: 'detached' });
      const [aircraft] = await ipc('db_get_aircraft_profiles');
      assert.equal(aircraft.fuel.consumption.reserveMin, 45);

      await page.reload();
      await openApp(page);
      await page.waitForSelector('.ann-txt');
      assert.equal(await page.textContent('.ann-txt'), '<b>Piste</b> 13');
      assert.deepEqual((await page.evaluate(() => window.getAnnotations())).map((a) => a.type), ['text', 'rect', 'arrow']);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('écriture refusée : marque « non enregistré » visible, changement de navigation et création arrêtés', async () => {
    await seedNavs(
      seededNav('nav-a', 'Alpha', { date: '2026-04-12T08:00:00.000Z' }),
      seededNav('nav-b', 'Bravo', { date: '2026-04-10T08:00:00.000Z', points: ROUTE_POINTS.slice(0, 2) }),
    );
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      assert.equal((await routeOf(page)).id, 'nav-a');
      assert.equal(await page.isVisible('#nav-dirty-mark'), false);
      assert.equal(await page.textContent('#savePanelTitle'), 'PLANS DE VOL');

      // Un point retiré, l'enregistrement automatique refusé : la marque reste affichée.
      const refused = await refuseNavWrites(page);
      await page.evaluate(async () => {
        const { redrawRoute } = await import('/src/js/route/RouteRenderer.js');
        window.__route.state.routePoints.splice(1, 1);
        redrawRoute();
        window._navDirty(true);
      });
      await until(() => refused.count >= 1, { label: 'écriture refusée' });
      await sleep(200);
      await page.click('#saveBtn');
      await page.waitForSelector('#nav-dirty-mark', { state: 'visible' });

      // Ouvrir une autre navigation : l'alerte, la route non écrite reste à l'écran.
      await page.click('#openNavLibrary');
      await page.click('#navList .nav-row');
      await page.waitForSelector('.app-alert-text');
      assert.equal(await page.textContent('.app-alert-text'), 'Sauvegarde impossible: disque plein');
      await page.click('.app-alert .btn');
      let route = await routeOf(page);
      assert.equal(route.id, 'nav-a');
      assert.equal(route.points.length, 3);
      await page.click('#closeNavLibrary');

      // Créer un plan de vol : refusé dans le formulaire, rien n'est remis à zéro.
      await page.click('#newRouteBtn');
      await page.fill('#newRouteName', 'Charlie');
      await pickAirfield(page, '#newRouteDeparture', 'LFMA');
      await pickAirfield(page, '#newRouteArrival', 'LFMV');
      await page.click('#newRouteConfirmBtn');
      await page.waitForSelector('#newRouteError:text("Sauvegarde impossible: disque plein")');
      route = await routeOf(page);
      assert.deepEqual([route.id, route.points.length], ['nav-a', 3]);
      await page.click('#newRouteCancelBtn');
      await page.waitForSelector('#nav-dirty-mark', { state: 'visible' });

      // La base répond de nouveau : ouvrir Bravo écrit d'abord Alpha, la marque disparaît.
      await page.unroute('**/__ipc/db_put_navigation');
      await page.click('#openNavLibrary');
      await page.click('#navList .nav-row');
      await until(async () => (await routeOf(page)).id === 'nav-b', { label: 'Bravo ouverte' });
      await page.waitForSelector('#nav-dirty-mark', { state: 'hidden' });
      assert.equal(await page.locator('#nav-dirty-mark').count(), 1);
      const navs = await ipc('db_get_navigations');
      assert.equal(navs.find((d) => d.id === 'nav-a').points.length, 3);
      assert.equal(navs.length, 2);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('transferts de carburant : deux ajoutés, le premier retiré, la séquence affichée est celle enregistrée', async () => {
    await ipc('db_put_aircraft_profile', {
      profile: {
        schemaVersion: 2, id: 'ac-dr400', name: 'DR400', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
        fuel: {
          tanks: [
            { id: 'front', name: 'Avant', armMm: 1000, capacityL: 100, defaultQtyL: 100, unusableL: 10 },
            { id: 'rear', name: 'Arrière', armMm: 1500, capacityL: 50, defaultQtyL: 50, unusableL: 5 },
          ],
          burnSequence: [],
        },
      },
    });
    await seedNavs(seededNav('nav-a', 'Alpha', { aircraftId: 'ac-dr400' }));
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      await page.click('#saveBtn');
      await page.click('.active-route-metric:has-text("Carburant chargé")');
      const dialog = page.locator('dialog.route-dialog[open]');
      const transfers = dialog.locator('.aircraft-fuel-transfers');
      const add = transfers.locator('button:has-text("Ajouter un transfert")');
      const selects = transfers.locator('select');
      const sliders = transfers.locator('input[type="range"]');
      const outputs = transfers.locator('.aircraft-fuel-slider output');

      await add.click();
      await add.click();
      assert.equal(await selects.count(), 2);
      assert.deepEqual(await outputs.allTextContents(), ['90 L', '0 L'], 'avant : 90 L utilisables, puis rien');

      // Le second transfert puise à l'arrière, curseur au maximum (45 L utilisables).
      await selects.nth(1).selectOption('rear');
      await sliders.nth(1).evaluate((input) => {
        input.value = input.max;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await until(async () => (await outputs.allTextContents())[1] === '45 L', { label: 'transfert arrière à 45 L' });

      // Retirer le premier : une seule ligne reste, celle de l'arrière.
      await transfers.locator('button:has-text("Retirer le transfert 1")').click();
      assert.equal(await selects.count(), 1);
      assert.equal(await selects.nth(0).inputValue(), 'rear');
      assert.deepEqual(await outputs.allTextContents(), ['45 L']);
      assert.equal(await transfers.locator('button:has-text("Retirer le transfert 2")').count(), 0);

      await dialog.locator('.btn.is-primary').click();
      await page.waitForSelector('dialog.route-dialog[open]', { state: 'detached' });
      await until(async () => {
        const stored = (await ipc('db_get_aircraft_profiles')).find((a) => a.id === 'ac-dr400');
        return stored?.fuel.burnSequence.length === 1;
      }, { label: 'séquence enregistrée' });
      const stored = (await ipc('db_get_aircraft_profiles')).find((a) => a.id === 'ac-dr400');
      assert.deepEqual(stored.fuel.burnSequence, [{ tankId: 'rear', transferL: 45 }]);
      assert.deepEqual(stored.fuel.tanks.map((tank) => tank.defaultQtyL), [100, 50]);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });
});
