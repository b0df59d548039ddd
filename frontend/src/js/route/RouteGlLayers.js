// Couches de la route posées directement sur la carte quand le rendu GL des couches
// aéronautiques n'est pas présent dans cette version : mêmes sources, mêmes couches, mêmes
// couches de détection (route-hit-line, route-hit-wp) et mêmes points d'entrée que lui, limités
// à la route. Tout est mis en cache et réinstallé à chaque remplacement du style.
import { ROUTE_COLOR, ROUTE_INACTIVE_COLOR, ROUTE_TERRAIN_COLOR } from './routeStyle.js';

export const ROUTE_HIT_LINE_LAYER = 'route-hit-line';
export const ROUTE_HIT_WP_LAYER = 'route-hit-wp';

const MEMBERS = ['route-line', 'route-alt-line', 'route-hit'];
const PLAIN_SOURCES = ['route-wp', 'route-ticks', 'route-hdg', 'route-tick-lbl'];
const COMPOSITE = 'route-lines';
const EMPTY = () => ({ type: 'FeatureCollection', features: [] });

const curve = (a, b, c) => ['interpolate', ['exponential', 1.26], ['zoom'], 5, a, 11, b, 17, c];
const byState = ['case', ['==', ['get', '_inactive'], true], ROUTE_INACTIVE_COLOR, ROUTE_COLOR];
const lineByState = ['case', ['==', ['get', '_terrain'], true], ROUTE_TERRAIN_COLOR, byState];
const member = (name) => ['==', ['get', '_src'], name];
// toujours montrées ; les étiquettes de la carte, posées après, évitent leurs boîtes
const symbolLayout = { 'icon-allow-overlap': true, 'icon-ignore-placement': false };

function routeLayers(hitWidth) {
  const ring = (id, type, radius, black) => ({
    id,
    type: 'circle',
    source: 'route-wp',
    filter: ['==', ['get', '_t'], type],
    paint: {
      'circle-radius': radius,
      'circle-color': 'rgba(0,0,0,0)',
      'circle-stroke-color': black ? '#000000' : byState,
      'circle-stroke-width': black ? curve(1.75, 7, 28) : curve(1.25, 5, 20),
    },
  });
  const start = curve(3.5, 14, 56);
  const end = curve(4.75, 19, 76);
  return [
    { id: 'route-line-halo', type: 'line', source: COMPOSITE, filter: member('route-line'),
      layout: { 'line-cap': 'round', 'line-join': 'round' },
      paint: { 'line-color': '#000000', 'line-width': curve(2, 8, 32), 'line-opacity': 0.95 } },
    { id: 'route-line', type: 'line', source: COMPOSITE, filter: member('route-line'),
      layout: { 'line-cap': 'round', 'line-join': 'round' },
      paint: { 'line-color': lineByState, 'line-width': curve(1.5, 6, 24), 'line-opacity': 0.95 } },
    { id: 'route-alt-line', type: 'line', source: COMPOSITE, filter: member('route-alt-line'),
      layout: { 'line-cap': 'butt', 'line-join': 'round' },
      paint: { 'line-color': byState, 'line-width': curve(1.5, 6, 24), 'line-opacity': 0.95, 'line-dasharray': [2.2, 2.2] } },
    { id: 'route-tick-dot', type: 'circle', source: 'route-ticks',
      paint: { 'circle-color': byState, 'circle-radius': curve(1.5, 5, 20), 'circle-stroke-color': '#000000', 'circle-stroke-width': curve(0.5, 2, 8) } },
    ring('route-wp-start', 'start', start, true),
    ring('route-wp-start-magenta', 'start', start, false),
    ring('route-wp-mid', 'mid', start, true),
    ring('route-wp-mid-magenta', 'mid', start, false),
    ring('route-wp-end-base', 'end', end, true),
    ring('route-wp-end-yellow', 'end', end, false),
    { id: 'route-wp-end-dot', type: 'circle', source: 'route-wp', filter: ['==', ['get', '_t'], 'end'],
      paint: { 'circle-radius': 2.5, 'circle-color': '#000000' } },
    { id: 'route-hdg-icon', type: 'symbol', source: 'route-hdg',
      layout: { ...symbolLayout, 'icon-image': 'route-hdg-frame', 'icon-rotate': ['get', '_bearing'], 'icon-rotation-alignment': 'map', 'icon-pitch-alignment': 'map', 'icon-size': 1 } },
    { id: 'route-hdg-label-icon', type: 'symbol', source: 'route-hdg',
      layout: { ...symbolLayout, 'icon-image': ['get', '_labelImg'], 'icon-rotate': ['coalesce', ['get', '_labelAngle'], ['get', '_bearing']], 'icon-rotation-alignment': 'map', 'icon-size': 1 } },
    { id: 'route-tick-icon', type: 'symbol', source: 'route-tick-lbl',
      layout: { ...symbolLayout, 'icon-image': ['get', '_labelImg'], 'icon-rotate': ['get', '_angle'], 'icon-rotation-alignment': 'map', 'icon-offset': [0, 0], 'icon-size': 1 } },
    { id: ROUTE_HIT_LINE_LAYER, type: 'line', source: COMPOSITE, filter: member('route-hit'),
      layout: { 'line-cap': 'round', 'line-join': 'round' },
      paint: { 'line-color': '#000000', 'line-width': hitWidth, 'line-opacity': 0.001 } },
    { id: ROUTE_HIT_WP_LAYER, type: 'circle', source: 'route-wp', filter: ['>=', ['coalesce', ['get', '_i'], -1], 0],
      paint: { 'circle-radius': 12, 'circle-color': '#000000', 'circle-opacity': 0.001 } },
  ];
}

// Image d'un canevas en données d'image (rapport de pixels porté par le canevas).
function imageData(image) {
  if (!image || typeof image.getContext !== 'function') return image;
  return image.getContext('2d').getImageData(0, 0, image.width, image.height);
}

export function createRouteGlLayers(view) {
  const map = view.getMaplibreMap();
  const data = new Map();
  let images = [];
  const live = new Set();
  let scales = null;
  let hitWidth = 15;
  let visible = true;

  const safe = (fn) => {
    try {
      fn();
    } catch {
      // style en cours de remplacement : la prochaine installation réapplique tout
    }
  };
  const ready = () => {
    try {
      return Boolean(map.getSource(COMPOSITE));
    } catch {
      return false;
    }
  };
  const composite = () => ({
    type: 'FeatureCollection',
    features: MEMBERS.flatMap((name) => (data.get(name)?.features ?? []).map((f) => ({ ...f, properties: { ...f.properties, _src: name } }))),
  });
  const writeSource = (name) => {
    const id = MEMBERS.includes(name) ? COMPOSITE : name;
    const source = map.getSource(id);
    if (source) source.setData(id === COMPOSITE ? composite() : data.get(name) ?? EMPTY());
  };
  const writeImages = () => {
    const names = new Set();
    for (const entry of images) {
      if (!entry || !entry.name || !entry.image) continue;
      names.add(entry.name);
      if (entry.options?.stable && live.has(entry.name) && map.hasImage(entry.name)) continue;
      const pixelRatio = entry.options?.pixelRatio ?? entry.image.__routePr ?? 1;
      if (map.hasImage(entry.name)) map.removeImage(entry.name);
      map.addImage(entry.name, imageData(entry.image), { pixelRatio });
      live.add(entry.name);
    }
    for (const name of [...live]) {
      if (names.has(name)) continue;
      if (map.hasImage(name)) map.removeImage(name);
      live.delete(name);
    }
  };
  const writeScales = () => {
    if (!scales) return;
    map.setLayoutProperty('route-hdg-icon', 'icon-size', scales.hdgIconSize);
    map.setLayoutProperty('route-hdg-label-icon', 'icon-size', scales.hdgLabelSize);
    map.setLayoutProperty('route-tick-icon', 'icon-size', scales.tickLabelSize);
    map.setLayoutProperty('route-tick-icon', 'icon-offset', scales.tickLabelOffset);
  };
  const writeVisibility = () => {
    for (const layer of routeLayers(hitWidth)) map.setLayoutProperty(layer.id, 'visibility', visible ? 'visible' : 'none');
  };

  const install = () => {
    safe(() => {
      if (!map.getSource(COMPOSITE)) map.addSource(COMPOSITE, { type: 'geojson', data: composite() });
      for (const name of PLAIN_SOURCES) {
        if (!map.getSource(name)) map.addSource(name, { type: 'geojson', data: data.get(name) ?? EMPTY() });
      }
      live.clear();
      writeImages();
      for (const layer of routeLayers(hitWidth)) if (!map.getLayer(layer.id)) map.addLayer(layer);
      writeScales();
      writeVisibility();
      for (const name of [...MEMBERS, ...PLAIN_SOURCES]) writeSource(name);
      view.bringPathLayersToFront?.();
    });
  };

  // Un style déjà chargé dont des tuiles arrivent encore refuse parfois l'ajout : nouvel essai
  // au premier repos de la carte.
  map.on('style.load', install);
  install();
  if (!ready()) map.once('idle', install);

  return {
    setSourceData(name, collection) {
      data.set(name, collection ?? EMPTY());
      if (ready()) safe(() => writeSource(name));
    },
    updateRouteImages(entries) {
      images = Array.isArray(entries) ? entries.slice() : [];
      if (ready()) safe(writeImages);
    },
    setRouteSymbolScales(next) {
      scales = next;
      if (ready()) safe(writeScales);
    },
    setRouteHitLineWidth(width) {
      if (!(typeof width === 'number' && width > 0) || width === hitWidth) return;
      hitWidth = width;
      if (ready()) safe(() => map.setPaintProperty(ROUTE_HIT_LINE_LAYER, 'line-width', width));
    },
    setRouteVisibility(show) {
      visible = show !== false;
      if (ready()) safe(writeVisibility);
    },
  };
}
