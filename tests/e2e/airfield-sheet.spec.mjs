// Fiche terrain dans Chromium contre le banc d'essai : démarrage sans module manquant, contenu de
// la fiche, diagramme (échec puis nouvel essai, zoom et déplacement), onglets DEP/ARR/ALT.
// Le relais Overpass du serveur local est remplacé par des réponses scriptées.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until } from './harness.mjs';

const shared = sharedHostAndBrowser();
const OWN_MODULES = ['map/AirportInfoPanel.js', 'map/AirfieldRoleTabs.js', 'map/AirfieldVacManager.js'];

const LAT = 44.5;
const LON = 4.2;
const K = Math.cos((LAT * Math.PI) / 180);
const at = (x, y) => ({ lat: LAT + y / 111195, lon: LON + x / (111195 * K) });
const ELEMENTS = [
  { type: 'way', id: 1, tags: { aeroway: 'aerodrome', name: 'Essai' }, geometry: [at(-800, -800), at(800, -800), at(800, 800), at(-800, 800), at(-800, -800)] },
  { type: 'way', id: 2, tags: { aeroway: 'runway', ref: '17/35', surface: 'asphalt', width: '30' }, geometry: [at(0, 600), at(0, -600)] },
  { type: 'way', id: 3, tags: { aeroway: 'taxiway', ref: 'A' }, geometry: [at(20, 0), at(300, 0)] },
];
const FEATURE = {
  type: 'Feature',
  geometry: { type: 'Point', coordinates: [LON, LAT] },
  properties: {
    icaoCode: 'LFZZ', name: 'Essai <Nord> & Sud', source: 'SIA+openAIP', _skarvelAirac: '2026-09-03', _skarvelAttribution: 'Source : SIA',
    runways: [
      { designator: '17', trueHeading: 169.4, mainRunway: true, turnDirection: 1, sia: { circuit: { text: 'Tour à gauche' } },
        dimension: { length: { value: 1200, unit: 0 }, width: { value: 30, unit: 0 } }, surface: { composition: [0], mainComposite: 0 },
        declaredDistance: { tora: { value: 1880, unit: 0 }, lda: { value: 1100, unit: 0 } } },
      { designator: '35', trueHeading: 349.4, turnDirection: 0, source: 'openAIP',
        dimension: { length: { value: 1200, unit: 0 }, width: { value: 30, unit: 0 } }, surface: { composition: [0], mainComposite: 0 } },
    ],
  },
};

async function boot({ overpass, withMap = false }) {
  const { page, context, logs } = await openPage(shared.browser);
  const queries = [];
  if (!withMap) await page.route((u) => u.pathname === '/src/js/map/maplibre-global.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: 'export {};' }));
  await page.route((u) => u.pathname.startsWith('/__ipc/db_'), (route) => {
    const cmd = new URL(route.request().url()).pathname.slice('/__ipc/'.length);
    const ok = cmd === 'db_get_settings' ? {} : cmd.startsWith('db_get_') && cmd !== 'db_get_cache' ? [] : null;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) });
  });
  await page.route('http://127.0.0.1:14300/overpass**', (route) => {
    const data = new URL(route.request().url()).searchParams.get('data') ?? '';
    queries.push(data);
    const a = overpass(data, queries.length);
    return route.fulfill({ status: a.status ?? 200, contentType: 'application/json', body: a.body ?? '{}', headers: { 'Access-Control-Allow-Origin': '*' } });
  });
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 40000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 40000 });
  return { page, context, logs, queries };
}

const viewBox = (page) => page.getAttribute('#airportInfoPanel .airfield-diagram-viewport svg', 'viewBox');

describe('fiche terrain', () => {
  test('modules chargés ; fiche, diagramme après un échec, zoom et déplacement, fermeture', async () => {
    let failFirst = true;
    const { page, context, logs, queries } = await boot({
      overpass: (data) => {
        if (!data.includes('is_in(')) return { body: '{"elements":[]}' };
        if (failFirst) { failFirst = false; return { status: 502, body: '{}' }; }
        return { body: JSON.stringify({ elements: ELEMENTS }) };
      },
    });
    try {
      assert.deepEqual(logs.filter((l) => /module indisponible/.test(l.text) && OWN_MODULES.some((m) => l.text.includes(m))).map((l) => l.text), []);
      await page.evaluate(async (feature) => {
        window.__aptEvents = [];
        for (const n of ['opened', 'closed']) document.addEventListener(`skarvel:airport-panel-${n}`, () => window.__aptEvents.push(n));
        (await import('/src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature);
      }, FEATURE);
      await page.waitForSelector('#airportInfoPanel .apt-diagram-error');
      const sheet = await page.evaluate(() => {
        const p = document.getElementById('airportInfoPanel');
        return {
          name: p.querySelector('h2').textContent,
          source: p.querySelector('.apt-source').textContent,
          cells: [...p.querySelectorAll('.apt-runways tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)),
          warning: Boolean(p.querySelector('.apt-warning')),
          sia: Boolean(p.querySelector('[data-apt-action="vac"]')),
          status: p.querySelector('.apt-diagram-status').textContent,
          error: p.querySelector('.apt-diagram-error').textContent,
          injected: p.querySelectorAll('nord').length,
        };
      });
      assert.equal(sheet.name, 'Essai <Nord> & Sud');
      assert.equal(sheet.injected, 0);
      assert.equal(sheet.source, 'Données officielles SIA · AIRAC du 03/09/2026');
      assert.deepEqual(sheet.cells, [
        ['17 ★', '169°', '1200 m × 30 m', 'Asphalte', '1880 m', '1100 m', 'Gauche AIP'],
        ['35', '349°', '1200 m × 30 m', 'Asphalte', '—', '—', 'Droite openAIP'],
      ]);
      assert.equal(sheet.warning, true);
      assert.equal(sheet.sia, true);
      assert.equal(sheet.status, 'Diagramme indisponible');
      // le relais en erreur : une phrase, jamais le statut ni le texte du transport
      assert.equal(sheet.error, 'Diagramme indisponibleLe service a répondu par une erreur : plan de l’aérodrome indisponible. Réessayez plus tard.Réessayer');
      assert.doesNotMatch(sheet.error, /HTTP|Overpass|proxy/);

      await page.click('#airportInfoPanel [data-apt-action="diagram-retry"]');
      await page.waitForSelector('#airportInfoPanel .airfield-diagram-viewport svg.airfield-diagram-svg');
      assert.equal(await page.textContent('#airportInfoPanel .apt-diagram-status'), 'Diagramme vectoriel · Nord en haut');
      assert.equal(queries.filter((q) => q.includes('is_in(44.500000,4.200000)')).length, 2);
      assert.equal(await viewBox(page), '0 0 1176 1004');

      await page.click('#airportInfoPanel [data-airfield-zoom="in"]');
      assert.equal(await page.textContent('#airportInfoPanel [data-airfield-zoom-label]'), '135 %');
      assert.ok(await page.$('#airportInfoPanel .airfield-diagram-viewport.is-zoomed'));
      const box = await page.locator('#airportInfoPanel .airfield-diagram-viewport').boundingBox();
      const before = (await viewBox(page)).split(' ').map(Number);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 - 60, box.y + box.height / 2 - 40, { steps: 4 });
      await page.mouse.up();
      const panned = (await viewBox(page)).split(' ').map(Number);
      assert.ok(panned[0] > before[0] && panned[1] > before[1], `déplacement : ${before} → ${panned}`);
      assert.equal(panned[2], before[2]);

      for (let i = 0; i < 12; i++) await page.click('#airportInfoPanel [data-airfield-zoom="in"]');
      assert.equal(await page.textContent('#airportInfoPanel [data-airfield-zoom-label]'), '800 %');
      await page.click('#airportInfoPanel [data-airfield-zoom="reset"]');
      assert.equal(await viewBox(page), '0 0 1176 1004');
      assert.equal(await page.textContent('#airportInfoPanel [data-airfield-zoom-label]'), '100 %');

      await page.keyboard.press('Escape');
      await page.waitForSelector('#airportInfoPanel', { state: 'detached' });
      assert.deepEqual(await page.evaluate(() => window.__aptEvents), ['opened', 'closed']);
    } finally {
      await context.close();
    }
  });

  test('en-tête dans la fiche, boutons lisibles, fermeture par la croix', async () => {
    const { page, context } = await boot({ overpass: () => ({ status: 502, body: '{}' }) });
    try {
      await page.evaluate(async (feature) => (await import('/src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature), FEATURE);
      await page.waitForSelector('#airportInfoPanel .apt-diagram-error');
      const layout = await page.evaluate(() => {
        const p = document.getElementById('airportInfoPanel');
        const sheet = p.querySelector('.apt-sheet').getBoundingClientRect();
        const head = p.querySelector('.apt-head').getBoundingClientRect();
        const close = p.querySelector('.apt-close').getBoundingClientRect();
        const hit = document.elementFromPoint(close.x + close.width / 2, close.y + close.height / 2);
        const style = (el) => getComputedStyle(el);
        const retry = p.querySelector('[data-apt-action="diagram-retry"]');
        const zoom = p.querySelector('[data-airfield-zoom="reset"]');
        return {
          inside: head.top >= sheet.top && head.bottom <= sheet.bottom && head.left >= sheet.left && head.right <= sheet.right,
          closeHit: hit === p.querySelector('.apt-close'),
          pointer: style(p.querySelector('.apt-head')).pointerEvents,
          retry: [style(retry).color, style(p.querySelector('.airfield-diagram-viewport')).backgroundColor],
          zoom: [style(zoom).color, style(zoom).backgroundColor],
        };
      });
      assert.equal(layout.inside, true, 'en-tête hors de la fiche');
      assert.equal(layout.closeHit, true, 'la croix ne reçoit pas le clic');
      assert.equal(layout.pointer, 'auto');
      // plan indisponible : cadre tireté sur le fond de la fiche, texte clair ; zoom en texte clair
      // sur fond transparent
      assert.deepEqual(layout.retry, ['rgb(211, 225, 239)', 'rgba(0, 0, 0, 0)']);
      assert.deepEqual(layout.zoom, ['rgb(238, 245, 252)', 'rgba(0, 0, 0, 0)']);
      await page.click('#airportInfoPanel .apt-close');
      await page.waitForSelector('#airportInfoPanel', { state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('aérodrome de la couche livrée : ni colonne Tour ni TORA/LDA, la fiche dit que les données ne les donnent pas', async () => {
    const { page, context } = await boot({ overpass: () => ({ status: 502, body: '{}' }) });
    try {
      const sheet = await page.evaluate(async () => {
        const layer = await (await fetch('/data/fr_apt.geojson')).json();
        const feature = layer.features.find((f) => f.properties.icaoCode === 'LFMV');
        (await import('/src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature);
        const p = document.getElementById('airportInfoPanel');
        return {
          heads: [...p.querySelectorAll('.apt-runways thead th')].map((th) => th.textContent),
          cells: [...p.querySelectorAll('.apt-runways tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)),
          note: p.querySelector('.apt-rwy-missing')?.textContent ?? null,
        };
      });
      assert.deepEqual(sheet.heads, ['Piste', 'QFU vrai', 'Dimensions', 'Revêtement']);
      assert.deepEqual(sheet.cells.map((c) => c.slice(0, 3)), [['17 ★', '169°', '1880 m × 45 m'], ['35 ★', '349°', '1880 m × 45 m']]);
      assert.ok(sheet.cells.every((c) => !c.includes('VAC')), JSON.stringify(sheet.cells));
      assert.equal(sheet.note, 'Ces données ne donnent ni le sens du tour de piste ni les distances déclarées (TORA, LDA) : se reporter à la carte VAC.');
    } finally {
      await context.close();
    }
  });

  test('Échap ferme la visionneuse VAC ouverte depuis la fiche, puis la fiche', async () => {
    const { page, context } = await boot({ overpass: () => ({ status: 502, body: '{}' }) });
    try {
      await page.route('http://127.0.0.1:14300/sia/**', (route) => {
        const u = new URL(route.request().url());
        return u.pathname === '/sia/vac-link'
          ? route.fulfill({ status: 200, contentType: 'application/json', body: '{"eaipBase":"","pdfTemplate":""}', headers: { 'Access-Control-Allow-Origin': '*' } })
          : route.fulfill({ status: 200, contentType: 'text/html', body: '<p>VAC</p>' });
      });
      await page.evaluate(async (feature) => {
        (await import('/src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature);
      }, FEATURE);
      await page.click('#airportInfoPanel [data-apt-action="vac"]');
      await page.waitForSelector('#vacViewerOverlay');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#vacViewerOverlay', { state: 'detached' });
      assert.equal(await page.locator('#airportInfoPanel').count(), 1, 'la fiche sous la visionneuse reste ouverte');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#airportInfoPanel', { state: 'detached' });

      // Fermée par sa croix, la visionneuse ne retient plus la touche : Échap ferme la fiche.
      await page.evaluate(async (feature) => {
        (await import('/src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature);
      }, FEATURE);
      await page.click('#airportInfoPanel [data-apt-action="vac"]');
      await page.click('#vacViewerOverlay .vac-viewer-close');
      await page.waitForSelector('#vacViewerOverlay', { state: 'detached' });
      await page.keyboard.press('Escape');
      await page.waitForSelector('#airportInfoPanel', { state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('onglets de rôle : DEP seul, puis les trois ; un clic ouvre la fiche et presse DEP', async () => {
    const { page, context, logs } = await boot({ overpass: () => ({ body: JSON.stringify({ elements: ELEMENTS }) }), withMap: true });
    await page.waitForSelector('.skarvel-airfield-role-tabs [data-airfield-route-role]', { state: 'attached', timeout: 40000 });
    try {
      const tabs = () => page.$$eval('.skarvel-airfield-role-tabs [data-airfield-route-role]', (list) => list.map((b) => [b.dataset.airfieldRouteRole, b.disabled, b.title, b.getAttribute('aria-pressed')]));
      await page.evaluate(async (feature) => {
        const { registerOptionalModule } = await import('/src/js/utils/optionalModule.js');
        const fields = { LFZZ: [44.5, 4.2], LFYY: [45.0, 4.5], LFWW: [45.2, 4.8] };
        registerOptionalModule('map/VectorOverlayManager.js', {
          findNearestAirportFeature: (p, nm) => {
            const hit = Object.entries(fields).find(([, [la, ln]]) => Math.hypot(la - p.lat, (ln - p.lng) * 0.71) * 60 <= nm);
            return hit ? { ...feature, geometry: { type: 'Point', coordinates: [hit[1][1], hit[1][0]] }, properties: { ...feature.properties, icaoCode: hit[0] } } : null;
          },
        });
        const { state } = await import('/src/js/state.js');
        Object.assign(state, { routePoints: [{ lat: 44.5, lng: 4.2 }], departureIsAirport: true, arrivalIsAirport: false, alternateAirport: null });
        await (await import('/src/js/map/AirfieldRoleTabs.js')).refreshAirfieldRoleTabs({ force: true });
      }, FEATURE);
      assert.deepEqual((await tabs()).map((t) => t.slice(0, 3)), [['departure', false, 'DEP — LFZZ'], ['arrival', true, 'ARR'], ['alternate', true, 'ALT']]);
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        Object.assign(state, { routePoints: [{ lat: 44.5, lng: 4.2 }, { lat: 45.0, lng: 4.5 }], arrivalIsAirport: true, alternateAirport: { lat: 45.2, lng: 4.8 } });
        await (await import('/src/js/map/AirfieldRoleTabs.js')).refreshAirfieldRoleTabs();
      });
      assert.deepEqual((await tabs()).map((t) => t.slice(1, 3)), [[false, 'DEP — LFZZ'], [false, 'ARR — LFYY'], [false, 'ALT — LFWW']]);
      await page.evaluate(() => {
        document.getElementById('overlayPanel')?.classList.add('open');
        document.getElementById('overlayBtn')?.classList.add('active');
      });
      await page.click('.skarvel-airfield-role-tabs [data-airfield-route-role="departure"]');
      await page.waitForSelector('#airportInfoPanel');
      await until(async () => (await tabs())[0][3] === 'true', { label: 'DEP pressé' });
      assert.equal(await page.evaluate(() => document.getElementById('overlayPanel')?.classList.contains('open') ?? false), false);
      assert.equal(await page.getAttribute('#overlayBtn', 'aria-expanded'), 'false');
      assert.equal(await page.getAttribute('#airportInfoPanel [data-apt-role="departure"]', 'aria-pressed'), 'true');
    } finally {
      await context.close();
    }
  });
});
