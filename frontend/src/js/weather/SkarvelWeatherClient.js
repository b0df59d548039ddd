// Accès à la distribution météo : manifest (contrôles, caches, copie hors ligne), choix de
// l'archive d'une couche à une échéance, et lecture des zones des archives « profil » (leur
// document est décodé par WeatherZoneTile).
import { getBridge } from '../bridge.js';
import { escapeHtml } from '../utils/html.js';
import { WEATHER_DATA_BASE_URL } from '../config.js';
import { dbGetCache, dbPutCache, hasNativeDb } from '../storage/DbClient.js';
import { cleanWeatherKey, toSeconds, nearestIndex, isPmtilesKey } from './WeatherKeys.js';
import { primeWeatherTileCache, pruneWeatherTileCache, resetWeatherTileCache, weatherTileCacheArchiveUrl } from './WeatherTileCache.js';
import { loadLocalPmtilesWeatherManifest, localPmtilesWeatherBaseUrl } from './LocalPmtilesWeatherClient.js';
import { weatherResponseAtPoint, weatherSnapshotAtPoint } from './WeatherInterpolation.js';
import { decodeWeatherZoneTile, parseWeatherZoneId, weatherZoneId } from './WeatherZoneTile.js';

const FRESH_MS = 5 * 60 * 1000;
const STALE_OK_MS = 30 * 60 * 1000;
const OFFLINE_NS = 'weather';
const OFFLINE_KEY = 'manifest-v2';

let cached = null; // { manifest, loadedAt }
let inFlight = null;
const manifestBase = new WeakMap();
const offlineSaved = new WeakMap();
let now = () => Date.now();

// Horloge remplaçable (bancs d'essai).
export function setWeatherClientClock(fn) {
  now = typeof fn === 'function' ? fn : () => Date.now();
}

const trimBase = (b) => String(b ?? '').replace(/\/+$/, '');

export function weatherDistributionUrl(key, base = WEATHER_DATA_BASE_URL) {
  const b = trimBase(base);
  const k = cleanWeatherKey(key);
  return weatherTileCacheArchiveUrl(k, b) ?? `${b}/${k}`;
}

// Adresse d'une clé de ce manifest (serveur local d'essai ou distribution).
function manifestUrl(manifest, key) {
  return weatherDistributionUrl(key, manifestBase.get(manifest) ?? WEATHER_DATA_BASE_URL);
}

async function fetchWeatherJson(key, base = WEATHER_DATA_BASE_URL) {
  const k = cleanWeatherKey(key);
  const api = getBridge();
  if (api && trimBase(base) === WEATHER_DATA_BASE_URL) {
    try {
      return await api.invoke('weather_fetch_json', { key: k });
    } catch (err) {
      const text = String(err?.message ?? err).toLowerCase();
      if (!text.includes('unknown command')) throw err;
    }
  }
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), 30000);
  try {
    const response = await fetch(weatherDistributionUrl(k, base), {
      headers: { Accept: 'application/json' },
      cache: k === 'manifest.json' ? 'no-store' : 'force-cache',
      signal: ctrl.signal,
    });
    if (!response.ok) throw new Error(`distribution météo HTTP ${response.status}`);
    return await response.json();
  } finally {
    clearTimeout(timer);
  }
}

const blank = (v) => typeof v !== 'string' || v.trim() === '';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function validateWeatherManifest(value) {
  if (!isObject(value)) throw new Error('Manifest météo absent ou invalide.');
  if (value.schemaVersion !== 3) throw new Error(`Version de manifest météo non prise en charge: ${value.schemaVersion}`);
  if (value.format !== 'skarvel-weather-manifest' || blank(value.runId)) throw new Error('Manifest météo Skarvel invalide.');
  if (blank(value.publicationId)) throw new Error('Révision météo absente du manifest.');
  const times = value.validTimes;
  if (!Array.isArray(times) || !times.length || !times.every((t) => typeof t === 'number' && Number.isFinite(t) && t > 0)) {
    throw new Error('Échéances météo absentes du manifest.');
  }
  const p = value.profileTiles;
  if (!isObject(p) || p.format !== 'pmtiles' || p.addressing !== 'skarvel-zone-grid-v1' || !Number.isInteger(p.tileZoom) || !isObject(p.forecasts)) {
    throw new Error('PMTiles numériques du profil absents du manifest.');
  }
  const a = Object.keys(p.forecasts).map(Number).sort((x, y) => x - y);
  const b = [...times].sort((x, y) => x - y);
  const complete = a.length === b.length && a.every((t, i) => t === b[i])
    && Object.values(p.forecasts).every((d) => isPmtilesKey(d?.key));
  if (!complete) throw new Error('Échéances PMTiles numériques incomplètes dans le manifest.');
  return value;
}

async function readOfflineCopy() {
  if (!hasNativeDb()) return null;
  try {
    return await dbGetCache(OFFLINE_NS, OFFLINE_KEY);
  } catch {
    return null;
  }
}

function sameRevision(a, b) {
  return a && b && a.runId === b.runId && a.publicationId === b.publicationId;
}

// Manifest retenu (distribution ou copie hors ligne) ; vrai pour une nouvelle révision, dont les
// zones déjà lues sont alors oubliées.
function adoptManifest(manifest, previous) {
  const changed = !sameRevision(manifest, previous);
  if (changed) clearZoneCaches();
  cached = { manifest, loadedAt: now() };
  return changed;
}

async function requestManifest() {
  const previous = cached?.manifest ?? null;
  try {
    const [manifest] = await Promise.all([
      fetchWeatherJson('manifest.json'),
      primeWeatherTileCache(WEATHER_DATA_BASE_URL).catch(() => null),
    ]);
    validateWeatherManifest(manifest);
    if (adoptManifest(manifest, previous)) pruneWeatherTileCache(manifest).catch(() => 0);
    if (hasNativeDb()) dbPutCache(OFFLINE_NS, OFFLINE_KEY, { savedAt: now(), manifest }).catch(() => {});
    return manifest;
  } catch (err) {
    const copy = await readOfflineCopy();
    if (!copy?.manifest) throw err;
    try {
      validateWeatherManifest(copy.manifest);
    } catch (bad) {
      console.warn('[MÉTÉO] manifest hors ligne inutilisable:', bad);
      throw err;
    }
    const manifest = copy.manifest;
    offlineSaved.set(manifest, Number(copy.savedAt) || null);
    adoptManifest(manifest, previous);
    return manifest;
  }
}

export async function loadWeatherManifest({ force = false, localOnly = false } = {}) {
  if (localOnly) {
    const manifest = await loadLocalPmtilesWeatherManifest();
    if (!manifest || manifest.format !== 'skarvel-weather-manifest') {
      throw new Error('Données météo locales indisponibles sur 127.0.0.1:14301.');
    }
    manifestBase.set(manifest, localPmtilesWeatherBaseUrl());
    return validateWeatherManifest(manifest);
  }
  const age = cached ? now() - cached.loadedAt : Infinity;
  if (!force && age < FRESH_MS) return cached.manifest;
  if (!force && inFlight) return age < STALE_OK_MS ? cached.manifest : inFlight;
  const request = requestManifest().finally(() => {
    if (inFlight === request) inFlight = null;
  });
  inFlight = request;
  if (!force && age < STALE_OK_MS) {
    request.catch(() => {});
    return cached.manifest;
  }
  return request;
}

export function isOfflineWeatherManifest(manifest) {
  return Boolean(manifest) && offlineSaved.has(manifest);
}

export function weatherManifestSavedAt(manifest) {
  return manifest && offlineSaved.has(manifest) ? offlineSaved.get(manifest) : null;
}

export function cachedWeatherManifestRunId() {
  return cached?.manifest?.runId ?? null;
}

export function weatherManifestMetadata(manifest, checkedAt = now()) {
  const runMs = Date.parse(manifest?.runAt);
  const ok = Number.isFinite(runMs);
  return {
    checkedAt,
    unavailable: !ok,
    latestAvailabilityTime: ok ? runMs : null,
    latestReadyTime: ok ? runMs : null,
    runId: manifest?.runId ?? null,
    items: [],
  };
}

export function clearWeatherClientCache() {
  cached = null;
  inFlight = null;
  clearZoneCaches();
}

// Nouvelle adresse de la distribution météo : manifest et cache de tuiles relus à la prochaine demande.
if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:weather-distribution-changed', () => {
    clearWeatherClientCache();
    resetWeatherTileCache();
  });
}

// --- Choix des archives ---

const bySeconds = (entries) => entries.filter((e) => Number.isFinite(e.t)).sort((a, b) => a.t - b.t);

function pick(entries, time) {
  const i = nearestIndex(entries.map((e) => e.t), toSeconds(time));
  return i < 0 ? null : entries[i];
}

const boundsOf = (catalogue, manifest) => catalogue?.bounds ?? manifest?.bounds ?? null;

// Crédit des archives météo : le modèle que nomme le champ facultatif `source.name` du
// manifest (écrit par l'outil de fabrication d'après le centre émetteur des GRIB2), ECMWF à défaut.
// Le contrôle des crédits de la carte l'insère en HTML : le nom, venu de la distribution, est échappé.
export const DEFAULT_WEATHER_ATTRIBUTION = '© ECMWF';
export function weatherSourceAttribution(manifest) {
  const name = manifest?.source?.name;
  return typeof name === 'string' && name.trim() ? `© ${escapeHtml(name.trim())}` : DEFAULT_WEATHER_ATTRIBUTION;
}

export function weatherFieldTilesForTimestamp(manifest, time) {
  const cat = manifest?.weatherTiles;
  if (cat?.format !== 'pmtiles') return null;
  const entries = bySeconds(Object.entries(cat.forecasts ?? {})
    .map(([k, f]) => ({ t: Number(k), f }))
    .filter((e) => e.f?.layers?.cloud?.key && e.f?.layers?.precipitation?.key));
  const hit = pick(entries, time);
  if (!hit) return null;
  const cloudKey = hit.f.layers.cloud.key;
  const precipitationKey = hit.f.layers.precipitation.key;
  return {
    timestamp: hit.t * 1000,
    validAt: hit.f.validAt ?? null,
    bounds: boundsOf(cat, manifest),
    cloudUrl: manifestUrl(manifest, cloudKey),
    precipitationUrl: manifestUrl(manifest, precipitationKey),
    precipitationStyle: cat.layers?.precipitation ?? null,
    keys: [cloudKey, precipitationKey],
    maxZoom: cat.maxNativeZoom ?? 4,
  };
}

// Archive vectorielle d'une échéance (vent, température) : `artifactOf` donne celle d'une
// prévision ; couche source et zoom maximal par défaut selon le catalogue.
function vectorTilesForTimestamp(manifest, cat, time, artifactOf, defaults) {
  const entries = bySeconds(Object.entries(cat.forecasts ?? {})
    .map(([k, f]) => ({ t: Number(k), f, a: artifactOf(f) }))
    .filter((e) => e.a?.key));
  const hit = pick(entries, time);
  if (!hit) return null;
  return {
    timestamp: hit.t * 1000,
    validAt: hit.f.validAt ?? null,
    ...defaults.extra,
    bounds: boundsOf(cat, manifest),
    url: manifestUrl(manifest, hit.a.key),
    key: hit.a.key,
    sourceLayer: hit.a.sourceLayer ?? cat.sourceLayer ?? defaults.sourceLayer,
    minZoom: cat.minZoom ?? 0,
    maxZoom: cat.maxNativeZoom ?? defaults.maxZoom,
    attribution: weatherSourceAttribution(manifest),
  };
}

export function weatherWindTilesForTimestamp(manifest, time, level = 'surface') {
  const cat = manifest?.windTiles;
  if (cat?.format !== 'pmtiles') return null;
  if (!(cat.levels ?? []).some((l) => l?.key === level)) return null;
  return vectorTilesForTimestamp(manifest, cat, time, (f) => f?.levels?.[level], { extra: { level }, sourceLayer: 'wind', maxZoom: 5 });
}

export function weatherTemperatureTilesForTimestamp(manifest, time) {
  const cat = manifest?.temperatureTiles;
  if (cat?.format !== 'pmtiles') return null;
  return vectorTilesForTimestamp(manifest, cat, time, (f) => f?.artifact, { sourceLayer: 'temperature', maxZoom: 6 });
}

export function weatherIsobarArtifactForTimestamp(manifest, time) {
  const cat = manifest?.isobars;
  if (cat?.format !== 'pmtiles') return null;
  const entries = (cat.artifacts ?? [])
    .filter((a) => a?.key && Number.isFinite(Number(a.validTime)))
    .map((a) => ({ t: Number(a.validTime), a }));
  const hit = pick(entries, time);
  if (!hit) return null;
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const min = num(cat.tileMinZoom) ?? num(cat.tileZoom) ?? 0;
  const max = num(cat.tileMaxZoom) !== null ? Math.max(cat.tileMaxZoom, min)
    : num(cat.tileZoom) !== null ? Math.max(cat.tileZoom, min) : min;
  const layers = cat.sourceLayers ?? {};
  return {
    ...hit.a,
    url: manifestUrl(manifest, hit.a.key),
    linesSourceLayer: layers.lines ?? 'isobars',
    labelsSourceLayer: layers.labels ?? null,
    centersSourceLayer: layers.centers ?? 'pressure_centers',
    tileMinZoom: min,
    tileMaxZoom: max,
    attribution: weatherSourceAttribution(manifest),
  };
}

export function weatherAdjacentArchiveKeys(manifest, time, level = 'surface') {
  const times = [...(manifest?.validTimes ?? [])].map(Number).filter(Number.isFinite).sort((a, b) => a - b);
  const target = toSeconds(time);
  if (!times.length || target === null) return [];
  const i = nearestIndex(times, target);
  const keys = [];
  for (const t of [times[i - 1], times[i + 1]]) {
    if (t === undefined) continue;
    const f = manifest.weatherTiles?.forecasts?.[String(t)];
    keys.push(f?.layers?.cloud?.key, f?.layers?.precipitation?.key);
    keys.push(manifest.windTiles?.forecasts?.[String(t)]?.levels?.[level]?.key);
    keys.push(manifest.temperatureTiles?.forecasts?.[String(t)]?.artifact?.key);
    keys.push((manifest.isobars?.artifacts ?? []).find((a) => Number(a?.validTime) === t)?.key);
    keys.push(manifest.profileTiles?.forecasts?.[String(t)]?.key);
  }
  return keys.filter(isPmtilesKey);
}

// --- Zones des archives « profil » ---

const ZONE_CACHE_MAX = 2;
const READER_CACHE_MAX = 2;
const zoneCache = new Map();
const zoneInFlight = new Map();
const readers = new Map();
let zoneGeneration = 0;

function clearZoneCaches() {
  zoneCache.clear();
  zoneInFlight.clear();
  readers.clear();
  zoneGeneration++;
}

function touch(map, key, value, max) {
  map.delete(key);
  map.set(key, value);
  while (map.size > max) map.delete(map.keys().next().value);
}

function profileReader(url) {
  const hit = readers.get(url);
  if (hit) {
    touch(readers, url, hit, READER_CACHE_MAX);
    return hit;
  }
  const lib = globalThis.pmtiles;
  if (!lib || typeof lib.PMTiles !== 'function') throw new Error('Lecteur PMTiles indisponible.');
  const reader = new lib.PMTiles(url);
  touch(readers, url, reader, READER_CACHE_MAX);
  return reader;
}

function chooseProfileForecast(manifest, target) {
  const entries = bySeconds(Object.entries(manifest?.profileTiles?.forecasts ?? {})
    .map(([k, f]) => ({ t: Number(k), f }))
    .filter((e) => e.f?.key));
  return pick(entries, target);
}

// Une zone décodée pour l'échéance la plus proche de la cible.
export async function loadWeatherZone(zoneId, manifest, target) {
  const hit = chooseProfileForecast(manifest, target);
  if (!hit) throw new Error('Aucune échéance PMTiles numérique disponible.');
  const cacheKey = `${manifest.runId}:${hit.t}:${zoneId}`;
  if (zoneCache.has(cacheKey)) {
    const zone = zoneCache.get(cacheKey);
    touch(zoneCache, cacheKey, zone, ZONE_CACHE_MAX);
    return zone;
  }
  if (zoneInFlight.has(cacheKey)) return zoneInFlight.get(cacheKey);
  const generation = zoneGeneration;
  const job = (async () => {
    const { south, west } = parseWeatherZoneId(zoneId);
    const p = manifest.profileTiles;
    const size = Number(p.zoneSizeDeg) || 5;
    const b = p.bounds ?? manifest.bounds ?? {};
    const x = Math.round((west - Number(b.west)) / size);
    const y = Math.round((south - Number(b.south)) / size);
    const reader = profileReader(manifestUrl(manifest, hit.f.key));
    const tile = await reader.getZxy(p.tileZoom, x, y);
    if (!tile?.data) throw new Error(`Zone météo ${zoneId} absente du PMTiles.`);
    const doc = JSON.parse(new TextDecoder('utf-8').decode(tile.data));
    const zone = decodeWeatherZoneTile(doc, manifest, zoneId, hit.t);
    if (generation === zoneGeneration) touch(zoneCache, cacheKey, zone, ZONE_CACHE_MAX);
    return zone;
  })();
  zoneInFlight.set(cacheKey, job);
  job.finally(() => {
    if (zoneInFlight.get(cacheKey) === job) zoneInFlight.delete(cacheKey);
  }).catch(() => {});
  return job;
}

function inBounds(b, lat, lng) {
  const n = (v) => typeof v === 'number' && Number.isFinite(v);
  if (!b) return true;
  if (n(b.south) && lat < b.south) return false;
  if (n(b.north) && lat >= b.north) return false;
  if (n(b.west) && lng < b.west) return false;
  if (n(b.east) && lng >= b.east) return false;
  return true;
}

export async function loadSkarvelWeatherForecasts(points, options = {}) {
  const list = Array.isArray(points) ? points : [];
  if (!list.length) return { responses: [], manifest: null, failedZoneIds: [] };
  const manifest = await loadWeatherManifest({ force: Boolean(options.forceManifest), localOnly: Boolean(options.localOnly) });
  const size = Number(manifest.profileTiles?.zoneSizeDeg) || 5;
  const zones = list.map((p) => {
    const lat = Number(p?.lat);
    const lng = Number(p?.lng ?? p?.lon);
    return inBounds(manifest.bounds, lat, lng) ? weatherZoneId(lat, lng, size) : null;
  });
  const order = [...new Set(zones.filter(Boolean))];
  if (!order.length) throw new Error('Aucun point ne se trouve dans la couverture météo ECMWF publiée.');
  const responses = list.map(() => null);
  const failedZoneIds = [];
  let next = 0;
  let done = 0;
  const levelOpts = { targetTimestamp: options.targetTimestamp, pressureLevelsHpa: options.pressureLevelsHpa, pressureLevelHpa: options.pressureLevelHpa };
  const worker = async () => {
    while (next < order.length) {
      const zoneId = order[next++];
      try {
        const zone = await loadWeatherZone(zoneId, manifest, options.targetTimestamp);
        zones.forEach((z, i) => {
          if (z !== zoneId) return;
          const point = { lat: Number(list[i].lat), lng: Number(list[i].lng ?? list[i].lon) };
          responses[i] = options.compactSnapshot ? weatherSnapshotAtPoint(zone, point, levelOpts) : weatherResponseAtPoint(zone, point, levelOpts);
        });
      } catch (err) {
        failedZoneIds.push(zoneId);
      }
      done++;
      options.onProgress?.({ completedZones: done, totalZones: order.length });
    }
  };
  await Promise.all(Array.from({ length: Math.min(2, order.length) }, worker));
  if (failedZoneIds.length === order.length) throw new Error(`Zones météo ECMWF indisponibles: ${failedZoneIds.join(', ')}.`);
  return { responses, manifest, failedZoneIds };
}
