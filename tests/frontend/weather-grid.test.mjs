// Zones des archives « profil » et échantillonnage en un point : primitives d'interpolation,
// identifiants de zone, lecture réelle d'archives PMTiles de la distribution d'essai.
import { before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import * as pmtiles from 'pmtiles';

import { installBridge } from './helpers/bridge-stub.mjs';
import { buildWeatherDistribution, profileFields } from '../fixtures/weather/distribution.mjs';

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const interp = await import(`${JS}weather/WeatherInterpolation.js`);
const client = await import(`${JS}weather/SkarvelWeatherClient.js`);
const zoneTile = await import(`${JS}weather/WeatherZoneTile.js`);
const { WEATHER_DATA_BASE_URL } = await import(`${JS}config.js`);

describe('primitives d’interpolation', () => {
  const grid4 = { grid: { north: 3, west: 0, stepDeg: 1, width: 4, height: 4 } };
  const flat = Array.from({ length: 32 }, (_, i) => (i < 16 ? 10 * Math.floor(i / 4) + (i % 4) : 1000 + i));
  const gridCases = [
    ['bicubique au centre', { lat: 1.5, lng: 1.5 }, 0, 16.5],
    ['coin nord-ouest exact', { lat: 3, lng: 0 }, 0, 0],
    ['hors grille : bornée au bord', { lat: 99, lng: -9 }, 0, 0],
    ['décalage d’une grille : seconde échéance', { lat: 3, lng: 0 }, 16, 1016],
  ];
  for (const [name, point, offset, expected] of gridCases) {
    it(name, () => assert.ok(Math.abs(interp.interpolatedZoneGridValue(grid4, flat, point, offset) - expected) < 1e-9));
  }
  const bilinear = [
    ['quatre coins', [100, 0, 0, 0, 0.5, 0.5], 25],
    ['coin sud-est manquant', [100, 0, 0, null, 0.5, 0.5], 100 / 3],
    ['coin manquant portant tout le poids', [100, 0, 0, null, 1, 1], null],
    ['deux coins seulement', [100, null, null, 0, 0.5, 0.5], null],
    ['un zéro n’est pas une absence', [0, 0, 0, 0, 0.2, 0.7], 0],
  ];
  for (const [name, args, expected] of bilinear) {
    it(`bilinéaire : ${name}`, () => {
      const v = interp.bilinearWeatherValue(...args);
      if (expected === null) assert.equal(v, null);
      else assert.ok(Math.abs(v - expected) < 1e-9, `${v}`);
    });
  }
  it('vent depuis les composantes : 0 et −10 m/s donnent 19,438 kt du 0°', () => {
    const w = interp.windFromComponents(0, -10);
    assert.ok(Math.abs(w.speedKt - 19.438) < 1e-3);
    assert.equal(w.directionDeg, 0);
    assert.deepEqual(interp.windFromComponents(null, 3), { speedKt: null, directionDeg: null });
  });
  for (const [rh, expected] of [[40, 0], [80, 50], [120, 100], [0, 0], [null, null], ['', null], ['abc', null]]) {
    it(`nébulosité d’humidité ${JSON.stringify(rh)} → ${expected}`, () => assert.equal(interp.relativeHumidityCloudProxy(rh), expected));
  }
});

describe('weatherZoneId', () => {
  for (const [lat, lng, id] of [[48.5, 2.2, 'N45E000'], [51, -1, 'N50W005'], [-1, -6, 'S05W010'], ['x', 2, null]]) {
    it(`(${lat}, ${lng}) → ${id}`, () => assert.equal(zoneTile.weatherZoneId(lat, lng), id));
  }
});

describe('loadSkarvelWeatherForecasts sur la distribution d’essai', () => {
  const dist = buildWeatherDistribution({ hours: [0, 3, 6] });
  const [t0, t1] = dist.validTimes;
  let files;
  let reads;
  before(() => {
    // Lecteur PMTiles de la bibliothèque, sur les octets de la distribution d'essai.
    globalThis.pmtiles = {
      PMTiles: class extends pmtiles.PMTiles {
        constructor(url) {
          const key = url.slice(WEATHER_DATA_BASE_URL.length + 1);
          super({
            getKey: () => url,
            getBytes: async (offset, length) => {
              const buf = files.get(key);
              if (!buf) throw new Error(`absent: ${key}`);
              if (offset > 0) reads.push(key);
              return { data: buf.buffer.slice(buf.byteOffset + offset, buf.byteOffset + offset + length) };
            },
          });
        }
      },
    };
  });
  beforeEach(() => {
    files = new Map(dist.files);
    reads = [];
    client.clearWeatherClientCache();
    installBridge({ weather_fetch_json: () => structuredClone(dist.manifest), db_put_cache: () => null, db_get_cache: () => null, weather_cache_status: () => ({ available: false }) });
  });

  it('forme complète : valeurs décodées au point, niveaux filtrés, une seule échéance', async () => {
    const point = { lat: 47.25, lng: 2.5 };
    const res = await client.loadSkarvelWeatherForecasts([point], { targetTimestamp: t1 * 1000, pressureLevelsHpa: [700] });
    const h = res.responses[0].hourly;
    const f = profileFields(point.lat, point.lng, 1);
    assert.deepEqual(h.time, [t1]);
    assert.ok(Math.abs(h.temperature_2m[0] - f.temperatureC) < 0.06);
    assert.ok('temperature_700hPa' in h);
    assert.ok(!('temperature_850hPa' in h));
    assert.equal(res.responses[0].skarvel.zoneId, 'N45E000');
    assert.equal(res.responses[0].skarvel.interpolation, 'bounded-bicubic');
  });
  it('forme compacte au niveau demandé', async () => {
    const res = await client.loadSkarvelWeatherForecasts([{ lat: 46, lng: 1 }], { targetTimestamp: t0, compactSnapshot: true, pressureLevelHpa: 850 });
    const s = res.responses[0];
    assert.equal(s.format, 'skarvel-weather-snapshot');
    assert.equal(s.timestamp, t0 * 1000);
    const l = profileFields(46, 1, 0).level(850, 2);
    assert.ok(Math.abs(s.tempC - l.temperatureC) < 0.06);
  });
  it('une zone absente de l’archive : réponses de l’autre zone, null et zone listée pour le reste', async () => {
    const key = dist.manifest.profileTiles.forecasts[String(t0)].key;
    const doc = buildWeatherDistribution({ hours: [0, 3, 6], bounds: { west: -5, east: 5, south: 40, north: 55 } });
    files.set(key, doc.files.get(key));
    const res = await client.loadSkarvelWeatherForecasts([{ lat: 46, lng: 1 }, { lat: 46, lng: 7 }, { lat: 80, lng: 1 }], { targetTimestamp: t0 });
    assert.ok(res.responses[0]);
    assert.equal(res.responses[1], null);
    assert.equal(res.responses[2], null, 'hors couverture');
    assert.deepEqual(res.failedZoneIds, ['N45E005']);
  });
  it('toutes les zones en échec, ou aucun point couvert : erreurs du domaine', async () => {
    files.delete(dist.manifest.profileTiles.forecasts[String(t0)].key);
    await assert.rejects(client.loadSkarvelWeatherForecasts([{ lat: 46, lng: 1 }], { targetTimestamp: t0 }), { message: 'Zones météo ECMWF indisponibles: N45E000.' });
    await assert.rejects(client.loadSkarvelWeatherForecasts([{ lat: 10, lng: 1 }], { targetTimestamp: t0 }), { message: 'Aucun point ne se trouve dans la couverture météo ECMWF publiée.' });
  });
  it('deux appels pour la même zone pendant sa lecture : une seule lecture de tuile', async () => {
    const p = [{ lat: 46, lng: 1 }];
    await Promise.all([client.loadSkarvelWeatherForecasts(p, { targetTimestamp: t0 }), client.loadSkarvelWeatherForecasts(p, { targetTimestamp: t0 })]);
    const tileReads = reads.filter((k) => k.includes('/profile/'));
    const afterDirectory = tileReads.length;
    await client.loadSkarvelWeatherForecasts(p, { targetTimestamp: t0 });
    assert.equal(reads.filter((k) => k.includes('/profile/')).length, afterDirectory, 'zone servie par le cache');
    assert.equal(afterDirectory, 1, 'une lecture partagée');
  });
  it('une zone d’un autre run est refusée', async () => {
    const m = structuredClone(dist.manifest);
    m.runId = 'AUTRE';
    await assert.rejects(client.loadWeatherZone('N45E000', m, t0), { message: 'Zone météo N45E000 incompatible avec le manifest.' });
  });
});
