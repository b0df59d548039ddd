// Client de la distribution météo : contrôles du manifest, clés, choix des archives, cache
// d'archives du cœur et chargement du manifest (caches, hors ligne, mode navigateur).
import { afterEach, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { installBridge, removeBridge, captureWarnings } from './helpers/bridge-stub.mjs';
import { buildWeatherDistribution } from '../fixtures/weather/distribution.mjs';

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const client = await import(`${JS}weather/SkarvelWeatherClient.js`);
const cache = await import(`${JS}weather/WeatherTileCache.js`);
const { cleanWeatherKey } = await import(`${JS}weather/WeatherKeys.js`);
const { WEATHER_DATA_BASE_URL } = await import(`${JS}config.js`);

const { manifest } = buildWeatherDistribution({ hours: [0, 3, 6] });
const clone = (v) => structuredClone(v);
const T0 = manifest.validTimes[0];

beforeEach(() => {
  client.clearWeatherClientCache();
  cache.resetWeatherTileCache();
  client.setWeatherClientClock(null);
});
afterEach(() => {
  removeBridge();
  delete globalThis.fetch;
});

describe('validateWeatherManifest', () => {
  const cases = [
    ['tableau', () => [], 'Manifest météo absent ou invalide.'],
    ['schéma 2', (m) => { m.schemaVersion = 2; }, 'Version de manifest météo non prise en charge: 2'],
    ['schéma 4', (m) => { m.schemaVersion = 4; }, 'Version de manifest météo non prise en charge: 4'],
    ['runId blanc', (m) => { m.runId = '  '; }, 'Manifest météo Skarvel invalide.'],
    ['sans révision', (m) => { delete m.publicationId; }, 'Révision météo absente du manifest.'],
    ['échéance négative', (m) => { m.validTimes = [-1]; }, 'Échéances météo absentes du manifest.'],
    ['profil sans zoom entier', (m) => { m.profileTiles.tileZoom = 2.5; }, 'PMTiles numériques du profil absents du manifest.'],
    ['une échéance de profil manque', (m) => { delete m.profileTiles.forecasts[String(T0)]; }, 'Échéances PMTiles numériques incomplètes dans le manifest.'],
    ['une échéance de profil en trop', (m) => { m.profileTiles.forecasts['1'] = { key: 'x.pmtiles' }; }, 'Échéances PMTiles numériques incomplètes dans le manifest.'],
    ['clé de profil qui n’est pas une archive', (m) => { m.profileTiles.forecasts[String(T0)].key = 'x.json'; }, 'Échéances PMTiles numériques incomplètes dans le manifest.'],
  ];
  for (const [name, mutate, message] of cases) {
    it(name, () => {
      const m = clone(manifest);
      const value = mutate(m) ?? m;
      assert.throws(() => client.validateWeatherManifest(value), { message });
    });
  }
  it('accepte le manifest de la distribution d’essai tel quel', () => {
    assert.equal(client.validateWeatherManifest(manifest), manifest);
  });
});

describe('cleanWeatherKey', () => {
  for (const [raw, expected] of [[' /runs/R/x.pmtiles ', 'runs/R/x.pmtiles'], ['manifest.json', 'manifest.json']]) {
    it(`${JSON.stringify(raw)} → ${expected}`, () => assert.equal(cleanWeatherKey(raw), expected));
  }
  for (const raw of ['', '../x.pmtiles', 'a/../b', 'a//b', 'a\\b', 'https://x/y', 'a/./b']) {
    it(`refuse ${JSON.stringify(raw)}`, () => assert.throws(() => cleanWeatherKey(raw), { message: `Clé météo invalide: ${raw}` }));
  }
  it('une clé du manifest qui sortirait de la distribution lève dans la sélection', () => {
    const m = clone(manifest);
    m.temperatureTiles.forecasts[String(T0)].artifact.key = '../../etc/x.pmtiles';
    assert.throws(() => client.weatherTemperatureTilesForTimestamp(m, T0), /Clé météo invalide/);
  });
});

describe('choix des archives', () => {
  const [a, b] = manifest.validTimes;
  it('une cible à mi-chemin choisit l’échéance antérieure, en secondes comme en millisecondes', () => {
    const mid = (a + b) / 2;
    for (const target of [mid, mid * 1000]) {
      assert.equal(client.weatherFieldTilesForTimestamp(manifest, target).timestamp, a * 1000);
      assert.equal(client.weatherWindTilesForTimestamp(manifest, target).timestamp, a * 1000);
      assert.equal(client.weatherIsobarArtifactForTimestamp(manifest, target).validTime, a);
    }
  });
  it('descripteur nuages et pluie : clés brutes, adresses, zoom et style', () => {
    const d = client.weatherFieldTilesForTimestamp(manifest, b);
    assert.deepEqual(d.keys, [manifest.weatherTiles.forecasts[String(b)].layers.cloud.key, manifest.weatherTiles.forecasts[String(b)].layers.precipitation.key]);
    assert.equal(d.cloudUrl, `${WEATHER_DATA_BASE_URL}/${d.keys[0]}`);
    assert.equal(d.precipitationStyle.rendering, 'scalar-webgl-pattern');
    assert.equal(d.maxZoom, manifest.weatherTiles.maxNativeZoom);
  });
  it('vent : niveau absent du catalogue, ou catalogue absent → null', () => {
    assert.equal(client.weatherWindTilesForTimestamp(manifest, a, '700hPa'), null);
    const m = clone(manifest);
    delete m.windTiles;
    assert.equal(client.weatherWindTilesForTimestamp(m, a), null);
  });
  it('isobares : zooms tirés de tileZoom seul', () => {
    const m = clone(manifest);
    m.isobars = { format: 'pmtiles', tileZoom: 0, artifacts: manifest.isobars.artifacts };
    const d = client.weatherIsobarArtifactForTimestamp(m, a);
    assert.deepEqual([d.tileMinZoom, d.tileMaxZoom, d.linesSourceLayer, d.labelsSourceLayer, d.centersSourceLayer], [0, 0, 'isobars', null, 'pressure_centers']);
  });
  it('crédit du modèle : nom du champ facultatif source, ECMWF à défaut, porté par les descripteurs vectoriels', () => {
    const cases = [
      [undefined, '© ECMWF'],
      [{ centre: 'kwbc', name: 'NOAA GFS', licence: 'domaine public' }, '© NOAA GFS'],
      [{ centre: 'lfpw', name: ' Météo-France ' }, '© Météo-France'],
      [{ centre: 'xxxx' }, '© ECMWF'],
      [{ name: '   ' }, '© ECMWF'],
      [{ name: 42 }, '© ECMWF'],
      ['NOAA GFS', '© ECMWF'],
      [{ name: '<img src=x onerror=alert(1)> & "C"' }, '© &lt;img src=x onerror=alert(1)&gt; &amp; &quot;C&quot;'],
    ];
    for (const [source, expected] of cases) {
      const m = clone(manifest);
      if (source === undefined) delete m.source;
      else m.source = source;
      assert.equal(client.weatherSourceAttribution(m), expected, JSON.stringify(source));
      for (const d of [client.weatherWindTilesForTimestamp(m, a), client.weatherTemperatureTilesForTimestamp(m, a), client.weatherIsobarArtifactForTimestamp(m, a)]) {
        assert.equal(d.attribution, expected, JSON.stringify(source));
      }
    }
  });
  it('archives voisines : les échéances de part et d’autre, sans l’échéance affichée', () => {
    const keys = client.weatherAdjacentArchiveKeys(manifest, b);
    assert.equal(keys.length, 12);
    assert.ok(keys.every((k) => !k.includes(`/${b}.pmtiles`)));
    assert.deepEqual(client.weatherAdjacentArchiveKeys(manifest, null), []);
  });
});

describe('cache d’archives du cœur', () => {
  const status = (baseUrl) => ({ weather_cache_status: () => ({ available: true, baseUrl: `${baseUrl}/`, proxyUrl: 'http://127.0.0.1:14300/weather-cache' }) });
  it('même base : les archives passent par le proxy, le manifest et les autres bases non', async () => {
    installBridge(status(WEATHER_DATA_BASE_URL));
    await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
    assert.equal(client.weatherDistributionUrl('runs/R/x.pmtiles'), 'http://127.0.0.1:14300/weather-cache/runs/R/x.pmtiles');
    assert.equal(client.weatherDistributionUrl('manifest.json'), `${WEATHER_DATA_BASE_URL}/manifest.json`);
    assert.equal(client.weatherDistributionUrl('runs/R/x.pmtiles', 'http://127.0.0.1:9/weather/v1'), 'http://127.0.0.1:9/weather/v1/runs/R/x.pmtiles');
  });
  // La route locale décode chaque segment : l'adresse décodée doit redonner la clé exacte.
  const escaped = [
    ['runs/R/50%.pmtiles', 'runs/R/50%25.pmtiles'],
    ['runs/R/a#b.pmtiles', 'runs/R/a%23b.pmtiles'],
    ['runs/R/a?b=1.pmtiles', 'runs/R/a%3Fb%3D1.pmtiles'],
    ['runs/été 12Z/x.pmtiles', 'runs/%C3%A9t%C3%A9%2012Z/x.pmtiles'],
  ];
  for (const [key, path] of escaped) {
    it(`clé ${key} : échappée segment par segment vers le proxy`, async () => {
      installBridge(status(WEATHER_DATA_BASE_URL));
      await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
      const url = client.weatherDistributionUrl(key);
      assert.equal(url, `http://127.0.0.1:14300/weather-cache/${path}`);
      const parsed = new URL(url);
      assert.equal(parsed.search, '');
      assert.equal(parsed.hash, '');
      assert.equal(parsed.pathname.replace('/weather-cache/', '').split('/').map(decodeURIComponent).join('/'), key);
    });
  }
  const inactive = [
    ['une autre distribution', () => installBridge({ ...status('http://elsewhere/weather/v1'), weather_cache_warm: () => 1, weather_cache_retain: () => 1, weather_cache_coverage: () => [] })],
    ['commande absente', () => installBridge({ weather_cache_warm: () => 1, weather_cache_retain: () => 1, weather_cache_coverage: () => [] })],
    ['hors application', () => null],
  ];
  for (const [name, setup] of inactive) {
    it(`${name} : cache inactif, ni préchauffage, ni purge, ni couverture`, async () => {
      const calls = setup() ?? [];
      await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
      assert.equal(cache.weatherTileCacheActive(), false);
      assert.equal(await cache.warmWeatherTileCache(['a.pmtiles']), 0);
      assert.equal(await cache.pruneWeatherTileCache(manifest), 0);
      assert.deepEqual(await cache.weatherTileCacheCoverage(['a.pmtiles']), {});
      assert.deepEqual(calls.map((c) => c.cmd).filter((c) => c !== 'weather_cache_status'), []);
    });
  }
  it('préchauffage : clés distinctes et seulement des archives', async () => {
    const calls = installBridge({ ...status(WEATHER_DATA_BASE_URL), weather_cache_warm: (a) => a.keys.length });
    await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
    assert.equal(await cache.warmWeatherTileCache(['a.pmtiles', 'a.pmtiles', 'b.json']), 1);
    assert.deepEqual(calls.find((c) => c.cmd === 'weather_cache_warm').args, { keys: ['a.pmtiles'] });
  });
  it('couverture : une archive sans premier bloc n’est pas prête hors ligne', async () => {
    installBridge({ ...status(WEATHER_DATA_BASE_URL), weather_cache_coverage: () => [{ key: 'a.pmtiles', ready: true, cachedBytes: 9, totalBytes: 9 }, { key: 'b.pmtiles', ready: false }] });
    await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
    assert.equal(await cache.weatherArchivesReadyOffline(['a.pmtiles']), true);
    assert.equal(await cache.weatherArchivesReadyOffline(['a.pmtiles', 'b.pmtiles']), false);
    assert.equal(await cache.weatherArchivesReadyOffline([]), false);
  });
  const prefixes = [
    [['runs/R/a/x.pmtiles', 'runs/R/b/y.pmtiles'], 'runs/R/'],
    [['a/x.pmtiles', 'b/y.pmtiles'], ''],
    [[], ''],
  ];
  for (const [keys, expected] of prefixes) {
    it(`préfixe de ${JSON.stringify(keys)} → ${JSON.stringify(expected)}`, () => {
      assert.equal(cache.weatherArchivePrefix({ a: keys.map((key) => ({ key })) }), expected);
    });
  }
  it('purge : le préfixe commun du run', async () => {
    const calls = installBridge({ ...status(WEATHER_DATA_BASE_URL), weather_cache_retain: () => 4096 });
    await cache.primeWeatherTileCache(WEATHER_DATA_BASE_URL);
    assert.equal(await cache.pruneWeatherTileCache(manifest), 4096);
    assert.deepEqual(calls.at(-1).args, { prefix: 'runs/20260722T12Z/p1/' });
  });
});

describe('loadWeatherManifest', () => {
  it('mode navigateur : lecture directe de manifest.json sans cache du navigateur', async () => {
    const requests = [];
    globalThis.fetch = async (url, init) => {
      requests.push({ url, cache: init.cache });
      return new Response(JSON.stringify(manifest), { status: 200 });
    };
    const m = await client.loadWeatherManifest();
    assert.equal(m.runId, manifest.runId);
    assert.deepEqual(requests, [{ url: `${WEATHER_DATA_BASE_URL}/manifest.json`, cache: 'no-store' }]);
    assert.equal(client.isOfflineWeatherManifest(m), false);
  });
  it('un statut HTTP en échec sans copie hors ligne remonte au demandeur', async () => {
    globalThis.fetch = async () => new Response('x', { status: 503 });
    await assert.rejects(client.loadWeatherManifest(), { message: 'distribution météo HTTP 503' });
  });
  const offline = [
    ['schéma 3 : la copie est servie et marquée hors ligne', 3, true],
    ['schéma 2 : l’erreur réseau remonte', 2, false],
  ];
  for (const [name, schema, served] of offline) {
    it(`hors ligne, ${name}`, async (t) => {
      captureWarnings(t);
      const saved = { ...clone(manifest), schemaVersion: schema };
      installBridge({
        weather_fetch_json: () => { throw new Error('réseau injoignable'); },
        db_get_cache: ({ namespace, key }) => (namespace === 'weather' && key === 'manifest-v2' ? { savedAt: 1234, manifest: saved } : null),
      });
      if (!served) {
        await assert.rejects(client.loadWeatherManifest(), { message: 'réseau injoignable' });
        return;
      }
      const m = await client.loadWeatherManifest();
      assert.equal(client.isOfflineWeatherManifest(m), true);
      assert.equal(client.weatherManifestSavedAt(m), 1234);
    });
  }
  it('un manifest de 10 minutes est servi aussitôt pendant qu’un nouveau est lu ; l’appel suivant a le nouveau', async () => {
    let now = 1_000_000;
    client.setWeatherClientClock(() => now);
    let revision = 'p1';
    const calls = installBridge({ weather_fetch_json: () => ({ ...clone(manifest), publicationId: revision }), db_put_cache: () => null, db_get_cache: () => null });
    assert.equal((await client.loadWeatherManifest()).publicationId, 'p1');
    now += 10 * 60 * 1000;
    revision = 'p2';
    assert.equal((await client.loadWeatherManifest()).publicationId, 'p1');
    await new Promise((r) => setTimeout(r, 10));
    assert.equal((await client.loadWeatherManifest()).publicationId, 'p2');
    assert.equal(calls.filter((c) => c.cmd === 'weather_fetch_json').length, 2);
  });
});
