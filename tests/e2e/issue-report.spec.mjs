// Panneau de signalement dans Chromium contre le banc d'essai : module chargé au démarrage,
// statut du relais, aucune saisie dans le contexte, envoi (commande remplacée) et réponses.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Panneau de signalement, ni taille ni placement mesurés : petite page, sans fond de carte.
usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });

const shared = sharedHostAndBrowser();

const MARKER = 'SAISIE-PILOTE-9131';

// Ouvertures de fenêtres relevées à la place de window.open.
const RECORD_OPENS = () => {
  window.__opened = [];
  window.open = (url) => {
    window.__opened.push(String(url));
    return null;
  };
};

// Démarre l'application jusqu'à la carte ; submit_issue_report répond par `answers` dans
// l'ordre ({ ok } ou { err }) et ses arguments sont relevés dans `sent`.
// Démarrage large : la machine d'intégration peut être très chargée.
const BOOT_MS = 60000;

async function bootApp(answers) {
  const { page, context, logs } = await openPage(shared.browser, { init: RECORD_OPENS });
  const sent = [];
  await page.route((u) => u.pathname === '/__ipc/submit_issue_report', (route) => {
    sent.push(JSON.parse(route.request().postData() || '{}'));
    const answer = answers.shift() ?? { err: 'plus de réponse prévue' };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: BOOT_MS });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: BOOT_MS });
  await page.waitForFunction(() => typeof window.togglePanel === 'function', null, { timeout: BOOT_MS });
  return { page, context, logs, sent };
}

const message = (page) => page.evaluate(() => {
  const el = document.getElementById('issueReportMsg');
  return { text: el.textContent, className: el.className };
});

async function openReporter(page) {
  // le bouton de l'écran d'aide des réglages, par son action déclarative
  await page.evaluate(() => document.getElementById('issueReportBtn').click());
  await page.waitForSelector('#issueReportPanel.open', { timeout: 5000 });
}

async function fillAndSend(page, description) {
  await page.fill('#issueReportDescription', description);
  await page.click('#issueReportSendBtn');
}

describe('signalement', () => {
  test('module chargé, statut du relais, une saisie ailleurs n’entre pas dans le contexte', async () => {
    const { page, context, logs, sent } = await bootApp([
      { ok: { issue_url: 'https://github.test/o/r/issues/7', screenshot_url: null, screenshot_error: null } },
    ]);
    try {
      assert.ok(!logs.some((l) => l.text.includes('module indisponible') && /issueReporter|ReportIssueManager/.test(l.text)),
        JSON.stringify(logs));
      // une saisie dans un autre panneau, puis la carte qui bouge
      await page.click('#saveBtn');
      await page.evaluate(() => document.getElementById('newRouteBtn').click());
      await page.waitForSelector('#newRouteName', { state: 'visible', timeout: 5000 });
      await page.fill('#newRouteName', MARKER);
      await page.press('#newRouteName', 'Tab');
      await page.click('#saveBtn');
      await page.waitForSelector('#savePanel.open', { state: 'detached', timeout: 5000 });
      const box = await page.locator('#map').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 + 40, { steps: 8 });
      await page.mouse.up();

      await openReporter(page);
      await until(async () => (await message(page)).text === 'Envoi par le serveur SKARVEL, avec ton compte.', { label: 'statut' });
      assert.equal((await message(page)).className, 'issue-report-msg ok');
      const preview = await until(() => page.textContent('#issueContextPreview'), { label: 'aperçu' });
      assert.match(preview, /^Mode: navigation\n/);
      assert.ok(!preview.includes(MARKER), preview);

      // description trop courte : rien n'est envoyé
      await fillAndSend(page, 'court');
      assert.deepEqual(await message(page), { text: 'Ajoute une description exploitable avant envoi.', className: 'issue-report-msg warn' });
      assert.equal(sent.length, 0);

      await page.fill('#issueReportTitle', 'Carte figée');
      await fillAndSend(page, 'La carte ne répond plus après un zoom.');
      await until(async () => (await message(page)).text.startsWith('Issue créée'), { label: 'réponse' });
      assert.deepEqual(await message(page), { text: 'Issue créée: https://github.test/o/r/issues/7', className: 'issue-report-msg ok' });
      assert.equal(sent.length, 1);
      const { report } = sent[0];
      assert.equal(report.kind, 'bug');
      assert.equal(report.title, 'Carte figée');
      assert.equal(report.include_screenshot, false);
      assert.ok(Array.isArray(report.context.recentActions));
      assert.ok(!JSON.stringify(report.context).includes(MARKER), 'aucune saisie dans le contexte');
      const journal = JSON.stringify(report.context.recentActions);
      assert.ok(report.context.recentActions.some((a) => a.type === 'changement' && a.target.includes('#newRouteName')), journal);
      assert.ok(report.context.recentActions.some((a) => a.type === 'carte' && a.target === 'deplacement ou zoom'), journal);
      assert.deepEqual(await page.evaluate(() => window.__opened), ['https://github.test/o/r/issues/7']);
      assert.equal(await page.getAttribute('#issueReportSendBtn', 'data-mode'), 'close');

      // FERMER : panneau fermé et vidé
      await page.click('#issueReportSendBtn');
      assert.equal(await page.evaluate(() => document.getElementById('issueReportPanel').classList.contains('open')), false);
      assert.equal(await page.inputValue('#issueReportTitle'), '');
      assert.equal(await page.inputValue('#issueReportDescription'), '');
    } finally {
      await context.close();
    }
  });

  test('mode du contexte : impression pendant le placement des pages, navigation après', async () => {
    const { page, context } = await bootApp([]);
    try {
      const mode = () => page.evaluate(async () => (await import('/src/js/dev/ReportIssueManager.js')).buildContext().mode);
      assert.equal(await mode(), 'navigation');
      await page.waitForFunction(() => typeof window.enterPrintPlacementMode === 'function', null, { timeout: BOOT_MS });
      await page.evaluate(() => window.enterPrintPlacementMode());
      await page.waitForSelector('.print-toolbar');
      assert.equal(await mode(), 'impression');
      await page.click('.print-toolbar .print-exit');
      await page.waitForSelector('.print-toolbar', { state: 'detached' });
      assert.equal(await mode(), 'navigation');
    } finally {
      await context.close();
    }
  });

  test('capture manquée, adresse non https, refus : ton et bouton suivent la réponse', async () => {
    const cases = [
      { answer: { ok: { issue_url: 'http://github.test/o/r/issues/8', screenshot_url: null, screenshot_error: 'capture écran: fenêtre introuvable' } },
        text: 'Issue créée sans screenshot: capture écran: fenêtre introuvable', tone: 'warn', mode: 'close' },
      { answer: { err: 'issues/report: HTTP 500 panne' }, text: 'issues/report: HTTP 500 panne', tone: 'bad', mode: 'send' },
    ];
    const { page, context, sent } = await bootApp(cases.map((c) => c.answer));
    try {
      for (const [i, c] of cases.entries()) {
        await openReporter(page);
        await page.check('#issueReportScreenshot');
        await fillAndSend(page, 'Décrire le problème rencontré.');
        await until(async () => (await message(page)).text === c.text, { label: c.text });
        assert.equal((await message(page)).className, `issue-report-msg ${c.tone}`);
        assert.equal(await page.getAttribute('#issueReportSendBtn', 'data-mode'), c.mode);
        assert.equal(await page.isVisible('#issueReportPanel'), true, 'le panneau réapparaît après la capture');
        assert.equal(sent[i].report.include_screenshot, true);
        if (c.mode === 'close') await page.click('#issueReportSendBtn');
      }
      assert.deepEqual(await page.evaluate(() => window.__opened), [], 'une adresse http n’est pas ouverte');
    } finally {
      await context.close();
    }
  });
});
