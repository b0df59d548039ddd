// skarvel-weather-build de bout en bout : des GRIB2 analytiques écrits par ecCodes
// (skarvel-grib-fixture) deviennent la distribution météo, relue par le client lui-même
// (SkarvelWeatherClient, WeatherInterpolation) et par des lecteurs indépendants (bibliothèque
// pmtiles, @mapbox/vector-tile, un décodeur PNG) ; valeurs comparées aux formules analytiques.
//   SKARVEL_BUILD_DIR=build node --test tests/weather_build/read_back.test.mjs
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { spawn, spawnSync } from 'node:child_process';
import * as pmtiles from 'pmtiles';
import { VectorTile } from '@mapbox/vector-tile';
import { PbfReader as Pbf } from 'pbf';

import { installBridge } from '../frontend/helpers/bridge-stub.mjs';
import * as A from './analytic.mjs';
import { decodePng } from './png.mjs';

const ROOT = new URL('../../', import.meta.url).pathname;
const BUILD = path.resolve(ROOT, process.env.SKARVEL_BUILD_DIR ?? 'build');
const TOOL = path.join(BUILD, 'skarvel-weather-build');
const FIXTURE = path.join(BUILD, 'skarvel-grib-fixture');
const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const client = await import(`${JS}weather/SkarvelWeatherClient.js`);
const { WEATHER_DATA_BASE_URL } = await import(`${JS}config.js`);

const HOURS = [0, 3, 6];
const RUN = Date.UTC(2026, 11, 16, 12) / 1000;
const BOUNDS = '-5,42,10,52';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'wxbuild-'));

function run(cmd, args) {
  // Borné : une construction qui tourne sans fin échoue au lieu de bloquer la suite.
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 120000 });
  if (r.error) throw r.error;
  return r;
}
function fixture(name, ...args) {
  const file = path.join(tmp, name);
  const r = run(FIXTURE, [file, ...args]);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split('\n');
}
function build(out, gribs, extra = []) {
  return run(TOOL, [...gribs.flatMap((g) => ['--grib', g]), '--out', out, ...extra]);
}
// Empreinte d'un dossier entier (chemins et contenus) : « rien n'a changé ».
function treeHash(dir) {
  const h = crypto.createHash('sha256');
  const walk = (d) => {
    if (!fs.existsSync(d)) return;
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const p = path.join(d, e.name);
      h.update(path.relative(dir, p));
      if (e.isDirectory()) walk(p);
      else h.update(fs.readFileSync(p));
    }
  };
  walk(dir);
  return h.digest('hex');
}
const readArchive = (base, key) => new pmtiles.PMTiles({
  getKey: () => key,
  getBytes: async (offset, length) => {
    const buf = fs.readFileSync(path.join(base, key));
    return { data: buf.buffer.slice(buf.byteOffset + offset, buf.byteOffset + offset + length) };
  },
});
const tileLon = (x, z) => (x / 2 ** z) * 360 - 180;
const tileLat = (y, z) => (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / 2 ** z))) * 180) / Math.PI;
const tileOf = (lat, lon, z) => {
  const n = 2 ** z;
  const x = Math.floor(((lon + 180) / 360) * n);
  const y = Math.floor(((1 - Math.asinh(Math.tan((lat * Math.PI) / 180)) / Math.PI) / 2) * n);
  return { x, y };
};
async function features(base, key, z, x, y, layer) {
  const t = await readArchive(base, key).getZxy(z, x, y);
  if (!t) return [];
  const vt = new VectorTile(new Pbf(new Uint8Array(t.data)));
  const l = vt.layers[layer];
  if (!l) return [];
  const out = [];
  for (let i = 0; i < l.length; i++) {
    const f = l.feature(i);
    const rings = f.loadGeometry().map((r) => r.map((p) => ({ lon: tileLon(x + p.x / l.extent, z), lat: tileLat(y + p.y / l.extent, z) })));
    out.push({ props: f.properties, rings });
  }
  return out;
}

describe('skarvel-weather-build : GRIB2 analytiques → distribution relue par le client', { skip: !fs.existsSync(TOOL) && 'outil non construit' }, () => {
  const out = path.join(tmp, 'dist');
  const base = path.join(out, 'weather', 'v1');
  let manifest;
  let first;
  before(() => {
    const [grib] = fixture('run.grib2');
    first = build(out, [grib], ['--bounds', BOUNDS]);
    assert.equal(first.status, 0, first.stderr);
    manifest = JSON.parse(fs.readFileSync(path.join(base, 'manifest.json'), 'utf8'));
    globalThis.pmtiles = {
      PMTiles: class extends pmtiles.PMTiles {
        constructor(url) {
          const key = url.slice(WEATHER_DATA_BASE_URL.length + 1);
          super({
            getKey: () => url,
            getBytes: async (offset, length) => {
              const buf = fs.readFileSync(path.join(base, key));
              return { data: buf.buffer.slice(buf.byteOffset + offset, buf.byteOffset + offset + length) };
            },
          });
        }
      },
    };
    installBridge({ weather_fetch_json: () => structuredClone(manifest), db_put_cache: () => null, db_get_cache: () => null, weather_cache_status: () => ({ available: false }) });
  });

  it('manifest de schéma 3 accepté par le client : run, échéances des champs, catalogues aux tailles réelles', () => {
    assert.equal(client.validateWeatherManifest(manifest), manifest);
    assert.equal(manifest.runId, '20261216T12Z');
    assert.equal(manifest.runAt, '2026-12-16T12:00:00Z');
    assert.deepEqual(manifest.validTimes, HOURS.map((h) => RUN + h * 3600));
    assert.deepEqual(manifest.bounds, { west: -5, south: 42, east: 10, north: 52 });
    assert.deepEqual(manifest.source, { centre: 'ecmf', name: 'ECMWF IFS Open Data', licence: 'CC BY 4.0' });
    assert.equal(client.weatherWindTilesForTimestamp(manifest, manifest.validTimes[0]).attribution, '© ECMWF IFS Open Data');
    assert.deepEqual(manifest.windTiles.levels.map((l) => l.key), ['surface', ...A.LEVELS.map((p) => `${p}hPa`)]);
    const keys = [];
    JSON.stringify(manifest, (k, v) => {
      if (v && typeof v === 'object' && typeof v.key === 'string' && v.key.endsWith('.pmtiles')) keys.push(v);
      return v;
    });
    assert.equal(keys.length, 3 * (1 + 2 + 10 + 1 + 1));
    for (const d of keys) assert.equal(fs.statSync(path.join(base, d.key)).size, d.bytes, d.key);
    assert.match(first.stderr, /Échéance 1\/3 écrite/);
  });

  it('points des zones : valeurs analytiques à la résolution de l’encodage, à chaque échéance', async () => {
    const points = [{ lat: 45, lng: 2 }, { lat: 46.1, lng: 2.6 }, { lat: 48.37, lng: -1.3 }, { lat: 50.6, lng: 7.9 }];
    for (const [i, h] of HOURS.entries()) {
      const res = await client.loadSkarvelWeatherForecasts(points, { targetTimestamp: (RUN + h * 3600) * 1000 });
      points.forEach((p, k) => {
        const hr = res.responses[k].hourly;
        const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what} à (${p.lat}, ${p.lng}) H+${h} : ${got} au lieu de ${want}`);
        near(hr.temperature_2m[0], A.t2C(p.lat, p.lng, h), 0.06, 'température 2 m');
        const w = A.windFrom(A.u10(p.lat, p.lng), A.v10(p.lat, p.lng, h));
        near(hr.wind_speed_10m[0], w.speedKt, 0.2, 'vent 10 m');
        near(hr.wind_direction_10m[0], w.directionDeg, 1, 'direction 10 m');
        near(hr.mean_sea_level_pressure[0], A.mslHpa(p.lat, p.lng, h), 0.15, 'pression mer');
        near(hr.precipitation[0], A.rateMmH(p.lat, p.lng, HOURS, i), 0.02, 'taux de pluie');
        near(hr.cloud_ceiling_agl_m[0], A.ceilingM(p.lat, p.lng), 1.5, 'plafond');
        near(hr.temperature_850hPa[0], A.tPlC(p.lat, p.lng, 2), 0.06, 'température 850 hPa');
        const w7 = A.windFrom(A.uPl(p.lat, p.lng, 3), A.vPl(p.lat, p.lng, 3));
        near(hr.wind_speed_700hPa[0], w7.speedKt, 0.2, 'vent 700 hPa');
        near(hr.wind_direction_700hPa[0], w7.directionDeg, 1, 'direction 700 hPa');
        near(hr.geopotential_height_500hPa[0], A.ghPl(p.lat, p.lng, 5), 1, 'géopotentiel 500 hPa');
        near(hr.relative_humidity_925hPa[0], 92, 0.5, 'humidité 925 hPa');
      });
    }
  });

  it('bord nuageux et bande de pluie aux nœuds de la grille ; cumul tp changé en taux', async () => {
    const cases = [
      // [lat, lon, nébulosité %]: couvert à l'ouest de 1° E, clair à l'est de 3° E.
      [47, 0, 100], [47, 2, 50], [47, 4, 0],
    ];
    const res = await client.loadSkarvelWeatherForecasts(cases.map(([lat, lng]) => ({ lat, lng })), { targetTimestamp: (RUN + 3 * 3600) * 1000 });
    cases.forEach(([lat, lon, pct], k) => assert.equal(res.responses[k].hourly.cloud_cover[0], pct));
    // Au cœur de la bande (46° N, 2 mm/h × facteur) : cumul 0-3 h = 2 × 3 × 1,25 = 7,5 mm → 2,5 mm/h ;
    // 3-6 h : 2 × 6 × 1,5 − 7,5 = 10,5 mm → 3,5 mm/h ; H+0 prend l'intervalle suivant.
    const rates = [];
    for (const h of HOURS) {
      const band = await client.loadSkarvelWeatherForecasts([{ lat: 46, lng: 2 }], { targetTimestamp: RUN + h * 3600 });
      rates.push(band.responses[0].hourly.precipitation[0]);
    }
    assert.deepEqual(rates, [2.5, 2.5, 3.5]);
  });

  it('tuiles de vent (surface, 850 hPa) : vitesse et direction d’où souffle le vent aux points', async () => {
    const vt = RUN + 3 * 3600;
    for (const [level, i] of [['surface', null], ['850hPa', 2]]) {
      const key = manifest.windTiles.forecasts[vt].levels[level].key;
      const { x, y } = tileOf(47, 2, 6);
      const fs6 = await features(base, key, 6, x, y, 'wind');
      assert.equal(fs6.length, 64);
      for (const f of fs6) {
        const [{ lat, lon }] = f.rings[0];
        const u = i === null ? A.u10(lat, lon) : A.uPl(lat, lon, i);
        const v = i === null ? A.v10(lat, lon, 3) : A.vPl(lat, lon, i);
        const w = A.windFrom(u, v);
        assert.ok(Math.abs(f.props.speedKt - w.speedKt) < 0.15, `${level} ${lat},${lon}: ${f.props.speedKt} / ${w.speedKt}`);
        const d = Math.abs(((f.props.directionDeg - w.directionDeg + 540) % 360) - 180);
        assert.ok(d <= 1, `${level} direction ${f.props.directionDeg} / ${w.directionDeg}`);
      }
    }
    // Cas travaillé à la main : à 45° N, 2° E, H+0, u = 5 m/s vers l'est et v = −3 m/s vers le sud :
    // le vent vient de l'ouest-nord-ouest, 360 − atan(5/3) = 301°, √34 m/s = 11,3 kt.
    const w = A.windFrom(5, -3);
    assert.equal(Math.round(w.directionDeg), 301);
    assert.equal(Math.round(w.speedKt * 10) / 10, 11.3);
  });

  it('tuiles de température : dixièmes de degré aux points', async () => {
    const vt = RUN;
    const key = manifest.temperatureTiles.forecasts[vt].artifact.key;
    const { x, y } = tileOf(47, 2, 5);
    const list = await features(base, key, 5, x, y, 'temperature');
    assert.ok(list.length > 0);
    for (const f of list) {
      const [{ lat, lon }] = f.rings[0];
      assert.ok(Math.abs(f.props.tempC10 - A.t2C(lat, lon, 0) * 10) <= 1, `${f.props.tempC10} / ${A.t2C(lat, lon, 0)}`);
    }
  });

  it('tuiles de pluie et de nuages : code logarithmique du taux, ombrage du bord nuageux', async () => {
    const vt = RUN + 6 * 3600;
    const z = 5;
    const at = async (key, lat, lon) => {
      const n = 2 ** z;
      const fx = ((lon + 180) / 360) * n;
      const fy = ((1 - Math.asinh(Math.tan((lat * Math.PI) / 180)) / Math.PI) / 2) * n;
      const t = await readArchive(base, key).getZxy(z, Math.floor(fx), Math.floor(fy));
      const img = decodePng(Buffer.from(t.data));
      const px = Math.floor((fx % 1) * 256);
      const py = Math.floor((fy % 1) * 256);
      const o = (py * 256 + px) * 4;
      const plat = tileLat(Math.floor(fy) + (py + 0.5) / 256, z);
      const plon = tileLon(Math.floor(fx) + (px + 0.5) / 256, z);
      return { rgba: [...img.rgba.subarray(o, o + 4)], lat: plat, lon: plon };
    };
    const { layers } = manifest.weatherTiles.forecasts[vt];
    for (const [lat, lon] of [[46, 2], [46.4, 5], [47.5, 0], [49, 3]]) {
      const p = await at(layers.precipitation.key, lat, lon);
      const want = A.rateToCode(A.rateMmH(p.lat, p.lon, HOURS, 2));
      assert.ok(Math.abs(p.rgba[0] - want) <= 1, `code ${p.rgba[0]} / ${want} à ${lat},${lon}`);
    }
    assert.equal((await at(layers.cloud.key, 47, -2)).rgba[3], 235, 'couvert opaque');
    assert.equal((await at(layers.cloud.key, 47, 6)).rgba[3], 0, 'clair transparent');
  });

  it('isobares tous les 4 hPa : la ligne de 996 hPa entoure la dépression, centre L à sa place', async () => {
    for (const [i, h] of HOURS.entries()) {
      const a = manifest.isobars.artifacts[i];
      assert.equal(a.validTime, RUN + h * 3600);
      const all = await features(base, a.key, 0, 0, 0, 'isobars');
      const values = [...new Set(all.map((f) => f.props.pressureHpa))].sort((x, y) => x - y);
      assert.ok(values.every((v) => v % 4 === 0), `${values}`);
      assert.ok(all.every((f) => f.props.label === String(f.props.pressureHpa)));
      const c = A.lowCentre(h);
      const ring = all.find((f) => f.props.pressureHpa === 996)?.rings[0];
      assert.ok(ring, `996 hPa à H+${h}`);
      const closed = Math.hypot(ring[0].lat - ring.at(-1).lat, ring[0].lon - ring.at(-1).lon) < 0.2;
      assert.ok(closed, 'ligne fermée');
      let inside = false;
      for (let j = 0, k = ring.length - 1; j < ring.length; k = j++) {
        const [p, q] = [ring[j], ring[k]];
        if (p.lat > c.lat !== q.lat > c.lat && c.lon < ((q.lon - p.lon) * (c.lat - p.lat)) / (q.lat - p.lat) + p.lon) inside = !inside;
      }
      assert.ok(inside, `996 hPa entoure le centre à H+${h}`);
      const centres = await features(base, a.key, 0, 0, 0, 'pressure_centers');
      const low = centres.find((f) => f.props.kind === 'L');
      assert.ok(low);
      assert.ok(Math.hypot(low.rings[0][0].lat - c.lat, low.rings[0][0].lon - c.lon) < 0.3, 'centre de la dépression');
      assert.equal(low.props.pressureHpa, Math.round(A.mslHpa(c.lat, c.lon, h)));
    }
  });

  it('formes de NOAA (GFS) : prmsl, couches nuageuses de tcc en %, cumuls tp par fenêtres de 6 h', async () => {
    const hours = [0, 3, 6, 9, 12];
    const gribs = fixture('gfs.grib2', '--noaa', '--per-step', '--surface-only', '--hours', hours.join(','));
    const dir = path.join(tmp, 'gfs');
    const r = build(dir, gribs, ['--bounds', BOUNDS]);
    assert.equal(r.status, 0, r.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(dir, 'weather/v1/manifest.json'), 'utf8'));
    assert.deepEqual(m.validTimes, hours.map((h) => RUN + h * 3600));
    assert.deepEqual(m.source, { centre: 'kwbc', name: 'NOAA GFS', licence: 'domaine public' });
    const [t0] = m.validTimes;
    // Le crédit des archives montrées sur la carte est celui du modèle, non celui d'ECMWF.
    for (const d of [client.weatherWindTilesForTimestamp(m, t0), client.weatherTemperatureTilesForTimestamp(m, t0), client.weatherIsobarArtifactForTimestamp(m, t0)]) {
      assert.equal(d.attribution, '© NOAA GFS');
    }
    const key = (vt) => m.profileTiles.forecasts[vt].key;
    // La zone N45E000 lue directement (bibliothèque pmtiles) : nœud (46° N, 2° E) = ligne 16, colonne 8.
    for (const [i, vt] of m.validTimes.entries()) {
      const t = await readArchive(path.join(dir, 'weather/v1'), key(vt)).getZxy(m.profileTiles.tileZoom, 1, 1);
      const zone = JSON.parse(new TextDecoder().decode(t.data));
      assert.equal(zone.zoneId, 'N45E000');
      const cell = 16 * zone.grid.width + 8;
      const rate = zone.surface.precipitationRateMmH[cell] * 0.01;
      assert.ok(Math.abs(rate - A.rateMmH(46, 2, hours, i)) < 0.011, `H+${hours[i]} : ${rate} au lieu de ${A.rateMmH(46, 2, hours, i)}`);
      assert.equal(zone.surface.cloudCoverPct[cell], 50);
      assert.equal(zone.cloudLayers.lowCloudCoverPct[cell], 40);
      assert.equal(zone.cloudLayers.mediumCloudCoverPct[cell], 25);
      assert.ok(Math.abs(zone.surface.meanSeaLevelPressureHpa[cell] * 0.1 - A.mslHpa(46, 2, hours[i])) < 0.06);
      assert.equal(zone.validTime, t0 + hours[i] * 3600);
    }
  });

  it('découpe régionale au bord ouest 6° O (hors de la grille des zones), sans --bounds : zones remplies là où la grille a des données', async () => {
    const [grib] = fixture('cut6w.grib2', '--hours', '0,3');
    const dir = path.join(tmp, 'cut6w');
    const r = build(dir, [grib]);
    assert.equal(r.status, 0, r.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(dir, 'weather/v1/manifest.json'), 'utf8'));
    assert.deepEqual(m.bounds, { west: -6, south: 41, east: 11, north: 53 });
    assert.equal(m.profileTiles.bounds.west, -10);
    for (const [i, vt] of m.validTimes.entries()) {
      // Zone N45W010 (colonne 0, ligne 1) : nord 50°, ouest 10° O, pas 0,25°.
      const t = await readArchive(path.join(dir, 'weather/v1'), m.profileTiles.forecasts[vt].key).getZxy(m.profileTiles.tileZoom, 0, 1);
      const zone = JSON.parse(new TextDecoder().decode(t.data));
      assert.equal(zone.zoneId, 'N45W010');
      const cell = (lat, lon) => Math.round((50 - lat) / 0.25) * zone.grid.width + Math.round((lon + 10) / 0.25);
      for (const [lat, lon] of [[47, -5.5], [49, -6], [45.5, -5]]) {
        const got = zone.surface.temperatureC[cell(lat, lon)] * 0.1;
        assert.ok(Math.abs(got - A.t2C(lat, lon, [0, 3][i])) < 0.06, `(${lat}, ${lon}) : ${got} au lieu de ${A.t2C(lat, lon, [0, 3][i])}`);
        assert.notEqual(zone.pressure.temperatureC[cell(lat, lon)], null);
      }
      // À l'ouest des données de la grille : rien.
      assert.equal(zone.surface.temperatureC[cell(47, -8)], null);
      // Une archive de vent lue hors de la zone : des barbules à l'ouest de 5° O.
      const z = 6;
      const { x, y } = tileOf(47, -5.5, z);
      const barbs = await features(path.join(dir, 'weather/v1'), m.windTiles.forecasts[vt].levels.surface.key, z, x, y, 'wind');
      assert.ok(barbs.length > 0, 'barbules de vent vers 5,5° O');
    }
  });

  it('scripts/weather-run construit et publie par rclone : archives, manifest, ancien run retiré', { skip: !spawnSync('rclone', ['version']).stdout && 'rclone absent' }, () => {
    const grib = path.join(tmp, 'publish');
    fs.mkdirSync(grib);
    fixture('publish/a.grib2', '--hours', '0,3', '--surface-only');
    const remote = path.join(tmp, 'remote');
    const stale = path.join(remote, 'weather/v1/runs/20200101T00Z/old/profile/1.pmtiles');
    fs.mkdirSync(path.dirname(stale), { recursive: true });
    fs.writeFileSync(stale, 'ancien');
    const r = run(path.join(ROOT, 'scripts/weather-run'), [grib, remote, '--bounds', BOUNDS, '--out', path.join(tmp, 'publish-out')]);
    assert.equal(r.status, 0, r.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(remote, 'weather/v1/manifest.json'), 'utf8'));
    assert.match(r.stdout, new RegExp(`Publié vers .* : run ${m.runId}, publication ${m.publicationId}, \\d+ archives`));
    for (const d of Object.values(m.profileTiles.forecasts)) assert.equal(fs.statSync(path.join(remote, 'weather/v1', d.key)).size, d.bytes);
    assert.equal(fs.existsSync(stale), false, 'ancien run retiré');
  });

  describe('remplacement et échecs', () => {
    it('une entrée fautive : code non nul, une phrase, dossier inchangé (ou non créé)', () => {
      const [good] = fixture('good.grib2', '--hours', '0,3');
      const buf = fs.readFileSync(good);
      const truncated = path.join(tmp, 'cut.grib2');
      fs.writeFileSync(truncated, buf.subarray(0, Math.floor(buf.length * 0.6)));
      const [disagree] = fixture('disagree.grib2', '--hours', '0,3', '--skip', '2t@3');
      // Entrées hostiles faites par les outils d'ecCodes à partir du bon fichier.
      const empty = path.join(tmp, 'empty.grib2');
      fs.writeFileSync(empty, '');
      const eccodes = (name, ...args) => {
        const file = path.join(tmp, name);
        const r = run(args[0], [...args.slice(1), good, file]);
        assert.equal(r.status, 0, r.stderr);
        return file;
      };
      // Pas de grille « manquants » (ecCodes : −1e100) alors que les drapeaux les disent donnés.
      const noIncrements = eccodes('noinc.grib2', 'grib_set', '-s', 'iDirectionIncrement=missing,jDirectionIncrement=missing');
      // Valeur de référence 3e38 pour la température à 2 m de H+3.
      const huge = eccodes('huge.grib2', 'grib_set', '-w', 'shortName=2t,step=3', '-d', '3e38');
      // Un champ en IEEE dont toutes les valeurs sont NaN.
      const ieee = eccodes('ieee.grib2', 'grib_set', '-w', 'shortName=2t,step=3', '-s', 'packingType=grid_ieee');
      const nan = path.join(tmp, 'nan.grib2');
      assert.equal(run('grib_set', ['-w', 'shortName=2t,step=3', '-d', 'nan', ieee, nan]).status, 0);
      // La couverture nuageuse basse retirée par grib_copy.
      const noLow = eccodes('nolcc.grib2', 'grib_copy', '-w', 'shortName!=lcc');
      const before = treeHash(out);
      const cases = [
        ['GRIB2 tronqué', [truncated], [], /cut\.grib2 est tronqué ou illisible/],
        ['fichier vide (téléchargement échoué) à côté d’un bon', [good, empty], [], /empty\.grib2 est vide/],
        ['pas de grille manquants', [noIncrements], [], /champ GRIB2 10u du fichier noinc\.grib2 a une grille illisible/],
        ['valeur de référence 3e38', [huge], [], /champ GRIB2 2t du fichier huge\.grib2 \(échéance 2026-12-16 15:00 UTC\) a des valeurs impossibles \(3e\+38 °C\)/],
        ['valeurs NaN', [nan], [], /champ GRIB2 2t du fichier nan\.grib2 \(échéance 2026-12-16 15:00 UTC\) a des valeurs impossibles \(non numériques\)/],
        ['champ annoncé absent', [noLow], [], /champ GRIB2 lcc manque dans tous les fichiers/],
        // Trouvés par le fuzzing (tests/fuzz/regressions/grib) : unité de temps inconnue, qui
        // faisait boucler ecCodes sans fin ou diviser par zéro (SIGFPE).
        ...['unknown-time-unit-huge-step', 'unknown-time-unit-division'].map((n) =>
          [`fuzz : ${n}`, [path.join(ROOT, 'tests/fuzz/regressions/grib', `${n}.grib2`)], [], /Aucun champ utilisable/]),
        ['aucun champ utilisable', ['/usr/share/eccodes/samples/GRIB2.tmpl'], [], /Aucun champ utilisable/],
        ['échéances en désaccord', [disagree], [], /n’ont pas tous les mêmes échéances \(2t en a 1 sur 2\)/],
        ['grille qui ne couvre pas l’emprise', [good], ['--bounds', '-20,30,10,52'], /ne couvre pas l’emprise demandée/],
      ];
      for (const [name, gribs, extra, message] of cases) {
        const r = build(out, gribs, extra);
        assert.notEqual(r.status, 0, name);
        assert.match(r.stderr, message, name);
        // Une seule phrase d'échec, après les lignes d'avancement d'un décodage commencé.
        const lines = r.stderr.trim().split('\n').filter((l) => !/^(Lecture de \d+ champs|Échéance \d+\/\d+ écrite)/.test(l));
        assert.equal(lines.length, 1, `${name} : une seule phrase (${r.stderr})`);
        assert.match(r.stderr.trim().split('\n').at(-1), message, `${name} : la phrase vient en dernier`);
        assert.equal(treeHash(out), before, `${name} : dossier inchangé`);
        const fresh = path.join(tmp, `fresh-${crypto.randomUUID()}`);
        assert.notEqual(build(fresh, gribs, extra).status, 0);
        assert.equal(fs.existsSync(fresh), false, `${name} : rien créé`);
      }
    });

    it('une construction interrompue (SIGKILL en cours d’écriture) laisse le run publié intact', async () => {
      const [grib] = fixture('long.grib2', '--run', '2026121606', '--hours', '0,3,6,9,12,15,18,21,24');
      const manifestBefore = fs.readFileSync(path.join(base, 'manifest.json'));
      const keys = [];
      JSON.stringify(JSON.parse(manifestBefore), (k, v) => (k === 'key' && String(v).endsWith('.pmtiles') && keys.push(v), v));
      const child = spawn(TOOL, ['--grib', grib, '--out', out, '--bounds', BOUNDS, '--jobs', '1']);
      await new Promise((resolve) => {
        child.stderr.on('data', (d) => { if (/Échéance 2\/9 écrite/.test(String(d))) child.kill('SIGKILL'); });
        child.on('exit', resolve);
      });
      assert.equal(child.signalCode, 'SIGKILL');
      assert.deepEqual(fs.readFileSync(path.join(base, 'manifest.json')), manifestBefore);
      for (const k of keys) assert.ok(fs.existsSync(path.join(base, k)), k);
      assert.ok(fs.readdirSync(path.join(base, 'runs')).includes('20261216T06Z'), 'dossier caché du run interrompu');
    });

    it('un second run (un fichier par échéance) remplace le premier ; l’ancien run disparaît après le manifest', () => {
      const files = fixture('next.grib2', '--run', '2026121618', '--hours', '0,3', '--per-step');
      assert.equal(files.length, 2);
      const oldRun = path.join(base, 'runs', manifest.runId);
      assert.ok(fs.existsSync(oldRun));
      const r = build(out, files, ['--bounds', BOUNDS]);
      assert.equal(r.status, 0, r.stderr);
      const next = JSON.parse(fs.readFileSync(path.join(base, 'manifest.json'), 'utf8'));
      assert.equal(next.runId, '20261216T18Z');
      assert.deepEqual(next.validTimes, [RUN + 6 * 3600, RUN + 9 * 3600]);
      assert.equal(fs.existsSync(oldRun), false);
      assert.deepEqual(fs.readdirSync(path.join(base, 'runs')), ['20261216T18Z'], 'restes de la construction interrompue retirés');
      assert.deepEqual(fs.readdirSync(path.join(base, 'runs', '20261216T18Z')), [next.publicationId]);
      assert.equal(client.validateWeatherManifest(next), next);
    });
  });
});
