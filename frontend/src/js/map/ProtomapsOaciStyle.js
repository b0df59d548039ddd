// Style du fond aéronautique hors ligne (format de style MapLibre, version 8) : carte de
// type OACI tirée des archives vectorielles installées (schéma Protomaps, données OpenStreetMap),
// relief mondial et national (teinte hypsométrique et ombrage), agglomérations, voies ferrées et
// sommets ; et le fond sombre placé sous les couches météo. Aucun état : chaque appel répond un
// document neuf construit depuis ses arguments.

export const WORLD_NATIVE_MIN_ZOOM = 0;
export const WORLD_NATIVE_MAX_ZOOM = 5;
export const COUNTRY_NATIVE_MIN_ZOOM = 6;
export const COUNTRY_NATIVE_MAX_ZOOM = 11;

export const SUPPORT_SOURCE = 'oaci-support';
export const SUPPORT_TILE_LAYER = 'skarvel_support';
const SUPPORT_TAG = '_src';
const SUPPORT_MEDIUM = 'agglo-moyenne';
const SUPPORT_LARGE = 'agglo-grande';
const SUPPORT_RAILWAYS = 'railways';

const OSM_ATTRIBUTION = '© OpenStreetMap · Protomaps';
const WORLD_RELIEF_ATTRIBUTION = 'Relief: NOAA ETOPO5';
const COUNTRY_RELIEF_ATTRIBUTION = 'Relief: Copernicus GLO-90 (local)';

const FONT_REGULAR = ['Noto Sans Regular'];
const FONT_BOLD = ['Noto Sans Bold'];
const FONT_ITALIC = ['Noto Sans Italic'];
const GENERIC = 'protomaps';

// Interpolation linéaire sur le zoom : arrêts zoom → valeur.
const lin = (...stops) => ['interpolate', ['linear'], ['zoom'], ...stops];
const kindIn = (...kinds) => ['in', ['get', 'kind'], ['literal', kinds]];
const detailIn = (...kinds) => ['in', ['get', 'kind_detail'], ['literal', kinds]];
const geom = (type) => ['==', ['geometry-type'], type];
const rank = ['coalesce', ['get', 'population_rank'], 0];
const minZoomSort = ['coalesce', ['get', 'min_zoom'], 15];
const countryBoundary = ['any', ['==', ['get', 'kind'], 'country'], ['<=', ['coalesce', ['get', 'kind_detail'], 99], 2]];
const hidden = { visibility: 'none' };
const WATER_KINDS = ['river', 'canal', 'stream'];
const PARK_KINDS = ['national_park', 'park', 'protected_area', 'nature_reserve'];
const PRIMARY_ROADS = ['any', ['==', ['get', 'kind'], 'highway'], detailIn('motorway', 'motorway_link', 'trunk', 'trunk_link', 'primary', 'primary_link')];
const roundLine = { 'line-cap': 'round', 'line-join': 'round' };

export const OACI_UNDER = Object.freeze([
  { id: 'landcover-wood', type: 'fill', source: GENERIC, 'source-layer': 'landcover', maxzoom: 10, filter: kindIn('forest', 'wood', 'tree', 'scrub'), paint: { 'fill-color': '#9cbb78', 'fill-opacity': 0.16 } },
  { id: 'landuse-wood', type: 'fill', source: GENERIC, 'source-layer': 'landuse', filter: kindIn('wood', 'forest', 'scrub'), paint: { 'fill-color': '#9cbb78', 'fill-opacity': 0.21 } },
  { id: 'landcover-ice', type: 'fill', source: GENERIC, 'source-layer': 'landuse', filter: kindIn('glacier', 'ice'), paint: { 'fill-color': '#ffffff', 'fill-opacity': lin(6, 0.385, 11, 0.49) } },
  { id: 'landcover-ice-outline', type: 'line', source: GENERIC, 'source-layer': 'landuse', minzoom: 6, filter: kindIn('glacier', 'ice'), layout: { 'line-join': 'round' }, paint: { 'line-color': '#4a90c8', 'line-width': lin(6, 0.4, 11, 0.8, 13, 1.1), 'line-opacity': 1 } },
  { id: 'landuse-urban', type: 'fill', source: GENERIC, 'source-layer': 'landuse', minzoom: 10.5, filter: kindIn('residential', 'commercial', 'industrial', 'retail', 'urban_area'), paint: { 'fill-color': '#c0c0c0', 'fill-opacity': 0.225 } },
  { id: 'aerodrome-area', type: 'fill', source: GENERIC, 'source-layer': 'landuse', minzoom: 9, filter: kindIn('aerodrome'), paint: { 'fill-color': '#b9c9e0', 'fill-opacity': 0.5 } },
  { id: 'aerodrome-area-outline', type: 'line', source: GENERIC, 'source-layer': 'landuse', minzoom: 9, filter: kindIn('aerodrome'), layout: { 'line-join': 'round' }, paint: { 'line-color': '#d6d6d6', 'line-width': 1.1, 'line-dasharray': [2, 1.5], 'line-opacity': 0.9 } },
]);

export const OACI_OVER = Object.freeze([
  { id: 'landuse-urban-outline', type: 'line', source: GENERIC, 'source-layer': 'landuse', minzoom: 10.5, filter: kindIn('residential', 'commercial', 'industrial', 'retail'), paint: { 'line-color': '#aaaaaa', 'line-width': 0.7, 'line-opacity': 0.75 } },
  { id: 'water', type: 'fill', source: GENERIC, 'source-layer': 'water', filter: geom('Polygon'), paint: { 'fill-color': '#9cc4de' } },
  { id: 'water-outline', type: 'line', source: GENERIC, 'source-layer': 'water', minzoom: 7, filter: geom('Polygon'), paint: { 'line-color': '#5f8fb5', 'line-width': 0.6 } },
  { id: 'waterway', type: 'line', source: GENERIC, 'source-layer': 'water', filter: ['all', geom('LineString'), kindIn(...WATER_KINDS)], paint: { 'line-color': '#6ba0c4', 'line-width': lin(6, 0.4, 12, 1.4) } },
  { id: 'park-area', type: 'fill', source: GENERIC, 'source-layer': 'landuse', minzoom: 7, filter: kindIn(...PARK_KINDS), layout: { ...hidden }, paint: { 'fill-color': '#ff40ff', 'fill-opacity': 0.28 } },
  { id: 'park-outline', type: 'line', source: GENERIC, 'source-layer': 'landuse', minzoom: 8, filter: kindIn(...PARK_KINDS), layout: { 'line-join': 'round' }, paint: { 'line-color': '#009051', 'line-width': 1.08, 'line-dasharray': [4, 2], 'line-opacity': 0.85 } },
  { id: 'boundary-country', type: 'line', source: GENERIC, 'source-layer': 'boundaries', filter: countryBoundary, paint: { 'line-color': '#7a4a8a', 'line-width': 1.3, 'line-dasharray': [3, 1.5], 'line-opacity': 0.7 } },
  { id: 'road-secondary', type: 'line', source: GENERIC, 'source-layer': 'roads', minzoom: 12, filter: detailIn('secondary', 'secondary_link', 'tertiary', 'tertiary_link'), layout: { ...roundLine }, paint: { 'line-color': '#8a7256', 'line-width': lin(8, 0.5, 11, 0.9, 13, 1.3) } },
  { id: 'road-primary-low', type: 'line', source: GENERIC, 'source-layer': 'roads', maxzoom: 9, filter: PRIMARY_ROADS, layout: { ...roundLine }, paint: { 'line-color': '#6e5844', 'line-width': lin(4, 0.5, 7, 1.0, 9, 1.6) } },
  { id: 'road-primary-casing', type: 'line', source: GENERIC, 'source-layer': 'roads', minzoom: 9, filter: PRIMARY_ROADS, layout: { ...roundLine }, paint: { 'line-color': '#6e5844', 'line-width': lin(9, 2.2, 11, 3.6, 13, 5.0) } },
  { id: 'road-primary', type: 'line', source: GENERIC, 'source-layer': 'roads', minzoom: 9, filter: PRIMARY_ROADS, layout: { ...roundLine }, paint: { 'line-color': '#efe3cc', 'line-width': lin(9, 0.9, 11, 1.7, 13, 2.6) } },
]);

const locality = ['==', ['get', 'kind'], 'locality'];
const VILLAGE = ['all', locality, ['<', rank, 7]];
const TOWN = ['all', locality, ['>=', rank, 7], ['<', rank, 11]];
const CITY = ['all', locality, ['>=', rank, 11]];
const placeLabel = (font, size, offset, color) => ({
  layout: { 'text-field': ['get', 'name'], 'text-font': font, 'text-size': size, 'text-anchor': 'left', 'text-offset': offset },
  paint: { 'text-color': color, 'text-halo-color': '#fbf7ee', 'text-halo-width': 0 },
});
const waterText = { 'text-color': '#2b6fb0', 'text-halo-color': '#eaf3fb', 'text-halo-width': 0 };

export const OACI_LABELS = Object.freeze([
  { id: 'place-village', type: 'circle', source: GENERIC, 'source-layer': 'places', minzoom: 9, filter: VILLAGE, paint: { 'circle-radius': 2.4, 'circle-color': '#ffffff', 'circle-stroke-color': '#3a3a3a', 'circle-stroke-width': 0.8 } },
  { id: 'place-village-label', type: 'symbol', source: GENERIC, 'source-layer': 'places', minzoom: 9, filter: VILLAGE, ...placeLabel(FONT_REGULAR, 10, [0.5, 0], '#1a1a1a') },
  { id: 'place-town', type: 'circle', source: GENERIC, 'source-layer': 'places', minzoom: 6, filter: TOWN, layout: { ...hidden }, paint: { 'circle-radius': 3.4, 'circle-color': '#FFFF54', 'circle-stroke-color': '#8a6a1e', 'circle-stroke-width': 0.9 } },
  { id: 'place-town-label', type: 'symbol', source: GENERIC, 'source-layer': 'places', minzoom: 6, filter: TOWN, ...placeLabel(FONT_REGULAR, 13.2, [0.5, 0], '#1a1a1a') },
  { id: 'place-city', type: 'circle', source: GENERIC, 'source-layer': 'places', minzoom: 3, filter: CITY, layout: { ...hidden }, paint: { 'circle-radius': 4, 'circle-color': '#ffffff' } },
  { id: 'place-city-label', type: 'symbol', source: GENERIC, 'source-layer': 'places', minzoom: 3, filter: CITY, ...placeLabel(FONT_BOLD, lin(4, 15.4, 10, 22.4), [0.6, 0], '#232323') },
  { id: 'aerodrome-runway-fill', type: 'fill', source: GENERIC, 'source-layer': 'landuse', minzoom: 10, filter: kindIn('runway', 'taxiway'), paint: { 'fill-color': '#c0c0c0', 'fill-opacity': 0.85 } },
  { id: 'aerodrome-runway', type: 'line', source: GENERIC, 'source-layer': 'roads', minzoom: 9, filter: ['==', ['get', 'kind_detail'], 'runway'], layout: { 'line-cap': 'butt' }, paint: { 'line-color': '#c0c0c0', 'line-width': lin(9, 0.8, 12, 2.6, 14, 5) } },
  { id: 'aerodrome-point', type: 'circle', source: GENERIC, 'source-layer': 'pois', minzoom: 8, filter: kindIn('aerodrome'), layout: { ...hidden }, paint: { 'circle-radius': lin(8, 3, 12, 5.5), 'circle-color': '#1c4fb0', 'circle-stroke-color': '#ffffff', 'circle-stroke-width': 1.6 } },
  { id: 'aerodrome-label', type: 'symbol', source: GENERIC, 'source-layer': 'pois', minzoom: 9, filter: kindIn('aerodrome'), layout: { ...hidden, 'text-field': ['get', 'name'], 'text-font': FONT_BOLD, 'text-size': 6.6, 'text-anchor': 'top', 'text-offset': [0, 0.6] }, paint: { 'text-color': '#1c4fb0', 'text-halo-color': '#ffffff', 'text-halo-width': 1.4 } },
  { id: 'water-label-sea', type: 'symbol', source: GENERIC, 'source-layer': 'water', minzoom: 5, filter: ['all', geom('Point'), kindIn('sea', 'bay', 'strait', 'gulf', 'lagoon')], layout: { 'text-field': ['get', 'name'], 'text-font': FONT_ITALIC, 'text-size': lin(5, 11, 9, 15), 'text-transform': 'uppercase', 'text-letter-spacing': 0.12, 'text-max-width': 7, 'symbol-sort-key': minZoomSort }, paint: { ...waterText } },
  { id: 'water-label-lake', type: 'symbol', source: GENERIC, 'source-layer': 'water', minzoom: 10.5, filter: ['all', geom('Point'), ['==', ['get', 'kind'], 'water'], ['!', detailIn('canal', 'river', 'stream', 'ditch', 'drain')]], layout: { 'text-field': ['get', 'name'], 'text-font': FONT_ITALIC, 'text-size': lin(9, 10, 13, 14), 'text-max-width': 7, 'symbol-sort-key': minZoomSort }, paint: { ...waterText } },
  { id: 'waterway-label', type: 'symbol', source: GENERIC, 'source-layer': 'water', minzoom: 11, filter: ['all', geom('LineString'), kindIn(...WATER_KINDS)], layout: { 'text-field': ['get', 'name'], 'text-font': FONT_ITALIC, 'text-size': 10, 'symbol-placement': 'line-center', 'text-max-angle': 40, 'symbol-sort-key': minZoomSort }, paint: { ...waterText } },
]);

const srcIs = (value) => ['==', ['get', SUPPORT_TAG], value];

export const AGGLO_LAYERS = Object.freeze([
  { id: 'landuse-urban-medium', type: 'fill', source: SUPPORT_SOURCE, minzoom: 8, filter: srcIs(SUPPORT_MEDIUM), paint: { 'fill-color': '#FFFF54', 'fill-opacity': 0.84 } },
  { id: 'landuse-urban-large', type: 'fill', source: SUPPORT_SOURCE, minzoom: 4, filter: srcIs(SUPPORT_LARGE), paint: { 'fill-color': '#F0AA3C', 'fill-opacity': 0.88 } },
]);

export const RAILWAY_LAYERS = Object.freeze([
  { id: 'railway', type: 'line', source: SUPPORT_SOURCE, minzoom: 6, filter: srcIs(SUPPORT_RAILWAYS), paint: { 'line-color': '#333333', 'line-width': 0.45 } },
  { id: 'railway-hatch', type: 'line', source: SUPPORT_SOURCE, minzoom: 7, filter: srcIs(SUPPORT_RAILWAYS), paint: { 'line-color': '#333333', 'line-width': 3.5, 'line-dasharray': [0.25, 3] } },
]);

const peakText = [
  'case',
  ['has', 'elevation'],
  ['concat', ['coalesce', ['get', 'name:fr'], ['get', 'name']], '\n', ['to-string', ['get', 'elevation']], ' m'],
  ['coalesce', ['get', 'name:fr'], ['get', 'name']],
];

export const PEAK_LAYERS = Object.freeze([
  { id: 'mountain-peak-point', type: 'circle', source: 'peaks', minzoom: 8, paint: { 'circle-radius': lin(7, 2.5, 11, 3.5), 'circle-color': '#3a2f22', 'circle-stroke-color': '#fbf7ee', 'circle-stroke-width': 1 } },
  { id: 'mountain-peak-label', type: 'symbol', source: 'peaks', minzoom: 9, layout: { 'text-field': peakText, 'text-font': FONT_REGULAR, 'text-size': 10, 'text-anchor': 'left', 'text-offset': [0.75, 0], 'symbol-sort-key': minZoomSort }, paint: { 'text-color': '#5a3a22', 'text-halo-color': '#fbf7ee', 'text-halo-width': 1.2 } },
]);

export const COUNTRY_EARTH = Object.freeze([
  { id: 'earth', type: 'fill', source: GENERIC, 'source-layer': 'earth', filter: geom('Polygon'), paint: { 'fill-color': '#FFFFFB' } },
]);

const TINT_PAINT = Object.freeze({ 'raster-opacity': 1, 'raster-resampling': 'linear' });
const HILLSHADE_PAINT = Object.freeze({
  'hillshade-exaggeration': 0.28,
  'hillshade-shadow-color': '#2b2014',
  'hillshade-highlight-color': '#fffaf0',
  'hillshade-accent-color': '#8a6a45',
  'hillshade-illumination-direction': 315,
});

const deepCopy = (value) => JSON.parse(JSON.stringify(value));

// Copies profondes des modèles posées sur une source réelle ; en zone « country », le zoom
// minimal est relevé à 6 au moins (pas de minzoom = 0).
export function zoneClone(layers, sourceId, prefix, zone) {
  return layers.map((template) => {
    const layer = deepCopy(template);
    layer.id = `${prefix}${template.id}`;
    layer.source = sourceId;
    if (zone === 'country') layer.minzoom = Math.max(COUNTRY_NATIVE_MIN_ZOOM, Number(template.minzoom ?? 0));
    return layer;
  });
}

const collection = (value) => (Array.isArray(value?.features) ? value.features : []);

function tagged(features, tag) {
  return features.map((f) => ({ ...f, properties: { ...(f?.properties ?? {}), [SUPPORT_TAG]: tag } }));
}

// Une seule collection pour la source de soutien : moyennes, grandes, puis voies ferrées.
export function oaciSupportData({ medium, large, railways } = {}) {
  return {
    type: 'FeatureCollection',
    features: [
      ...tagged(collection(medium), SUPPORT_MEDIUM),
      ...tagged(collection(large), SUPPORT_LARGE),
      ...tagged(collection(railways), SUPPORT_RAILWAYS),
    ],
  };
}

const EMPTY_COLLECTION = () => ({ type: 'FeatureCollection', features: [] });

function vectorSource(url, minzoom, maxzoom) {
  return { type: 'vector', url: `pmtiles://${url}`, minzoom, maxzoom, attribution: OSM_ATTRIBUTION };
}

function reliefLayers(prefix, colorSource, demSource, minzoom) {
  const tint = { id: `${prefix}hypsometric-tint`, type: 'raster', source: colorSource, minzoom, paint: { ...TINT_PAINT } };
  const shade = { id: `${prefix}hillshade`, type: 'hillshade', source: demSource, minzoom, paint: { ...HILLSHADE_PAINT } };
  return [tint, shade];
}

const hasRelief = (detail) => Boolean(detail?.terrainUrl) && Boolean(detail?.hypsometricUrl);

export function buildOaciStyle({
  worldUrl,
  details = [],
  terrainUrl,
  hypsometricUrl,
  glyphsUrl,
  agglomerations = {},
  peaks = null,
  railways = null,
} = {}) {
  const list = Array.isArray(details) ? details : [];
  const sources = {
    world: vectorSource(worldUrl, WORLD_NATIVE_MIN_ZOOM, WORLD_NATIVE_MAX_ZOOM),
    'terrain-dem': { type: 'raster-dem', encoding: 'terrarium', tiles: [terrainUrl], tileSize: 256, minzoom: WORLD_NATIVE_MIN_ZOOM, maxzoom: WORLD_NATIVE_MAX_ZOOM, attribution: WORLD_RELIEF_ATTRIBUTION },
    'terrain-color': { type: 'raster', tiles: [hypsometricUrl], tileSize: 256, minzoom: WORLD_NATIVE_MIN_ZOOM, maxzoom: WORLD_NATIVE_MAX_ZOOM, attribution: WORLD_RELIEF_ATTRIBUTION },
    [SUPPORT_SOURCE]: { type: 'geojson', data: oaciSupportData({ ...(agglomerations ?? {}), railways }) },
    peaks: { type: 'geojson', data: peaks ?? EMPTY_COLLECTION() },
  };
  const layers = [
    { id: 'background', type: 'background', paint: { 'background-color': '#b3d0e0' } },
    { id: 'hypsometric-tint', type: 'raster', source: 'terrain-color', minzoom: 0, paint: { ...TINT_PAINT } },
    { id: 'hillshade', type: 'hillshade', source: 'terrain-dem', minzoom: 0, paint: { ...HILLSHADE_PAINT } },
    ...zoneClone(OACI_UNDER, 'world', 'w_', 'world'),
    ...zoneClone(OACI_OVER, 'world', 'w_', 'world'),
    ...zoneClone(OACI_LABELS, 'world', 'w_', 'world'),
  ];
  const style = { version: 8, glyphs: glyphsUrl, sources, layers };
  if (list.length === 0) return style;

  const earth = [];
  const relief = [];
  const under = [];
  const over = [];
  for (const d of list) {
    const prefix = `${d.id}_`;
    sources[d.id] = vectorSource(d.url, COUNTRY_NATIVE_MIN_ZOOM, COUNTRY_NATIVE_MAX_ZOOM);
    earth.push(...zoneClone(COUNTRY_EARTH, d.id, prefix, 'country'));
    if (hasRelief(d)) {
      const dem = `${d.id}_terrain-dem`;
      const color = `${d.id}_terrain-color`;
      sources[dem] = { type: 'raster-dem', encoding: 'terrarium', url: `pmtiles://${d.terrainUrl}`, tileSize: 256, minzoom: COUNTRY_NATIVE_MIN_ZOOM, maxzoom: COUNTRY_NATIVE_MAX_ZOOM, attribution: COUNTRY_RELIEF_ATTRIBUTION };
      sources[color] = { type: 'raster', url: `pmtiles://${d.hypsometricUrl}`, tileSize: 256, minzoom: COUNTRY_NATIVE_MIN_ZOOM, maxzoom: COUNTRY_NATIVE_MAX_ZOOM, attribution: COUNTRY_RELIEF_ATTRIBUTION };
      relief.push(...reliefLayers(prefix, color, dem, COUNTRY_NATIVE_MIN_ZOOM));
    }
    under.push(...zoneClone(OACI_UNDER, d.id, prefix, 'country'));
    over.push(...zoneClone(OACI_OVER, d.id, prefix, 'country'), ...zoneClone(OACI_LABELS, d.id, prefix, 'country'));
  }

  const support = [];
  if (list.every((d) => d.supportLayers === true)) {
    const large = deepCopy(AGGLO_LAYERS.find((l) => l.id === 'landuse-urban-large'));
    large.maxzoom = COUNTRY_NATIVE_MIN_ZOOM;
    support.push(large);
    for (const d of list) {
      for (const layer of zoneClone([...AGGLO_LAYERS, ...RAILWAY_LAYERS], d.id, `${d.id}_`, 'country')) {
        layer['source-layer'] = SUPPORT_TILE_LAYER;
        support.push(layer);
      }
    }
  } else {
    support.push(...deepCopy([...AGGLO_LAYERS, ...RAILWAY_LAYERS]));
  }

  layers.push(...earth, ...relief, ...under, ...support, ...over, ...deepCopy(PEAK_LAYERS));
  return style;
}

export function buildWeatherStyle({ worldUrl, glyphsUrl } = {}) {
  return {
    version: 8,
    glyphs: glyphsUrl,
    sources: { world: vectorSource(worldUrl, WORLD_NATIVE_MIN_ZOOM, WORLD_NATIVE_MAX_ZOOM) },
    layers: [
      { id: 'weather-background', type: 'background', paint: { 'background-color': '#18262e' } },
      { id: 'weather-land', type: 'fill', source: 'world', 'source-layer': 'earth', filter: geom('Polygon'), paint: { 'fill-color': '#2b3430' } },
      { id: 'weather-coastline', type: 'line', source: 'world', 'source-layer': 'earth', filter: geom('Polygon'), layout: { ...roundLine }, paint: { 'line-color': '#82979d', 'line-width': lin(2.5, 0.7, 8, 1.05), 'line-opacity': 0.7 } },
      { id: 'weather-country-boundaries', type: 'line', source: 'world', 'source-layer': 'boundaries', filter: countryBoundary, layout: { ...roundLine }, paint: { 'line-color': '#94a7aa', 'line-width': lin(2.5, 0.6, 8, 0.9), 'line-opacity': 0.64 } },
    ],
  };
}
