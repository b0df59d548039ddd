// Horloge du mode vol : temps réel tant que rien ne l'accélère ; accélérée, elle reste continue
// au réglage, avance d'autant et ses minuteries suivent, le temps réel à côté non ; démarrage sans fond de carte lu de la
// seule clé du banc d'essai.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { flightNow, flightNowSec, flightSetTimeout, setFlightClockRate, wallNowSec } from '../../frontend/src/js/flight/flightClock.js';
import { NO_BASEMAP_TEST_KEY, startsWithoutBasemap } from '../../frontend/src/js/app/restoreRules.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('horloge du vol : réelle, puis trois fois plus rapide sans saut, minuteries comprises', async () => {
  assert.ok(Math.abs(flightNow() - Date.now()) <= 1);
  assert.ok(Math.abs(flightNowSec() - performance.now() / 1000) <= 0.001);
  for (const bad of [0, -2, NaN, Infinity, '3']) assert.equal(setFlightClockRate(bad), 1, String(bad));

  // Continue au réglage : pas plus que trois fois le temps réel écoulé autour (borne tenue sous
  // la charge, où le processus peut attendre entre deux lectures ; un saut la dépasse).
  const real = Date.now();
  const perf = performance.now();
  const before = flightNow();
  const beforeSec = flightNowSec();
  setFlightClockRate(3);
  const advance = flightNow() - before;
  const advanceSec = flightNowSec() - beforeSec;
  assert.ok(advance >= 0 && advance <= 3 * (Date.now() - real) + 3, `continue au réglage (${advance} ms)`);
  assert.ok(advanceSec >= 0 && advanceSec <= 3 * (performance.now() - perf) / 1000 + 0.001, `continue au réglage (${advanceSec} s)`);

  const real0 = Date.now();
  const virt0 = flightNow();
  const sec0 = flightNowSec();
  const wall0 = wallNowSec();
  await sleep(300);
  const ratio = (flightNow() - virt0) / (Date.now() - real0);
  assert.ok(Math.abs(ratio - 3) < 0.2, `rapport ${ratio}`);
  assert.ok(Math.abs((flightNowSec() - sec0) / ((Date.now() - real0) / 1000) - 3) < 0.2);
  // le temps réel (délais du transport) n'est jamais accéléré
  assert.ok(Math.abs((wallNowSec() - wall0) / ((Date.now() - real0) / 1000) - 1) < 0.2, 'temps réel');

  // 600 ms du vol : 200 ms réelles
  const t = Date.now();
  const waited = await new Promise((resolve) => flightSetTimeout(() => resolve(Date.now() - t), 600));
  assert.ok(waited >= 150 && waited < 600, `${waited} ms (600 sans accélération)`);
  setFlightClockRate(1);
});

test('démarrage sans fond de carte : seulement avec la clé du banc à « 1 »', () => {
  const store = (v) => ({ getItem: (k) => (k === NO_BASEMAP_TEST_KEY ? v : null) });
  assert.equal(startsWithoutBasemap(store('1')), true);
  assert.equal(startsWithoutBasemap(store(null)), false);
  assert.equal(startsWithoutBasemap(store('0')), false);
  assert.equal(startsWithoutBasemap({ getItem() { throw new Error('refusé'); } }), false);
  assert.equal(startsWithoutBasemap(undefined), false);
});
