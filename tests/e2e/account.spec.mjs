// Compte et synchronisation dans Chromium contre le banc d'essai relié au faux service de compte :
// écran de connexion au démarrage (erreur du serveur affichée en texte), connexion, navigation
// modifiée puis envoyée au compte, indicateur ; déconnexion refusée tant que des modifications
// attendent, puis acceptée et suivie de l'écran de connexion.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTestHost, launchBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Panneaux et magasins, ni taille ni placement mesurés : petite page, sans fond de carte.
usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const EMAIL = 'pilote@example.org';
const PASSWORD = 'motdepasse';

// Faux service de compte (skarvel-fake-account) sur un port libre.
async function startFakeAccount() {
  const bin = process.env.SKARVEL_FAKE_ACCOUNT || path.join(ROOT, 'build', 'tests', 'fakes', 'skarvel-fake-account');
  if (!fs.existsSync(bin)) throw new Error(`faux service de compte introuvable : ${bin}`);
  const child = spawn(bin, [EMAIL, PASSWORD], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('faux service de compte muet')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/account backend on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`faux service de compte terminé (${code})`)));
  });
  return {
    url,
    control: async (what, query = '') => (await fetch(`${url}/__control/${what}${query}`, { method: what === 'record' ? 'GET' : 'POST' })).json(),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    },
  };
}

let backend;
let host;
let browser;

before(async () => {
  backend = await startFakeAccount();
  host = await startTestHost({ endpoints: { convexUrl: backend.url, convexSiteUrl: backend.url } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await backend?.stop();
});

const navigation = (id, name) => ({
  id, name, date: '2026-04-11T08:00:00.000Z', sortOrder: 0, hdgPositions: {}, tickInterval: 1,
  points: [{ lat: 43.5028, lng: 5.3672, name: 'Aix Les Milles' }, { lat: 43.9073, lng: 4.9018, name: 'Avignon Caumont' }],
});

// Écriture d'une navigation par le client de base du front (qui planifie la synchronisation).
const writeNavigation = (page, nav) => page.evaluate(async (n) => {
  const db = await import('/src/js/storage/DbClient.js');
  await db.dbPutNavigation(n);
}, nav);

const indicatorClass = (page) => page.evaluate(() => document.getElementById('syncIndicator')?.className ?? '');

async function acceptDisclaimer(page) {
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 40000 });
}

// Deux clics sur la ligne de déconnexion des paramètres (repos → armée → en cours).
async function clickSignOut(page) {
  await page.evaluate(() => document.getElementById('accountSignOutBtn').click());
  await page.evaluate(() => document.getElementById('accountSignOutBtn').click());
}

describe('compte', () => {
  test('connexion, navigation envoyée au compte ; déconnexion refusée puis acceptée', async () => {
    const { page, context, logs } = await openPage(browser);
    try {
      await page.goto(host.url);
      await page.waitForSelector('#account-overlay #account-email', { timeout: 20000 });
      assert.equal(await page.textContent('#account-submit'), 'Se connecter');
      assert.equal(await page.isVisible('#account-code-field'), false);

      // Mot de passe refusé : texte de l'erreur nommée, pas de détail, l'écran reste.
      await page.fill('#account-email', `  ${EMAIL} `);
      await page.fill('#account-password', 'mauvais-mdp');
      await page.click('#account-submit');
      await until(async () => (await page.textContent('#account-error')) === 'Adresse e-mail ou mot de passe incorrect.', { label: 'erreur affichée' });
      assert.equal(await page.isVisible('#account-error-detail'), false);
      assert.equal(await page.inputValue('#account-password'), 'mauvais-mdp', 'saisies gardées');

      await page.fill('#account-password', PASSWORD);
      await page.click('#account-submit');
      await page.waitForSelector('#account-overlay', { state: 'detached', timeout: 20000 });
      await acceptDisclaimer(page);

      // Navigation écrite puis modifiée : un cycle 4 s après la dernière écriture l'envoie.
      await page.waitForFunction(() => typeof window.loadNav === 'function', null, { timeout: 30000 });
      await writeNavigation(page, navigation('nav-sync-1', 'Tour de Provence'));
      await writeNavigation(page, navigation('nav-sync-1', 'Tour de Provence modifié'));
      const pushed = await until(async () => {
        const rec = await backend.control('record', '?kind=navigations&id=nav-sync-1');
        return rec && JSON.stringify(rec).includes('Tour de Provence modifié') ? rec : null;
      }, { timeout: 20000, label: 'navigation envoyée' });
      assert.ok(pushed);
      // Cycle réussi, rien en attente ; la pastille suit l'état du réseau vu par la page.
      const sync = await until(() => page.evaluate(async () => {
        const m = await import('/src/js/account/SyncManager.js');
        const st = m.getSyncState();
        return !st.running && st.lastError === null && st.pending === 0 && st.lastOnlineMs ? { ...st, online: navigator.onLine } : null;
      }), { label: 'cycle réussi' });
      assert.ok((await indicatorClass(page)).includes(sync.online ? 'is-synced' : 'is-offline'));
      assert.match(await page.getAttribute('#syncIndicator', 'title'), / — dernier échange le /);
      assert.deepEqual(logs.filter((l) => l.text.startsWith('[sync] cycle interrompu')), [], 'aucun cycle avant la connexion');

      // Aucun module de ce domaine manquant au démarrage.
      const missing = logs.filter((l) => l.text.includes('indisponible') && /account\//.test(l.text));
      assert.deepEqual(missing, []);

      // Le compte refuse désormais les échanges : la modification suivante reste en attente.
      await backend.control('refuse-sync');
      await writeNavigation(page, navigation('nav-sync-2', 'Non envoyée'));
      await clickSignOut(page);
      await until(async () => /^Des modifications n’ont pas encore rejoint votre compte/.test(await page.textContent('#settingsAccountNote')),
        { timeout: 20000, label: 'déconnexion refusée' });
      const status = await page.evaluate(async () => window.__SKARVEL__.invoke('account_status'));
      assert.equal(status.signedIn, true, 'la session reste ouverte');
      assert.equal((await page.evaluate(async () => window.__SKARVEL__.invoke('db_get_navigations'))).length, 2, 'rien d’effacé');

      // Réseau du compte revenu : la déconnexion envoie, efface, et l'écran de connexion revient.
      await backend.control('accept-sync');
      await clickSignOut(page);
      await page.waitForSelector('#account-overlay #account-email', { timeout: 30000 });
      assert.ok(await backend.control('record', '?kind=navigations&id=nav-sync-2'), 'envoyée avant la déconnexion');
      assert.deepEqual(await page.evaluate(async () => window.__SKARVEL__.invoke('db_get_navigations')), []);
    } finally {
      await context.close();
    }
  });
});
