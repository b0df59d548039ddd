// Rendu GL des couches de l'application sur la carte unique : il installe sources, calques et
// images au-dessus du fond chargé, met tout en cache et réinstalle après chaque changement de
// fond (un nouveau style efface sources, calques et images). Les producteurs ne touchent jamais
// la carte : ils donnent collections, visibilités, images et réglages, appliqués dès que le
// style est prêt. Les icônes sont dessinées par VectorGLIcons, la météo par VectorGLWeather.
import { state } from '../state.js';
import {
  allLayers, COMPOSITES, COMPOSITE_OF, PLAIN_SOURCES, VAC_LAYER_IDS, sourceDefinition,
  ROUTE_HIT_LINE_LAYER, ROUTE_HIT_WP_LAYER, ROUTE_INACTIVE_COLOR,
} from './VectorGLLayers.js';
import { AIRPORT_ICON_URLS } from './AirportIconData.js';
import { sanitizeOverlayZoomTuning, applyOverlayZoomTuning, createDefaultOverlayZoomTuning } from './OverlayZoomTuning.js';
import { loadNeighbour } from './neighbours.js';
import { attachWeatherHost, forgetWeatherStyle, installWeatherLayers, resolveWeatherImage } from './VectorGLWeather.js';
import { createCanvas, toImageData, registerStaticImages, registerIcons } from './VectorGLIcons.js';

export { ROUTE_HIT_LINE_LAYER, ROUTE_HIT_WP_LAYER, ROUTE_INACTIVE_COLOR };
export {
  setWeatherIsobarTiles, setWeatherWindTiles, setWeatherTemperatureTiles, setWeatherPmtilesForecast, setWeatherPmtilesVisibility,
  setWeatherRasterImage, setWeatherRasterVisibility, setWeatherOverlayOpacity, setWeatherRenderTuning, setWindBarbAppearance,
} from './VectorGLWeather.js';
export { enrichAspStyles, enrichAptStyles, computeCrowns, createTriangleIcon } from './VectorGLLayers.js';

const EMPTY = () => ({ type: 'FeatureCollection', features: [] });

export const VISIBILITY_GROUPS = Object.freeze({
  asp: ['asp-crown-fill', 'asp-fill', 'asp-band-d', 'asp-line-s', 'asp-line-d', 'asp-line-e', 'asp-line-f', 'asp-line-tra_tsa', 'asp-line-tmz', 'asp-line-fir', 'asp-line-awy', 'asp-line-adiz', 'asp-label-icon'],
  asp_rz: ['asp-rz-fill'],
  apt: ['apt-icon', 'apt-label-icon'],
  nav: ['nav-icon', 'nav-label-icon'],
  rpp: ['rpp-icon', 'rpp-label-icon'],
  obs: ['obs-icon', 'obs-high-icon', 'obs-label', 'obs-wind-icon', 'obs-wind-label'],
  act: ['act-icon', 'act-label'],
  hot: ['hot-outer', 'hot-inner'],
  itv: ['itv-line-mandatory', 'itv-line-recommended', 'itv-line-unspecified', 'itv-alt-label'],
  weather: ['weather-pmtiles-isobar-line', 'weather-pmtiles-isobar-label', 'weather-pmtiles-pressure-center', 'weather-pmtiles-wind-barb', 'weather-pmtiles-temperature-label'],
  'weather-wind': ['weather-pmtiles-wind-barb'],
  'weather-temperature': ['weather-pmtiles-temperature-label'],
  'weather-isobars': ['weather-pmtiles-isobar-line', 'weather-pmtiles-isobar-label', 'weather-pmtiles-pressure-center'],
  route: ['route-line-halo', 'route-line', 'route-alt-line', 'route-tick-dot', 'route-wp-start', 'route-wp-start-magenta', 'route-wp-mid', 'route-wp-mid-magenta', 'route-wp-end-base', 'route-wp-end-yellow', 'route-wp-end-dot', 'route-hdg-icon', 'route-hdg-label-icon', 'route-tick-icon', 'route-hit-line', 'route-hit-wp'],
  vac: VAC_LAYER_IDS,
});

const LABEL_NS = ['asp', 'apt', 'nav', 'rpp'];

function freshState() {
  return {
    view: null,
    map: null,
    ready: false,
    styleReady: false,
    readyPromise: Promise.resolve(),
    installing: null,
    revision: 0,
    installed: -1,
    data: new Map(),
    tagged: new Map(),
    visibility: new Map(),
    labelRegistry: new Map(),
    liveLabels: new Map(LABEL_NS.map((ns) => [ns, new Set()])),
    lastEntries: new Map(),
    restoring: false,
    cards: new Map(),
    cardsOnMap: new Set(),
    // Dernière échelle des cartouches (zoom, taille) : reposée après chaque reconstruction.
    cardScale: null,
    tuning: sanitizeOverlayZoomTuning({}),
    routeImages: [],
    liveRouteImages: new Set(),
    routeScales: null,
    hitWidth: 15,
    handlers: null,
    iconStatus: {},
    // Collection d'étiquettes déjà réécrite pour des tuiles restées en arrière (une fois chacune).
    healed: new Map(),
  };
}

let S = freshState();
let extrasPromise = null;

const writesAllowed = () => S.ready || S.restoring;

function putImage(name, image, options) {
  const map = S.map;
  if (map.hasImage(name)) map.removeImage(name);
  map.addImage(name, image, options);
}

// --- Démarrage ---

export function initGL(view = state.map) {
  if (!view || typeof view.getMaplibreMap !== 'function') return Promise.resolve();
  if (S.map) return S.readyPromise;
  const map = view.getMaplibreMap();
  S.view = view;
  S.map = map;
  state.vectorGlLayer = { getMaplibreMap: () => S.map };
  const onMissing = (e) => {
    const entry = S.labelRegistry.get(e?.id);
    const route = entry ? null : S.routeImages.find((r) => r?.name === e?.id && r.image);
    if (entry && !map.hasImage(e.id)) map.addImage(e.id, entry.data, entry.options);
    else if (route && !map.hasImage(e.id)) {
      // Texte de la route demandé avant son enregistrement (style rechargé, rejeu) : servi tout de suite.
      map.addImage(e.id, toImageData(route.image), { pixelRatio: route.options?.pixelRatio ?? route.image.__routePr ?? 1 });
      S.liveRouteImages.add(e.id);
    } else if (!entry) resolveWeatherImage(map, e?.id);
  };
  const onStyleLoad = () => {
    S.styleReady = true;
    rebuildGL(view).catch(() => {});
  };
  const onStyleLoading = () => {
    S.styleReady = false;
    S.ready = false;
    S.revision++;
    forgetWeatherStyle();
  };
  const onIdle = () => S.ready && healStaleLabelTiles(map);
  map.on('styleimagemissing', onMissing);
  map.on('style.load', onStyleLoad);
  map.on('styledataloading', onStyleLoading);
  map.on('idle', onIdle);
  S.handlers = { onMissing, onStyleLoad, onStyleLoading, onIdle };
  if (map.isStyleLoaded()) {
    S.styleReady = true;
    S.readyPromise = rebuildGL(view);
  } else {
    S.readyPromise = new Promise((resolve, reject) => {
      map.once('load', () => {
        S.styleReady = true;
        rebuildGL(view).then(resolve, reject);
      });
    });
  }
  S.readyPromise.catch(() => {});
  return S.readyPromise;
}

attachWeatherHost({
  map: () => S.map,
  ready: () => S.ready && Boolean(S.map),
  visibility: (group) => S.visibility.get(group) ?? false,
  createCanvas: (w, h) => createCanvas(w, h),
  toImageData,
  putImage: (name, image, options) => putImage(name, image, options),
  applyZoomTuning: () => S.map && applyOverlayZoomTuning(S.map, S.tuning),
  bringPathLayersToFront: () => S.view?.bringPathLayersToFront?.(),
});

export function whenReady() {
  return S.readyPromise;
}

// Constantes des obstacles et des zones d'activité, quand leur module est présent.
function loadExtras() {
  if (!extrasPromise) {
    extrasPromise = Promise.all([loadNeighbour('map/ObstacleIcons.js'), loadNeighbour('map/ActivityZones.js')])
      .then(([obs, act]) => ({ ...(obs ?? {}), ...(act ?? {}) }), () => ({}));
  }
  return extrasPromise;
}

// --- Reconstruction ---

export function rebuildGL(view = S.view ?? state.map) {
  if (!S.map || !S.styleReady) return Promise.resolve();
  if (view && view !== S.view && typeof view.getMaplibreMap === 'function' && view.getMaplibreMap() === S.map) S.view = view;
  S.revision++;
  if (S.installing) return S.installing;
  S.ready = false;
  const run = (async () => {
    try {
      while (S.installed < S.revision) {
        const rev = S.revision;
        const map = S.map;
        if (!map || !S.styleReady) return;
        try {
          await installPass(map, rev);
        } catch (err) {
          if (rev !== S.revision || !S.styleReady) continue;
          console.error('[VectorGL] Erreur initialisation GL:', err);
          throw err;
        }
      }
    } finally {
      S.installing = null;
    }
  })();
  S.installing = run;
  S.readyPromise = run;
  run.catch(() => {});
  return run;
}

async function installPass(map, rev) {
  const stale = () => rev !== S.revision || !S.styleReady || S.map !== map;
  registerStaticImages(map);
  const extras = await loadExtras();
  await registerIcons(map, extras, () => S.iconStatus);
  if (stale()) return;
  for (const id of PLAIN_SOURCES) if (!map.getSource(id)) map.addSource(id, sourceDefinition(id, S.data.get(id) ?? EMPTY()));
  for (const id of Object.keys(COMPOSITES)) if (!map.getSource(id)) map.addSource(id, sourceDefinition(id, compositeData(id)));
  const layers = allLayers({ hitWidth: S.hitWidth, extras });
  if (!layers.some((l) => map.getLayer(l.id))) {
    for (const layer of layers) map.addLayer(layer);
    orderLayers(map);
  }
  // Images d'abord : les symboles (caps, minutes, étiquettes) sont mis en page avec elles.
  S.restoring = true;
  try {
    for (const ns of LABEL_NS) S.liveLabels.get(ns).clear();
    for (const [ns, entries] of S.lastEntries) updateLabelImages(ns, entries, { prune: true });
    S.liveRouteImages.clear();
    writeRouteImages();
    for (const [name, canvas] of S.cards) putImage(name, toImageData(canvas), { pixelRatio: canvas.__labelPr ?? 1 });
  } finally {
    S.restoring = false;
  }
  for (const id of PLAIN_SOURCES) map.getSource(id)?.setData(S.data.get(id) ?? EMPTY());
  for (const id of Object.keys(COMPOSITES)) map.getSource(id)?.setData(compositeData(id));
  for (const [group, visible] of S.visibility) applyVisibility(map, group, visible);
  writeRouteScales(map);
  writeCardScale(map);
  try {
    installWeatherLayers(map);
  } catch (err) {
    console.warn('[VectorGL] couches météo non installées :', err);
  }
  applyOverlayZoomTuning(map, S.tuning);
  S.view?.bringPathLayersToFront?.();
  S.installed = rev;
  S.ready = true;
}

function orderLayers(map) {
  const before = 'route-line-halo';
  for (const id of ['apt-icon', 'apt-label-icon']) if (map.getLayer(id)) map.moveLayer(id, before);
  const first = 'asp-crown-fill';
  for (const id of VAC_LAYER_IDS) if (map.getLayer(id)) map.moveLayer(id, first);
}

// --- Sources ---

function compositeData(id) {
  const features = [];
  for (const m of COMPOSITES[id]) features.push(...(S.tagged.get(m) ?? []));
  return { type: 'FeatureCollection', features };
}

function cacheMember(id, collection) {
  const fc = collection ?? EMPTY();
  S.data.set(id, fc);
  S.tagged.set(id, (fc.features ?? []).map((f) => ({ ...f, properties: { ...(f.properties ?? {}), _src: id } })));
}

export function setSourceData(id, collection) {
  const composite = COMPOSITE_OF.get(id);
  if (composite) {
    cacheMember(id, collection);
    if (S.ready) S.map.getSource(composite)?.setData(compositeData(composite));
    return;
  }
  const before = S.data.get(id);
  S.data.set(id, collection ?? EMPTY());
  // Étiquettes vides sur vides (effacées à chaque rallumage au petit zoom) : la source, écrite
  // par ce seul module, n'est pas redécoupée pour rien.
  const empty = (fc) => !fc?.features?.length;
  if (id.endsWith('-labels') && empty(before) && empty(S.data.get(id))) return;
  if (S.ready) S.map.getSource(id)?.setData(S.data.get(id));
}

// Collection en cache (lecture pour l'inspecteur et les essais).
export function getSourceData(id) {
  return S.data.get(id) ?? null;
}

// Tuiles d'étiquettes restées sur d'anciennes données. Deux chargements d'une même tuile (calque
// modifié, puis nouvelles données) peuvent s'achever dans le désordre, l'ancien en dernier : la
// tuile garde alors les étiquettes d'avant, dont les images sont déjà retirées, jusqu'au prochain
// zoom. Au repos, une étiquette montrée sans image fait réécrire sa source, une fois par collection.
function healStaleLabelTiles(map) {
  for (const ns of LABEL_NS) {
    const [id, layer] = [`${ns}-labels`, `${ns}-label-icon`];
    const data = S.data.get(id);
    if (!data?.features?.length || S.healed.get(id) === data || !map.getLayer(layer)) continue;
    const shown = map.queryRenderedFeatures(undefined, { layers: [layer] });
    if (!shown.some((f) => !map.hasImage(f.properties?._img))) continue;
    S.healed.set(id, data);
    map.getSource(id)?.setData(data);
  }
}

// --- Visibilité ---

function applyVisibility(map, group, visible) {
  for (const id of VISIBILITY_GROUPS[group] ?? []) {
    if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
  }
}

export function setOverlayVisibility(group, visible) {
  S.visibility.set(group, Boolean(visible));
  if (S.ready) applyVisibility(S.map, group, Boolean(visible));
}

// --- Images dynamiques ---

export function updateLabelImages(namespace, entries, { prune = true } = {}) {
  const list = Array.isArray(entries) ? entries : [];
  S.lastEntries.set(namespace, list);
  const live = S.liveLabels.get(namespace);
  if (!writesAllowed() || !live) return;
  for (const [name, source] of list) {
    if (live.has(name) && S.map.hasImage(name)) continue;
    const canvas = typeof source === 'function' ? source() : source;
    if (!canvas) continue;
    const data = toImageData(canvas);
    const options = { sdf: false, pixelRatio: canvas.__labelPr ?? 1 };
    putImage(name, data, options);
    live.add(name);
    S.labelRegistry.set(name, { data, options });
  }
  if (prune) pruneLabelImages(namespace);
}

export function pruneLabelImages(namespace) {
  const live = S.liveLabels.get(namespace);
  if (!writesAllowed() || !live) return;
  const keep = new Set((S.lastEntries.get(namespace) ?? []).map((e) => e[0]));
  for (const name of [...live]) {
    if (keep.has(name)) continue;
    if (S.map.hasImage(name)) S.map.removeImage(name);
    S.labelRegistry.delete(name);
    live.delete(name);
  }
}

export function updateAspLabelImages(entries, options) {
  updateLabelImages('asp', entries, options);
}

export function updateAirspacePressCardImage(name, canvas) {
  if (!name || !canvas) {
    S.cards.clear();
    if (writesAllowed()) {
      for (const n of S.cardsOnMap) if (S.map.hasImage(n)) S.map.removeImage(n);
      S.cardsOnMap.clear();
    }
    return;
  }
  S.cards.set(name, canvas);
  if (writesAllowed()) {
    putImage(name, toImageData(canvas), { pixelRatio: canvas.__labelPr ?? 1 });
    S.cardsOnMap.add(name);
  }
}

export function removeAirspacePressCardImage(name) {
  S.cards.delete(name);
  if (S.ready && S.map.hasImage(name)) S.map.removeImage(name);
  S.cardsOnMap.delete(name);
}

export function setAirspacePressCardScale(zoom, size) {
  const s = Number(size) > 0 ? Number(size) : 1;
  S.cardScale = { zoom: Number(zoom), size: s };
  if (S.ready) writeCardScale(S.map);
}

// Le calque neuf d'une reconstruction (fond de carte changé, démarrage) naît à la taille 1 :
// l'échelle gardée y est reposée, sans attendre le prochain zoom.
function writeCardScale(map) {
  if (!S.cardScale || !map?.getLayer('airspace-press-card-icon')) return;
  const { zoom: z, size: s } = S.cardScale;
  map.setLayoutProperty('airspace-press-card-icon', 'icon-size', ['interpolate', ['exponential', 2], ['zoom'], z - 4, s / 16, z, s, z + 4, s * 16]);
}

// --- Réglages de zoom ---

export function setOverlayZoomTuning(record) {
  S.tuning = sanitizeOverlayZoomTuning(record);
  if (S.ready) applyOverlayZoomTuning(S.map, S.tuning);
}

export function getOverlayZoomTuning() {
  return S.tuning;
}

export const TUNING_DEFAULTS = Object.freeze(createDefaultOverlayZoomTuning());

// --- Route ---

function writeRouteImages() {
  const names = new Set();
  for (const entry of S.routeImages) {
    if (!entry?.name || !entry.image) continue;
    names.add(entry.name);
    if (entry.options?.stable && S.liveRouteImages.has(entry.name) && S.map.hasImage(entry.name)) continue;
    const pixelRatio = entry.options?.pixelRatio ?? entry.image.__routePr ?? 1;
    // Une image refusée n'empêche ni les autres ni l'écriture des repères et des caps.
    try {
      putImage(entry.name, toImageData(entry.image), { pixelRatio });
      S.liveRouteImages.add(entry.name);
    } catch (err) {
      console.warn('[VectorGL] image de la route refusée:', entry.name, err);
    }
  }
  for (const name of [...S.liveRouteImages]) {
    if (names.has(name)) continue;
    if (S.map.hasImage(name)) S.map.removeImage(name);
    S.liveRouteImages.delete(name);
  }
}

export function updateRouteImages(entries) {
  S.routeImages = Array.isArray(entries) ? entries : [];
  if (writesAllowed()) writeRouteImages();
}

function writeRouteScales(map) {
  const sc = S.routeScales;
  if (!sc) return;
  const set = (id, prop, value) => {
    if (value !== undefined && map.getLayer(id)) map.setLayoutProperty(id, prop, value);
  };
  set('route-hdg-icon', 'icon-size', sc.hdgIconSize);
  set('route-hdg-label-icon', 'icon-size', sc.hdgLabelSize);
  set('route-tick-icon', 'icon-size', sc.tickLabelSize);
  set('route-tick-icon', 'icon-offset', sc.tickLabelOffset);
}

export function setRouteSymbolScales(scales) {
  if (!scales || typeof scales !== 'object') return;
  S.routeScales = { ...scales };
  if (S.ready) writeRouteScales(S.map);
}

export function setRouteHitLineWidth(width) {
  const w = Number(width);
  if (!(Number.isFinite(w) && w > 0) || w === S.hitWidth) return;
  S.hitWidth = w;
  if (S.ready && S.map.getLayer(ROUTE_HIT_LINE_LAYER)) S.map.setPaintProperty(ROUTE_HIT_LINE_LAYER, 'line-width', w);
}

export function setRouteVisibility(visible) {
  setOverlayVisibility('route', visible);
}

// --- Plan d'aérodrome ---

const VAC_KEYS = [
  ['vac-areas', 'areas'], ['vac-buildings', 'buildings'], ['vac-rwy-casing', 'rwyCasing'], ['vac-rwy-fill', 'rwyFill'],
  ['vac-twy', 'twy'], ['vac-thr', 'thr'], ['vac-helipads', 'helipads'], ['vac-windsocks', 'windsocks'],
  ['vac-parking', 'parkings'], ['vac-labels', 'labels'],
];

export function setVacData(record) {
  if (!record || typeof record !== 'object') return;
  for (const [id, key] of VAC_KEYS) cacheMember(id, record[key]);
  if (S.ready) S.map.getSource('vac')?.setData(compositeData('vac'));
}

export function setVacVisible(visible) {
  setOverlayVisibility('vac', visible);
}

// --- Divers ---

export function resizeVectorGlMap() {
  S.map?.resize?.();
}

export function getAptIconDiagnostics() {
  const icons = {};
  for (const name of Object.keys(AIRPORT_ICON_URLS)) {
    const st = S.iconStatus[name];
    icons[name] = st
      ? { ...st, hasImage: Boolean(S.map?.hasImage?.(name)) }
      : { status: 'pending', width: 0, height: 0, hasImage: false, urlPrefix: AIRPORT_ICON_URLS[name].slice(0, 32), message: '' };
  }
  return { ready: S.ready, hasMap: Boolean(S.map), icons };
}

export function isRendererReady() {
  return S.ready;
}

export function destroy() {
  const map = S.map;
  if (map && S.handlers) {
    map.off('styleimagemissing', S.handlers.onMissing);
    map.off('style.load', S.handlers.onStyleLoad);
    map.off('styledataloading', S.handlers.onStyleLoading);
    map.off('idle', S.handlers.onIdle);
  }
  S = freshState();
  state.vectorGlLayer = null;
}
