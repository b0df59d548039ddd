// Panneau avion dans Chromium contre le banc d'essai : créer, modifier, supprimer un avion, le
// retrouver après rechargement (mode natif par le banc, y compris après un redémarrage ; mode
// navigateur sans le pont), noms affichés comme texte, état vide du graphe d'enveloppe.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, testHostPath, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Panneaux et magasins, ni taille ni placement mesurés : petite page, sans fond de carte.
usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });

// Banc d'essai sur des dossiers XDG donnés, pour qu'un redémarrage retrouve la même base.
async function startHostIn(home) {
  const bin = testHostPath();
  if (!fs.existsSync(bin)) throw new Error(`banc d'essai introuvable : ${bin}`);
  const env = { ...process.env };
  for (const v of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR']) {
    env[v] = path.join(home, v.toLowerCase());
    fs.mkdirSync(env[v], { recursive: true, mode: 0o700 });
  }
  const child = spawn(bin, ['--port', '0', '--server-port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`banc d'essai muet\n${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/testhost ready on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`banc d'essai terminé (${code})\n${stderr}`)); });
  });
  return {
    url,
    async ipc(cmd, args = {}) {
      const res = await fetch(`${url}/__ipc/${cmd}`, { method: 'POST', body: JSON.stringify(args) });
      return res.json();
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    },
  };
}

let browser;
const homes = [];
const newHome = () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvel-aircraft-'));
  homes.push(home);
  return home;
};

before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

// Page prête : conditions acceptées, écran de démarrage parti, puis le panneau avion ouvert comme
// le pilote l'ouvre (Paramètres, ligne « Avions ») : le magasin et le panneau doivent avoir été
// initialisés par l'application elle-même.
async function openAircraftPanel(page, url) {
  await page.goto(url);
  await page.waitForSelector('#startupDisclaimerAccept', { state: 'visible', timeout: 15000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 35000 });
  await page.click('#settingsBtn');
  await page.click('#aircraftBtn');
  await page.waitForSelector('#aircraftPanel.open #aircraftScreen .aircraft-head-title', { state: 'visible', timeout: 15000 });
}

const title = (page) => page.textContent('#aircraftScreen .aircraft-head-title');
const rowNames = (page) => page.$$eval('#aircraftScreen .aircraft-list .aircraft-row-name', (els) => els.map((e) => e.textContent));
const clickRow = (page, name) => page.locator('#aircraftScreen .aircraft-list .aircraft-row')
  .filter({ has: page.getByText(name, { exact: true }) }).click();

// Remplit un champ texte de la fiche (par son libellé) et le valide.
async function fillField(page, label, value) {
  const input = page.locator('#aircraftScreen label.aircraft-field', { hasText: label }).locator('input');
  await input.fill(value);
  await input.press('Enter');
}

async function createAircraft(page, name) {
  await page.click('#aircraftScreen .aircraft-row-action:has-text("Ajouter un aéronef")');
  await until(async () => (await page.$('#aircraftScreen .aircraft-icon-picker')) !== null, { label: 'fiche ouverte' });
  await fillField(page, 'Nom', name);
  await until(async () => (await title(page)) === name, { label: 'titre renommé' });
  await page.click('#aircraftScreen .aircraft-back');
  await until(async () => (await title(page)) === 'Avions', { label: 'retour à la bibliothèque' });
}

// La base ne tient plus que l'avion par défaut (les écritures de la page y arrivent dans l'ordre).
const onlyDefaultInDb = (host, label) => until(async () => {
  const ids = (await host.ipc('db_get_aircraft_profiles')).ok.map((p) => p.id);
  return ids.length === 1 && ids[0] === 'default-aircraft';
}, { label });

const MARKUP_NAME = '<img src=x onerror="window.__pwned=1"> DR400 <b>gras</b>';

describe('panneau avion, mode natif', () => {
  test('créer, modifier, retrouver après rechargement et redémarrage, supprimer', async () => {
    const home = newHome();
    let host = await startHostIn(home);
    let { page, context } = await openPage(browser);
    try {
      await openAircraftPanel(page, host.url);
      // Installation neuve : l'avion par défaut, écrit en base (après les écritures du démarrage).
      assert.deepEqual(await rowNames(page), ['Avion']);
      await onlyDefaultInDb(host, 'avion par défaut en base');

      await createAircraft(page, MARKUP_NAME);
      assert.deepEqual(await rowNames(page), ['Avion', MARKUP_NAME]);
      // Le nom balisé reste du texte : aucun élément créé, aucun script exécuté.
      assert.equal(await page.$$eval('#aircraftScreen img, #aircraftScreen b', (els) => els.length), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);

      // Modification : immatriculation et type OACI, enregistrés en base.
      await clickRow(page, MARKUP_NAME);
      await fillField(page, 'Immatriculation', 'F-GKQA');
      await fillField(page, 'Type OACI', 'dr40');
      await until(async () => {
        const stored = (await host.ipc('db_get_aircraft_profiles')).ok.find((p) => p.name === MARKUP_NAME);
        return stored?.registration === 'F-GKQA' && stored?.flightPlan?.icaoType === 'DR40';
      }, { label: 'modification en base' });

      // Rechargement de la page : retrouvé.
      await page.reload();
      await openAircraftPanel(page, host.url);
      assert.deepEqual(await rowNames(page), ['Avion', MARKUP_NAME]);

      // Redémarrage du programme sur la même base : retrouvé avec sa modification.
      await context.close();
      await host.stop();
      host = await startHostIn(home);
      ({ page, context } = await openPage(browser));
      await openAircraftPanel(page, host.url);
      assert.deepEqual(await rowNames(page), ['Avion', MARKUP_NAME]);
      await clickRow(page, MARKUP_NAME);
      assert.equal(await page.inputValue('#aircraftScreen label.aircraft-field:has-text("Immatriculation") input'), 'F-GKQA');

      // Suppression : confirmation sur place, annulation d'abord.
      await page.click('#aircraftScreen .aircraft-confirm-host button');
      const question = await page.textContent('#aircraftScreen .aircraft-confirm-text');
      assert.ok(question.includes(`« ${MARKUP_NAME} »`), question);
      await page.click('#aircraftScreen .aircraft-confirm button:has-text("Annuler")');
      assert.equal(await page.$('#aircraftScreen .aircraft-confirm'), null);
      await page.click('#aircraftScreen .aircraft-confirm-host button');
      await page.click('#aircraftScreen .aircraft-confirm-yes');
      await until(async () => (await title(page)) === 'Avions', { label: 'retour après suppression' });
      assert.deepEqual(await rowNames(page), ['Avion']);
      // La liste change tout de suite ; la suppression part en base après les écritures d'avant.
      await onlyDefaultInDb(host, 'suppression en base');

      // Le dernier avion ne se supprime pas.
      await clickRow(page, 'Avion');
      assert.equal(await page.isDisabled('#aircraftScreen .aircraft-confirm-host button'), true);

      await page.reload();
      await openAircraftPanel(page, host.url);
      assert.deepEqual(await rowNames(page), ['Avion']);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('un profil plat en base est migré à la lecture et réécrit en version 2', async () => {
    const host = await startHostIn(newHome());
    const { page, context } = await openPage(browser);
    try {
      const flat = { id: 'flat-1', name: 'Cessna 152', groundSpeedKt: 95, fuelBurnLph: 22, fuelCapacityL: 90, tickIntervalMin: 2 };
      assert.deepEqual(await host.ipc('db_put_aircraft_profile', { profile: flat }), { ok: null });
      await openAircraftPanel(page, host.url);
      assert.deepEqual(await rowNames(page), ['Cessna 152']);
      const [stored] = (await host.ipc('db_get_aircraft_profiles')).ok;
      assert.equal(stored.schemaVersion, 2);
      assert.deepEqual(stored.fuel.tanks.map((tk) => [tk.id, tk.capacityL]), [['tank-flat-1-1', 90]]);
      // Les miroirs du noyau plat suivent l'avion sélectionné.
      assert.equal(await page.inputValue('#gs'), '95');
      assert.equal(await page.inputValue('#aircraftFuelCapacity'), '90');
      assert.equal(await page.inputValue('#aircraftTickInterval'), '2');
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('graphe de l’enveloppe : état vide, puis tracé avec trois sommets', async () => {
    const host = await startHostIn(newHome());
    const { page, context } = await openPage(browser);
    try {
      await openAircraftPanel(page, host.url);
      await clickRow(page, 'Avion');
      await page.click('#aircraftScreen .aircraft-row:has-text("Masse et centrage")');
      await page.click('#aircraftScreen .aircraft-row:has-text("Modifier l’enveloppe")');
      assert.equal(await title(page), 'Enveloppe');
      assert.equal(
        (await page.textContent('#aircraftScreen .aircraft-empty')).trim(),
        'Enveloppe non tracée : trois sommets au minimum sont nécessaires.',
      );
      assert.equal(await page.$('#aircraftScreen svg.aircraft-envelope-graph'), null);
      for (let i = 0; i < 3; i += 1) {
        await page.click('#aircraftScreen .aircraft-row-action:has-text("Ajouter un sommet")');
        await until(async () => (await page.$$('#aircraftScreen .aircraft-vertex-row')).length === i + 1, { label: `sommet ${i + 1}` });
      }
      await page.evaluate(async () => {
        const store = await import('/src/js/storage/AircraftManager.js');
        const panel = await import('/src/js/aircraft/AircraftPanel.js');
        await store.updateAircraftProfile('default-aircraft', (p) => {
          const pts = [[300, 600], [600, 600], [450, 1100]];
          p.weightBalance.envelope.vertices.forEach((v, i) => { [v.armMm, v.weightKg] = pts[i]; });
        });
        panel.render();
      });
      await page.waitForSelector('#aircraftScreen svg.aircraft-envelope-graph polygon.env');
      assert.equal(await page.$$eval('#aircraftScreen svg circle.vtx', (els) => els.length), 3);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

describe('panneau avion, chaque écran', () => {
  test('les seize écrans se dessinent, avec leur titre, sans erreur de page', async () => {
    const host = await startHostIn(newHome());
    const { page, context, logs } = await openPage(browser);
    try {
      await openAircraftPanel(page, host.url);
      const drawn = await page.evaluate(async () => {
        const store = await import('/src/js/storage/AircraftManager.js');
        const panel = await import('/src/js/aircraft/AircraftPanel.js');
        await store.updateAircraftProfile('default-aircraft', (p) => {
          p.fuel.tanks.push({ id: 'tk', name: 'Principal', armMm: 1000, capacityL: 110, defaultQtyL: 80, unusableL: 2 });
          p.weightBalance.loadPoints.push({ id: 'lp', name: 'Pilote', armMm: 900, kind: 'crew', maxWeightKg: 120, defaultWeightKg: 80 });
          p.checklists.push({ id: 'cl', name: 'Avant vol', items: [{ id: 'it', label: 'Essence', done: false }] });
          p.performance.cruise.profiles.push({ id: 'cp', name: '2400 tr/min', entries: [{ id: 'e1', altitudeFt: 2000, powerSetting: '2400', speedKt: 110, burnLph: 28 }] });
        });
        const params = { tank: { tankId: 'tk' }, loadPoint: { loadPointId: 'lp' }, checklist: { checklistId: 'cl' }, cruiseProfile: { cruiseProfileId: 'cp' } };
        const out = [];
        for (const id of panel.AIRCRAFT_SCREEN_IDS) {
          panel.showAircraftScreen('library');
          if (id !== 'library') panel.showAircraftScreen(id, params[id] ?? {});
          const body = document.querySelector('#aircraftScreen .aircraft-screen-body');
          out.push([id, panel.currentAircraftScreen(), body?.dataset.screen, document.querySelector('#aircraftScreen .aircraft-head-title')?.textContent,
            body?.querySelector('.aircraft-empty') ? 'vide' : 'plein']);
        }
        return out;
      });
      const titles = {
        library: 'Avions', fuel: 'Carburant', tank: 'Réservoir', weightBalance: 'Masse et centrage', envelope: 'Enveloppe', glide: 'Vol plané',
      };
      for (const [id, current, screen, head, fill] of drawn) {
        assert.deepEqual([current, screen], [id, id]);
        if (titles[id]) assert.equal(head, titles[id], id);
        if (['tank', 'loadPoint', 'checklist', 'cruiseProfile'].includes(id)) assert.equal(fill, 'plein', `${id} trouve son objet`);
      }
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

describe('panneau avion, mode navigateur (sans le pont)', () => {
  test('un avion créé est retrouvé après rechargement, dans le stockage local', async () => {
    const host = await startHostIn(newHome());
    const { page, context } = await openPage(browser);
    try {
      await context.route('**/__bridge.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
      await openAircraftPanel(page, host.url);
      assert.equal(await page.evaluate(() => '__SKARVEL__' in window), false);
      await createAircraft(page, 'Jodel D112');
      await page.reload();
      await openAircraftPanel(page, host.url);
      assert.deepEqual(await rowNames(page), ['Avion', 'Jodel D112']);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('skarvel_aircraft_profiles')));
      assert.deepEqual(stored.map((p) => p.name), ['', 'Jodel D112']);
      // Rien n'a été écrit dans la base du banc (quand ses commandes existent).
      const answer = await host.ipc('db_get_aircraft_profiles');
      if ('ok' in answer) assert.deepEqual(answer.ok, []);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});
