// Cache disque des archives météo du cœur : réécriture des adresses d'archives vers la route
// locale « /weather-cache » et appels qui entretiennent ce cache. Aucun appel ne lève.
import { getBridge } from '../bridge.js';
import { TILE_PROXY } from '../config.js';
import { isPmtilesKey } from './WeatherKeys.js';

const trimBase = (b) => String(b ?? '').replace(/\/+$/, '');

let cacheState = null;
let statusPromise = null;

function invoke(command, args) {
  const api = getBridge();
  if (!api) return Promise.reject(new Error('hors application'));
  return api.invoke(command, args);
}

export function resetWeatherTileCache() {
  cacheState = null;
  statusPromise = null;
}

export function weatherTileCacheActive() {
  return Boolean(cacheState?.active);
}

export async function primeWeatherTileCache(base) {
  const wanted = trimBase(base);
  if (cacheState && cacheState.baseUrl === wanted) return cacheState;
  if (!statusPromise) {
    statusPromise = (getBridge() ? invoke('weather_cache_status', {}) : Promise.reject(new Error('hors application')))
      .catch(() => null);
  }
  const status = await statusPromise;
  const active = Boolean(status && status.available && trimBase(status.baseUrl) === wanted && wanted !== '');
  cacheState = {
    baseUrl: wanted,
    active,
    proxyUrl: trimBase(status?.proxyUrl || `${TILE_PROXY}/weather-cache`),
  };
  return cacheState;
}

export function weatherTileCacheArchiveUrl(key, base) {
  if (!cacheState?.active || trimBase(base) !== cacheState.baseUrl || !isPmtilesKey(key)) return null;
  return `${cacheState.proxyUrl}/${encodeArchivePath(key)}`;
}

// Chaque segment échappé, les « / » gardés : un « % », « # » ou « ? » de la clé ne désigne
// jamais une autre archive (la route locale décode les segments).
const encodeArchivePath = (key) => String(key).split('/').map(encodeURIComponent).join('/');

const distinctKeys = (keys) => [...new Set((Array.isArray(keys) ? keys : []).filter(isPmtilesKey))];

export async function warmWeatherTileCache(keys) {
  if (!weatherTileCacheActive()) return 0;
  const list = distinctKeys(keys);
  if (!list.length) return 0;
  try {
    const answer = await invoke('weather_cache_warm', { keys: list });
    return Number(typeof answer === 'object' ? answer?.warmed : answer) || 0;
  } catch (err) {
    console.warn("[MÉTÉO] préchauffage du cache d'archives impossible:", err);
    return 0;
  }
}

export async function weatherTileCacheCoverage(keys) {
  const list = distinctKeys(keys);
  const table = {};
  if (!weatherTileCacheActive() || !list.length) return table;
  try {
    const answer = await invoke('weather_cache_coverage', { keys: list });
    const items = Array.isArray(answer) ? answer : Array.isArray(answer?.archives) ? answer.archives : Object.entries(answer ?? {}).map(([key, v]) => ({ key, ...v }));
    for (const item of items) {
      if (!item || typeof item.key !== 'string') continue;
      table[item.key] = { ready: Boolean(item.ready), cachedBytes: Number(item.cachedBytes) || 0, totalBytes: Number(item.totalBytes) || 0 };
    }
  } catch (err) {
    console.warn("[MÉTÉO] couverture du cache d'archives indisponible:", err);
    return {};
  }
  return table;
}

export async function weatherArchivesReadyOffline(keys) {
  const list = distinctKeys(keys);
  if (!list.length) return false;
  const table = await weatherTileCacheCoverage(list);
  return list.every((k) => table[k]?.ready === true);
}

// Toutes les clés d'archives d'une valeur (profondeur 8 au plus).
export function collectWeatherArchiveKeys(value) {
  const out = [];
  const walk = (v, depth) => {
    if (depth > 8 || v === null || typeof v !== 'object') return;
    if (Array.isArray(v)) {
      for (const item of v) walk(item, depth + 1);
      return;
    }
    if (isPmtilesKey(v.key)) out.push(v.key.replace(/^\/+/, ''));
    for (const [name, member] of Object.entries(v)) if (name !== 'key') walk(member, depth + 1);
  };
  walk(value, 0);
  return out;
}

export function weatherArchivePrefix(manifest) {
  const keys = collectWeatherArchiveKeys(manifest);
  if (!keys.length) return '';
  let prefix = keys[0];
  for (const k of keys) {
    let i = 0;
    while (i < prefix.length && i < k.length && prefix[i] === k[i]) i++;
    prefix = prefix.slice(0, i);
  }
  const slash = prefix.lastIndexOf('/');
  return slash >= 1 ? prefix.slice(0, slash + 1) : '';
}

export async function pruneWeatherTileCache(manifest) {
  if (!weatherTileCacheActive()) return 0;
  const prefix = weatherArchivePrefix(manifest);
  if (!prefix) return 0;
  try {
    const answer = await invoke('weather_cache_retain', { prefix });
    return Number(typeof answer === 'object' ? answer?.freedBytes : answer) || 0;
  } catch (err) {
    console.warn("[MÉTÉO] purge du cache d'archives impossible:", err);
    return 0;
  }
}
