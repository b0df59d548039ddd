// Banc des couches aéronautiques dans Chromium (WebGL logiciel) contre le banc d'essai : temps
// pour charger et dessiner une couche d'espaces d'environ 127 000 sommets (lecture, normalisation,
// styles, envoi au rendu, première image où la couche est visible), puis temps par image pendant
// un déplacement continu de la carte.
//   node bench/overlay/run.mjs [SOMMETS] [SECONDES]   (127000 et 5 par défaut)
import { startTestHost, launchBrowser, openPage } from '../../tests/e2e/harness.mjs';
import { makeAirspaceLayer, vertexCount } from '../../tests/fixtures/overlay/make_airspace_layer.mjs';

const target = Number(process.argv[2] ?? 127000);
const seconds = Number(process.argv[3] ?? 5);
const base = makeAirspaceLayer();
const layer = makeAirspaceLayer({ fillerVertices: target - vertexCount(base) });
const body = JSON.stringify(layer);

const host = await startTestHost();
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser);
  await page.route('**/__ipc/read_geojson_data', (route) => {
    const key = JSON.parse(route.request().postData() || '{}').key;
    return key === 'asp' ? route.fulfill({ status: 200, contentType: 'application/octet-stream', body }) : route.continue();
  });
  await page.goto(host.url);
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 30000 });
  await page.evaluate(async () => {
    const { state } = await import('/src/js/state.js');
    state.map.setView([46.5, 2.5], 6, { animate: false });
    await (await import('/src/js/map/VectorGLRenderer.js')).whenReady();
  });
  const load = await page.evaluate(async () => {
    const { state } = await import('/src/js/state.js');
    const om = await import('/src/js/map/VectorOverlayManager.js');
    const map = state.map.getMaplibreMap();
    const t0 = performance.now();
    await om.toggleOverlayLayer('asp', true);
    const t1 = performance.now();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (map.queryRenderedFeatures({ layers: ['asp-fill'] }).length > 0) break;
    }
    return { dataMs: t1 - t0, drawnMs: performance.now() - t0 };
  });
  const pan = await page.evaluate(async (sec) => {
    const { state } = await import('/src/js/state.js');
    const map = state.map.getMaplibreMap();
    const frames = [];
    let last = performance.now();
    const end = last + sec * 1000;
    while (performance.now() < end) {
      map.panBy([6, 2], { animate: false });
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    const q = (p) => frames[Math.min(frames.length - 1, Math.floor(p * frames.length))];
    return { frames: frames.length, medianMs: q(0.5), p95Ms: q(0.95), maxMs: frames[frames.length - 1] };
  }, seconds);
  console.log(`overlay: ${layer.features.length} airspaces, ${vertexCount(layer)} vertices, ${(body.length / 1e6).toFixed(1)} MB`);
  console.log(`overlay: data ready ${load.dataMs.toFixed(0)} ms, first frame drawn ${load.drawnMs.toFixed(0)} ms`);
  console.log(`overlay: pan ${pan.frames} frames, median ${pan.medianMs.toFixed(1)} ms, p95 ${pan.p95Ms.toFixed(1)} ms, max ${pan.maxMs.toFixed(1)} ms`);
} finally {
  await browser.close();
  await host.stop();
}
