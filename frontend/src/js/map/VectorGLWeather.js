// Couches météo du rendu GL : archives vectorielles (isobares, vent, température) tenues dans un
// petit réservoir de sources par famille, images géoréférencées, nuages et pluie (couche GPU ou
// motifs, dessinés par WeatherRainPatterns), opacité et réglages. Chaque réglage est gardé et
// réappliqué à chaque installation.
import { sanitizeWindBarbAppearance } from './OverlayZoomTuning.js';
import { windBarbGeometry } from '../weather/WindBarb.js';
import { sanitizeWeatherRenderTuning } from './WeatherRenderTuning.js';
import { precipitationPatternDefinitions, drawPattern, precipitationPatternExpression } from './WeatherRainPatterns.js';
import { createScalarRainLayer } from './ScalarRainLayer.js';
import { ensurePmtilesProtocol } from './PmtilesProtocolManager.js';

// Crédit par défaut ; un descripteur porte celui du modèle que nomme son manifest.
const ATTRIBUTION = '© ECMWF';
const POOL_MAX = 3;
export const WEATHER_ARCHIVE_LAYERS = Object.freeze(['weather-pmtiles-isobar-line', 'weather-pmtiles-isobar-label', 'weather-pmtiles-pressure-center', 'weather-pmtiles-wind-barb', 'weather-pmtiles-temperature-label', 'weather-cloud-pmtiles', 'weather-precipitation-pmtiles']);
const FAMILY_LAYERS = {
  isobars: ['weather-pmtiles-isobar-line', 'weather-pmtiles-isobar-label', 'weather-pmtiles-pressure-center'],
  wind: ['weather-pmtiles-wind-barb'],
  temperature: ['weather-pmtiles-temperature-label'],
};
const FAMILY_GROUP = { isobars: 'weather-isobars', wind: 'weather-wind', temperature: 'weather-temperature' };
const BASE_OPACITY = {
  'weather-pmtiles-isobar-line': [['line-opacity', 0.92]],
  'weather-pmtiles-isobar-label': [['text-opacity', 1], ['icon-opacity', 1]],
  'weather-pmtiles-pressure-center': [['text-opacity', 1]],
  'weather-pmtiles-temperature-label': [['icon-opacity', 1]],
  'weather-pmtiles-wind-barb': [['icon-opacity', 0.96]],
};
const RASTER_IDS = { cloud: 'weather-cloud-raster', precipitation: 'weather-precipitation-raster' };
const ISOBAR_LABEL_IMAGE = 'weather-isobar-label-synoptic-compact-v4';
export const TEMPERATURE_STOPS = Object.freeze([[-30, [23, 70, 162]], [-10, [36, 119, 196]], [0, [59, 157, 212]], [10, [147, 106, 155]], [20, [214, 76, 69]], [35, [153, 27, 27]]]);

function fresh() {
  return {
    descriptors: { isobars: null, wind: null, temperature: null },
    forecast: null, fieldVisible: false, rasters: { cloud: null, precipitation: null },
    opacity: 1, tuning: sanitizeWeatherRenderTuning({}), appearance: sanitizeWindBarbAppearance({}),
    pool: { isobars: [], wind: [], temperature: [], cloud: [], precipitation: [] }, serial: 0, nextId: 0, rain: null,
  };
}

let W = fresh();
let host = null; // { map(), ready(), visibility(group), createCanvas(w,h), toImageData(c), putImage, bringPathLayersToFront }

export function attachWeatherHost(h) {
  host = h;
}

// Le style change : les sources partent avec lui.
export function forgetWeatherStyle() {
  for (const list of Object.values(W.pool)) list.length = 0;
  W.rain = null;
}

export function weatherStateForTests() {
  return W;
}

export function resetWeatherLayers() {
  W = fresh();
}

const ready = () => Boolean(host?.ready());

export function clampWeatherOpacity(v) {
  const n = Number(v);
  if (v === null || v === '' || !Number.isFinite(n)) return 1;
  return Math.min(1, Math.max(0.2, n));
}

export function windBarbSpriteName(speedKt) {
  const s = Number(speedKt) || 0;
  return `weather-wind-barb-${Math.min(200, 5 * Math.floor((s + 2.5) / 5))}`;
}

export function temperatureColor(tempC) {
  const t = Number(tempC);
  const fmt = (c) => `rgb(${c.join(', ')})`;
  if (t <= TEMPERATURE_STOPS[0][0]) return fmt(TEMPERATURE_STOPS[0][1]);
  const last = TEMPERATURE_STOPS[TEMPERATURE_STOPS.length - 1];
  if (t >= last[0]) return fmt(last[1]);
  let i = 0;
  while (TEMPERATURE_STOPS[i + 1][0] < t) i++;
  const [ta, ca] = TEMPERATURE_STOPS[i];
  const [tb, cb] = TEMPERATURE_STOPS[i + 1];
  const f = (t - ta) / (tb - ta);
  return fmt(ca.map((v, k) => Math.round(v + (cb[k] - v) * f)));
}

// --- Réservoir de sources ---

function layerUsesSource(map, sourceId) {
  return WEATHER_ARCHIVE_LAYERS.some((id) => {
    const l = map.getLayer(id);
    return l && (l.source === sourceId || map.getLayer(id)?.source === sourceId);
  });
}

export function acquireWeatherSource(map, family, url, definition) {
  const list = W.pool[family];
  let entry = list.find((e) => e.url === url && map.getSource(e.id));
  if (entry) entry.used = ++W.serial;
  else {
    entry = { id: `weather-${family}-src-${++W.nextId}`, url, used: ++W.serial };
    map.addSource(entry.id, definition);
    list.push(entry);
  }
  const sorted = [...list].sort((a, b) => b.used - a.used);
  for (const old of sorted.slice(POOL_MAX)) {
    if (old === entry || layerUsesSource(map, old.id)) continue;
    if (map.getSource(old.id)) map.removeSource(old.id);
    list.splice(list.indexOf(old), 1);
  }
  return entry.id;
}

function insertionPoint(map) {
  const vac = (globalThis.__skarvelVacLayerIds ?? ['vac-area-fill']).find((id) => map.getLayer(id));
  if (vac) return vac;
  if (map.getLayer('asp-crown-fill')) return 'asp-crown-fill';
  const w = WEATHER_ARCHIVE_LAYERS.find((id) => map.getLayer(id));
  if (w) return w;
  return map.getLayer('route-line-halo') ? 'route-line-halo' : undefined;
}

// --- Couches vectorielles ---

function familyLayers(family, source, d) {
  const hidden = { visibility: 'none' };
  if (family === 'isobars') {
    const label = d.labelsSourceLayer
      ? { 'source-layer': d.labelsSourceLayer, layout: { 'symbol-placement': 'point', 'text-rotate': ['coalesce', ['get', 'angle'], 0], 'icon-rotate': ['coalesce', ['get', 'angle'], 0] } }
      : { 'source-layer': d.linesSourceLayer, layout: { 'symbol-placement': 'line' } };
    return [
      { id: 'weather-pmtiles-isobar-line', type: 'line', source, 'source-layer': d.linesSourceLayer, layout: { ...hidden, 'line-cap': 'round', 'line-join': 'round' },
        paint: { 'line-color': ['interpolate', ['linear'], ['get', 'pressureHpa'], 980, '#c6dcf4', 1000, '#d7e8f6', 1012, '#d9efe3', 1024, '#f2edbd', 1040, '#f5e6a8'], 'line-width': ['interpolate', ['linear'], ['zoom'], 0, 0.75, 6, 1, 12, 1.15] } },
      { id: 'weather-pmtiles-isobar-label', type: 'symbol', source, minzoom: 3, 'source-layer': label['source-layer'],
        layout: { ...hidden, ...label.layout, 'text-field': ['to-string', ['get', 'label']], 'text-font': ['Noto Sans Bold'], 'text-size': 10, 'text-max-angle': 35, 'text-padding': 16,
          'text-rotation-alignment': 'map', 'text-pitch-alignment': 'map', 'text-keep-upright': true, 'icon-image': ISOBAR_LABEL_IMAGE, 'icon-rotation-alignment': 'map',
          // La pastille épouse le texte là où il est posé : jamais de pastille vide à côté du chiffre.
          'icon-text-fit': 'both', 'icon-text-fit-padding': [1, 5, 1, 5],
          'text-allow-overlap': false, 'icon-allow-overlap': false },
        paint: { 'text-color': '#111510' } },
      { id: 'weather-pmtiles-pressure-center', type: 'symbol', source, minzoom: 1, 'source-layer': d.centersSourceLayer,
        layout: { ...hidden, 'text-field': ['format', ['get', 'kind'], { 'font-scale': 1.3 }, '\n', {}, ['to-string', ['get', 'pressureHpa']], { 'font-scale': 0.78 }],
          'text-font': ['Noto Sans Regular'], 'text-size': ['interpolate', ['linear'], ['zoom'], 1, 9.5, 3, 11, 6, 12.5], 'text-line-height': 0.95, 'text-justify': 'center', 'text-padding': 1,
          'text-allow-overlap': false, 'symbol-sort-key': ['-', 0, ['coalesce', ['get', 'prominenceHpa'], 0]] },
        paint: { 'text-color': ['match', ['get', 'kind'], 'H', '#ffe36b', 'L', '#84c9ff', '#ffffff'], 'text-halo-color': 'rgba(5, 7, 10, 0.92)', 'text-halo-width': 1.35, 'text-halo-blur': 0.35 } },
    ];
  }
  if (family === 'wind') {
    return [{ id: 'weather-pmtiles-wind-barb', type: 'symbol', source, 'source-layer': d.sourceLayer,
      layout: { visibility: host.visibility('weather-wind') ? 'visible' : 'none',
        'icon-image': ['concat', 'weather-wind-barb-', ['to-string', ['min', 200, ['*', 5, ['floor', ['/', ['+', ['coalesce', ['get', 'speedKt'], 0], 2.5], 5]]]]]],
        'icon-rotate': ['coalesce', ['get', 'directionDeg'], 0], 'icon-rotation-alignment': 'map', 'icon-pitch-alignment': 'map', 'icon-size': 0.55,
        'icon-allow-overlap': true, 'icon-ignore-placement': true } }];
  }
  return [{ id: 'weather-pmtiles-temperature-label', type: 'symbol', source, 'source-layer': d.sourceLayer,
    layout: { visibility: host.visibility('weather-temperature') ? 'visible' : 'none',
      'icon-image': ['concat', 'weather-temperature-', ['to-string', ['round', ['/', ['coalesce', ['get', 'tempC10'], 0], 10]]]],
      'icon-size': 1, 'icon-anchor': 'center', 'icon-allow-overlap': false, 'icon-padding': 2 } }];
}

function applyFamily(map, family) {
  for (const id of [...FAMILY_LAYERS[family]].reverse()) if (map.getLayer(id)) map.removeLayer(id);
  const d = W.descriptors[family];
  if (!d?.url) return;
  const minzoom = family === 'isobars' ? d.tileMinZoom : d.minZoom;
  const maxzoom = family === 'isobars' ? d.tileMaxZoom : d.maxZoom;
  const source = acquireWeatherSource(map, family, d.url, { type: 'vector', url: `pmtiles://${d.url}`, minzoom, maxzoom, attribution: d.attribution || ATTRIBUTION });
  for (const layer of familyLayers(family, source, d)) map.addLayer(layer);
  const on = host.visibility(FAMILY_GROUP[family]);
  for (const id of FAMILY_LAYERS[family]) if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', on ? 'visible' : 'none');
  applyOpacity(map);
  if (family === 'wind') host.applyZoomTuning?.();
  for (const id of WEATHER_ARCHIVE_LAYERS) if (map.getLayer(id) && map.getLayer('route-line-halo')) map.moveLayer(id, 'route-line-halo');
  host.bringPathLayersToFront?.();
}

function setDescriptor(family, descriptor) {
  W.descriptors[family] = descriptor && descriptor.url ? { ...descriptor } : null;
  if (ready()) {
    ensureProtocol();
    applyFamily(host.map(), family);
  }
}

export const setWeatherIsobarTiles = (d) => setDescriptor('isobars', d);
export const setWeatherWindTiles = (d) => setDescriptor('wind', d);
export const setWeatherTemperatureTiles = (d) => setDescriptor('temperature', d);

let protocolWarned = false;
function ensureProtocol() {
  try {
    ensurePmtilesProtocol();
  } catch (err) {
    if (!protocolWarned) console.warn('[VectorGL] protocole PMTiles indisponible :', err);
    protocolWarned = true;
  }
}

// --- Images ---

export function drawWindBarbSprite(canvas, speedKt, appearance = W.appearance) {
  const ctx = canvas.getContext('2d');
  const s = Number(appearance.lengthScale) || 1;
  const k = Number(appearance.strokeWidth) || 1.25;
  ctx.clearRect(0, 0, 128, 128);
  // Vent du nord dans l'image ; la couche tourne l'icône de la direction du vent.
  const g = windBarbGeometry(speedKt, 0, {
    cx: 64, cy: 64, head: 24 * s, tail: 24 * s, feather: 15 * s, spacing: 6.5 * s, halfRatio: 0.58,
    flagBase: 13 * s, flagStep: 2.15 * 6.5 * s, flagGap: 6.5 * s,
  });
  const path = () => {
    ctx.beginPath();
    if (g.calm) {
      ctx.arc(64, 64, 8 * s, 0, Math.PI * 2);
      return;
    }
    for (const [a, b] of [g.staff, ...g.feathers]) {
      ctx.moveTo(...a);
      ctx.lineTo(...b);
    }
    for (const [a, b, c] of g.flags) {
      ctx.moveTo(...a);
      ctx.lineTo(...b);
      ctx.lineTo(...c);
    }
  };
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const [color, width] of [['#05070a', (k + 2.4) * 2], ['#00e0ff', k * 2]]) {
    path();
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.stroke();
  }
  return canvas;
}

function registerWeatherImages(map, { redrawBarbs = false } = {}) {
  for (let speed = 0; speed <= 200; speed += 5) {
    const name = `weather-wind-barb-${speed}`;
    if (map.hasImage(name) && !redrawBarbs) continue;
    const data = host.toImageData(drawWindBarbSprite(host.createCanvas(128, 128), speed));
    if (map.hasImage(name) && typeof map.updateImage === 'function') map.updateImage(name, data);
    else host.putImage(name, data, { pixelRatio: 2 });
  }
  if (!map.hasImage(ISOBAR_LABEL_IMAGE)) {
    const c = host.createCanvas(66, 26);
    const ctx = c.getContext('2d');
    ctx.beginPath();
    if (ctx.roundRect) ctx.roundRect(1.5, 1.5, 63, 23, 11.5);
    else ctx.rect(1.5, 1.5, 63, 23);
    ctx.fillStyle = 'rgba(239, 243, 174, 0.84)';
    ctx.fill();
    ctx.strokeStyle = 'rgba(42, 56, 50, 0.24)';
    ctx.lineWidth = 1.5;
    ctx.stroke();
    // Bouts arrondis gardés, milieu étiré autour du texte (zone de contenu au centre).
    host.putImage(ISOBAR_LABEL_IMAGE, host.toImageData(c), { pixelRatio: 2, stretchX: [[24, 42]], stretchY: [[12, 14]], content: [12, 4, 54, 22] });
  }
}

// Résolveur d'images manquantes : étiquettes de température « weather-temperature-n ».
export function resolveWeatherImage(map, name) {
  const m = /^weather-temperature-(-?\d+)$/.exec(String(name ?? ''));
  if (!m || map.hasImage(name)) return false;
  const n = Number(m[1]);
  const c = host.createCanvas(96, 44);
  const ctx = c.getContext('2d');
  ctx.font = '600 24px "Barlow Condensed", sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = temperatureColor(n);
  ctx.fillText(`${Math.round(n)}°C`, 48, 23);
  map.addImage(name, host.toImageData(c), { pixelRatio: 2 });
  return true;
}

export function setWindBarbAppearance(appearance) {
  W.appearance = sanitizeWindBarbAppearance(appearance);
  if (ready()) registerWeatherImages(host.map(), { redrawBarbs: true });
}

// --- Images géoréférencées ---

export function setWeatherRasterImage(key, raster) {
  if (!RASTER_IDS[key]) return;
  W.rasters[key] = raster && raster.url ? { ...raster } : null;
  if (ready()) applyRaster(host.map(), key);
}

export function setWeatherRasterVisibility(key, visible) {
  if (!RASTER_IDS[key]) return;
  W.rasters[`${key}Visible`] = Boolean(visible);
  if (ready() && host.map().getLayer(RASTER_IDS[key])) host.map().setLayoutProperty(RASTER_IDS[key], 'visibility', visible ? 'visible' : 'none');
}

function applyRaster(map, key) {
  const id = RASTER_IDS[key];
  const r = W.rasters[key];
  const b = r?.bounds;
  const ok = r?.url && b && [b.west, b.east, b.north, b.south].every(Number.isFinite) && b.north > b.south && b.east > b.west;
  if (!ok) {
    if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', 'none');
    return;
  }
  const coordinates = [[b.west, b.north], [b.east, b.north], [b.east, b.south], [b.west, b.south]];
  const src = map.getSource(id);
  if (src && typeof src.updateImage === 'function') src.updateImage({ url: r.url, coordinates });
  else {
    if (map.getLayer(id)) map.removeLayer(id);
    if (src) map.removeSource(id);
    map.addSource(id, { type: 'image', url: r.url, coordinates });
  }
  if (!map.getLayer(id)) {
    map.addLayer({ id, type: 'raster', source: id, layout: { visibility: 'none' }, paint: { 'raster-opacity': W.opacity, 'raster-resampling': 'linear', 'raster-fade-duration': 0 } }, insertionPoint(map));
  }
}

// --- Nuages et pluie ---

function registerPatterns(map, style) {
  const defs = precipitationPatternDefinitions(style, W.tuning);
  for (const cls of style?.classes ?? []) {
    if (typeof cls?.class !== 'number') continue;
    const alpha = Math.min(1, Math.max(0.15, Number.isFinite(cls.opacity) ? cls.opacity : 0.5));
    for (const [name, def] of Object.entries(defs)) {
      const img = `weather-${name}-${cls.class}`;
      const data = host.toImageData(drawPattern(def, cls.color ?? '#39bff4', alpha, host.createCanvas));
      if (map.hasImage(img) && typeof map.updateImage === 'function') map.updateImage(img, data);
      else host.putImage(img, data, { pixelRatio: 4 });
    }
  }
}

const rainOpacity = () => W.opacity * W.tuning.rain.opacity;

function applyField(map) {
  const f = W.forecast;
  if (!f) {
    for (const id of ['weather-cloud-pmtiles', 'weather-precipitation-pmtiles']) if (map.getLayer(id)) map.removeLayer(id);
    W.rain = null;
    return;
  }
  ensureProtocol();
  const style = f.precipitationStyle ?? {};
  const gpu = style.rendering === 'scalar-webgl-pattern';
  if (!gpu) registerPatterns(map, style);
  const keep = gpu && W.rain && map.getLayer('weather-precipitation-pmtiles') && map.getLayer('weather-precipitation-pmtiles').implementation === W.rain;
  if (map.getLayer('weather-cloud-pmtiles')) map.removeLayer('weather-cloud-pmtiles');
  if (!keep) {
    if (map.getLayer('weather-precipitation-pmtiles')) map.removeLayer('weather-precipitation-pmtiles');
    W.rain = null;
  }
  const vis = W.fieldVisible ? 'visible' : 'none';
  const cloudSrc = acquireWeatherSource(map, 'cloud', f.cloudUrl, { type: 'raster', url: `pmtiles://${f.cloudUrl}`, tileSize: 256, maxzoom: f.maxZoom ?? 6 });
  const cloudBefore = keep ? 'weather-precipitation-pmtiles' : insertionPoint(map);
  map.addLayer({ id: 'weather-cloud-pmtiles', type: 'raster', source: cloudSrc, layout: { visibility: vis }, paint: { 'raster-opacity': W.opacity, 'raster-resampling': 'linear', 'raster-fade-duration': 0 } }, cloudBefore);
  if (keep) {
    W.rain.setArchive({ url: f.precipitationUrl, maxZoom: f.maxZoom ?? 6, style });
    W.rain.setTuning(W.tuning);
    W.rain.setOpacity(rainOpacity());
    W.rain.setVisible(W.fieldVisible);
  } else if (gpu) {
    W.rain = createScalarRainLayer({ id: 'weather-precipitation-pmtiles', url: f.precipitationUrl, maxZoom: f.maxZoom ?? 6, style, tuning: W.tuning, opacity: rainOpacity() });
    W.rain.setVisible(W.fieldVisible);
    map.addLayer(W.rain, insertionPoint(map));
  } else {
    const src = acquireWeatherSource(map, 'precipitation', f.precipitationUrl, { type: 'vector', url: `pmtiles://${f.precipitationUrl}`, maxzoom: f.maxZoom ?? 6 });
    map.addLayer({ id: 'weather-precipitation-pmtiles', type: 'fill', source: src, 'source-layer': style.sourceLayer ?? 'precipitation', layout: { visibility: vis },
      paint: { 'fill-pattern': precipitationPatternExpression(style, W.tuning), 'fill-opacity': rainOpacity() } }, cloudBefore);
  }
  applyOpacity(map);
}

export function setWeatherPmtilesForecast(forecast) {
  const next = forecast && forecast.cloudUrl && forecast.precipitationUrl ? { ...forecast } : null;
  const same = next && W.forecast && next.cloudUrl === W.forecast.cloudUrl && next.precipitationUrl === W.forecast.precipitationUrl
    && JSON.stringify(next.precipitationStyle ?? null) === JSON.stringify(W.forecast.precipitationStyle ?? null);
  if (same && ready() && host.map().getLayer('weather-cloud-pmtiles')) return;
  W.forecast = next;
  if (ready()) applyField(host.map());
}

export function setWeatherPmtilesVisibility(visible) {
  W.fieldVisible = Boolean(visible);
  if (!ready()) return;
  const map = host.map();
  const vis = W.fieldVisible ? 'visible' : 'none';
  if (map.getLayer('weather-cloud-pmtiles')) map.setLayoutProperty('weather-cloud-pmtiles', 'visibility', vis);
  if (W.rain) W.rain.setVisible(W.fieldVisible);
  else if (map.getLayer('weather-precipitation-pmtiles')) map.setLayoutProperty('weather-precipitation-pmtiles', 'visibility', vis);
}

// --- Opacité et réglages ---

function applyOpacity(map) {
  for (const [id, props] of Object.entries(BASE_OPACITY)) {
    if (!map.getLayer(id)) continue;
    for (const [prop, base] of props) map.setPaintProperty(id, prop, base * W.opacity);
  }
  for (const id of Object.values(RASTER_IDS)) if (map.getLayer(id)) map.setPaintProperty(id, 'raster-opacity', W.opacity);
  if (map.getLayer('weather-cloud-pmtiles')) {
    const c = W.tuning.cloud;
    map.setPaintProperty('weather-cloud-pmtiles', 'raster-opacity', W.opacity * c.opacity);
    map.setPaintProperty('weather-cloud-pmtiles', 'raster-contrast', c.contrast);
    map.setPaintProperty('weather-cloud-pmtiles', 'raster-saturation', c.saturation);
    map.setPaintProperty('weather-cloud-pmtiles', 'raster-brightness-min', Math.max(0, c.brightness));
    map.setPaintProperty('weather-cloud-pmtiles', 'raster-brightness-max', Math.min(1, 1 + c.brightness));
  }
  if (W.rain) W.rain.setOpacity(rainOpacity());
  else if (map.getLayer('weather-precipitation-pmtiles')) map.setPaintProperty('weather-precipitation-pmtiles', 'fill-opacity', rainOpacity());
}

export function setWeatherOverlayOpacity(opacity) {
  W.opacity = clampWeatherOpacity(opacity);
  if (ready()) applyOpacity(host.map());
}

export function setWeatherRenderTuning(tuning) {
  W.tuning = sanitizeWeatherRenderTuning(tuning);
  if (!ready()) return;
  const map = host.map();
  if (W.rain) W.rain.setTuning(W.tuning);
  else if (W.forecast && map.getLayer('weather-precipitation-pmtiles')) {
    registerPatterns(map, W.forecast.precipitationStyle ?? {});
    map.setPaintProperty('weather-precipitation-pmtiles', 'fill-pattern', precipitationPatternExpression(W.forecast.precipitationStyle ?? {}, W.tuning));
  }
  applyOpacity(map);
}

// Installation complète après un changement de style.
export function installWeatherLayers(map) {
  registerWeatherImages(map);
  const anyArchive = W.descriptors.isobars || W.descriptors.wind || W.descriptors.temperature || W.forecast;
  if (anyArchive) ensureProtocol();
  for (const family of Object.keys(FAMILY_LAYERS)) if (W.descriptors[family]) applyFamily(map, family);
  for (const key of Object.keys(RASTER_IDS)) if (W.rasters[key]) applyRaster(map, key);
  applyField(map);
  applyOpacity(map);
}
