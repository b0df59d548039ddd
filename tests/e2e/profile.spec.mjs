// Profil vertical dans Chromium contre le banc d'essai (serveur local sur 14300) avec le relief
// d'essai : l'application démarre sans module manquant du profil, le profil d'une route de trois
// points se charge depuis les tuiles Terrarium servies, une contrainte glissée est arrondie à la
// centaine, une contrainte créée au Ctrl-clic puis supprimée disparaît, et la hauteur du panneau
// reste dans ses bornes.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { until, sleep } from './harness.mjs';
import { sharedBasemapApp, RELIEF_ROUTE } from './basemap-fixtures.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ARTIFACTS = process.env.SKARVEL_E2E_ARTIFACTS || path.join(ROOT, 'test-results', 'profile');
const OWN_MODULES = ['profile/VerticalProfileManager.js', 'profile/VerticalPlan.js', 'profile/ProfileAirspaces.js', 'profile/ProfileWeather.js', 'profile/ProfileChart.js'];

const app = sharedBasemapApp();

before(() => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});
const openApp = app.openProfile;

// Contraintes du plan de la navigation ouverte.
const constraintsOf = (page) => page.evaluate(async () => {
  const { state } = await import('/src/js/state.js');
  return state.verticalPlan.constraints.map((c) => ({ ...c }));
});

// Centre d'écran de la barre haute de la poignée d'une contrainte.
async function handleCenter(page, id) {
  const box = await page.locator(`#profileConstraints .vp-constraint[data-id="${id}"] .vp-constraint-hit`).first().boundingBox();
  assert.ok(box, `poignée ${id}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const labelOf = (page, id) => page.locator(`#profileConstraints .vp-constraint[data-id="${id}"] .vp-constraint-label`).textContent();

describe('profil vertical', () => {
  test('route de trois points sur le relief d’essai : glisser, créer, supprimer, hauteur bornée', async () => {
    const { page, context, logs } = await openApp();
    try {
      const missing = logs.filter((l) => l.text.startsWith('[startup]') && OWN_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);
      const terrarium = [];
      page.on('response', (res) => {
        if (res.url().includes('/dem/terrarium/11/')) terrarium.push(res.status());
      });

      await page.evaluate(async (route) => {
        const { state } = await import('/src/js/state.js');
        state.routePoints = route.map((p) => ({ ...p }));
        window._verticalProfileRouteChanged({ resetView: true });
      }, RELIEF_ROUTE);
      // Le module du profil se charge à la demande : le premier clic l'attend, puis ouvre.
      await page.click('#profileBtn');
      await page.waitForSelector('#profileBtn[aria-pressed="true"]', { timeout: 20000 });
      await page.waitForSelector('#profileConstraints .vp-constraint[data-id="route_initial_segment_altitude"]', { timeout: 30000 });
      assert.ok(terrarium.length > 0 && terrarium.every((s) => s === 200), JSON.stringify(terrarium));
      assert.match(await page.textContent('#profileStatus'), /^Profil de la route · /);
      const maxAlt = Number((await page.textContent('#profileMaxAlt')).match(/Terrain (-?\d+) ft/)?.[1]);
      assert.ok(maxAlt > 500, `relief alpin attendu, lu ${maxAlt}`);
      assert.ok((await page.getAttribute('#profileLine', 'd')).length > 100);
      const names = await page.locator('#profileWaypoints .vp-waypoint-label').allTextContents();
      assert.deepEqual(names, ['GRE', 'CBY', 'ALB']);

      // Le palier initial automatique : posé sur le premier point tournant, à la centaine supérieure.
      const initial = (await constraintsOf(page)).find((c) => c.id === 'route_initial_segment_altitude');
      assert.equal(initial.altitudeFt % 100, 0);
      assert.equal(initial.manual, undefined);

      // Glisser la poignée vers le haut : altitude arrondie à 100 ft au relâcher, contrainte manuelle.
      const start = await handleCenter(page, 'route_initial_segment_altitude');
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + 3, start.y - 20, { steps: 4 });
      await page.mouse.move(start.x + 7, start.y - 41, { steps: 4 });
      await sleep(100);
      const during = (await constraintsOf(page)).find((c) => c.id === 'route_initial_segment_altitude');
      assert.ok(during.altitudeFt > initial.altitudeFt, JSON.stringify(during));
      await page.mouse.up();
      const dragged = (await constraintsOf(page)).find((c) => c.id === 'route_initial_segment_altitude');
      assert.equal(dragged.manual, true);
      assert.equal(dragged.altitudeFt, Math.round(during.altitudeFt / 100) * 100);
      assert.equal(await labelOf(page, 'route_initial_segment_altitude'), `${dragged.altitudeFt} ft`);
      assert.ok(await page.locator('#profileConstraints .vp-constraint.editing[data-id="route_initial_segment_altitude"]').count() === 1);

      // Supprimer le palier initial le rend à sa place et à son altitude automatiques.
      await page.keyboard.press('Delete');
      await until(async () => (await constraintsOf(page)).find((c) => c.id === 'route_initial_segment_altitude')?.manual !== true, { label: 'palier automatique' });
      const back = (await constraintsOf(page)).find((c) => c.id === 'route_initial_segment_altitude');
      assert.deepEqual([back.altitudeFt, Math.abs(back.distanceNm - initial.distanceNm) < 1e-9], [initial.altitudeFt, true]);

      // Ctrl-clic dans le graphique : une contrainte du pilote, glissée puis arrondie, puis supprimée.
      const chart = await page.locator('#profileChart').boundingBox();
      const at = { x: chart.x + chart.width * 0.8, y: chart.y + chart.height * 0.35 };
      await page.keyboard.down('Control');
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.keyboard.up('Control');
      await page.mouse.move(at.x, at.y - 13, { steps: 3 });
      await page.mouse.up();
      const created = (await constraintsOf(page)).filter((c) => c.id.startsWith('vc_'));
      assert.equal(created.length, 1, JSON.stringify(created));
      assert.deepEqual([created[0].manual, created[0].altitudeFt % 100], [true, 0]);
      assert.equal(await page.locator(`#profileConstraints .vp-constraint[data-id="${created[0].id}"]`).count(), 1);
      await page.keyboard.press('Delete');
      await until(async () => !(await constraintsOf(page)).some((c) => c.id.startsWith('vc_')), { label: 'contrainte supprimée' });
      assert.equal(await page.locator(`#profileConstraints .vp-constraint[data-id="${created[0].id}"]`).count(), 0);
      await page.screenshot({ path: path.join(ARTIFACTS, 'profile.png') });

      // Poignée de redimensionnement : bornée à 70 % de la fenêtre (800 px) en haut, 210 px en bas.
      const heightOf = () => page.evaluate(() => Math.round(document.getElementById('verticalProfilePanel').getBoundingClientRect().height));
      const grip = await page.locator('#profileResizeGrip').boundingBox();
      const drag = async (dy) => {
        const g = await page.locator('#profileResizeGrip').boundingBox();
        await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
        await page.mouse.down();
        await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2 + dy, { steps: 5 });
        await page.mouse.up();
      };
      assert.ok(grip);
      await drag(-2000);
      assert.equal(await heightOf(), 560);
      const saved = await page.evaluate(async () => (await import('/src/js/storage/PrefsManager.js')).loadPrefs().verticalProfileHeight);
      assert.equal(saved, 560);
      await drag(2000);
      assert.equal(await heightOf(), 210);

      // Fermer : le bouton n'est plus pressé, le panneau disparaît.
      await page.click('#profileBtn');
      assert.equal(await page.getAttribute('#profileBtn', 'aria-pressed'), 'false');
      assert.equal(await page.isVisible('#verticalProfilePanel'), false);
      const errors = logs.filter((l) => l.type === 'pageerror');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
