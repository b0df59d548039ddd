// Mode vol dans Chromium contre le banc d'essai : démarrage sans module manquant du vol, GPS de
// l'appareil simulé par le navigateur, scrutateur du simulateur remplacé (ordre start/stop,
// badge, perte), puis le vrai récepteur alimenté par un émetteur UDP sur la boucle locale.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { sharedHostAndBrowser, openPage, until, sleep, SMALL_VIEWPORT, usePageDefaults } from './harness.mjs';

// Ni taille ni placement mesurés ici : petite page.
usePageDefaults({ viewport: SMALL_VIEWPORT });

const shared = sharedHostAndBrowser();
const OWN_MODULES = [
  'flight/FlightModeManager.js', 'map/FlightTrackLayer.js', 'storage/FlightTracksManager.js', 'storage/TrackRecorderManager.js',
];

async function openApp(options = {}) {
  const opened = await openPage(shared.browser, options);
  const { page, context } = opened;
  if (options.geolocation) {
    await context.grantPermissions(['geolocation'], { origin: shared.host.url });
    await context.setGeolocation(options.geolocation);
  }
  await page.goto(shared.host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 40000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  await page.waitForSelector('#flightBtn', { timeout: 30000 });
  return opened;
}

const flightState = (page) => page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).flightModeDebugState());

// Remplace les commandes simulation_* du banc : start tenu jusqu'à libération, status servi
// par la réponse courante ; chaque appel est journalisé.
async function stubSimulator(page) {
  const stub = { calls: [], starts: [], answer: null };
  await page.route(/\/__ipc\/simulation_(start|status|stop)$/, async (route) => {
    const cmd = new URL(route.request().url()).pathname.split('/').pop();
    stub.calls.push(cmd);
    if (cmd === 'simulation_start') await new Promise((resolve) => stub.starts.push(resolve));
    const ok = cmd === 'simulation_status' ? stub.answer : null;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) });
  });
  return stub;
}

describe('mode vol', () => {
  test('démarrage sans module du vol manquant ; GPS de l’appareil : une seule boîte, une surveillance, sortie propre', async () => {
    const { page, context, logs } = await openApp({ geolocation: { latitude: 48.75, longitude: 2.1, accuracy: 5 } });
    try {
      const missing = logs.filter((l) => /module indisponible|fonction indisponible/.test(l.text)
        && (OWN_MODULES.some((m) => l.text.includes(m)) || /initFlight|recoverInterruptedTrack|toggleFlightMode/.test(l.text)));
      assert.deepEqual(missing, []);
      assert.equal(await page.getAttribute('#flightBtn', 'title'), 'Mode vol — suivi GPS');
      assert.ok(await page.$('#tracksPanel #tracksList'), 'panneau des vols dessiné');

      // deux demandes pendant que la boîte est ouverte : une seule boîte ; annuler ne démarre rien
      // (le mode vol se charge au premier usage : la boîte paraît une fois le module chargé, les
      // deux appels passés dans le même tour)
      await page.evaluate(() => { window.toggleFlightMode(); window.toggleFlightMode(); });
      await page.waitForSelector('dialog.flight-source-dialog', { timeout: 30000 });
      assert.equal(await page.locator('dialog.flight-source-dialog').count(), 1);
      assert.equal(await page.textContent('#flightSourceTitle'), 'MODE VOL');
      await page.click('dialog.flight-source-dialog .flight-source-cancel');
      assert.equal(await page.locator('dialog.flight-source-dialog').count(), 0);
      assert.equal(await page.evaluate(async () => (await import('/src/js/state.js')).state.flightPositionSource), null);
      assert.equal((await flightState(page)).watchId, null);

      await page.click('#flightBtn');
      await page.click('dialog.flight-source-dialog button[data-source="flight"]');
      await until(async () => (await flightState(page)).lastPosition, { label: 'première position GPS' });
      const s = await flightState(page);
      assert.equal(s.active, true);
      assert.notEqual(s.watchId, null);
      assert.ok(Math.abs(s.lastPosition.lat - 48.75) < 1e-4 && Math.abs(s.lastPosition.lng - 2.1) < 1e-4);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mobile-flight-active')), true);
      assert.equal(await page.getAttribute('#flightBtn', 'aria-pressed'), 'true');
      await until(async () => (await page.textContent('#fhGs')) === '0', { label: 'vitesse affichée' });

      await page.click('#flightBtn');
      const after = await flightState(page);
      assert.deepEqual([after.active, after.watchId], [false, null]);
      assert.equal(await page.$('#flightHud'), null);
      assert.equal(await page.getAttribute('#flightBtn', 'aria-pressed'), 'false');
    } finally {
      await context.close();
    }
  });

  test('simulateur remplacé : entrer, sortir, entrer, sortir, entrer pendant le premier start → start, stop, stop, start, status', async () => {
    const { page, context } = await openApp();
    try {
      const stub = await stubSimulator(page);
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(true, 'simulation'));
      await until(() => stub.calls.length === 1, { label: 'premier start envoyé' });
      await page.evaluate(async () => {
        const fm = await import('/src/js/flight/FlightModeManager.js');
        fm.setFlightModeActive(false);
        fm.setFlightModeActive(true, 'simulation');
        fm.setFlightModeActive(false);
        fm.setFlightModeActive(true, 'simulation');
      });
      await sleep(200);
      assert.deepEqual(stub.calls, ['simulation_start']);
      stub.starts.shift()();
      await until(() => stub.starts.length === 1, { label: 'second start' });
      stub.starts.shift()();
      await until(() => stub.calls.includes('simulation_status'), { label: 'status' });
      assert.deepEqual(stub.calls.slice(0, 5),
        ['simulation_start', 'simulation_stop', 'simulation_stop', 'simulation_start', 'simulation_status']);
      assert.equal(await page.getAttribute('#flightSimulationStatus', 'data-status'), 'waiting');

      // un point frais : connecté, le filtre est alimenté ; périmé : perdu, plus de projection ; nouvelle séquence : reconnecté
      const fix = (sequence, ageMs) => ({ latitude: 45.2, longitude: 5.7, altitude: 762, heading: 90, speed: 50, ageMs, sequence });
      stub.answer = fix(1, 0);
      await until(async () => (await page.getAttribute('#flightSimulationStatus', 'data-status')) === 'connected', { label: 'connecté' });
      await until(async () => (await flightState(page)).trackerInitialized, { label: 'filtre alimenté' });
      assert.equal(await page.textContent('#flightSimulationStatus'), 'SIMULATION — Connectée');
      assert.equal(Math.round(await page.evaluate(async () => (await import('/src/js/state.js')).state.flightAirspaceAltitudeFt)), 2500);
      stub.answer = fix(1, 5001);
      await until(async () => (await page.getAttribute('#flightSimulationStatus', 'data-status')) === 'lost', { label: 'perdu' });
      const lost = await flightState(page);
      assert.deepEqual([lost.trackerInitialized, lost.lastPosition, lost.smoothedAltFt], [false, null, null]);
      assert.equal(await page.evaluate(async () => (await import('/src/js/state.js')).state.flightAirspaceAltitudeFt), null);
      stub.answer = fix(2, 0);
      await until(async () => (await page.getAttribute('#flightSimulationStatus', 'data-status')) === 'connected', { label: 'reconnecté' });

      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(false));
      await until(() => stub.calls.at(-1) === 'simulation_stop', { label: 'stop final' });
      assert.equal(await page.$('#flightSimulationStatus'), null);
    } finally {
      await context.close();
    }
  });

  test('vrai récepteur : un émetteur UDP sur la boucle locale fait passer le badge à connecté et place l’avion', async () => {
    const { page, context } = await openApp();
    const socket = dgram.createSocket('udp4');
    let sending = null;
    try {
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(true, 'simulation'));
      await until(async () => (await page.getAttribute('#flightSimulationStatus', 'data-status')) === 'waiting', { label: 'attente du pont' });
      let lat = 45.19;
      sending = setInterval(() => {
        lat += 0.0005;
        socket.send(`XGPSEssai,5.72,${lat.toFixed(6)},762.0,0,51.4\r\n`, 49002, '127.0.0.1');
      }, 200);
      await until(async () => (await page.getAttribute('#flightSimulationStatus', 'data-status')) === 'connected', { timeout: 20000, label: 'connecté' });
      await until(async () => (await flightState(page)).lastPosition, { label: 'position projetée' });
      const s = await flightState(page);
      assert.ok(Math.abs(s.lastPosition.lat - 45.19) < 0.05 && Math.abs(s.lastPosition.lng - 5.72) < 0.01, JSON.stringify(s.lastPosition));
      await until(async () => (await page.textContent('#fhGs')) !== '--', { label: 'vitesse' });
      clearInterval(sending);
      sending = null;
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(false));
      await until(async () => !(await flightState(page)).active, { label: 'sortie' });
    } finally {
      if (sending) clearInterval(sending);
      socket.close();
      await context.close();
    }
  });

  test('vol enregistré : rangé en base, listé, rejoué au clic, rejeu retiré à l’entrée en mode vol', async () => {
    const { page, context } = await openApp({ geolocation: { latitude: 48.75, longitude: 2.1, accuracy: 5 } });
    try {
      await page.evaluate(async () => {
        const tracks = await import('/src/js/storage/FlightTracksManager.js');
        await tracks.saveFlightTrack({
          id: 'trk-e2e-1', v: 1, name: 'LFPN → LFPZ · 01/06', startedAt: Date.UTC(2026, 5, 1, 8), endedAt: Date.UTC(2026, 5, 1, 9),
          source: 'simulation', departure: { code: 'LFPN', name: 'Toussus' }, arrival: { code: 'LFPZ', name: 'Saint-Cyr' },
          stats: { blockMin: 60, flightMin: 45, distanceNm: 12.4, maxAltFt: 2500, landings: 1 },
          events: [{ type: 'offBlock', tMs: 0, lat: 48.75, lon: 2.1, altFt: 500 }, { type: 'takeoff', tMs: 1, lat: 48.75, lon: 2.11, altFt: 500 }],
          points: { t: [0, 60, 120], lat: [4875000, 4876000, 4877000], lon: [210000, 212000, 214000], alt: [500, 1500, 2500], gs: [0, 90, 95], trk: [null, 80, 80] },
        }, { notify: false });
        await tracks.reloadFlightTracks();
      });
      assert.equal(await page.textContent('#tracksCount'), '1/20');
      const row = page.locator('#tracksList .track-row[data-id="trk-e2e-1"]');
      assert.equal(await row.locator('.track-sim-badge').textContent(), 'SIM');
      assert.match(await row.textContent(), /12 NM/);
      assert.match(await row.textContent(), /Bloc 1h00 · Vol 0h45/);
      await page.evaluate(() => document.getElementById('tracksPanel').classList.add('open'));
      await row.locator('.track-item').click();
      await page.waitForSelector('.flight-track-banner', { timeout: 10000 });
      assert.equal(await page.textContent('.flight-track-banner-stats'), '12 NM · alt. max 2500 ft');
      // La trace est bien posée sur la carte, et la vue cadrée dessus.
      await until(() => page.evaluate(async () => {
        const { state } = await import('/src/js/state.js');
        const gl = state.map.getMaplibreMap();
        return Boolean(gl.getSource('skarvel-flight-track') && gl.getLayer('skarvel-flight-track-line'));
      }), { label: 'trace sur la carte' });
      await until(() => page.evaluate(() => document.querySelector('#tracksList .track-row.active')?.dataset.id === 'trk-e2e-1'), { label: 'ligne active' });
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(true, 'flight'));
      await until(async () => (await page.$('.flight-track-banner')) === null, { label: 'bandeau retiré' });
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(false));
    } finally {
      await context.close();
    }
  });
});
