// Route dans Chromium contre le banc d'essai, application complète : annotations dessinées
// enregistrées avec la navigation, bilan carburant appliqué à l'avion, transferts de carburant.
// Chaque essai a son propre banc (base neuve) et y place lui-même les documents qu'il utilise.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';
import { routeBench, browser, ipc, seededNav, seedNavs, openApp, settle, routeOf } from './route-bench.mjs';

usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });
routeBench();

describe('route', () => {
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
