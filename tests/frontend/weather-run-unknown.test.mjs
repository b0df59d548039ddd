// Outil météo démarré sans distribution joignable : le run est inconnu, les échéances sont celles
// de repli. Le retour du réseau (contrôle périodique ou événement « online ») et une nouvelle
// adresse de distribution apportent les échéances du run, sans relance.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

// Page minimale : pas d'élément, événements sans effet.
globalThis.document ??= {
  getElementById: () => null, querySelector: () => null, querySelectorAll: () => [], addEventListener() {},
  dispatchEvent() { return true; }, createElement: () => ({ style: {}, classList: { toggle() {}, add() {}, remove() {} }, setAttribute() {}, append() {} }),
  body: null, documentElement: { style: { setProperty() {} } },
};

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const WX = await import(`${JS}dev/EcmwfWeatherManager.js`);
const { clearWeatherClientCache } = await import(`${JS}weather/SkarvelWeatherClient.js`);

const H = 3600 * 1000;
const MIN = 60 * 1000;

// Manifest valide d'un run : échéances toutes les 3 h sur 12 h.
function manifest(runId, runAtMs) {
  const validTimes = [0, 3, 6, 9, 12].map((h) => (runAtMs + h * H) / 1000);
  return {
    schemaVersion: 3, format: 'skarvel-weather-manifest', runId, publicationId: `${runId}-p1`,
    runAt: new Date(runAtMs).toISOString(), validTimes,
    profileTiles: {
      format: 'pmtiles', addressing: 'skarvel-zone-grid-v1', tileZoom: 0,
      forecasts: Object.fromEntries(validTimes.map((t) => [String(t), { key: `runs/${runId}/profile-${t}.pmtiles`, bytes: 1 }])),
    },
  };
}

let served = null; // null : distribution injoignable
let requests = 0;
globalThis.fetch = async () => {
  requests += 1;
  if (!served) throw new TypeError('Load failed');
  const body = served;
  return { ok: true, status: 200, json: async () => body };
};

const times = () => WX.weatherForecastOptions().options.map((o) => o.timestamp ?? null);

describe('run inconnu au démarrage', () => {
  const runA = Date.UTC(2026, 11, 17, 0);
  let clock = runA + 2 * H;
  WX.setWeatherToolClock(() => clock);

  it('sans réseau : échéances de repli, le contrôle (même sans couche affichée) échoue sans rien changer', async () => {
    assert.ok(times().every((t) => t === null));
    assert.equal(await WX.syncObsoleteWeatherRun({ force: true }), false);
    assert.equal(requests, 1, 'le contrôle a demandé le manifest bien qu’aucune couche ne soit affichée');
    assert.ok(times().every((t) => t === null));
  });

  it('retour du réseau : le contrôle suivant (5 min plus tard) apporte les échéances du run', async () => {
    served = manifest('20261217T00Z', runA);
    clock += 2 * MIN;
    assert.equal(await WX.syncObsoleteWeatherRun(), false, 'moins de 5 min après le précédent : pas de demande');
    assert.equal(requests, 1);
    clock += 4 * MIN;
    assert.equal(await WX.syncObsoleteWeatherRun(), true);
    assert.deepEqual(times(), [0, 3, 6, 9, 12].map((h) => runA + h * H));
  });

  it('run connu et récent, sans couche affichée : plus de contrôle', async () => {
    const before = requests;
    clock += 10 * MIN;
    assert.equal(await WX.syncObsoleteWeatherRun({ force: true }), false);
    assert.equal(requests, before);
  });

  it('nouvelle adresse : son run est pris même s’il est plus ancien', async () => {
    const runB = runA - 6 * H;
    served = manifest('20261216T18Z', runB);
    clearWeatherClientCache();
    assert.equal(await WX.weatherDistributionChanged(), true);
    assert.deepEqual(times(), [0, 3, 6, 9, 12].map((h) => runB + h * H));
  });
});
