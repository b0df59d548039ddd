// Route et navigations dans Chromium contre le banc d'essai, application complète : création d'un
// plan de vol entre deux terrains choisis dans la liste, point ajouté par Ctrl+clic, point glissé,
// point inséré dans une branche par Ctrl+appui, repères de temps et totaux, route retrouvée après
// rechargement ; export chiffré par la boîte d'enregistrement puis import du fichier ; écriture
// refusée (marque « non enregistré », changement de navigation arrêté).
// Chaque essai a son propre banc (base neuve) et y place lui-même les documents qu'il utilise.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openPage, until, sleep, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';
import {
  routeBench, host, browser, tmp, ipc, seededNav, seedNavs, ROUTE_POINTS, refuseNavWrites, openApp, settle, routeOf,
  screenOf, pickAirfield, createFlightPlan, ctrlClick, routeTicks,
} from './route-bench.mjs';

usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });
routeBench();

describe('route', () => {
  test('tracer, glisser, insérer, lire les temps, retrouver la route après rechargement', async () => {
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      await createFlightPlan(page, 'Tour test');
      let route = await routeOf(page);
      assert.deepEqual(route.points.map((p) => p.name), ['Aix Les Milles', 'Avignon Caumont']);
      assert.equal(await page.isVisible('#savePanel'), false, 'le panneau se ferme à la création');
      await settle(page);

      // Ctrl+clic à l'écart de la branche : un troisième point, placé avant l'arrivée désignée.
      const [dep, arr] = route.points;
      const a = await screenOf(page, dep);
      const b = await screenOf(page, arr);
      const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      const len = Math.hypot(b.x - a.x, b.y - a.y);
      const away = { x: mid.x + ((b.y - a.y) / len) * 120, y: mid.y - ((b.x - a.x) / len) * 120 };
      await ctrlClick(page, away);
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 3);
      assert.equal(route.points[2].name, 'Avignon Caumont', 'l’arrivée reste dernière');
      const added = route.points[1];

      // Glisser le point du milieu de 60 px vers la droite.
      const from = await screenOf(page, added);
      await page.mouse.move(from.x, from.y);
      await sleep(100);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(from.x + i * 10, from.y, { steps: 2 });
      await page.mouse.up();
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 3);
      const moved = await screenOf(page, route.points[1]);
      assert.ok(Math.abs(moved.x - (from.x + 60)) < 3 && Math.abs(moved.y - from.y) < 3, JSON.stringify({ from, moved }));
      assert.deepEqual(route.points[0], dep, 'le départ protégé n’a pas bougé');

      // Ctrl+appui au milieu de la première branche : un point inséré, rien d'ajouté en fin.
      const legStart = await screenOf(page, route.points[0]);
      const legEnd = await screenOf(page, route.points[1]);
      await ctrlClick(page, { x: (legStart.x + legEnd.x) / 2, y: (legStart.y + legEnd.y) / 2 });
      await settle(page);
      route = await routeOf(page);
      assert.equal(route.points.length, 4);
      assert.deepEqual(route.points[0], dep);
      assert.equal(route.points[3].name, 'Avignon Caumont');

      // Temps : une marque par minute à 120 kt, chaque étiquette avec son image ; totaux de la liste.
      const totals = await page.evaluate(async () => {
        const { routeLengthNm } = await import('/src/js/route/RouteTiming.js');
        const nm = routeLengthNm(window.__route.state.routePoints);
        return { nm, minutes: (nm / 120) * 60 };
      });
      const marks = await routeTicks(page);
      const expected = Math.ceil(totals.minutes - 0.001) - 1;
      assert.ok(Math.abs(marks.ticks - expected) <= 1, JSON.stringify({ marks, totals }));
      assert.equal(marks.labels, marks.ticks);
      assert.equal(marks.imagesPresent, true);

      // Direct To du mode vol : la route passe inactive, une branche directe vers le but avec ses
      // propres marques à vitesse constante ; sans Direct To, tout revient.
      const lineProps = () => page.evaluate(async () => {
        const source = window.__route.state.map.getMaplibreMap().getSource('route-lines');
        const data = typeof source.getData === 'function' ? await source.getData() : source.serialize().data;
        return data.features
          .filter((f) => f.properties._src === 'route-line')
          .map((f) => `${f.properties._direct === true ? 'direct' : 'leg'}:${f.properties._inactive}`);
      });
      const setDirect = (directTo) => page.evaluate(async (d) => {
        const { redrawRoute } = await import('/src/js/route/RouteRenderer.js');
        window.__route.state.flightDirectTo = d;
        redrawRoute();
      }, directTo);
      const direct = { from: { lat: 43.7, lng: 5.2 }, to: { lat: 43.9073, lng: 4.9018 }, groundSpeedKt: 60 };
      const directMinutes = await page.evaluate(async (d) => {
        const { distNM } = await import('/src/js/utils/geo.js');
        return (distNM(d.from, d.to) / d.groundSpeedKt) * 60;
      }, direct);
      await setDirect(direct);
      await until(async () => (await lineProps()).length === 4, { label: 'branche Direct To dessinée' });
      assert.deepEqual(await lineProps(), ['leg:true', 'leg:true', 'leg:true', 'direct:false']);
      const withDirect = await routeTicks(page);
      assert.equal(withDirect.ticks - marks.ticks, Math.floor(directMinutes), JSON.stringify({ withDirect, marks, directMinutes }));
      await setDirect(null);
      await until(async () => (await lineProps()).length === 3, { label: 'Direct To retiré' });
      assert.deepEqual(await lineProps(), ['leg:false', 'leg:false', 'leg:false']);
      assert.equal((await routeTicks(page)).ticks, marks.ticks);

      // Interrupteur « Route » du panneau des calques : les couches de la route masquées, puis
      // remontrées.
      const routeLineVisibility = () => page.evaluate(() => window.__route.state.map.getMaplibreMap().getLayoutProperty('route-line', 'visibility') ?? 'visible');
      const switchRoute = (checked) => page.evaluate((on) => {
        const box = document.querySelector('#overlayPanel input[data-route-layer]');
        box.checked = on;
        box.dispatchEvent(new Event('change'));
      }, checked);
      await switchRoute(false);
      await until(async () => (await routeLineVisibility()) === 'none', { label: 'route masquée' });
      await switchRoute(true);
      await until(async () => (await routeLineVisibility()) === 'visible', { label: 'route remontrée' });
      // Enregistrement automatique : la base a la route, la marque « non enregistré » disparaît.
      await until(async () => {
        const navs = await ipc('db_get_navigations');
        return navs?.length === 1 && navs[0].points.length === 4;
      }, { label: 'navigation enregistrée' });
      await page.waitForSelector('#savePanel #nav-dirty-mark', { state: 'attached' });
      await page.waitForSelector('#nav-dirty-mark', { state: 'hidden' });

      // La liste montre le document enregistré : distance et durée de la route.
      await page.click('#saveBtn');
      await page.waitForSelector('#activeNav .nav-row.active');
      const dist = await page.textContent('#activeNav .nav-item-dist');
      const meta = await page.textContent('#activeNav .nav-item-meta');
      assert.equal(dist, `${Math.round(totals.nm)} NM`);
      assert.equal(meta, `${Math.round(totals.minutes)} min · 4 wpt`);
      assert.match(await page.textContent('#activeRouteSummary'), /Carburant minimum estimé/);

      await page.reload();
      await openApp(page);
      const restored = await routeOf(page);
      assert.equal(restored.id, route.id);
      assert.equal(restored.name, 'Tour test');
      assert.deepEqual(restored.points, route.points);
      assert.equal((await ipc('db_get_navigations')).length, 1);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('exporter la navigation puis l’importer de nouveau', async () => {
    await seedNavs(seededNav('nav-tour', 'Tour test'));
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      const route = await routeOf(page);
      assert.equal(route.name, 'Tour test', 'navigation enregistrée restaurée');
      const file = path.join(tmp, 'export.json');
      await fetch(`${host.url}/__dialog`, { method: 'POST', body: JSON.stringify(file) });
      await page.click('#saveBtn');
      await page.click('#exportActiveNavBtn');
      await until(() => fs.existsSync(file), { label: 'fichier exporté' });
      const content = fs.readFileSync(file, 'utf8');
      assert.ok(content.startsWith('SKARVEL_ENC_V1:'));
      assert.ok(!content.includes('Tour test'), 'le nom n’apparaît pas en clair');
      assert.ok((await host.journal()).dialogs.includes('Tour_test.json'));

      // Supprimer la navigation, puis importer le fichier : elle revient, avec ses points.
      await page.click('#activeNav .nav-item-del');
      await page.click('#activeNav .nav-delete-confirm-btn');
      await until(async () => (await ipc('db_get_navigations')).length === 0, { label: 'navigation supprimée' });
      await page.setInputFiles('#savePanel input[type="file"]', file);
      await until(async () => (await ipc('db_get_navigations')).length === 1, { label: 'navigation importée' });
      const [imported] = await ipc('db_get_navigations');
      assert.equal(imported.name, 'Tour test');
      assert.deepEqual(imported.points.map((p) => [p.lat, p.lng]), route.points.map((p) => [p.lat, p.lng]));
      await page.waitForSelector('#openNavCount:text("1")');

      // Le même fichier une seconde fois n'ajoute rien ; un fichier altéré est refusé.
      await page.setInputFiles('#savePanel input[type="file"]', file);
      const bad = path.join(tmp, 'bad.json');
      fs.writeFileSync(bad, `${content.slice(0, -8)}AAAAAAA=`);
      await page.setInputFiles('#savePanel input[type="file"]', bad);
      await page.waitForSelector('.app-alert-text');
      assert.equal(await page.textContent('.app-alert-text'), 'Fichier invalide ou corrompu.');
      assert.equal((await ipc('db_get_navigations')).length, 1);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('écriture refusée : marque « non enregistré » visible, changement de navigation et création arrêtés', async () => {
    await seedNavs(
      seededNav('nav-a', 'Alpha', { date: '2026-04-12T08:00:00.000Z' }),
      seededNav('nav-b', 'Bravo', { date: '2026-04-10T08:00:00.000Z', points: ROUTE_POINTS.slice(0, 2) }),
    );
    const { page, context, logs } = await openPage(browser);
    try {
      await openApp(page);
      assert.equal((await routeOf(page)).id, 'nav-a');
      assert.equal(await page.isVisible('#nav-dirty-mark'), false);
      assert.equal(await page.textContent('#savePanelTitle'), 'PLANS DE VOL');

      // Un point retiré, l'enregistrement automatique refusé : la marque reste affichée.
      const refused = await refuseNavWrites(page);
      await page.evaluate(async () => {
        const { redrawRoute } = await import('/src/js/route/RouteRenderer.js');
        window.__route.state.routePoints.splice(1, 1);
        redrawRoute();
        window._navDirty(true);
      });
      await until(() => refused.count >= 1, { label: 'écriture refusée' });
      await sleep(200);
      await page.click('#saveBtn');
      await page.waitForSelector('#nav-dirty-mark', { state: 'visible' });

      // Ouvrir une autre navigation : l'alerte, la route non écrite reste à l'écran.
      await page.click('#openNavLibrary');
      await page.click('#navList .nav-row');
      await page.waitForSelector('.app-alert-text');
      assert.equal(await page.textContent('.app-alert-text'), 'Sauvegarde impossible: disque plein');
      await page.click('.app-alert .btn');
      let route = await routeOf(page);
      assert.equal(route.id, 'nav-a');
      assert.equal(route.points.length, 3);
      await page.click('#closeNavLibrary');

      // Créer un plan de vol : refusé dans le formulaire, rien n'est remis à zéro.
      await page.click('#newRouteBtn');
      await page.fill('#newRouteName', 'Charlie');
      await pickAirfield(page, '#newRouteDeparture', 'LFMA');
      await pickAirfield(page, '#newRouteArrival', 'LFMV');
      await page.click('#newRouteConfirmBtn');
      await page.waitForSelector('#newRouteError:text("Sauvegarde impossible: disque plein")');
      route = await routeOf(page);
      assert.deepEqual([route.id, route.points.length], ['nav-a', 3]);
      await page.click('#newRouteCancelBtn');
      await page.waitForSelector('#nav-dirty-mark', { state: 'visible' });

      // La base répond de nouveau : ouvrir Bravo écrit d'abord Alpha, la marque disparaît.
      await page.unroute('**/__ipc/db_put_navigation');
      await page.click('#openNavLibrary');
      await page.click('#navList .nav-row');
      await until(async () => (await routeOf(page)).id === 'nav-b', { label: 'Bravo ouverte' });
      await page.waitForSelector('#nav-dirty-mark', { state: 'hidden' });
      assert.equal(await page.locator('#nav-dirty-mark').count(), 1);
      const navs = await ipc('db_get_navigations');
      assert.equal(navs.find((d) => d.id === 'nav-a').points.length, 3);
      assert.equal(navs.length, 2);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });
});
