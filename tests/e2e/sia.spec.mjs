// Panneau NOTAM · SUP AIP et visionneuse des documents du SIA dans Chromium contre le banc
// d'essai ; les routes /sia du serveur local sont remplacées par des réponses scriptées.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { sharedHostAndBrowser, openPage, until, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

usePageDefaults({ viewport: SMALL_VIEWPORT, basemap: false });
const shared = sharedHostAndBrowser();
const SUP_TEXT = fs.readFileSync(new URL('../fixtures/supaip/three-columns.txt', import.meta.url), 'utf8');
const MODULES = ['data/SiaFranceManager.js', 'data/SupAipGeometry.js', 'ui/NotamRender.js', 'ui/NotamRoutePanel.js', 'ui/VacViewer.js', 'ui/PdfCanvasViewer.js'];

// PDF d'une page (données d'essai générées ici), table des renvois exacte.
function tinyPdf() {
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 4 0 R >>',
    '<< /Length 35 >>\nstream\n0 0 1 rg 20 20 160 360 re f\nendstream',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => { offsets.push(out.length); out += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const trigger = (id, extra = {}) => ({
  id, series: 'D', number: id, year: 26, nof: 'LFFA', qLine: { code23: 'RT', code45: 'TT', lower: 0, upper: 65 },
  itemE: 'TRIGGER NOTAM - SUP AIP 208/26 : ZRT DEDA <b>ALPHA</b>. CE SUP AIP ANNULE LE 104/26.', startValidityFormat: '20/04 06:00', endValidityFormat: '27/04 18:00', ...extra,
});
const ROUTE_PIB = {
  dateProd: '2026-04-20 06:00', validFrom: '2026-04-20T06:00:00Z', validTo: '2026-04-21T06:00:00Z', nbNotams: 3,
  listnotams: {
    ADDep: { code: 'LFCM', name: 'MILLAU', aire_mouvement: [trigger(101)] },
    ADDes: { code: 'LFNU', name: 'UZES', aire_mouvement: [trigger(101)], balisage: [{ id: 102, series: 'D', number: 102, year: 26, nof: 'LFFA', itemE: 'BALISAGE HS <script>x</script>', coordinates: '4400N00430E', radius: 5 }] },
    ADSur: [{ code: 'LFXX', name: 'Loin', obstacles: [{ id: 103, series: 'D', number: 103, year: 26, itemE: 'GRUE', coordinates: '4400N00430E', radius: 80 }] }],
  },
};

// Application démarrée, /sia et les commandes db_ scriptées ; `sia` : chemin → {status, type, body}.
async function boot({ sia, init } = {}) {
  const { page, context, logs } = await openPage(shared.browser, { init });
  const requests = [];
  await page.route((u) => u.pathname === '/src/js/map/maplibre-global.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: 'export {};' }));
  await page.route((u) => u.pathname.startsWith('/__ipc/db_'), (route) => {
    const cmd = new URL(route.request().url()).pathname.slice('/__ipc/'.length);
    const ok = cmd === 'db_get_settings' ? {} : cmd.startsWith('db_get_') && cmd !== 'db_get_cache' ? [] : null;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) });
  });
  await page.route('http://127.0.0.1:14300/sia/**', (route) => {
    const u = new URL(route.request().url());
    requests.push(u.pathname + u.search);
    const a = sia(u) ?? { status: 404, type: 'application/json', body: '{"error":"inconnu"}' };
    return route.fulfill({ status: a.status ?? 200, contentType: a.type ?? 'application/json', body: a.body, headers: { 'Access-Control-Allow-Origin': '*' } });
  });
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  return { page, context, logs, requests };
}

const json = (v) => ({ status: 200, body: JSON.stringify(v) });

describe('NOTAM et SUP AIP', () => {
  test('les modules se chargent ; panneau de la route : PIB, carte SUP AIP, zones, sélection, fermeture', async () => {
    const { page, context, logs, requests } = await boot({
      sia: (u) => {
        if (u.pathname === '/sia/notam-route') return json(ROUTE_PIB);
        if (u.pathname === '/sia/supaip/2026/208') return json({ title: 'Exercice <DEDA>', validFrom: '20/04', validTo: '27/04', text: SUP_TEXT });
        if (u.pathname === '/sia/supaip-pdf/2026/208') return { status: 200, type: 'application/pdf', body: tinyPdf() };
        return null;
      },
    });
    try {
      await page.evaluate(async (mods) => {
        for (const m of mods) await import(`/src/js/${m}`);
        const { state } = await import('/src/js/state.js');
        const { registerOptionalModule } = await import('/src/js/utils/optionalModule.js');
        const airports = { LFCM: [44.1, 3.0], LFNU: [43.8, 4.4] };
        registerOptionalModule('map/VectorOverlayManager.js', {
          findNearestAirportFeature: (p) => {
            const hit = Object.entries(airports).find(([, [la, ln]]) => Math.abs(la - p.lat) < 0.01 && Math.abs(ln - p.lng) < 0.01);
            return hit ? { properties: { icaoCode: hit[0].toLowerCase() } } : null;
          },
        });
        Object.assign(state, {
          routePoints: [{ lat: 44.1, lng: 3.0 }, { lat: 44.05, lng: 3.8 }, { lat: 43.8, lng: 4.4 }],
          departureIsAirport: true, arrivalIsAirport: true, alternateAirport: null, currentNavName: 'Millau <Uzès>',
        });
        const { openNotamRoutePanel } = await import('/src/js/ui/NotamRoutePanel.js');
        await openNotamRoutePanel();
      }, MODULES);
      assert.deepEqual(logs.filter((l) => /module indisponible/.test(l.text) && MODULES.some((m) => l.text.includes(m))), []);
      assert.ok(requests.includes('/sia/notam-route?route=LFCM%2C4403N00348E%2CLFNU&duration=1200&fl_upper=115&width=20&radius_ad=10'), requests.join('\n'));
      await page.waitForSelector('#notamRoutePanel .sup-zone');
      const info = await page.evaluate(() => {
        const p = document.getElementById('notamRoutePanel');
        return {
          cards: p.querySelectorAll('.sup-card').length,
          zones: [...p.querySelectorAll('.sup-zone-name')].map((e) => e.textContent),
          title: p.querySelector('.sup-card-title').textContent,
          nav: p.querySelector('.notam-panel-title span').textContent,
          injected: p.querySelectorAll('script, b').length,
          meta: p.querySelector('.notam-pib-meta').textContent,
          selectable: [...p.querySelectorAll('.notam-item')].map((e) => e.hasAttribute('data-notam-uid')),
        };
      });
      assert.equal(info.cards, 1, 'le trigger vu au départ et à la destination donne une carte');
      assert.deepEqual(info.zones, ['ZRT DEDA ALPHA LOW', 'ZRT DEDA ALPHA HIGH', 'ZRT DEDA BRAVO', 'TSA 41A']);
      assert.equal(info.title, 'Exercice <DEDA>');
      assert.equal(info.nav, 'Millau <Uzès>');
      assert.equal(info.injected, 0);
      assert.equal(info.meta, 'PIB généré le 2026-04-20 06:00 UTC · Validité 20/04 06:00 → 21/04 06:00 UTC · 3 NOTAM');
      // départ (trigger), survolé (cercle de 80 NM : non), destination (trigger, cercle de 5 NM)
      assert.deepEqual(info.selectable, [true, false, true, true]);

      await page.click('#notamRoutePanel .sup-zone >> nth=1');
      assert.equal(await page.getAttribute('#notamRoutePanel .sup-zone >> nth=1', 'aria-pressed'), 'true');
      await page.click('#notamRoutePanel .sup-zone >> nth=1');
      assert.equal(await page.getAttribute('#notamRoutePanel .sup-zone >> nth=1', 'aria-pressed'), 'false');
      await page.click('#notamRoutePanel [data-notam-uid="102"]');
      assert.equal(await page.getAttribute('#notamRoutePanel [data-notam-uid="102"]', 'aria-pressed'), 'true');

      // route modifiée : bandeau, contenu gardé
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        state.routePoints = [...state.routePoints, { lat: 43.5, lng: 4.6 }];
        document.dispatchEvent(new CustomEvent('skarvel:route-redrawn'));
      });
      await page.waitForSelector('#notamRoutePanel .notam-panel-stale');
      assert.equal(await page.locator('#notamRoutePanel .sup-card').count(), 1);

      // document officiel : visionneuse sur l'adresse du PDF du SUP
      await page.click('#notamRoutePanel [data-sup-pdf]');
      await page.waitForSelector('#vacViewerOverlay iframe.vac-viewer-frame');
      assert.match(await page.getAttribute('#vacViewerOverlay iframe', 'src'), /^blob:/);
      assert.ok(requests.includes('/sia/supaip-pdf/2026/208'), requests.join(' '));
      assert.equal(await page.textContent('#vacViewerOverlay .vac-viewer-title'), 'SUP AIP 208/26');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#vacViewerOverlay', { state: 'detached' });

      await page.click('#notamRoutePanel [data-notam-close]');
      await page.waitForSelector('#notamRoutePanel', { state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('SUP AIP illisible : titre tiré du NOTAM et message de la route', async () => {
    const { page, context } = await boot({
      sia: (u) => (u.pathname === '/sia/notam-aero' ? json({ listnotams: { AD: [{ code: 'LFCM', name: 'MILLAU', aire_mouvement: [trigger(201)] }] } })
        : u.pathname.startsWith('/sia/supaip/') ? { status: 502, body: '{"error":"SUP AIP 208/26 : HTTP 503 Service Unavailable"}' } : null),
    });
    try {
      await page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const { registerOptionalModule } = await import('/src/js/utils/optionalModule.js');
        registerOptionalModule('map/VectorOverlayManager.js', { findNearestAirportFeature: () => ({ properties: { icao: ' lfcm ' } }) });
        Object.assign(state, { routePoints: [{ lat: 44.1, lng: 3 }, { lat: 44.1, lng: 3.01 }], departureIsAirport: true, arrivalIsAirport: true, alternateAirport: null });
        await (await import('/src/js/ui/NotamRoutePanel.js')).openNotamRoutePanel();
      });
      await page.waitForSelector('#notamRoutePanel .sup-card .notam-error');
      assert.equal(await page.textContent('#notamRoutePanel .sup-card-title'), 'ZRT DEDA <b>ALPHA</b>.');
      assert.equal(await page.textContent('#notamRoutePanel .sup-card .notam-error'), 'SUP AIP indisponible : le service a répondu par une erreur. Réessayez plus tard.');
      await page.click('#notamRoutePanel [data-notam-close]');
    } finally {
      await context.close();
    }
  });
});

// Réponse du relais VAC quand SOFIA est injoignable (texte réel du client natif).
const OFFLINE_VAC = { status: 502, body: '{"error":"SOFIA injoignable : connexion impossible à www.sia.aviation-civile.gouv.fr : Could not resolve host: www.sia.aviation-civile.gouv.fr"}' };

describe('visionneuse', () => {
  test('VAC hors ligne dans le cadre : une phrase, aucun corps brut ; un 404 garde le message de la route', async () => {
    const { page, context } = await boot({
      sia: (u) => (u.pathname === '/sia/vac/LFOF' ? OFFLINE_VAC
        : u.pathname === '/sia/vac/LFXT' ? { status: 502, type: 'text/plain', body: 'délai total dépassé pour www.sia.aviation-civile.gouv.fr : Operation timed out' }
          : u.pathname === '/sia/vac/LFZZ' ? { status: 404, body: '{"error":"VAC LFZZ indisponible sur le site du SIA (HTTP 404 Not Found)."}' } : null),
    });
    try {
      const cases = [
        ['LFOF', 'Pas de réseau : carte VAC indisponible. Vérifiez la connexion puis réessayez.'],
        ['LFXT', 'Le service ne répond pas : carte VAC indisponible. Réessayez plus tard.'],
        ['LFZZ', 'Document indisponible (VAC LFZZ indisponible sur le site du SIA (HTTP 404 Not Found).)'],
      ];
      for (const [code, sentence] of cases) {
        await page.evaluate(async (c) => (await import('/src/js/ui/VacViewer.js')).openVacViewer(c), code);
        await page.waitForSelector('#vacViewerOverlay .vac-viewer-status.is-error');
        const shown = await page.evaluate(() => ({
          status: document.querySelector('.vac-viewer-status').textContent,
          frames: document.querySelectorAll('#vacViewerOverlay iframe').length,
          body: document.querySelector('.vac-viewer-body').textContent,
        }));
        assert.equal(shown.status, sentence, code);
        assert.equal(shown.frames, 0);
        assert.doesNotMatch(shown.body, /Could not|timed out|\{|aviation-civile/);
      }
    } finally {
      await context.close();
    }
  });


  test('VAC dans un cadre : titre, source datée de l’eAIP, fermeture par le fond seulement', async () => {
    const pdf = tinyPdf();
    const { page, context } = await boot({
      sia: (u) => (u.pathname === '/sia/vac-link' ? json({ eaipBase: 'https://sia.example/eAIP_02_OCT_2026/FRANCE/', pdfTemplate: '' })
        : u.pathname === '/sia/vac/LFMV' ? { status: 200, type: 'application/pdf', body: pdf } : null),
    });
    try {
      await page.evaluate(async () => (await import('/src/js/ui/VacViewer.js')).openVacViewer('lfmv ', 'Avignon <Caumont>'));
      await until(async () => (await page.textContent('[data-pdf-source]')).includes('eAIP'));
      assert.equal(await page.textContent('[data-pdf-source]'), 'SIA — Atlas VAC France · eAIP 02 OCT 2026');
      assert.equal(await page.textContent('.vac-viewer-title'), 'VAC LFMV');
      assert.equal(await page.textContent('.vac-viewer-subtitle'), 'Avignon <Caumont>');
      // le document lu d'abord sur la route VAC, puis montré par une adresse locale
      await page.waitForSelector('#vacViewerOverlay iframe.vac-viewer-frame');
      assert.match(await page.getAttribute('#vacViewerOverlay iframe', 'src'), /^blob:/);
      assert.equal(await page.getAttribute('#vacViewerOverlay iframe', 'title'), 'VAC LFMV');
      await page.click('.vac-viewer-foot');
      assert.equal(await page.locator('#vacViewerOverlay').count(), 1);
      await page.mouse.click(5, 5);
      await page.waitForSelector('#vacViewerOverlay', { state: 'detached' });
      await page.evaluate(async () => (await import('/src/js/ui/VacViewer.js')).openSupAipViewer({ seq: 0, year: 2026 }));
      assert.equal(await page.locator('#vacViewerOverlay').count(), 0);
    } finally {
      await context.close();
    }
  });

  test('mode canevas (PDF.js) : page dessinée, puis erreur JSON de la route affichée', async () => {
    const pdf = tinyPdf();
    const { page, context } = await boot({
      init: () => document.documentElement.classList.add('is-mobile'),
      sia: (u) => (u.pathname === '/sia/vac/LFMV' ? { status: 200, type: 'application/pdf', body: pdf }
        : u.pathname === '/sia/vac/LFZZ' ? { status: 404, body: '{"error":"Carte VAC introuvable pour LFZZ"}' }
          : u.pathname === '/sia/vac/LFOF' ? OFFLINE_VAC : null),
    });
    try {
      await page.evaluate(() => document.documentElement.classList.add('is-mobile'));
      await page.evaluate(async () => (await import('/src/js/ui/VacViewer.js')).openVacViewer('LFMV'));
      await page.waitForSelector('#vacViewerOverlay .pdf-canvas-page canvas', { timeout: 20000 });
      assert.equal(await page.locator('#vacViewerOverlay [data-pdf-zoom]').count(), 3);
      const w1 = await page.evaluate(() => document.querySelector('.pdf-canvas-page').getBoundingClientRect().width);
      await page.click('[data-pdf-zoom="in"]');
      const w2 = await page.evaluate(() => document.querySelector('.pdf-canvas-page').getBoundingClientRect().width);
      assert.ok(Math.abs(w2 / w1 - 1.5) < 0.02, `${w1} → ${w2}`);
      await page.evaluate(async () => (await import('/src/js/ui/VacViewer.js')).openVacViewer('LFZZ'));
      await page.waitForSelector('#vacViewerOverlay .pdf-canvas-status.is-error');
      assert.equal(await page.textContent('.pdf-canvas-status'), 'Document indisponible (Carte VAC introuvable pour LFZZ)');
      assert.equal(await page.locator('#vacViewerOverlay').count(), 1);
      // hors ligne : la phrase de la table, jamais le texte du transport
      await page.evaluate(async () => (await import('/src/js/ui/VacViewer.js')).openVacViewer('LFOF'));
      await page.waitForSelector('#vacViewerOverlay .pdf-canvas-status.is-error');
      assert.equal(await page.textContent('.pdf-canvas-status'), 'Pas de réseau : carte VAC indisponible. Vérifiez la connexion puis réessayez.');
    } finally {
      await context.close();
    }
  });
});
