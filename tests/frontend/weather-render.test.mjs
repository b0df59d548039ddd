// Rendu météo : réglages de texture, couche de pluie scalaire (style, palette, tuiles, reprise
// des tuiles en échec) et couches météo du rendu GL (réservoir de sources, barbules,
// températures, motifs, opacité) contre une carte simulée.
import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { FakeGlMap, fakeView } from './helpers/fake-gl-map.mjs';
import { fakeCanvas, drawnTexts } from './helpers/fake-canvas.mjs';

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const tuningMod = await import(`${JS}map/WeatherRenderTuning.js`);
const rain = await import(`${JS}map/ScalarRainLayer.js`);
const GL = await import(`${JS}map/VectorGLRenderer.js`);
const { setRendererEnvironment } = await import(`${JS}map/VectorGLIcons.js`);
const WX = await import(`${JS}map/VectorGLWeather.js`);
const { registerNeighbour } = await import(`${JS}map/neighbours.js`);

globalThis.document ??= { createElement: () => fakeCanvas(4, 4) };
registerNeighbour('map/ObstacleIcons.js', null);
registerNeighbour('map/ActivityZones.js', null);
setRendererEnvironment({ createCanvas: (w, h) => fakeCanvas(w, h), loadImage: async () => ({ naturalWidth: 8, naturalHeight: 8 }) });

describe('réglages de rendu', () => {
  it('bornes : chaque champ ramené dans son intervalle, le seuil fort au-dessus du modéré', () => {
    const s = tuningMod.sanitizeWeatherRenderTuning({
      cloud: { opacity: 3, contrast: -4, brightness: 2 },
      rain: { densityMultiplier: 99, dotRadius: 0, lineWidth: 4, mediumThresholdMmH: 8, strongThresholdMmH: 4 },
    });
    assert.deepEqual([s.cloud.opacity, s.cloud.contrast, s.cloud.brightness, s.rain.densityMultiplier, s.rain.dotRadius, s.rain.lineWidth, s.rain.mediumThresholdMmH, s.rain.strongThresholdMmH],
      [1, -1, 0.5, 12, 0.2, 1.5, 8, 8.1]);
    assert.deepEqual(tuningMod.sanitizeWeatherRenderTuning('x'), tuningMod.createDefaultWeatherRenderTuning());
  });
  for (const [rate, name] of [[2.4, 'rain-dots'], [2.5, 'rain-lines'], [9.9, 'rain-lines'], [10, 'rain-cross'], ['abc', 'rain-dots']]) {
    it(`${rate} mm/h → ${name}`, () => assert.equal(tuningMod.weatherPatternNameForRate(rate), name));
  }
});

describe('couche de pluie scalaire', () => {
  it('sans style : rampe par défaut en mm/h ; une rampe en mm/3h est ignorée avec son cumul', () => {
    const rates = [0.1, 0.5, 1, 2.5, 5, 10, 20, 50, 100];
    assert.deepEqual(rain.normalizeScalarRainStyle(null).colorStops.map((s) => s.rateMmH), rates);
    const old = rain.normalizeScalarRainStyle({ encoding: { displayUnit: 'mm/3h', accumulationHours: 3 }, colorStops: [{ rateMmH: 1, color: '#000000', opacity: 1 }] });
    assert.deepEqual(old.colorStops.map((s) => s.rateMmH), rates);
    assert.equal(old.encoding.displayUnit, 'mm/h');
    assert.ok(!('accumulationHours' in old.encoding));
  });
  it('codes, palette et visibilité', () => {
    assert.equal(rain.scalarRainRateForCode(0), null);
    assert.ok(Math.abs(rain.scalarRainRateForCode(1) - 0.05) < 1e-12);
    assert.ok(Math.abs(rain.scalarRainRateForCode(255) - 100) < 1e-9);
    const lut = rain.createScalarRainColorLut();
    assert.equal(lut.length, 1024);
    assert.deepEqual([...lut.slice(0, 4)], [0, 0, 0, 0]);
    assert.deepEqual([...lut.slice(1020)], [0xc8, 0x22, 0xb8, Math.round(0.94 * 255)]);
    const vis = [0.1, 0.15, 0.2, 0.25].map((r) => rain.scalarRainVisibilityForRate(r));
    assert.deepEqual(vis.map((v) => Math.round(v * 1000) / 1000), [0, 0, 0.5, 1]);
  });
  it('tuiles visibles : l’antiméridien à z2 donne les colonnes 3 et 0 ; une marge ajoute un anneau borné aux pôles', () => {
    const across = rain.visibleScalarRainTiles({ west: 170, east: -170, north: 10, south: -10 }, 2);
    assert.deepEqual([...new Set(across.map((t) => t.x))], [3, 0]);
    assert.deepEqual([...new Set(across.map((t) => t.worldX))], [3, 4]);
    const polar = rain.visibleScalarRainTiles({ west: -10, east: 10, north: 85, south: 60 }, 3, 1);
    assert.equal(Math.min(...polar.map((t) => t.y)), 0);
    assert.deepEqual([...new Set(polar.map((t) => t.x))].sort((a, b) => a - b), [2, 3, 4, 5]);
  });
  it('changer d’archive sans rien changer ne redemande pas de repeinte ; l’opacité est bornée', () => {
    const layer = rain.createScalarRainLayer({ id: 'p', url: 'a', maxZoom: 6 });
    let repaints = 0;
    layer._state.map = { triggerRepaint: () => repaints++ };
    layer.setArchive({ url: 'a', maxZoom: 6, style: null });
    assert.equal(repaints, 0);
    layer.setArchive({ url: 'b', maxZoom: 6, style: null });
    assert.equal(repaints, 1);
    layer.setOpacity('x');
    assert.equal(layer._state.opacity, 1);
    layer.setOpacity(3);
    assert.equal(layer._state.opacity, 1);
  });
});

describe('tuiles de pluie en échec', () => {
  it('une lecture en échec est redemandée plus tard ; seule une tuile absente de l’archive est marquée vide', async (t) => {
    const warnings = [];
    t.mock.method(console, 'warn', (...a) => warnings.push(a.join(' ')));
    let fail = true;
    const asked = [];
    globalThis.pmtiles = { PMTiles: class { getZxy(z, x, y) { asked.push(`${z}/${x}/${y}`); if (y === 9) return Promise.resolve(undefined); return fail ? Promise.reject(new Error('réseau')) : Promise.resolve(undefined); } } };
    const layer = rain.createScalarRainLayer({ id: 'p', url: 'http://d/p.pmtiles' });
    const L = layer._state;
    L.map = { triggerRepaint() {} };
    const tile = { z: 4, x: 8, y: 5, key: '4/8/5' };
    const absent = { z: 4, x: 8, y: 9, key: '4/8/9' };
    layer._request(tile);
    layer._request(absent);
    await new Promise((r) => setImmediate(r));
    const key = (tl) => `http://d/p.pmtiles#${tl.key}`;
    assert.equal(L.empty.has(key(tile)), false, 'pas vide après un échec');
    assert.equal(L.failed.has(key(tile)), true);
    assert.equal(L.empty.has(key(absent)), true);
    assert.ok(warnings.some((w) => w.includes('[Météo] Tuile de pluie 4/8/5 indisponible')));
    layer._request(tile);
    assert.equal(asked.filter((k) => k === '4/8/5').length, 1, 'pas de nouvelle lecture avant le délai');
    L.failed.set(key(tile), Date.now() - 1);
    fail = false;
    layer._request(tile);
    await new Promise((r) => setImmediate(r));
    assert.equal(asked.filter((k) => k === '4/8/5').length, 2, 'redemandée après le délai');
    assert.equal(L.empty.has(key(tile)), true, 'absente cette fois : vide');
    delete globalThis.pmtiles;
  });
});

describe('couches météo du rendu GL', () => {
  let map;
  const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
  beforeEach(async () => {
    GL.destroy();
    WX.resetWeatherLayers();
    map = new FakeGlMap();
    const ready = GL.initGL(fakeView(map));
    map.finishStyle();
    map.fire('load');
    await ready;
    await settle();
  });
  const isobars = (h) => ({ url: `http://d/runs/R/isobars/${h}.pmtiles`, linesSourceLayer: 'isobars', labelsSourceLayer: null, centersSourceLayer: 'pressure_centers', tileMinZoom: 0, tileMaxZoom: 4 });
  const isobarSources = () => [...map.sources.keys()].filter((id) => id.startsWith('weather-isobars-src'));

  it('isobares 12 h → 15 h → 12 h réutilise la première source ; six heures laissent au plus 3 sources, la dernière parmi elles', () => {
    GL.setWeatherIsobarTiles(isobars(12));
    const first = map.getLayer('weather-pmtiles-isobar-line').source;
    GL.setWeatherIsobarTiles(isobars(15));
    GL.setWeatherIsobarTiles(isobars(12));
    assert.equal(map.getLayer('weather-pmtiles-isobar-line').source, first);
    for (const h of [18, 21, 24, 27, 30, 33]) GL.setWeatherIsobarTiles(isobars(h));
    assert.ok(isobarSources().length <= 3, isobarSources().join());
    assert.ok(isobarSources().includes(map.getLayer('weather-pmtiles-isobar-line').source));
  });
  for (const [speed, sprite] of [[2.4, 'weather-wind-barb-0'], [7.6, 'weather-wind-barb-10'], [250, 'weather-wind-barb-200']]) {
    it(`vent ${speed} kt → ${sprite}`, () => {
      assert.equal(WX.windBarbSpriteName(speed), sprite);
      assert.ok(map.hasImage(sprite), 'les 41 images sont enregistrées');
    });
  }
  it('température −4,2 °C : image « weather-temperature--4 » qui écrit « -4°C »', () => {
    const name = `weather-temperature-${Math.round(-4.2)}`;
    assert.equal(name, 'weather-temperature--4');
    map.fire('styleimagemissing', { id: name });
    assert.ok(map.hasImage(name));
    const canvas = fakeCanvas(96, 44);
    WX.attachWeatherHost({ map: () => map, ready: () => true, visibility: () => false, createCanvas: () => canvas, toImageData: (c) => c, putImage: () => {} });
    map.removeImage(name);
    WX.resolveWeatherImage(map, name);
    assert.deepEqual(drawnTexts(canvas), ['-4°C']);
    assert.equal(WX.temperatureColor(-40), 'rgb(23, 70, 162)');
    assert.equal(WX.temperatureColor(5), 'rgb(103, 132, 184)');
  });
  it('motifs de pluie : taux 1, 5, 20 mm/h → points, lignes, grille ; relever les seuils redessine sans réinsérer', () => {
    const style = { rendering: 'pattern', classes: [{ class: 1, minimumRateMmH: 1 }, { class: 2, minimumRateMmH: 5 }, { class: 3, minimumRateMmH: 20 }] };
    GL.setWeatherPmtilesForecast({ cloudUrl: 'http://d/c.pmtiles', precipitationUrl: 'http://d/p.pmtiles', precipitationStyle: style, maxZoom: 4 });
    const fill = () => map.getLayer('weather-precipitation-pmtiles');
    assert.deepEqual(fill().paint['fill-pattern'], ['match', ['get', 'class'], 1, 'weather-rain-dots-1', 2, 'weather-rain-lines-2', 3, 'weather-rain-cross-3', 'weather-rain-dots-1']);
    const before = fill();
    GL.setWeatherRenderTuning({ rain: { mediumThresholdMmH: 6, strongThresholdMmH: 30 } });
    assert.equal(fill(), before, 'même calque');
    assert.deepEqual(fill().paint['fill-pattern'].slice(2), [1, 'weather-rain-dots-1', 2, 'weather-rain-dots-2', 3, 'weather-rain-lines-3', 'weather-rain-dots-1']);
  });
  it('rendu GPU : la même couche de pluie d’une échéance à l’autre, nuages réinsérés juste dessous', () => {
    const style = { rendering: 'scalar-webgl-pattern' };
    GL.setWeatherPmtilesForecast({ cloudUrl: 'http://d/c1.pmtiles', precipitationUrl: 'http://d/p1.pmtiles', precipitationStyle: style });
    const layer = map.getLayer('weather-precipitation-pmtiles');
    layer.implementation = layer; // la carte réelle expose l'objet de la couche personnalisée
    GL.setWeatherPmtilesForecast({ cloudUrl: 'http://d/c2.pmtiles', precipitationUrl: 'http://d/p2.pmtiles', precipitationStyle: style });
    assert.equal(map.getLayer('weather-precipitation-pmtiles'), layer);
    assert.equal(layer.url, 'http://d/p2.pmtiles');
    const ids = map.layers.map((l) => l.id);
    assert.equal(ids.indexOf('weather-cloud-pmtiles') + 1, ids.indexOf('weather-precipitation-pmtiles'));
  });
  it('image de nuages insérée juste sous le premier calque du plan d’aérodrome', () => {
    GL.setWeatherRasterImage('cloud', { url: 'data:x', bounds: { west: 0, east: 5, north: 50, south: 45 } });
    const ids = map.layers.map((l) => l.id);
    const vac = ids.find((id) => id.startsWith('vac-'));
    assert.ok(vac);
    assert.equal(ids[ids.indexOf('weather-cloud-raster') + 1], vac);
  });
  it('opacité 0,1 relevée à 0,2 ; le fond des étiquettes d’isobares suit son texte', () => {
    GL.setWeatherIsobarTiles(isobars(12));
    GL.setWeatherOverlayOpacity(0.1);
    const label = map.getLayer('weather-pmtiles-isobar-label');
    assert.equal(label.paint['text-opacity'], 0.2);
    assert.equal(label.paint['icon-opacity'], 0.2);
    assert.ok(Math.abs(map.getLayer('weather-pmtiles-isobar-line').paint['line-opacity'] - 0.184) < 1e-9);
  });
  it('les sources vectorielles créditent le modèle du descripteur, ECMWF sans lui', () => {
    const attributionOf = (layerId) => map.sources.get(map.getLayer(layerId).source).spec.attribution;
    GL.setWeatherWindTiles({ url: 'http://d/w.pmtiles', sourceLayer: 'wind', minZoom: 0, maxZoom: 5, attribution: '© NOAA GFS' });
    assert.equal(attributionOf('weather-pmtiles-wind-barb'), '© NOAA GFS');
    GL.setWeatherTemperatureTiles({ url: 'http://d/t.pmtiles', sourceLayer: 'temperature', minZoom: 0, maxZoom: 6 });
    assert.equal(attributionOf('weather-pmtiles-temperature-label'), '© ECMWF');
  });
  it('après un changement de style, les descripteurs sont réinstallés', async () => {
    GL.setWeatherIsobarTiles(isobars(12));
    GL.setWeatherWindTiles({ url: 'http://d/w.pmtiles', sourceLayer: 'wind', minZoom: 0, maxZoom: 5 });
    map.swapStyle();
    map.finishStyle();
    await settle();
    assert.ok(map.getLayer('weather-pmtiles-isobar-line'));
    assert.ok(map.getLayer('weather-pmtiles-wind-barb'));
  });
});
