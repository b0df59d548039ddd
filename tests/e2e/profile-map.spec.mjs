// Repères du plan vertical sur la carte et réglage du rendu OACI dans Chromium contre le banc
// d'essai : aucun de leurs modules n'est signalé manquant, les repères du plan sont sur la carte,
// un simple déplacement de la carte ne les reconstruit pas (un zoom une fois au plus, un changement
// de route toujours), profil fermé ils restent sans réécrire le plan enregistré, le panneau de
// réglage liste ses lignes sans carte, et les réglages livrés puis enregistrés s'appliquent dès
// l'annonce « skarvel:oaci-style-ready ».
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { until, sleep } from './harness.mjs';
import { sharedBasemapApp, RELIEF_ROUTE } from './basemap-fixtures.mjs';
import { TUNING_DEFAULTS_BASE } from '../../frontend/src/js/dev/TuningDefaultsStash.js';

const OWN_MODULES = [
  'profile/VerticalProfileManager.js', 'profile/VerticalPlanMapMarkers.js', 'profile/VerticalPlanMapLayer.js', 'profile/ProfileFlightTrack.js',
  'dev/oaciRenderTuning.js', 'dev/OaciRenderTuningManager.js', 'dev/TuningDefaultsStash.js',
];

const app = sharedBasemapApp();
const openApp = app.openProfile;

const setRoute = (page, route) => page.evaluate(async (r) => {
  const { state } = await import('/src/js/state.js');
  state.routePoints = r.map((p) => ({ ...p }));
  window._verticalProfileRouteChanged({ resetView: true });
}, route);

// Marque chaque repère présent ; renvoie le nombre de repères marqués encore en place et de repères nouveaux.
const MARKERS = '.route-vp-marker-icon, .route-vp-constraint-icon';
const tagMarkers = (page) => page.evaluate((sel) => {
  const els = [...document.querySelectorAll(sel)];
  els.forEach((e) => { e.dataset.probe = '1'; });
  return els.length;
}, MARKERS);
const markerCensus = (page) => page.evaluate((sel) => {
  const els = [...document.querySelectorAll(sel)];
  return { kept: els.filter((e) => e.dataset.probe === '1').length, fresh: els.filter((e) => e.dataset.probe !== '1').length };
}, MARKERS);

describe('repères du plan vertical et réglage du rendu OACI', () => {
  test('modules présents, repères gardés au déplacement de la carte, panneau de réglage du rendu OACI', async () => {
    const { page, context, logs } = await openApp();
    try {
      const missing = logs.filter((l) => l.text.includes('module indisponible') && OWN_MODULES.some((m) => l.text.includes(m)));
      assert.deepEqual(missing, []);

      await setRoute(page, RELIEF_ROUTE);
      await page.click('#profileBtn');
      await page.waitForSelector('#profileConstraints .vp-constraint[data-id="route_initial_segment_altitude"]', { timeout: 30000 });
      await until(async () => (await page.locator('.route-vp-marker-icon').count()) > 0, { label: 'flèches du plan' });
      assert.ok(await page.locator('.route-vp-constraint-icon').count() > 0);
      // Le BOD de l'arrivée n'est pas dessiné ; chaque flèche porte son type dans sa classe.
      const types = await page.locator('.route-vp-marker-icon').evaluateAll((els) => els.map((e) => [...e.classList].find((c) => /^route-vp-marker-icon-/.test(c))));
      assert.ok(types.every(Boolean) && types.includes('route-vp-marker-icon-boc'), JSON.stringify(types));

      // Rendu : étiquette magenta en gras, poignée ronde de 34 px, flèche qui déborde de sa boîte.
      const look = await page.evaluate(() => {
        const label = document.querySelector('.route-vp-marker-icon .route-vp-label');
        const icon = document.querySelector('.route-vp-marker-icon');
        const hit = document.querySelector('.route-vp-constraint-hit');
        const ls = getComputedStyle(label);
        return {
          label: [ls.fill, ls.fontWeight, ls.fontSize],
          icon: [icon.getBoundingClientRect().width, getComputedStyle(icon.querySelector('svg')).overflow],
          hit: [getComputedStyle(hit).borderRadius, Math.round(hit.getBoundingClientRect().width)],
        };
      });
      assert.deepEqual(look, { label: ['rgb(255, 0, 255)', '700', '15px'], icon: [34, 'visible'], hit: ['50%', 34] });

      // Les repères dessinés sont ceux du plan calculé par le profil (sans le BOD de l'arrivée).
      const expected = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const { verticalPlanMapRenderKey } = await import('/src/js/profile/VerticalPlanMapLayer.js');
        const key = JSON.parse(verticalPlanMapRenderKey());
        return { arrows: key.a.map((a) => a[1]), owners: key.a.map((a) => a[2]), grips: key.g.map((g) => g[1]), layer: state.verticalPlanLayer.getLayers().length };
      });
      assert.ok(!expected.owners.includes('route_end_altitude'), JSON.stringify(expected));
      assert.ok(expected.grips.includes('route_initial_segment_altitude'), JSON.stringify(expected));
      assert.equal(await page.locator('.route-vp-marker-icon').count(), expected.arrows.length);
      assert.ok(expected.layer >= expected.arrows.length + expected.grips.length);

      // Panoramique : ni reconstruction ni nouveau nœud ; zoom : une reconstruction au plus.
      const rebuilds = () => page.evaluate(async () => (await import('/src/js/profile/VerticalPlanMapLayer.js')).verticalPlanMapRebuildCount());
      const idle = () => page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const gl = state.map.getMaplibreMap();
        if (gl.isMoving()) await new Promise((r) => gl.once('moveend', r));
      });
      const tagged = await tagMarkers(page);
      const before = await rebuilds();
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.map.panBy([160, 90], { animate: false });
        state.map.panBy([-40, 30], { animate: false });
      });
      await idle();
      await sleep(400);
      assert.deepEqual(await markerCensus(page), { kept: tagged, fresh: 0 });
      assert.equal(await rebuilds(), before);
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.map.setZoom(state.map.getZoom() + 1, { animate: false });
      });
      await idle();
      await sleep(400);
      assert.ok((await rebuilds()) - before <= 1, 'un zoom reconstruit une fois au plus');
      assert.ok(await page.locator('.route-vp-marker-icon').count() > 0);
      const afterZoom = await rebuilds();
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.map.panBy([-120, -120], { animate: false });
      });
      await idle();
      await sleep(400);
      assert.equal(await rebuilds(), afterZoom);

      // Un point tournant déplacé change le plan : tout est redessiné.
      await setRoute(page, [RELIEF_ROUTE[0], { ...RELIEF_ROUTE[1], lat: 45.45 }, RELIEF_ROUTE[2]]);
      await until(async () => {
        const c = await markerCensus(page);
        return c.kept === 0 && c.fresh > 0;
      }, { label: 'repères refaits' });


      // Profil fermé : les repères restent, calculés du plan enregistré qui n'est pas réécrit.
      await page.click('#profileBtn');
      const storedPlan = () => page.evaluate(async () => JSON.stringify((await import('/src/js/state.js')).state.verticalPlan.constraints));
      const planBefore = await storedPlan();
      await page.evaluate(() => window._verticalProfileRouteChanged({ resetView: false }));
      await sleep(200);
      assert.equal(await storedPlan(), planBefore);
      assert.equal(await page.locator('.route-vp-marker-icon').count(), expected.arrows.length);

      // Panneau de réglage : lignes sans carte, puis réglages livrés appliqués à la carte annoncée.
      await page.waitForSelector('#styler .sty-row', { state: 'attached', timeout: 20000 });
      // Sans carte : avertissement visible, badge « — », aucune ligne grisée.
      await page.evaluate(() => document.dispatchEvent(new CustomEvent('skarvel:oaci-style-detached')));
      const groups = await page.evaluate(async () => {
        const { OACI_TUNING_GROUPS } = await import('/src/js/dev/oaciRenderTuning.js');
        return OACI_TUNING_GROUPS.map((g) => [g.id, g.cat]);
      });
      assert.equal(await page.isVisible('#styler'), false);
      await page.evaluate(() => document.getElementById('oaciRenderBtn').click());
      assert.equal(await page.isVisible('#styler'), true);
      assert.equal(await page.getAttribute('#oaciRenderBtn', 'class').then((c) => c.split(' ').includes('active')), true);
      const rows = await page.locator('#styler .sty-row').evaluateAll((els) => els.map((e) => e.dataset.g));
      assert.deepEqual(rows, groups.map(([id]) => id));
      const cats = await page.locator('#styler .sty-cat').allTextContents();
      assert.deepEqual(cats, groups.map(([, c]) => c).filter((c, i, a) => i === 0 || a[i - 1] !== c));
      assert.equal(await page.isVisible('#styler-mode-warn'), true);
      assert.equal(await page.textContent('#styler-z'), '—');
      assert.equal(await page.locator('#styler .sty-row.dim').count(), 0);
      assert.equal(await page.isVisible('#styler-modal'), false);

      // Une ligne s'ouvre et se referme ; le filtre ne garde que les lignes dont le nom convient.
      const glacier = page.locator('#styler .sty-row[data-g="glacier"]');
      assert.equal(await glacier.locator('.sty-body').isVisible(), false);
      await glacier.locator('.sty-head').click();
      assert.equal(await glacier.locator('.sty-body').isVisible(), true);
      assert.equal(await glacier.locator('.sty-zoom-label').textContent(), 'Zoom z 8 → 14+');
      await glacier.locator('.sty-head').click();
      assert.equal(await glacier.locator('.sty-body').isVisible(), false);
      await page.fill('#styler-search', '  GLAC ');
      assert.deepEqual(await page.locator('#styler .sty-row:visible').evaluateAll((els) => els.map((e) => e.dataset.g)), ['glacier']);
      await page.fill('#styler-search', '');

      // Préréglage : le JSON des réglages courants, puis fermeture.
      await page.click('#styler-export');
      assert.equal(await page.isVisible('#styler-modal'), true);
      const exported = JSON.parse(await page.inputValue('#styler-json'));
      assert.deepEqual([exported.village.zoom, exported.town.hidden], [[10.5, 24], ['place-town']]);
      await page.click('#styler-modal-close');
      assert.equal(await page.isVisible('#styler-modal'), false);

      // Carte annoncée : réglages livrés appliqués sans attendre, puis rejoués à chaque style chargé.
      const applied = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.mapSource = 'oaci';
        const calls = [];
        const handlers = {};
        const map = {
          getStyle: () => ({ sources: {} }),
          getLayer: (id) => (id.startsWith('w_') ? undefined : { id, minzoom: id === 'waterway' ? 11 : 0, maxzoom: 24 }),
          setLayoutProperty: (id, p, v) => calls.push(['layout', id, p, v]),
          setPaintProperty: (id, p, v) => calls.push(['paint', id, p, v]),
          setLayerZoomRange: (id, lo, hi) => calls.push(['zoom', id, lo, hi]),
          getZoom: () => 9.5,
          on: (type, fn) => { handlers[type] = fn; },
          off: () => {},
        };
        document.dispatchEvent(new CustomEvent('skarvel:oaci-style-ready', { detail: { map } }));
        const find = (kind, id, p) => calls.find((c) => c[0] === kind && c[1] === id && (p === undefined || c[2] === p));
        const first = {
          town: find('layout', 'place-town', 'visibility')?.[3],
          townLabel: find('layout', 'place-town-label', 'visibility')?.[3],
          village: find('zoom', 'place-village')?.slice(2),
          waterway: find('zoom', 'waterway')?.slice(2),
          exag: find('paint', 'hillshade', 'hillshade-exaggeration')?.[3],
          font: find('layout', 'place-city-label', 'text-font')?.[3],
          badge: document.getElementById('styler-z').textContent,
          warn: document.getElementById('styler-mode-warn').classList.contains('hidden'),
          dim: ['village', 'water'].map((g) => document.querySelector(`#styler .sty-row[data-g="${g}"]`).classList.contains('dim')),
          listens: Object.keys(handlers).sort(),
        };
        calls.length = 0;
        handlers['style.load']?.();
        return { first, replayed: Boolean(find('zoom', 'place-village')) };
      });
      assert.deepEqual(applied, {
        first: {
          town: 'none', townLabel: 'visible', village: [10.5, 24], waterway: [11, 24], exag: 0.26,
          font: ['Noto Sans Regular'], badge: '9.5', warn: true, dim: [true, false], listens: ['style.load', 'zoom'],
        },
        replayed: true,
      });

      // Carte retirée : l'avertissement revient ; le bouton referme le panneau.
      await page.evaluate(() => document.dispatchEvent(new CustomEvent('skarvel:oaci-style-detached')));
      assert.equal(await page.isVisible('#styler-mode-warn'), true);
      assert.equal(await page.textContent('#styler-z'), '—');
      // Préréglage importé : enregistré avec l'empreinte des valeurs livrées (borne 14 lue 24).
      await page.click('#styler-export');
      await page.fill('#styler-json', JSON.stringify({ village: { zoom: [11, 14] }, town: { hidden: [] } }));
      await page.click('#styler-import');
      assert.equal(await page.isVisible('#styler-modal'), false);
      const stored = await page.evaluate(() => [localStorage.getItem('oaciStyleOverrides.v2'), localStorage.getItem('oaciStyleOverrides.v2.base')]);
      assert.deepEqual([JSON.parse(stored[0]), stored[1]], [{ village: { zoom: [11, 24] }, town: { hidden: [] } }, TUNING_DEFAULTS_BASE]);

      await page.evaluate(() => document.getElementById('oaciRenderBtn').click());
      assert.equal(await page.isVisible('#styler'), false);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });

  test('réglages enregistrés relus au démarrage et appliqués à l’annonce du style', async () => {
    const saved = { village: { zoom: [11, 14] }, town: { hidden: [] } };
    const init = `localStorage.setItem('oaciStyleOverrides.v2', ${JSON.stringify(JSON.stringify(saved))});
      localStorage.setItem('oaciStyleOverrides.v2.base', ${JSON.stringify(TUNING_DEFAULTS_BASE)});
      localStorage.setItem('oaciStyleOverrides.v1', '{"old":true}');`;
    const { page, context, logs } = await openApp({ init });
    try {
      await page.waitForSelector('#styler .sty-row', { state: 'attached', timeout: 20000 });
      const applied = await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.mapSource = 'oaci';
        const calls = [];
        const map = {
          getStyle: () => ({ sources: { d_FR: {} } }),
          getLayer: (id) => (id.startsWith('w_') ? undefined : { id, minzoom: 0, maxzoom: 24 }),
          setLayoutProperty: (id, p, v) => calls.push(['layout', id, p, v]),
          setPaintProperty: (id, p, v) => calls.push(['paint', id, p, v]),
          setLayerZoomRange: (id, lo, hi) => calls.push(['zoom', id, lo, hi]),
          getZoom: () => 12,
          on: () => {},
          off: () => {},
        };
        document.dispatchEvent(new CustomEvent('skarvel:oaci-style-ready', { detail: { map } }));
        const find = (kind, id, p) => calls.find((c) => c[0] === kind && c[1] === id && (p === undefined || c[2] === p));
        return {
          village: find('zoom', 'place-village')?.slice(2),
          villageCountry: find('zoom', 'd_FR_place-village')?.slice(2),
          town: find('layout', 'place-town', 'visibility')?.[3],
          // groupe sans réglage enregistré : ni zoom livré (6–24) ni police livrée
          city: find('zoom', 'place-city-label')?.slice(2),
          stored: JSON.parse(localStorage.getItem('oaciStyleOverrides.v2')),
          v1: localStorage.getItem('oaciStyleOverrides.v1'),
        };
      });
      assert.deepEqual(applied, {
        village: [11, 24], villageCountry: [11, 24], town: 'visible', city: [0, 24],
        stored: { village: { zoom: [11, 24] }, town: { hidden: [] } }, v1: null,
      });
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });
});
