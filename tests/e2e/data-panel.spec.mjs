// Panneau DATA dans Chromium contre le banc d'essai : démarrage sans module manquant, installation
// d'un pays avec la progression de l'installateur des cartes, arrêt d'un lot, suppression avec
// confirmation. Les commandes des couches et des cartes sont scriptées par page (cœur simulé) ;
// les événements de progression passent par la longue attente /__events du pont.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Ni taille ni placement mesurés ici : petite page.
usePageDefaults({ viewport: SMALL_VIEWPORT });

const shared = sharedHostAndBrowser();

const MB = 1000000;
const CATALOG = {
  available: true,
  countries: [
    { country: 'FR', marker: 'fr-1', downloadSize: 700 * MB },
    { country: 'ES', marker: 'es-1', downloadSize: 210 * MB },
    { country: 'DE', marker: 'de-1', downloadSize: 300 * MB },
  ],
  sharedSize: 0,
  message: null,
  sourceUrl: 'http://127.0.0.1:9/oaci/v1/manifest.json',
};
const KEYS = ['asp', 'apt', 'nav', 'rpp', 'obs', 'hot'];

// Cœur simulé : pays installés, réponses des commandes, appels relevés, événements à pousser.
function fakeCore(installed) {
  const core = { installed: new Set(installed), calls: [], checks: 0, held: null, events: [], waiting: null, nextEvent: 1 };
  core.status = (extra = {}) => ({
    country: 'FR',
    installedCountry: 'FR',
    installedCountries: [...core.installed].sort(),
    availableCountries: ['DE', 'ES', 'FR'],
    airacCycle: '2613',
    checkedAt: '2026-12-15T08:00:00Z',
    activeFiles: [...core.installed].flatMap((c) => KEYS.map((key) => ({
      key, label: key, country: c, file: `${c.toLowerCase()}_${key}.geojson`, active: true, exists: true, size: 1 * MB,
    }))),
    countryStatuses: ['DE', 'ES', 'FR'].map((c) => ({
      country: c,
      state: core.installed.has(c) ? 'current' : 'not-installed',
      installedCycle: core.installed.has(c) ? '2613' : null,
      currentCycle: '2613',
      updatedFiles: [],
      missingFiles: [],
      packageVersion: null,
    })),
    files: [],
    dataState: 'none', dataMessage: null, oaciState: 'none', oaciMessage: null,
    ...extra,
  });
  core.oaci = () => ({
    ready: true,
    countries: [...core.installed].map((c) => ({ country: c, installed: true, sourceBuild: `${c.toLowerCase()}-1` })),
  });
  core.push = (event, payload) => {
    core.events.push([core.nextEvent++, { event, payload }]);
    core.waiting?.();
  };
  return core;
}

const ok = (route, value) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: value }) });
const err = (route, value) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: value }) });

// `onUpdate(country, scope)` : promesse de la réponse ({ ok } ou { err }) de update_geojson_data.
async function openApp(core, { onUpdate } = {}) {
  const { page, context, logs } = await openPage(shared.browser);
  await page.route((u) => u.pathname.startsWith('/__ipc/'), async (route) => {
    const cmd = new URL(route.request().url()).pathname.slice('/__ipc/'.length);
    const args = JSON.parse(route.request().postData() || '{}');
    switch (cmd) {
      case 'get_oaci_catalog': return ok(route, CATALOG);
      case 'get_oaci_data_status': return ok(route, core.oaci());
      case 'check_geojson_updates':
        core.checks += 1;
        return ok(route, core.status());
      case 'update_geojson_data': {
        core.calls.push({ cmd, args });
        const answer = await onUpdate(args.country, args.scope);
        return 'err' in answer ? err(route, answer.err) : ok(route, answer.ok);
      }
      case 'cancel_geojson_update':
        core.calls.push({ cmd, args });
        core.held?.reject('Téléchargement annulé');
        return ok(route, null);
      case 'set_geojson_country_active':
        core.calls.push({ cmd, args });
        core.installed.delete(args.country);
        return ok(route, core.status());
      default: return route.continue();
    }
  });
  await page.route((u) => u.pathname === '/__events', async (route) => {
    const since = Number(new URL(route.request().url()).searchParams.get('since')) || 0;
    const ready = () => core.events.filter(([i]) => i > since);
    if (!ready().length) {
      await new Promise((resolve) => {
        core.waiting = resolve;
        setTimeout(resolve, 1000);
      });
    }
    try {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ready()) });
    } catch {
      // page fermée pendant l'attente
    }
  });
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  await page.waitForFunction(() => typeof window.togglePanel === 'function'
    && document.querySelector('#dataCountryList [data-country="FR"]'), null, { timeout: 30000 });
  // le bouton DATA est rangé dans un écran des réglages : le panneau s'ouvre par son action
  await page.evaluate(() => window.togglePanel('dataPanel', 'dataBtn'));
  await page.waitForSelector('#dataPanel.open');
  return { page, context, logs };
}

const text = (page, sel) => page.textContent(sel);
const rowState = (page, c) => page.getAttribute(`#dataCountryList [data-country="${c}"]`, 'data-state');
const toggleRow = (page, c) => page.click(`#dataCountryList [data-country="${c}"] .data-map-switch`);
const layerChips = (page) => page.$$eval('#dataLayerSources [data-layer]', (els) => els.map((e) => e.dataset.source));
const held = (core) => new Promise((resolve, reject) => { core.held = { resolve, reject }; });
const answerWhenReleased = (core) => (country) => held(core).then(
  (status) => ({ ok: status }),
  (reason) => ({ err: reason }),
);

describe('panneau DATA', () => {
  test('démarrage : modules présents, France installée et à jour, rien à appliquer', async () => {
    const core = fakeCore(['FR']);
    const { page, context, logs } = await openApp(core);
    try {
      const missing = logs.filter((l) => l.text.startsWith('[startup] module indisponible')
        && /GeojsonDataManager|DataUpdateNotifier/.test(l.text));
      assert.deepEqual(missing, []);
      assert.equal(await rowState(page, 'FR'), 'installed');
      assert.equal(await text(page, '#dataOverallState'), '1 pays installé · 706\u00a0Mo');
      assert.equal(await page.isDisabled('#dataDownloadBtn'), true);
      assert.equal(await text(page, '#dataCycleLabel'), 'Cycle 2613');
      assert.deepEqual(await layerChips(page), KEYS.map(() => 'installed'));
      assert.equal(await page.getAttribute('#dataLayerSources [data-layer="asp"]', 'title'), 'Espaces aériens : installé (FR)');
      assert.equal(await page.getAttribute('#dataBtn', 'class').then((c) => c.includes('data-status-current')), true);
      // un pays publié et absent est listé, avec la taille de sa carte
      assert.equal(await rowState(page, 'ES'), 'absent');
      assert.equal(await text(page, '#dataCountryList [data-country="ES"] small'), 'Non installé · 210\u00a0Mo');
    } finally {
      await context.close();
    }
  });

  test('installer l’Espagne : progression de la carte, message du cœur inséré en texte', async () => {
    const core = fakeCore(['FR']);
    const { page, context } = await openApp(core, { onUpdate: answerWhenReleased(core) });
    try {
      await toggleRow(page, 'ES');
      assert.equal(await rowState(page, 'ES'), 'pending-download');
      assert.equal(await text(page, '#dataDownloadBtn'), 'Télécharger (1)');
      assert.match(await text(page, '#dataOverallState'), /^1 à installer · /);
      await page.click('#dataDownloadBtn');
      await until(() => core.held, { label: 'update_geojson_data' });
      assert.deepEqual(core.calls[0], { cmd: 'update_geojson_data', args: { country: 'ES', scope: null } });
      assert.equal(await page.getAttribute('#dataPanel', 'data-busy'), '');
      assert.equal(await page.isDisabled('#dataCountryList [data-country="FR"] .data-map-checkbox'), true);
      assert.equal(await text(page, '#dataCancelBtn'), 'Arrêter');

      core.push('skarvel:oaci-data-progress', {
        country: 'ES', phase: 'distribution', done: 3, total: 10, label: 'x', bytesDone: 50 * MB, bytesTotal: 200 * MB, completedLabel: 'Routes',
      });
      await until(async () => (await text(page, '#dataPanelMsg')).includes('fichiers'), { label: 'progression' });
      assert.equal(await text(page, '#dataPanelMsg'), 'Espagne — 3/10 fichiers terminés · 7 fichiers restants');
      assert.equal(await page.isVisible('#dataProgress'), true);
      assert.equal(await page.getAttribute('#dataProgress', 'aria-valuenow'), '25');
      assert.equal(await text(page, '#dataProgressDetail'), '50\u00a0Mo / 200\u00a0Mo reçus (25 %) · Dernier terminé : Routes');

      core.installed.add('ES');
      core.held.resolve(core.status({ dataState: 'partial', dataMessage: '<img src=x onerror="window.__pwned=1">5 couches sur 6' }));
      await until(async () => (await text(page, '#dataPanelMsg')).startsWith('Espagne :'), { label: 'message final' });
      assert.equal(await text(page, '#dataPanelMsg'), 'Espagne : <img src=x onerror="window.__pwned=1">5 couches sur 6');
      assert.equal(await page.getAttribute('#dataPanelMsg', 'class'), 'data-msg warn');
      assert.equal(await page.evaluate(() => document.querySelector('#dataPanelMsg img') === null && !window.__pwned), true);
      assert.equal(await rowState(page, 'ES'), 'installed');
      assert.equal(await page.isVisible('#dataProgress'), false);
      assert.equal(await page.getAttribute('#dataPanel', 'data-busy'), null);
    } finally {
      await context.close();
    }
  });

  test('arrêt pendant un lot : annulation envoyée, le pays suivant n’est pas traité', async () => {
    const core = fakeCore(['FR']);
    const { page, context } = await openApp(core, { onUpdate: answerWhenReleased(core) });
    try {
      await toggleRow(page, 'ES');
      await toggleRow(page, 'DE');
      assert.equal(await text(page, '#dataDownloadBtn'), 'Télécharger (2)');
      await page.click('#dataDownloadBtn');
      await until(() => core.held, { label: 'premier téléchargement' });
      // ordre du plan : Allemagne avant Espagne
      assert.equal(core.calls[0].args.country, 'DE');
      assert.equal(await text(page, '#dataPanelMsg'), 'Téléchargement Allemagne (1/2)...');
      await page.click('#dataCancelBtn');
      await until(async () => (await text(page, '#dataPanelMsg')).startsWith('Téléchargement interrompu'), { label: 'arrêt' });
      assert.equal(await text(page, '#dataPanelMsg'), 'Téléchargement interrompu. Les pays déjà installés sont conservés.');
      assert.deepEqual(core.calls.map((c) => c.cmd), ['update_geojson_data', 'cancel_geojson_update']);
      assert.equal(await text(page, '#dataCancelBtn'), 'Annuler');
      assert.equal(await page.getAttribute('#dataPanel', 'data-busy'), null);
    } finally {
      await context.close();
    }
  });

  test('supprimer la France : confirmation au premier clic, suppression au second, retrait si l’on recoche', async () => {
    const core = fakeCore(['FR']);
    const { page, context } = await openApp(core);
    try {
      await toggleRow(page, 'FR');
      assert.equal(await rowState(page, 'FR'), 'pending-delete');
      assert.equal(await text(page, '#dataDownloadBtn'), 'Supprimer (1)');
      await page.click('#dataDownloadBtn');
      assert.equal(await text(page, '#dataDownloadBtn'), 'Confirmer');
      assert.equal(await page.evaluate(() => document.getElementById('dataDownloadBtn').classList.contains('destructive')), true);
      assert.equal(await text(page, '#dataPanelMsg'),
        'Confirmez pour supprimer les données hors-ligne de France (706\u00a0Mo). Elles devront être retéléchargées.');
      assert.deepEqual(core.calls, []);

      // recocher retire la confirmation
      await toggleRow(page, 'FR');
      assert.equal(await text(page, '#dataPanelMsg'), '');
      assert.equal(await page.isDisabled('#dataDownloadBtn'), true);

      await toggleRow(page, 'FR');
      await page.click('#dataDownloadBtn');
      assert.deepEqual(core.calls, []);
      await page.click('#dataDownloadBtn');
      await until(async () => (await text(page, '#dataPanelMsg')) === 'Modifications appliquées.', { label: 'suppression' });
      assert.deepEqual(core.calls, [{ cmd: 'set_geojson_country_active', args: { country: 'FR', active: false } }]);
      assert.equal(await rowState(page, 'FR'), 'absent');
      assert.equal(await text(page, '#dataInstalledCountry'), 'aucun pays');
      // plus rien d'installé : chaque couche vient du fichier de France livré
      assert.deepEqual(await layerChips(page), KEYS.map(() => 'bundle'));
      assert.equal(await page.getAttribute('#dataLayerSources [data-layer="apt"]', 'title'), 'Aéroports : fichier intégré (France)');
    } finally {
      await context.close();
    }
  });

  test('deux pays, le premier en échec : le second est installé, bilan avec erreurs, statut relu', async () => {
    const core = fakeCore(['FR']);
    const { page, context } = await openApp(core, {
      onUpdate: async (country) => {
        if (country === 'DE') return { err: 'manifest SIA: HTTP 500 Internal Server Error' };
        core.installed.add(country);
        return { ok: core.status({ dataState: 'ok', oaciState: 'installed' }) };
      },
    });
    try {
      // rouvrir le panneau dans les 30 s ne relance pas la vérification
      await until(() => core.checks === 1, { label: 'première vérification' });
      await page.evaluate(() => { window.togglePanel('dataPanel', 'dataBtn'); window.togglePanel('dataPanel', 'dataBtn'); });
      await toggleRow(page, 'DE');
      await toggleRow(page, 'ES');
      assert.equal(core.checks, 1);
      await page.click('#dataDownloadBtn');
      await until(async () => (await text(page, '#dataPanelMsg')).includes('erreurs'), { label: 'bilan' });
      assert.equal(await text(page, '#dataPanelMsg'),
        // l'échec du cœur devient sa raison et quoi faire ; le statut HTTP reste au journal
        '1 pays traité, avec des erreurs : Allemagne: 1 fichier non téléchargé (le service a répondu par une erreur). Réessayez plus tard.');
      assert.equal(await page.getAttribute('#dataPanelMsg', 'class'), 'data-msg bad');
      assert.deepEqual(core.calls.map((c) => c.args.country), ['DE', 'ES']);
      assert.equal(core.checks, 2, 'statut relu après les erreurs');
      assert.equal(await rowState(page, 'ES'), 'installed');
      assert.equal(await rowState(page, 'DE'), 'absent');
    } finally {
      await context.close();
    }
  });
});
