// Mises à jour dans Chromium contre le banc d'essai : l'application démarre sans module manquant
// de ce lot, la ligne « Application » montre la version, et une vérification demandée alors que
// le serveur de mise à jour est injoignable le dit en français.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Panneaux et magasins, ni taille ni placement mesurés : petite page, sans fond de carte.
usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });

const OWN_MODULES = ['ui/AppUpdateManager.js'];
const shared = sharedHostAndBrowser({
  serverPort: 0,
  endpoints: { updaterEndpoint: 'https://127.0.0.1:1/app/v1/{{target}}-{{arch}}/latest.json' },
});

describe('mises à jour de l’application', () => {
  test('démarrage sans module manquant, version affichée, vérification manuelle en échec expliquée', async () => {
    const { page, context, logs } = await openPage(shared.browser);
    try {
      await page.goto(shared.host.url);
      await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
      await page.click('#startupDisclaimerAccept');
      await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 30000 });
      await until(() => page.evaluate(() => !document.getElementById('settingsAppRow').hidden), { label: 'settingsAppRow' });
      const missing = logs.filter((l) => l.text.startsWith('[startup] module indisponible') && OWN_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);
      assert.equal(await page.textContent('#settingsAppVersion'), 'Version 0.34.3');

      // La vérification automatique du démarrage (8 s après) grise le bouton le temps de sa
      // requête : on attend qu'elle ait échoué et que le bouton soit rendu, sinon le clic est perdu.
      await until(() => logs.some((l) => l.text.includes('vérification impossible')), { timeout: 40000, label: 'vérification automatique' });
      await until(() => page.evaluate(() => !document.getElementById('appUpdateCheckBtn').disabled), { label: 'bouton de vérification' });
      await page.evaluate(() => document.getElementById('appUpdateCheckBtn').click());
      const note = await until(() => page.evaluate(() => {
        const n = document.getElementById('settingsAppUpdateNote');
        return !n.hidden && n.textContent;
      }), { label: 'note de vérification' });
      assert.equal(note, 'Serveur de mise à jour injoignable. Vérifiez la connexion puis réessayez.');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('has-app-update')), false);
    } finally {
      await context.close();
    }
  });
});
