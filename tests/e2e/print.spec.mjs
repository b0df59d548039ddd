// Impression dans Chromium contre le banc d'essai (serveur local sur 14300 : dépôt du PDF puis
// save_pdf) : modules d'impression présents au démarrage, kneeboard (ouverture, rail, textes
// extérieurs en texte, départ du placement), carte imprimée (pages posées, supprimées, PDF
// enregistré avec le bon nombre de pages au bon format).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sharedHostAndBrowser, openPage, until, sleep, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

usePageDefaults({ viewport: SMALL_VIEWPORT });
const shared = sharedHostAndBrowser({ serverPort: 14300 });

const ROUTE = [{ lat: 48.75, lng: 2.1 }, { lat: 48.9, lng: 2.4 }, { lat: 49.1, lng: 2.6 }];

async function openApp(page) {
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 40000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  await page.waitForFunction(() => typeof window.openKneeboardDialog === 'function' && typeof window.enterPrintPlacementMode === 'function', null, { timeout: 30000 });
}

// Route posée directement dans l'état partagé ; le nom vient « de l'extérieur ».
async function setRoute(page, points, name) {
  await page.evaluate(async ({ points, name }) => {
    const { state } = await import('/src/js/state.js');
    state.routePoints = points.map((p) => ({ ...p }));
    state.currentNavName = name;
    window.__print = { state };
  }, { points, name });
}

// Pages et format d'un PDF de jsPDF (objets de page non compressés).
function pdfPages(bytes) {
  const text = bytes.toString('latin1');
  const boxes = [...text.matchAll(/\/MediaBox \[([\d. ]+)\]/g)].map((m) => m[1].trim().split(/\s+/).map(Number));
  return { count: (text.match(/\/Type \/Page\b/g) ?? []).length, boxes };
}

describe('impression', () => {
  test('au démarrage aucun module d’impression ne manque', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await openApp(page);
      await sleep(500);
      const missing = logs.filter((l) => /module indisponible|fonction indisponible/.test(l.text) && /print\/|Print|Kneeboard/.test(l.text));
      assert.deepEqual(missing, []);
      assert.equal(await page.evaluate(() => typeof window.closePrintDialog), 'function');
    } finally {
      await context.close();
    }
  });

  test('kneeboard : refus sous 2 points, rail et aperçu, textes extérieurs en texte, placement', async () => {
    const { page, context } = await openPage(shared.browser);
    const alerts = [];
    page.on('dialog', (d) => {
      alerts.push(d.message());
      d.accept();
    });
    try {
      await openApp(page);
      await setRoute(page, ROUTE.slice(0, 1), 'x');
      await page.evaluate(() => window.openKneeboardDialog());
      await until(() => alerts.length === 1, { label: 'alerte' });
      assert.equal(alerts[0], 'Tracez au moins 2 waypoints avant de générer un kneeboard.');
      assert.equal(await page.$('#kbModal'), null);

      const hostile = '<img src=x id=evil onerror="window.__pwned=1">▸';
      await setRoute(page, ROUTE, hostile);
      await page.evaluate(() => window.openKneeboardDialog());
      await page.waitForSelector('#kbModal .kb-rail .kb-tile', { timeout: 30000 });
      const rail = await page.$$eval('#kbModal .kb-tile .kb-tile-title', (els) => els.map((e) => e.textContent));
      assert.deepEqual(rail.slice(0, 4), ['Datacard', 'Fréquences', 'Météo', 'NOTAM']);
      assert.ok(rail.includes('Carte de route'));
      assert.match(await page.textContent('#kbModal .kb-count'), /^\d+ p\.$/);
      assert.equal(await page.textContent('#kbModal .kb-dc-nav'), hostile);
      assert.equal(await page.$('#evil'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      // changement de langue, dialogue ouvert : il se redessine en anglais, puis en français
      const texts = () => page.evaluate(() => ({
        rail: [...document.querySelectorAll('#kbModal .kb-tile .kb-tile-title')].map((e) => e.textContent),
        sub: document.querySelector('#kbModal .kb-subtitle').textContent,
        generate: document.querySelector('#kbGenerateBtn').textContent,
        legend: document.querySelector('#kbModal .kb-legend')?.textContent,
        placeholder: document.querySelector('#kbAddIcao').placeholder,
      }));
      const setLanguage = (lang) => page.evaluate(async (l) => (await import('/src/js/i18n.js')).setLanguage(l, { persist: false }), lang);
      await setLanguage('en');
      const english = await texts();
      assert.deepEqual(english.rail.slice(0, 4), ['Datacard', 'Frequencies', 'Weather', 'NOTAM']);
      assert.ok(english.rail.includes('Route map'));
      assert.equal(english.sub, 'Flight document — datacard · weather · NOTAM · VAC · map');
      assert.equal(english.generate, '▶ Generate PDF');
      assert.equal(english.legend, 'Black = computed by Skarvel · empty boxes = to fill in during the flight');
      assert.equal(english.placeholder, 'Add an ICAO code…');
      assert.equal(await page.textContent('#kbModal .kb-dc-nav'), hostile);
      await setLanguage('fr');
      const french = await texts();
      assert.deepEqual(french.rail, rail);
      assert.equal(french.sub, 'Document de vol — datacard · météo · NOTAM · VAC · carte');
      assert.equal(french.generate, '▶ Générer PDF');
      assert.equal(french.legend, 'Noir = calculé par Skarvel · cases vides = à remplir en vol');
      assert.equal(french.placeholder, 'Ajouter un OACI…');
      // la page carte, puis le départ de l'impression séparée avec ses réglages
      await page.click('#kbModal .kb-tile[data-view="map"]');
      await page.selectOption('#kbModal .kb-sep-format', 'a5-portrait');
      await page.selectOption('#kbModal .kb-sep-scale', '100000');
      await page.click('#kbPlacementBtn');
      await page.waitForSelector('#printToolbar .print-chip', { timeout: 10000 });
      assert.equal(await page.$('#kbModal'), null);
      const cfg = await page.evaluate(async () => ({ ...(await import('/src/js/print/PrintManager.js')).printConfig }));
      assert.deepEqual(cfg, { scale: 100000, format: 'a5-portrait' });
      await page.click('#printToolbar .print-exit');
      assert.equal(await page.$('#printToolbar'), null);
      // en anglais, le refus sous 2 points est traduit
      await setLanguage('en');
      await setRoute(page, ROUTE.slice(0, 1), 'x');
      await page.evaluate(() => window.openKneeboardDialog());
      await until(() => alerts.length === 2, { label: 'alerte en anglais' });
      assert.equal(alerts[1], 'Draw at least 2 waypoints before generating a kneeboard.');
      await setLanguage('fr');
    } finally {
      await context.close();
    }
  });

  test('carte imprimée : P1, P2, P3 moins P2 donnent un PDF A4 paysage de 2 pages', async () => {
    const { page, context } = await openPage(shared.browser);
    const alerts = [];
    page.on('dialog', (d) => {
      alerts.push(d.message());
      d.accept();
    });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvel-print-'));
    try {
      // tuiles raster refusées tout de suite : carrés gris barrés, la page est produite quand même
      await page.route('http://127.0.0.1:14300/otm/**', (r) => r.fulfill({ status: 404, body: '' }));
      await openApp(page);
      await setRoute(page, ROUTE, 'Vol/été');
      await page.evaluate(async () => {
        window.__print.state.mapSource = 'aip';
        (await import('/src/js/print/PrintManager.js')).startMapPlacement(250000, 'a4-landscape');
      });
      await page.waitForSelector('#printToolbar .print-chip');
      // sans page : alerte, rien n'est produit
      await page.click('#printToolbar .print-chip-del');
      await page.click('#printToolbar .print-generate');
      await until(() => alerts.includes('Ajoutez au moins une page.'), { label: 'alerte sans page' });
      for (let i = 0; i < 3; i++) await page.click('#printToolbar .print-add');
      assert.deepEqual(await page.$$eval('#printToolbar .print-chip', (els) => els.map((e) => e.dataset.pageId)), ['2', '3', '4']);
      await page.click('#printToolbar .print-chip[data-page-id="3"] .print-chip-del');
      const file = path.join(dir, 'carte.pdf');
      await fetch(`${shared.host.url}/__dialog`, { method: 'POST', body: JSON.stringify(file) });
      await page.click('#printGenerateBtn');
      await until(() => fs.existsSync(file) && fs.statSync(file).size > 0, { timeout: 120000, label: 'PDF écrit' });
      await page.waitForSelector('#printToolbar', { state: 'detached', timeout: 30000 });
      const pdf = pdfPages(fs.readFileSync(file));
      assert.equal(pdf.count, 2);
      for (const b of pdf.boxes) assert.deepEqual(b.map(Math.round), [0, 0, 842, 595]);
      assert.equal(alerts.filter((a) => a.startsWith('Erreur')).length, 0, alerts.join('\n'));
    } finally {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
