// En-tête de la fenêtre dans Chromium contre le banc d'essai : de la largeur minimale de la
// fenêtre du programme (900 px) à sa taille d'ouverture, aucun bouton de l'en-tête n'est couvert
// par un autre élément (le champ de recherche passait sur le mode vol et le profil sous 1 040 px),
// et la liste des résultats de recherche reste lisible dans la fenêtre.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage } from './harness.mjs';

const shared = sharedHostAndBrowser();

test('en-tête : boutons libres de 900 à 1 400 px de large, résultats de recherche dans la fenêtre', async () => {
  for (const [width, height] of [[900, 600], [1000, 640], [1100, 700], [1400, 900]]) {
    const { page, context } = await openPage(shared.browser, { viewport: { width, height }, basemap: false });
    try {
      await page.goto(shared.host.url);
      await page.waitForSelector('#startupDisclaimerAccept', { state: 'visible', timeout: 30000 });
      await page.click('#startupDisclaimerAccept');
      await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
      const header = await page.evaluate(() => {
        const buttons = [...document.querySelectorAll('.header-isle button')].filter((b) => b.getBoundingClientRect().width > 0);
        const covered = buttons.filter((b) => {
          const r = b.getBoundingClientRect();
          // le centre et, à mi-hauteur, les points au quart de la largeur depuis chaque bord (les
          // coins des boutons ronds ne leur appartiennent pas)
          const y = r.top + r.height / 2;
          const points = [[r.left + r.width / 4, y], [r.left + r.width / 2, y], [r.right - r.width / 4, y]];
          return points.some(([x, y]) => !b.contains(document.elementFromPoint(x, y)));
        }).map((b) => b.id || b.className);
        return { count: buttons.length, covered };
      });
      assert.ok(header.count >= 6, `${width} px : ${header.count} boutons`);
      assert.deepEqual(header.covered, [], `${width} px : boutons couverts`);
      // liste des résultats : au moins 14rem de large (à l'échelle de l'interface), dans la fenêtre
      await page.fill('#globalSearchInput', 'Avignon');
      await page.waitForSelector('#globalSearchResults li', { timeout: 20000 });
      const list = await page.evaluate(() => {
        const r = document.getElementById('globalSearchResults').getBoundingClientRect();
        const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
        const scale = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale')) || 1;
        return { left: r.left, right: r.right, width: r.width, min: 14 * rem * Math.min(1, scale) - 1 };
      });
      assert.ok(list.left >= 0 && list.right <= width, `${width} px : liste de ${list.left} à ${list.right}`);
      assert.ok(list.width >= list.min, `${width} px : liste de ${list.width} px, au moins ${list.min}`);
    } finally {
      await context.close();
    }
  }
});
