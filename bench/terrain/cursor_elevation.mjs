// Altitude du curseur dans Chromium contre le banc d'essai (serveur local sur 14300) : échantillons
// par seconde depuis les tuiles Terrarium en cache, et durée d'un échantillon à froid (tuile z11
// rendue et servie par le serveur local, décodée par la page). Comptes bornés.
//   node bench/terrain/cursor_elevation.mjs      (dans un espace réseau réduit au bouclage : run.sh)
import { startTestHost, launchBrowser, openPage } from '../../tests/e2e/harness.mjs';

const COLD_TILES = 12;
const CACHED_CALLS = 20000;
const BATCH_POINTS = 2000;
const BATCHES = 20;

const host = await startTestHost({ serverPort: 14300 });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser);
  await page.goto(host.url);
  const result = await page.evaluate(async ({ COLD_TILES, CACHED_CALLS, BATCH_POINTS, BATCHES }) => {
    const t = await import('/src/js/terrain/TerrariumElevation.js');
    const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
    // Tuiles z11 distinctes au-dessus des Alpes (une colonne de tuiles par mesure).
    const step = 360 / 2048;
    const cold = [];
    for (let i = 0; i < COLD_TILES; i++) {
      const p = { lat: 45.5, lng: 6.05 + i * step };
      const t0 = performance.now();
      const feet = await t.fetchTerrariumElevation(p);
      cold.push(performance.now() - t0);
      if (!Number.isFinite(feet)) throw new Error(`altitude absente à ${p.lng}`);
    }
    // Points dans les tuiles déjà décodées : un appel par position comme le curseur.
    const pts = Array.from({ length: 997 }, (_, k) => ({ lat: 45.45 + (k % 31) * 0.003, lng: 6.05 + ((k * 7) % COLD_TILES) * step + (k % 13) * 0.01 }));
    let t0 = performance.now();
    for (let i = 0; i < CACHED_CALLS; i++) await t.fetchTerrariumElevation(pts[i % pts.length]);
    const single = CACHED_CALLS / ((performance.now() - t0) / 1000);
    const batch = Array.from({ length: BATCH_POINTS }, (_, k) => pts[k % pts.length]);
    t0 = performance.now();
    for (let i = 0; i < BATCHES; i++) await t.fetchTerrariumElevations(batch);
    const batched = (BATCHES * BATCH_POINTS) / ((performance.now() - t0) / 1000);
    return { coldMedianMs: median(cold), coldMinMs: Math.min(...cold), coldMaxMs: Math.max(...cold), single, batched };
  }, { COLD_TILES, CACHED_CALLS, BATCH_POINTS, BATCHES });
  console.log(`cold sample (z11 tile rendered by the local server, fetched and decoded): median ${result.coldMedianMs.toFixed(1)} ms (min ${result.coldMinMs.toFixed(1)}, max ${result.coldMaxMs.toFixed(1)}, ${COLD_TILES} tiles)`);
  console.log(`cached samples, one call per point: ${Math.round(result.single)} samples/s (${CACHED_CALLS} calls)`);
  console.log(`cached samples, batches of ${BATCH_POINTS}: ${Math.round(result.batched)} samples/s`);
} finally {
  await browser.close();
  await host.stop();
}
