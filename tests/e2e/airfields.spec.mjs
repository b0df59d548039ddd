// Installation neuve (aucune couche installée, programme sans lecture de couches) : les terrains
// de France livrés avec le front alimentent la recherche et le choix des terrains du nouveau plan
// de vol ; un plan de vol se crée entre deux terrains LF choisis dans la liste.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Ni taille ni placement mesurés ici : petite page.
usePageDefaults({ viewport: SMALL_VIEWPORT });

const shared = sharedHostAndBrowser();

async function openApp(page) {
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 40000 });
  await page.waitForFunction(() => typeof window._navDirty === 'function', null, { timeout: 30000 });
}

// Lignes d'une liste de résultats : badge, nom et seconde ligne, séparés par « | ».
const itemTexts = (page, selector) =>
  page.$$eval(selector, (items) =>
    items.map((li) => [li.querySelector('.global-search-badge'), li.querySelector('b, strong'), li.querySelector('small')].map((el) => el?.textContent ?? '').join(' | ')),
  );

// Texte tapé dans un champ de terrain ; la liste ouverte, ses lignes.
async function typeAirfield(page, field, text) {
  await page.fill(field, text);
  await page.waitForSelector(`${field} + ul .global-search-item`, { timeout: 15000 });
  return itemTexts(page, `${field} + ul .global-search-item`);
}

const routeOf = (page) =>
  page.evaluate(async () => {
    const { state } = await import('/src/js/state.js');
    return { id: state.currentNavId, points: state.routePoints.map((p) => ({ lat: p.lat, lng: p.lng, name: p.name ?? null })) };
  });

describe('terrains de France sur une installation neuve', () => {
  test('choisir deux terrains LF dans la liste et créer le plan de vol ; la recherche globale les trouve', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await openApp(page);
      await page.click('#saveBtn');
      await page.click('#newRouteBtn');
      await page.waitForSelector('#newRouteConfirm:not([hidden])');
      await page.fill('#newRouteName', 'Montpellier Avignon');

      const departures = await typeAirfield(page, '#newRouteDeparture', 'LFMT');
      assert.equal(departures[0], 'APT | Montpellier-Méditerranée Airport | Aérodrome · LFMT');
      await page.press('#newRouteDeparture', 'Enter');
      assert.equal(await page.inputValue('#newRouteDeparture'), 'LFMT — Montpellier-Méditerranée Airport');

      // Par le nom, accents ignorés ; le terrain choisi à la flèche.
      const arrivals = await typeAirfield(page, '#newRouteArrival', 'avignon');
      assert.ok(arrivals.some((t) => t.includes('Avignon Caumont airport') && t.endsWith('· LFMV')), arrivals.join(' | '));
      const index = arrivals.findIndex((t) => t.endsWith('· LFMV'));
      for (let i = 0; i <= index; i++) await page.press('#newRouteArrival', 'ArrowDown');
      await page.press('#newRouteArrival', 'Enter');
      assert.equal(await page.inputValue('#newRouteArrival'), 'LFMV — Avignon Caumont airport');

      await page.click('#newRouteConfirmBtn');
      await until(async () => (await routeOf(page)).id !== null, { label: 'navigation créée' });
      const route = await routeOf(page);
      assert.deepEqual(route.points, [
        { lat: 43.576199, lng: 3.96301, name: 'Montpellier-Méditerranée Airport' },
        { lat: 43.907299, lng: 4.90183, name: 'Avignon Caumont airport' },
      ]);

      // Recherche globale : les mêmes terrains, et les communes du gazetteer.
      await page.fill('#globalSearchInput', 'lfmt');
      await page.waitForSelector('#globalSearchResults .global-search-item .gs-apt', { timeout: 5000 });
      const [first] = await itemTexts(page, '#globalSearchResults .global-search-item');
      assert.equal(first, 'APT | Montpellier-Méditerranée Airport | Aérodrome · LFMT');
      await page.fill('#globalSearchInput', 'montpellier');
      await page.waitForSelector('#globalSearchResults .gs-commune', { timeout: 5000 });

      const errors = logs.filter((l) => l.type === 'pageerror' || (l.type === 'warning' && l.text.startsWith('Recherche')));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
