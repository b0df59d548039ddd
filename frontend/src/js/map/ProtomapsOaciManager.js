// Fond aéronautique hors ligne : statut des données installées (commande get_oaci_data_status)
// diffusé par « skarvel:oaci-data-changed », fichiers GeoJSON de soutien des pays actifs, style
// construit par ProtomapsOaciStyle et chargé dans la carte principale ; rendu hors écran du même
// style pour l'impression ; fond sombre sous les couches météo.
import { state } from '../state.js';
import { GLYPHS_URL, TILE_PROXY } from '../config.js';
import { getBridge } from '../bridge.js';
import { buildOaciStyle, buildWeatherStyle } from './ProtomapsOaciStyle.js';
import { ensurePmtilesProtocol, resetPmtilesProtocol } from './PmtilesProtocolManager.js';

export { ensurePmtilesProtocol };

const OACI_STYLE_TIMEOUT_MS = 30000;
const OACI_RENDER_TIMEOUT_MS = 30000;
// Délai du rendu hors écran ; les essais du programme réel l'allongent sur une machine chargée.
export const oaciRenderLimits = { timeoutMs: OACI_RENDER_TIMEOUT_MS };
const WORLD_TERRARIUM_TEMPLATE = `${TILE_PROXY}/dem/terrarium/{z}/{x}/{y}.png`;
const WORLD_HYPSOMETRIC_TEMPLATE = `${TILE_PROXY}/dem/hypsometric/{z}/{x}/{y}.png`;

let status = null;
let statusCall = null;
let glMap = null;
let layer = null;
// Couches et sources du style de fond posé : l'impression ne rend qu'elles.
let baseIds = null;

const emit = (name, detail) => {
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent(name, { detail }));
};

export function refreshOaciDataStatus() {
  if (statusCall) return statusCall;
  const bridge = getBridge();
  if (!bridge) {
    status = { ready: false, countries: [], worldUrl: null, terrainVersion: '0', dataDir: '' };
    return Promise.resolve(status);
  }
  statusCall = Promise.resolve()
    .then(() => bridge.invoke('get_oaci_data_status'))
    .then((answer) => {
      status = answer;
      emit('skarvel:oaci-data-changed', answer);
      return answer;
    })
    .finally(() => {
      statusCall = null;
    });
  return statusCall;
}

export function activeOaciCountries(current) {
  const list = Array.isArray(current?.countries) ? current.countries : [];
  return list.filter((c) => c && c.installed === true && Boolean(c.pmtilesUrl) && c.active !== false);
}

export function versionedTerrainUrl(url, version) {
  const v = version === undefined || version === null || version === '' ? '0' : String(version);
  return `${url}?v=${encodeURIComponent(v)}`;
}

function countryDetail(entry) {
  return {
    id: `d_${String(entry.country).toLowerCase()}`,
    url: entry.pmtilesUrl,
    terrainUrl: entry.terrainTerrariumUrl ?? null,
    hypsometricUrl: entry.terrainHypsometricUrl ?? null,
    supportLayers: entry.supportLayers === true,
  };
}

const emptyCollection = () => ({ type: 'FeatureCollection', features: [] });

// Collection GeoJSON d'un fichier de soutien, cache HTTP contourné ; null quand il manque.
async function fetchSupportFile(url, what, fetchImpl) {
  try {
    const res = await fetchImpl(url, { cache: 'no-store' });
    if (!res.ok) return null;
    const json = await res.json();
    return Array.isArray(json?.features) ? json.features : [];
  } catch (err) {
    console.warn(`[OACI] ${what} indisponibles:`, url, err);
    return null;
  }
}

// Fichiers de soutien des entrées actives, chacun des trois genres l'un après l'autre.
async function loadSupportCollections(entries, supportInTiles, fetchImpl = globalThis.fetch) {
  const medium = emptyCollection();
  const large = emptyCollection();
  const peaks = emptyCollection();
  const railways = emptyCollection();
  const aggloUrls = entries
    .flatMap((e) => (Array.isArray(e.agglomerationUrls) ? e.agglomerationUrls : []))
    .filter((url) => typeof url === 'string' && url !== '' && (!supportInTiles || url.includes('_large.')));
  const agglo = await Promise.all(aggloUrls.map((url) => fetchSupportFile(url, 'agglomérations', fetchImpl)));
  agglo.forEach((features, i) => {
    if (features) (aggloUrls[i].includes('_large.') ? large : medium).features.push(...features);
  });
  const peakUrls = entries.map((e) => e.peakUrl).filter((u) => typeof u === 'string' && u !== '');
  for (const features of await Promise.all(peakUrls.map((url) => fetchSupportFile(url, 'sommets', fetchImpl)))) {
    if (features) peaks.features.push(...features);
  }
  if (!supportInTiles) {
    const railUrls = entries.map((e) => e.railwayUrl).filter((u) => typeof u === 'string' && u !== '');
    for (const features of await Promise.all(railUrls.map((url) => fetchSupportFile(url, 'voies ferrées', fetchImpl)))) {
      if (features) railways.features.push(...features);
    }
  }
  return { agglomerations: { medium, large }, peaks, railways };
}

// Arguments du style aéronautique tirés d'un statut prêt.
export async function oaciStyleFromStatus(current, fetchImpl = globalThis.fetch) {
  const entries = activeOaciCountries(current);
  const details = entries.map(countryDetail);
  const supportInTiles = details.length > 0 && details.every((d) => d.supportLayers);
  const support = await loadSupportCollections(entries, supportInTiles, fetchImpl);
  return buildOaciStyle({
    worldUrl: current.worldUrl,
    details,
    terrainUrl: versionedTerrainUrl(WORLD_TERRARIUM_TEMPLATE, current.terrainVersion),
    hypsometricUrl: versionedTerrainUrl(WORLD_HYPSOMETRIC_TEMPLATE, current.terrainVersion),
    glyphsUrl: GLYPHS_URL,
    ...support,
  });
}

const innerMap = (mapView) => (mapView && typeof mapView.getMaplibreMap === 'function' ? mapView.getMaplibreMap() : mapView);

// Remplace tout le style (jamais différentiel : les couches des autres modules se réinstallent
// sur « style.load ») et attend son chargement.
function loadWholeStyle(map, style, timeoutText) {
  return new Promise((resolve, reject) => {
    let timer = null;
    const onLoad = () => {
      clearTimeout(timer);
      resolve();
    };
    timer = setTimeout(() => {
      map.off('style.load', onLoad);
      reject(new Error(timeoutText));
    }, OACI_STYLE_TIMEOUT_MS);
    map.once('style.load', onLoad);
    try {
      map.setStyle(style, { diff: false });
    } catch (err) {
      clearTimeout(timer);
      map.off('style.load', onLoad);
      reject(err);
    }
  });
}

// Première image complète du fond OACI après son chargement : marque de performance et ligne de
// console (mesure du démarrage).
function markFirstFrame(map) {
  if (typeof map.once !== 'function') return;
  map.once('idle', () => {
    const ms = Math.round(globalThis.performance?.now?.() ?? 0);
    globalThis.performance?.mark?.('skarvel:oaci-drawn');
    console.info(`[OACI] fond affiché à ${ms} ms`);
  });
}

// Attente bornée du chargement d'un style déjà posé (premier style de la carte).
function awaitStyleLoaded(loaded, timeoutText) {
  let timer = null;
  const timeout = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(timeoutText)), OACI_STYLE_TIMEOUT_MS);
  });
  return Promise.race([loaded, timeout]).finally(() => clearTimeout(timer));
}

// `loaded` : promesse du style.load quand la carte a été créée avec ce style comme premier style.
async function attachStyle(mapView, style, source, timeoutText, loaded = null) {
  glMap = innerMap(mapView);
  baseIds = baseStyleIds(style);
  if (loaded) await awaitStyleLoaded(loaded, timeoutText);
  else await loadWholeStyle(glMap, style, timeoutText);
  if (source === 'oaci') markFirstFrame(glMap);
  layer = { getMaplibreMap: () => glMap, source };
  state.oaciGlLayer = layer;
  state.oaciGlMap = glMap;
  emit('skarvel:oaci-style-ready', source === 'weather' ? { map: glMap, source } : { map: glMap });
  return layer;
}

// Style du fond OACI construit avant la création de la carte, pour en être le premier style :
// protocole enregistré, statut lu, fichiers de soutien chargés ; null quand le fond n'est pas
// installé.
export async function prepareProtomapsOaci() {
  ensurePmtilesProtocol();
  const current = await refreshOaciDataStatus();
  if (current?.ready !== true || !current.worldUrl) return null;
  return { status: current, style: await oaciStyleFromStatus(current) };
}

// `first` : { style, loaded } quand la carte est née avec le style préparé (le style n'est pas
// reposé, seul son chargement est attendu).
export async function activateProtomapsOaci(mapView, first = null) {
  if (first?.style && first.loaded) {
    ensurePmtilesProtocol();
    return attachStyle(mapView, first.style, 'oaci', 'Délai dépassé pendant le chargement OACI', first.loaded);
  }
  ensurePmtilesProtocol();
  const current = await refreshOaciDataStatus();
  if (current?.ready !== true || !current.worldUrl) throw new Error('Installez le fond mondial OACI depuis PARAMÈTRES → DATA.');
  const style = await oaciStyleFromStatus(current);
  return attachStyle(mapView, style, 'oaci', 'Délai dépassé pendant le chargement OACI');
}

export async function activateProtomapsWeather(mapView) {
  ensurePmtilesProtocol();
  const current = await refreshOaciDataStatus();
  if (!current?.worldUrl) throw new Error('Installez le fond mondial depuis PARAMÈTRES → DATA.');
  const style = buildWeatherStyle({ worldUrl: current.worldUrl, glyphsUrl: GLYPHS_URL });
  return attachStyle(mapView, style, 'weather', 'Délai dépassé pendant le chargement du fond météo');
}

export function deactivateProtomapsOaci() {
  layer = null;
  baseIds = null;
  glMap = null;
  state.oaciGlLayer = null;
  state.oaciGlMap = null;
  emit('skarvel:oaci-style-detached');
}

export async function reloadProtomapsOaci() {
  await refreshOaciDataStatus();
  if (state.mapSource !== 'oaci' || !state.map) return;
  deactivateProtomapsOaci();
  resetPmtilesProtocol();
  state.overlayLayer = await activateProtomapsOaci(state.map);
}

export function getOaciMaplibreMap() {
  return glMap;
}

export function baseStyleIds(style) {
  return {
    layers: new Set((style?.layers ?? []).map((l) => l.id)),
    sources: new Set(Object.keys(style?.sources ?? {})),
  };
}

// Fond seul, tiré du style courant (réglages d'apparence compris) : ni rectangle de page, ni
// route, ni couches aéronautiques de l'écran, que l'impression dessine elle-même à ses tailles.
// Sur le fond météo, ses couches météo restent.
export function printBaseStyle(current, ids) {
  const style = JSON.parse(JSON.stringify(current));
  if (!ids) return style;
  const keepLayer = (l) => ids.layers.has(l.id) || String(l.id).startsWith('weather-');
  style.layers = (style.layers ?? []).filter(keepLayer);
  const used = new Set(style.layers.map((l) => l.source).filter(Boolean));
  for (const id of Object.keys(style.sources ?? {})) {
    if (!ids.sources.has(id) && !used.has(id)) delete style.sources[id];
  }
  return style;
}

// Style que rend l'impression à cet instant (null sans carte OACI).
export function currentPrintBaseStyle() {
  const current = glMap && typeof glMap.getStyle === 'function' ? glMap.getStyle() : null;
  return current ? printBaseStyle(current, baseIds) : null;
}

// Rendu hors écran du fond courant en PNG (impression).
export function renderProtomapsOaci({ centerLat, centerLng, zoom, width, height, pixelRatio = 1 } = {}) {
  if (!glMap) return Promise.reject(new Error('Carte OACI non initialisée'));
  const current = typeof glMap.getStyle === 'function' ? glMap.getStyle() : null;
  if (!current) return Promise.reject(new Error('Style OACI indisponible'));
  const style = printBaseStyle(current, baseIds);
  const container = document.createElement('div');
  container.setAttribute('aria-hidden', 'true');
  Object.assign(container.style, {
    position: 'fixed', left: '-100000px', top: '0', width: `${width}px`, height: `${height}px`, pointerEvents: 'none', opacity: '0',
  });
  document.body.appendChild(container);
  return new Promise((resolve, reject) => {
    let settled = false;
    let offscreen = null;
    let timer = null;
    const finish = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try {
        offscreen?.remove();
      } catch {
        // carte déjà détruite
      }
      container.remove();
      fn(value);
    };
    timer = setTimeout(() => finish(reject, new Error('Délai dépassé pendant le rendu de la carte OACI')), oaciRenderLimits.timeoutMs);
    try {
      offscreen = new globalThis.maplibregl.Map({
        container,
        style,
        center: [centerLng, centerLat],
        zoom,
        interactive: false,
        attributionControl: false,
        preserveDrawingBuffer: true,
        canvasContextAttributes: { preserveDrawingBuffer: true },
        fadeDuration: 0,
        pixelRatio,
      });
      offscreen.once('idle', () => {
        offscreen.getCanvas().toBlob((blob) => {
          if (blob) finish(resolve, blob);
          else finish(reject, new Error('Capture du rendu OACI impossible'));
        }, 'image/png');
      });
    } catch (err) {
      finish(reject, err);
    }
  });
}
