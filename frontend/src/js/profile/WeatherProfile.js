// Météo le long de la route : échantillons tous les 5 NM, prévisions ponctuelles à l'échéance,
// colonnes aux altitudes fixes, caches mémoire, base et stockage local.
import { distNM, trueBearing, interpolate } from '../utils/geo.js';
import { dbGetCache, dbPutCache, hasNativeDb, dbDeleteCacheNamespace } from '../storage/DbClient.js';
import {
  loadWeatherManifest, loadSkarvelWeatherForecasts, weatherManifestMetadata, cachedWeatherManifestRunId,
} from '../weather/SkarvelWeatherClient.js';
import { fnv1a36, toSeconds, nearestIndex } from '../weather/WeatherKeys.js';
import { cloudCoverLookupFor, cloudCoverFromLookup, cloudCeilingAltitudeFt } from '../weather/CloudCeiling.js';

export const WEATHER_PROFILE_MAX_ALT_FT = 33000;
const FT_PER_M = 3.280839895;
const SURFACE_WIND_FT = 10 * FT_PER_M;
const DB_NS = 'ecmwf_route_weather_profile';
const LOCAL_KEY = 'skarvel_ecmwf_route_weather_profile_cache_v4';
const OLD_LOCAL_KEY = 'skarvel_ecmwf_route_weather_profile_cache_v3';
const LOCAL_MAX = 12;
const MEMORY_MAX = 20;

const ftLabel = (ft) => (ft < 10000 ? String(ft) : `FL${String(Math.round(ft / 100)).padStart(3, '0')}`);
const targetAltitudes = [
  ...Array.from({ length: 12 }, (_, i) => (i + 1) * 1000),
  ...Array.from({ length: 6 }, (_, i) => 14000 + i * 2000),
  27000, 30000, 33000,
];
export const WEATHER_PROFILE_TARGET_LEVELS = Object.freeze([
  Object.freeze({ key: 'surface', label: '10 m', altitudeFt: null }),
  ...targetAltitudes.map((ft) => Object.freeze({ key: `ft${ft}`, label: ftLabel(ft), altitudeFt: ft })),
]);
export const WEATHER_PROFILE_PRESSURE_LEVELS = Object.freeze([[1000, 110], [925, 800], [850, 1500], [700, 3000], [600, 4200], [500, 5600], [400, 7200], [300, 9200], [250, 10400]]
  .map(([hpa, m]) => Object.freeze({ hpa, standardAltitudeFt: m * FT_PER_M })));

export function routeWeatherHourlyVariables() {
  const list = ['wind_speed_10m', 'wind_direction_10m', 'cloud_cover', 'cloud_cover_low', 'cloud_cover_mid', 'cloud_cover_high', 'cloud_ceiling_agl_m', 'precipitation'];
  for (const { hpa } of WEATHER_PROFILE_PRESSURE_LEVELS) {
    for (const p of ['wind_speed_', 'wind_direction_', 'temperature_', 'relative_humidity_', 'cloud_cover_', 'geopotential_height_']) list.push(`${p}${hpa}hPa`);
  }
  return list;
}

const DATASET_KEY = ['route-weather:ecmwf-r2-profile-pmtiles:v5', 'ifs025', 'h78', `max${WEATHER_PROFILE_MAX_ALT_FT}`, fnv1a36(routeWeatherHourlyVariables().join(','))].join(':');
const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

export function weatherSampleDistances(totalNm, stepNm = 5) {
  const total = Number(totalNm);
  if (!(total >= 0)) return [];
  const step = Math.max(1, Number(stepNm) || 5);
  const out = [];
  for (let d = 0; d <= total + 1e-9; d += step) out.push(Math.round(d * 1e6) / 1e6);
  const last = Math.round(total * 1e6) / 1e6;
  if (out[out.length - 1] !== last) out.push(last);
  return out;
}

function terrainAt(profile, d) {
  const list = Array.isArray(profile) ? profile.filter((p) => num(p?.distanceNm) !== null && num(p?.altitudeFt) !== null) : [];
  if (!list.length) return 0;
  if (d <= list[0].distanceNm) return list[0].altitudeFt;
  const last = list[list.length - 1];
  if (d >= last.distanceNm) return last.altitudeFt;
  const j = list.findIndex((p) => p.distanceNm >= d);
  const a = list[j - 1];
  const b = list[j];
  return b.distanceNm > a.distanceNm ? a.altitudeFt + ((b.altitudeFt - a.altitudeFt) * (d - a.distanceNm)) / (b.distanceNm - a.distanceNm) : b.altitudeFt;
}

export function buildRouteWeatherSamples(points, profile, stepNm = 5) {
  const pts = (Array.isArray(points) ? points : []).filter((p) => num(p?.lat) !== null && num(p?.lng) !== null);
  const legs = [];
  let total = 0;
  for (let i = 1; i < pts.length; i++) {
    const len = distNM(pts[i - 1], pts[i]);
    if (!(len > 0)) continue;
    legs.push({ a: pts[i - 1], b: pts[i], start: total, len, bearing: trueBearing(pts[i - 1], pts[i]) });
    total += len;
  }
  if (!legs.length) return [];
  return weatherSampleDistances(total, stepNm).map((d) => {
    let leg = legs.find((l) => d <= l.start + l.len) ?? legs[legs.length - 1];
    if (d > leg.start + leg.len) leg = legs[legs.length - 1];
    const f = Math.min(1, Math.max(0, (d - leg.start) / leg.len));
    const p = interpolate(leg.a, leg.b, f);
    const terrainFt = terrainAt(profile, d);
    return { lat: p.lat, lng: p.lng ?? p.lon, distanceNm: d, totalNm: total, bearingDeg: leg.bearing, terrainFt, surfaceAltitudeFt: terrainFt + SURFACE_WIND_FT };
  });
}

export function windComponentAlongRoute(speedKt, directionFromDeg, routeBearingDeg) {
  const s = num(speedKt);
  const d = num(directionFromDeg);
  const b = num(routeBearingDeg);
  if (s === null || d === null || b === null) return null;
  return s * Math.cos((((d + 180) - b) * Math.PI) / 180);
}

const components = (speed, dir) => ({ uKt: -speed * Math.sin((dir * Math.PI) / 180), vKt: -speed * Math.cos((dir * Math.PI) / 180) });

function timeIndex(answer, time) {
  const times = (answer?.hourly?.time ?? []).map((v) => (typeof v === 'string' ? Date.parse(v) / 1000 : toSeconds(v)));
  if (!times.length || times.every((v) => v === null || !Number.isFinite(v))) return -1;
  return nearestIndex(times.map((v) => (Number.isFinite(v) ? v : Infinity)), toSeconds(time) ?? times[0]);
}

export function sourceLevelsForForecast(sample, answer, time) {
  const i = timeIndex(answer, time);
  if (i < 0) return [];
  const h = answer.hourly;
  const at = (name) => num(h[name]?.[i]);
  const levels = [];
  const mk = (base, speed, dir) => {
    const lvl = { ...base, speedKt: speed, directionDeg: dir };
    if (speed !== null && dir !== null) Object.assign(lvl, components(speed, dir), { componentKt: windComponentAlongRoute(speed, dir, sample.bearingDeg) });
    return lvl;
  };
  levels.push(mk({ key: 'surface', altitudeFt: sample.surfaceAltitudeFt, temperatureC: at('temperature_2m'), cloudCoverPct: at('cloud_cover') }, at('wind_speed_10m'), at('wind_direction_10m')));
  for (const { hpa, standardAltitudeFt } of WEATHER_PROFILE_PRESSURE_LEVELS) {
    const z = at(`geopotential_height_${hpa}hPa`);
    const alt = z === null ? standardAltitudeFt : z * FT_PER_M;
    if (!(alt > sample.surfaceAltitudeFt + 1)) continue;
    levels.push(mk({
      key: `${hpa}hPa`, altitudeFt: alt, pressureHpa: hpa, geopotentialHeightMeters: z, temperatureC: at(`temperature_${hpa}hPa`),
      relativeHumidityPct: at(`relative_humidity_${hpa}hPa`), cloudCoverPct: at(`cloud_cover_${hpa}hPa`),
    }, at(`wind_speed_${hpa}hPa`), at(`wind_direction_${hpa}hPa`)));
  }
  return levels.sort((a, b) => a.altitudeFt - b.altitudeFt);
}

function valueAt(levels, field, alt) {
  const list = levels.filter((l) => num(l[field]) !== null);
  if (!list.length) return null;
  if (alt <= list[0].altitudeFt) return list[0][field];
  const last = list[list.length - 1];
  if (alt > last.altitudeFt) return null;
  const j = list.findIndex((l) => l.altitudeFt >= alt);
  const a = list[j - 1];
  const b = list[j];
  return b.altitudeFt > a.altitudeFt ? a[field] + ((b[field] - a[field]) * (alt - a.altitudeFt)) / (b.altitudeFt - a.altitudeFt) : b[field];
}

export function columnCloudCoverLookup(levels) {
  return cloudCoverLookupFor(levels, { maxAltitudeFt: WEATHER_PROFILE_MAX_ALT_FT });
}

export function columnCeilingAltitudeFt(levels, sample, publishedM) {
  const c = cloudCeilingAltitudeFt(levels, { floorFt: sample.surfaceAltitudeFt });
  if (c !== null) return c;
  if (levels.some((l) => num(l.relativeHumidityPct) !== null && num(l.altitudeFt) !== null)) return null;
  const p = num(publishedM);
  return p !== null && p > 0 ? sample.terrainFt + p * FT_PER_M : null;
}

export function buildWeatherColumn(sample, answer, time) {
  const levels = sourceLevelsForForecast(sample, answer, time);
  if (!levels.length) return null;
  const i = timeIndex(answer, time);
  const at = (name) => num(answer.hourly[name]?.[i]);
  const lookup = columnCloudCoverLookup(levels);
  const out = [];
  for (const target of WEATHER_PROFILE_TARGET_LEVELS) {
    const alt = target.altitudeFt ?? sample.surfaceAltitudeFt;
    if (alt < sample.surfaceAltitudeFt - 1) continue;
    const u = valueAt(levels, 'uKt', alt);
    const v = valueAt(levels, 'vKt', alt);
    const row = { key: target.key, label: target.label, altitudeFt: alt };
    if (u !== null && v !== null) {
      row.speedKt = Math.hypot(u, v);
      row.directionDeg = ((Math.atan2(-u, -v) * 180) / Math.PI + 360) % 360;
      row.uKt = u;
      row.vKt = v;
      row.componentKt = windComponentAlongRoute(row.speedKt, row.directionDeg, sample.bearingDeg);
    }
    const cc = lookup ? cloudCoverFromLookup(lookup, alt) : valueAt(levels, 'cloudCoverPct', alt);
    if (cc !== null) row.cloudCoverPct = cc;
    row.temperatureC = valueAt(levels, 'temperatureC', alt);
    row.relativeHumidityPct = valueAt(levels, 'relativeHumidityPct', alt);
    if (row.componentKt === undefined && row.cloudCoverPct === undefined) continue;
    out.push(row);
  }
  return {
    ...sample,
    levels: out,
    displayLevels: levels,
    precipitationMmH: at('precipitation'),
    cloudLayers: { lowPct: at('cloud_cover_low'), mediumPct: at('cloud_cover_mid'), highPct: at('cloud_cover_high') },
    ceilingAltitudeFt: columnCeilingAltitudeFt(levels, sample, at('cloud_ceiling_agl_m')),
    weatherZoneId: answer?.skarvel?.zoneId ?? null,
  };
}

export function summarizeWeatherCloudCover(columns) {
  const values = [];
  for (const c of Array.isArray(columns) ? columns : []) {
    for (const l of c?.levels ?? []) {
      const v = num(l?.cloudCoverPct);
      if (v !== null) values.push(Math.min(100, Math.max(0, v)));
    }
  }
  if (!values.length) return { count: 0, maxPct: null, avgPct: null };
  return { count: values.length, maxPct: Math.max(...values), avgPct: values.reduce((s, v) => s + v, 0) / values.length };
}

export function buildWeatherProfile(samples, answers, time) {
  const columns = samples.map((s, i) => (answers[i] ? buildWeatherColumn(s, answers[i], time) : null)).filter(Boolean);
  return { columns, samples, cloudSummary: summarizeWeatherCloudCover(columns), zoneCount: new Set(columns.map((c) => c.weatherZoneId).filter(Boolean)).size };
}

// --- Caches ---

const memory = new Map();
const inFlight = new Map();
let lastGeometry = null;
let lastRunId = null;

const round4 = (v) => Number(v).toFixed(4);
function routeSignature(samples) {
  return fnv1a36(samples.map((s) => [round4(s.lat), round4(s.lng), Math.round(s.terrainFt), Math.round(s.bearingDeg)].join(',')).join('|'));
}
function geometrySignature(samples) {
  return fnv1a36(samples.map((s) => [round4(s.lat), round4(s.lng), Math.round(s.bearingDeg)].join(',')).join('|'));
}
const targetHour = (time) => Math.round((toSeconds(time) ?? Date.now() / 1000) / 3600);
function routeWeatherCacheKey(samples, time) {
  return [DATASET_KEY, targetHour(time), samples.length, routeSignature(samples)].join('|');
}

function readLocal() {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(LOCAL_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

async function readStored(key) {
  try {
    if (hasNativeDb()) return (await dbGetCache(DB_NS, key)) ?? null;
    return readLocal()[key] ?? null;
  } catch {
    return null;
  }
}

async function writeStored(key, entry) {
  try {
    if (hasNativeDb()) {
      await dbPutCache(DB_NS, key, entry);
      return;
    }
    const all = readLocal();
    all[key] = entry;
    const kept = Object.entries(all).sort((a, b) => (b[1]?.createdAt ?? 0) - (a[1]?.createdAt ?? 0)).slice(0, LOCAL_MAX);
    globalThis.localStorage?.setItem(LOCAL_KEY, JSON.stringify(Object.fromEntries(kept)));
    globalThis.localStorage?.removeItem(OLD_LOCAL_KEY);
  } catch { /* stockage indisponible : le profil reste en mémoire */ }
}

async function purgeStored() {
  memory.clear();
  try {
    if (hasNativeDb() && typeof dbDeleteCacheNamespace === 'function') await dbDeleteCacheNamespace(DB_NS);
    else globalThis.localStorage?.removeItem(LOCAL_KEY);
  } catch { /* purge au mieux */ }
}

function fromEntry(entry, samples, reason) {
  return {
    ...entry,
    samples: entry.samples ?? samples,
    cloudSummary: entry.cloudSummary ?? summarizeWeatherCloudCover(entry.columns),
    zoneCount: entry.zoneCount ?? new Set((entry.columns ?? []).map((c) => c.weatherZoneId).filter(Boolean)).size,
    source: entry.source ?? 'r2-pmtiles',
    fromCache: true,
    cacheDecision: { reason },
  };
}

const optionsOf = (o) => (typeof o === 'number' ? { targetTimestamp: o } : (o ?? {}));

export function cachedRouteWeatherProfile(points, profile, opts) {
  const { targetTimestamp = Date.now(), stepNm = 5 } = optionsOf(opts);
  const runId = cachedWeatherManifestRunId();
  if (!runId) return null;
  const samples = buildRouteWeatherSamples(points, profile, stepNm);
  if (!samples.length) return null;
  const entry = memory.get(routeWeatherCacheKey(samples, targetTimestamp));
  return entry && entry.runId === runId ? fromEntry(entry, samples, 'same-model-run') : null;
}

export async function loadRouteWeatherProfile(points, profile, opts) {
  const { targetTimestamp = Date.now(), stepNm = 5, forceRefresh = false } = optionsOf(opts);
  const samples = buildRouteWeatherSamples(points, profile, stepNm);
  if (!samples.length) return { columns: [], samples: [], cloudSummary: summarizeWeatherCloudCover([]), fromCache: false };
  const geometry = geometrySignature(samples);
  if (lastGeometry !== null && geometry !== lastGeometry) await purgeStored();
  lastGeometry = geometry;
  const key = routeWeatherCacheKey(samples, targetTimestamp);
  const mem = forceRefresh ? null : memory.get(key);
  let manifest;
  try {
    manifest = await loadWeatherManifest({ force: forceRefresh });
  } catch (err) {
    const stored = mem ?? (await readStored(key));
    if (stored?.columns) return fromEntry(stored, samples, 'offline');
    throw err;
  }
  if (lastRunId !== null && manifest.runId !== lastRunId) await purgeStored();
  lastRunId = manifest.runId;
  const hit = memory.get(key);
  if (!forceRefresh && hit && hit.runId === manifest.runId) return fromEntry(hit, samples, 'same-model-run');
  if (!forceRefresh) {
    const stored = await readStored(key);
    if (stored?.columns && stored.runId === manifest.runId) {
      const result = fromEntry(stored, samples, 'same-model-run');
      memory.set(key, result);
      return result;
    }
    if (inFlight.has(key)) return { ...(await inFlight.get(key)), fromCache: true };
  }
  const job = (async () => {
    const res = await loadSkarvelWeatherForecasts(samples, {
      targetTimestamp, pressureLevelsHpa: WEATHER_PROFILE_PRESSURE_LEVELS.map((l) => l.hpa),
    });
    const built = buildWeatherProfile(samples, res.responses, targetTimestamp);
    const meta = weatherManifestMetadata(manifest);
    const entry = {
      createdAt: Date.now(), columns: built.columns, samples, cloudSummary: built.cloudSummary, runId: manifest.runId, datasetKey: DATASET_KEY,
      latestAvailabilityTime: meta.latestAvailabilityTime, metadataCheckedAt: meta.checkedAt, source: 'r2-pmtiles', zoneCount: built.zoneCount,
    };
    memory.set(key, entry);
    while (memory.size > MEMORY_MAX) memory.delete(memory.keys().next().value);
    writeStored(key, entry);
    return { ...entry, fromCache: false };
  })();
  inFlight.set(key, job);
  try {
    return await job;
  } finally {
    inFlight.delete(key);
  }
}
