// Style du fond aéronautique : sources, zooms, ordre des couches, couche de soutien dans les
// tuiles ou en GeoJSON, sommets, fond météo.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { validateStyleMin } from '@maplibre/maplibre-gl-style-spec';
import {
  buildOaciStyle, buildWeatherStyle, zoneClone, oaciSupportData, OACI_UNDER, OACI_OVER, OACI_LABELS,
  AGGLO_LAYERS, RAILWAY_LAYERS, PEAK_LAYERS, COUNTRY_EARTH,
} from '../../frontend/src/js/map/ProtomapsOaciStyle.js';

const WORLD = 'http://127.0.0.1:14300/oaci-data/world.pmtiles?v=812-900';
const base = {
  worldUrl: WORLD,
  terrainUrl: 'http://127.0.0.1:14300/dem/terrarium/{z}/{x}/{y}.png?v=abc',
  hypsometricUrl: 'http://127.0.0.1:14300/dem/hypsometric/{z}/{x}/{y}.png?v=abc',
  glyphsUrl: 'http://127.0.0.1:14300/oaci-fonts/{fontstack}/{range}.pbf',
};
const fr = (extra = {}) => ({
  id: 'd_fr', url: 'http://127.0.0.1:14300/oaci-data/fr.pmtiles?v=1-2',
  terrainUrl: 'http://127.0.0.1:14300/oaci-data/fr_terrarium.pmtiles?v=0-5', hypsometricUrl: 'http://127.0.0.1:14300/oaci-data/fr_hypso.pmtiles?v=0-5',
  supportLayers: false, ...extra,
});
const be = (extra = {}) => ({ id: 'd_be', url: 'http://127.0.0.1:14300/oaci-data/be.pmtiles?v=3-4', terrainUrl: null, hypsometricUrl: null, supportLayers: false, ...extra });
const ids = (style) => style.layers.map((l) => l.id);
const layer = (style, id) => style.layers.find((l) => l.id === id);
const line = (coords) => ({ type: 'Feature', properties: { name: 'voie' }, geometry: { type: 'LineString', coordinates: coords } });
const square = { type: 'Feature', properties: { name: 'Lyon' }, geometry: { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] } };

const ACCEPTED_TYPES = new Set(['background', 'fill', 'line', 'symbol', 'circle', 'raster', 'hillshade', 'heatmap', 'fill-extrusion', 'color-relief']);

describe('buildOaciStyle', () => {
  test('un pays avec relief : zooms, sources du relief, ordre monde puis pays', () => {
    const s = buildOaciStyle({ ...base, details: [fr()] });
    assert.equal(s.version, 8);
    assert.equal(s.glyphs, base.glyphsUrl);
    assert.deepEqual([s.sources.world.minzoom, s.sources.world.maxzoom, s.sources.world.url], [0, 5, `pmtiles://${WORLD}`]);
    assert.deepEqual([s.sources.d_fr.minzoom, s.sources.d_fr.maxzoom, s.sources.d_fr.type], [6, 11, 'vector']);
    for (const id of ['w_water', 'w_water-outline', 'w_landcover-ice', 'w_place-city-label']) assert.equal(layer(s, id).maxzoom, undefined, id);
    assert.deepEqual([layer(s, 'd_fr_water').source, layer(s, 'd_fr_water').minzoom], ['d_fr', 6]);
    assert.deepEqual([layer(s, 'd_fr_earth').source, layer(s, 'd_fr_earth')['source-layer'], layer(s, 'd_fr_earth').minzoom], ['d_fr', 'earth', 6]);
    assert.deepEqual([layer(s, 'd_fr_hypsometric-tint').source, layer(s, 'd_fr_hypsometric-tint').minzoom], ['d_fr_terrain-color', 6]);
    assert.deepEqual([layer(s, 'd_fr_hillshade').source, layer(s, 'd_fr_hillshade').minzoom], ['d_fr_terrain-dem', 6]);
    assert.deepEqual(s.sources['d_fr_terrain-dem'], {
      type: 'raster-dem', encoding: 'terrarium', url: `pmtiles://${fr().terrainUrl}`, tileSize: 256, minzoom: 6, maxzoom: 11, attribution: 'Relief: Copernicus GLO-90 (local)',
    });
    const order = ids(s);
    const at = (id) => order.indexOf(id);
    assert.ok(at('w_water') < at('d_fr_earth') && at('d_fr_earth') < at('d_fr_hypsometric-tint') && at('d_fr_hypsometric-tint') < at('d_fr_water'));
    const lastWorld = Math.max(...order.map((id, i) => (id.startsWith('w_') ? i : -1)));
    assert.ok(lastWorld < order.findIndex((id) => id.startsWith('d_fr_')));
    assert.equal(order.at(-1), 'mountain-peak-label');
  });

  test('relief mondial : sources 0 à 5 créditées ETOPO5, couches sans zoom maximal, en tête', () => {
    const s = buildOaciStyle({ ...base, details: [fr()] });
    assert.deepEqual(s.sources['terrain-dem'], {
      type: 'raster-dem', encoding: 'terrarium', tiles: [base.terrainUrl], tileSize: 256, minzoom: 0, maxzoom: 5, attribution: 'Relief: NOAA ETOPO5',
    });
    assert.deepEqual(s.sources['terrain-color'], { type: 'raster', tiles: [base.hypsometricUrl], tileSize: 256, minzoom: 0, maxzoom: 5, attribution: 'Relief: NOAA ETOPO5' });
    assert.deepEqual(ids(s).slice(0, 3), ['background', 'hypsometric-tint', 'hillshade']);
    for (const id of ['hypsometric-tint', 'hillshade']) assert.deepEqual([layer(s, id).minzoom, layer(s, id).maxzoom], [0, undefined]);
    assert.deepEqual(layer(s, 'hillshade').paint, {
      'hillshade-exaggeration': 0.28, 'hillshade-shadow-color': '#2b2014', 'hillshade-highlight-color': '#fffaf0',
      'hillshade-accent-color': '#8a6a45', 'hillshade-illumination-direction': 315,
    });
    assert.deepEqual(layer(s, 'd_fr_hillshade').paint, layer(s, 'hillshade').paint);
    assert.equal(s.sources.world.attribution, '© OpenStreetMap · Protomaps');
  });

  test('pays sans relief : terre présente, ni teinte ni source de relief', () => {
    const s = buildOaciStyle({ ...base, details: [fr({ terrainUrl: null })] });
    assert.ok(layer(s, 'd_fr_earth'));
    assert.equal(layer(s, 'd_fr_hypsometric-tint'), undefined);
    assert.equal(s.sources['d_fr_terrain-color'], undefined);
    assert.equal(s.sources['d_fr_terrain-dem'], undefined);
  });

  test('sans pays : aucune couche « d_ », sources de soutien et sommets présentes sans couche', () => {
    const s = buildOaciStyle({ ...base });
    assert.equal(ids(s).some((id) => id.startsWith('d_')), false);
    assert.equal(s.layers.some((l) => l.id.startsWith('w_') && l.maxzoom !== undefined && l.id !== 'w_landcover-wood' && l.id !== 'w_road-primary-low'), false);
    assert.ok(s.sources['oaci-support'] && s.sources.peaks);
    assert.equal(s.layers.some((l) => l.source === 'oaci-support' || l.source === 'peaks'), false);
    assert.equal(ids(s).length, 3 + OACI_UNDER.length + OACI_OVER.length + OACI_LABELS.length);
  });

  test('pays sans couche de soutien : agglomérations et voies ferrées depuis le GeoJSON', () => {
    const s = buildOaciStyle({
      ...base,
      details: [fr()],
      agglomerations: { medium: { type: 'FeatureCollection', features: [square] }, large: { type: 'FeatureCollection', features: [square] } },
      railways: { type: 'FeatureCollection', features: [line([[0, 0], [1, 1]])] },
    });
    for (const id of ['hypsometric-tint', 'hillshade', 'landuse-urban-medium', 'landuse-urban-large', 'railway', 'railway-hatch']) assert.ok(layer(s, id), id);
    assert.deepEqual(s.sources['oaci-support'].data.features.map((f) => f.properties._src), ['agglo-moyenne', 'agglo-grande', 'railways']);
    assert.deepEqual([layer(s, 'railway').minzoom, layer(s, 'railway-hatch').minzoom], [6, 7]);
    assert.deepEqual(layer(s, 'railway').filter, ['==', ['get', '_src'], 'railways']);
    for (const name of ['railways', 'agglo-moyenne', 'agglo-grande']) assert.equal(s.sources[name], undefined);
  });

  test('voies ferrées : une ligne donne une entité étiquetée dont la géométrie est l’objet donné', () => {
    const rail = line([[2, 48], [3, 49]]);
    const s = buildOaciStyle({ ...base, details: [be()], railways: { type: 'FeatureCollection', features: [rail] } });
    const features = s.sources['oaci-support'].data.features;
    assert.equal(features.length, 1);
    assert.equal(features[0].properties._src, 'railways');
    assert.equal(features[0].geometry, rail.geometry);
    assert.equal(rail.properties._src, undefined, 'entrée non modifiée');
  });

  test('un pays avec la couche de soutien : tout depuis ses tuiles, grandes agglomérations GeoJSON jusqu’au zoom 6', () => {
    const s = buildOaciStyle({ ...base, details: [fr({ supportLayers: true })] });
    const medium = layer(s, 'd_fr_landuse-urban-medium');
    assert.deepEqual([medium.source, medium['source-layer'], medium.minzoom, medium.filter], ['d_fr', 'skarvel_support', 8, ['==', ['get', '_src'], 'agglo-moyenne']]);
    assert.deepEqual([layer(s, 'd_fr_railway').source, layer(s, 'd_fr_railway').minzoom], ['d_fr', 6]);
    assert.deepEqual([layer(s, 'd_fr_railway-hatch').minzoom, layer(s, 'd_fr_landuse-urban-large').minzoom], [7, 6]);
    assert.deepEqual([layer(s, 'landuse-urban-large').source, layer(s, 'landuse-urban-large').maxzoom], ['oaci-support', 6]);
    assert.equal(layer(s, 'landuse-urban-medium'), undefined);
    assert.equal(layer(s, 'railway'), undefined);
    const order = ids(s);
    const from = order.indexOf('d_fr_landcover-wood');
    const tail = s.layers.slice(from).filter((l) => ['fill', 'line'].includes(l.type) && (l.maxzoom === undefined || l.maxzoom > 6));
    assert.ok(tail.length > 20);
    for (const l of tail) assert.equal(l.source, 'd_fr', l.id);
  });

  test('deux pays, un seul avec la couche de soutien : soutien GeoJSON pour tous', () => {
    const s = buildOaciStyle({ ...base, details: [be(), fr({ supportLayers: true })] });
    assert.ok(layer(s, 'railway'));
    assert.equal(layer(s, 'd_fr_railway'), undefined);
    assert.ok(layer(s, 'd_be_water') && layer(s, 'd_fr_water'));
    assert.ok(ids(s).indexOf('d_fr_earth') < ids(s).indexOf('d_be_landcover-wood'), 'toutes les terres avant les couches « under »');
  });

  test('sommets : rayon et trait, la source tient la collection elle-même', () => {
    const peaks = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { name: 'Ventoux', elevation: 1909 }, geometry: { type: 'Point', coordinates: [5.27, 44.17] } }] };
    const s = buildOaciStyle({ ...base, details: [fr()], peaks });
    const p = layer(s, 'mountain-peak-point');
    assert.deepEqual([p.source, p.minzoom, p.paint['circle-radius'], p.paint['circle-stroke-width']], ['peaks', 8, ['interpolate', ['linear'], ['zoom'], 7, 2.5, 11, 3.5], 1]);
    assert.equal(s.sources.peaks.data, peaks);
    assert.equal(layer(s, 'mountain-peak-label').minzoom, 9);
  });

  test('types de couches acceptés, raster-dem lu seulement par l’ombrage, polices servies', () => {
    const s = buildOaciStyle({ ...base, details: [fr({ supportLayers: true }), be({ supportLayers: true })] });
    const fonts = new Set();
    for (const l of s.layers) {
      assert.ok(ACCEPTED_TYPES.has(l.type), l.id);
      if (l.source && s.sources[l.source]?.type === 'raster-dem') assert.equal(l.type, 'hillshade', l.id);
      if (l.type === 'hillshade') assert.equal(s.sources[l.source].type, 'raster-dem', l.id);
      if (l.source) assert.ok(s.sources[l.source], `${l.id} lit une source existante`);
      for (const f of l.layout?.['text-font'] ?? []) fonts.add(f);
    }
    assert.deepEqual([...fonts].sort(), ['Noto Sans Bold', 'Noto Sans Italic', 'Noto Sans Regular']);
    assert.equal(new Set(ids(s)).size, ids(s).length, 'identifiants uniques');
  });

  test('documents valides selon le validateur de style de la bibliothèque', () => {
    const cases = [
      buildOaciStyle({ ...base }),
      buildOaciStyle({ ...base, details: [fr(), be()] }),
      buildOaciStyle({ ...base, details: [fr({ supportLayers: true })] }),
      buildWeatherStyle({ worldUrl: WORLD, glyphsUrl: base.glyphsUrl }),
    ];
    for (const style of cases) assert.deepEqual(validateStyleMin(style).map((e) => e.message), []);
  });

  test('le style ne partage rien avec les modèles', () => {
    const s = buildOaciStyle({ ...base, details: [fr()] });
    layer(s, 'w_water').paint['fill-color'] = '#000000';
    layer(s, 'mountain-peak-point').paint['circle-color'] = '#000000';
    assert.equal(OACI_OVER.find((l) => l.id === 'water').paint['fill-color'], '#9cc4de');
    assert.equal(PEAK_LAYERS[0].paint['circle-color'], '#3a2f22');
  });
});

describe('zoneClone et oaciSupportData', () => {
  test('zone pays : minzoom relevé à 6, maxzoom gardé ; zone monde inchangée', () => {
    const [wood] = zoneClone([OACI_UNDER[0]], 'd_it', 'd_it_', 'country');
    assert.deepEqual([wood.id, wood.source, wood.minzoom, wood.maxzoom], ['d_it_landcover-wood', 'd_it', 6, 10]);
    const [urban] = zoneClone([OACI_UNDER.find((l) => l.id === 'landuse-urban')], 'd_it', 'd_it_', 'country');
    assert.equal(urban.minzoom, 10.5);
    const [earth] = zoneClone(COUNTRY_EARTH, 'world', 'w_', 'world');
    assert.equal(earth.minzoom, undefined);
  });

  test('ordre moyennes, grandes, voies ; propriétés copiées, géométries partagées', () => {
    const m = { type: 'Feature', geometry: { type: 'Point', coordinates: [0, 0] } };
    const out = oaciSupportData({ medium: { features: [m] }, large: { features: [square] }, railways: null });
    assert.equal(out.type, 'FeatureCollection');
    assert.deepEqual(out.features.map((f) => f.properties), [{ _src: 'agglo-moyenne' }, { name: 'Lyon', _src: 'agglo-grande' }]);
    assert.equal(out.features[1].geometry, square.geometry);
    assert.deepEqual(square.properties, { name: 'Lyon' });
    assert.deepEqual(AGGLO_LAYERS.map((l) => l.id), ['landuse-urban-medium', 'landuse-urban-large']);
    assert.deepEqual(RAILWAY_LAYERS.map((l) => l.id), ['railway', 'railway-hatch']);
  });
});

describe('buildWeatherStyle', () => {
  test('une source « world », quatre couches dans l’ordre, sans relief', () => {
    const s = buildWeatherStyle({ worldUrl: WORLD, glyphsUrl: base.glyphsUrl });
    assert.deepEqual(Object.keys(s.sources), ['world']);
    assert.deepEqual(s.sources.world, { type: 'vector', url: `pmtiles://${WORLD}`, minzoom: 0, maxzoom: 5, attribution: '© OpenStreetMap · Protomaps' });
    assert.deepEqual(ids(s), ['weather-background', 'weather-land', 'weather-coastline', 'weather-country-boundaries']);
    assert.equal(s.layers.some((l) => l.type === 'hillshade' || l.type === 'raster'), false);
    assert.equal(s.glyphs, base.glyphsUrl);
  });
});
