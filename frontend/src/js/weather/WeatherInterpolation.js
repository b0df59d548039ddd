// Échantillonnage des grilles de zone en un point et réponses horaires qui en découlent.
import { toSeconds, nearestIndex } from './WeatherKeys.js';
import { clamp } from '../utils/math.js';

const KT_PER_MS = 1.9438444924406;

const value = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

export function clampWeatherRatio(v) {
  const n = Number(v);
  if (v === null || v === '' || !Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

export function catmullRomWeatherValue(p0, p1, p2, p3, ratio) {
  const t = clampWeatherRatio(ratio);
  return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

export function bilinearWeatherValue(nw, ne, sw, se, x, y, minimumSupport = 0.65) {
  const fx = clampWeatherRatio(x);
  const fy = clampWeatherRatio(y);
  const corners = [[nw, (1 - fx) * (1 - fy)], [ne, fx * (1 - fy)], [sw, (1 - fx) * fy], [se, fx * fy]];
  let count = 0;
  let weight = 0;
  let sum = 0;
  for (const [raw, w] of corners) {
    const v = value(raw);
    if (v === null) continue;
    count++;
    weight += w;
    sum += v * w;
  }
  if (count < 3 || weight < minimumSupport) return null;
  return sum / weight;
}

// Patch : bloc 4 × 4 « cubic » (lignes du sud au nord) avec minimum et maximum, ou quatre coins.
export function interpolatedWeatherPatchValue(patch, x, y) {
  if (!patch) return null;
  if (Array.isArray(patch.cubic) && patch.cubic.length === 4) {
    const rows = patch.cubic.map((r) => catmullRomWeatherValue(r[0], r[1], r[2], r[3], x));
    const v = catmullRomWeatherValue(rows[0], rows[1], rows[2], rows[3], 1 - clampWeatherRatio(y));
    return Math.min(patch.maximum, Math.max(patch.minimum, v));
  }
  return bilinearWeatherValue(patch.nw, patch.ne, patch.sw, patch.se, x, y);
}

export function interpolatedZoneGridValue(zone, flat, point, offset = 0) {
  const g = zone?.grid ?? zone ?? {};
  const width = Number(g.width);
  const height = Number(g.height);
  const step = Number(g.stepDeg ?? g.step);
  const north = Number(g.north);
  const west = Number(g.west);
  const lat = Number(point?.lat);
  const lng = Number(point?.lng ?? point?.lon);
  if (![width, height, step, north, west, lat, lng].every(Number.isFinite) || width < 1 || height < 1 || !(step > 0)) return null;
  if (!Array.isArray(flat)) return null;
  const at = (r, c) => value(flat[offset + r * width + c]);
  const Y = clamp((north - lat) / step, 0, height - 1);
  const X = clamp((lng - west) / step, 0, width - 1);
  if (width === 1 || height === 1) return at(Math.round(Y), Math.round(X));
  const r0 = Math.min(Math.floor(Y), height - 2);
  const c0 = Math.min(Math.floor(X), width - 2);
  const r1 = r0 + 1;
  const c1 = c0 + 1;
  const x = X - c0;
  const y = Y - r0;
  const nw = at(r0, c0);
  const ne = at(r0, c1);
  const sw = at(r1, c0);
  const se = at(r1, c1);
  if ([nw, ne, sw, se].every((v) => v !== null) && r0 > 0 && r1 <= height - 2 && c0 > 0 && c1 <= width - 2) {
    const block = [];
    for (let r = r1 + 1; r >= r0 - 1; r--) block.push([c0 - 1, c0, c1, c1 + 1].map((c) => at(r, c)));
    if (block.every((row) => row.every((v) => v !== null))) {
      return interpolatedWeatherPatchValue({ cubic: block, minimum: Math.min(nw, ne, sw, se), maximum: Math.max(nw, ne, sw, se) }, x, y);
    }
  }
  return bilinearWeatherValue(nw, ne, sw, se, x, y);
}

export function relativeHumidityCloudProxy(rh) {
  const v = value(rh);
  if (v === null) return null;
  return Math.min(100, Math.max(0, (v - 60) * 2.5));
}

export function windFromComponents(u, v) {
  const a = value(u);
  const b = value(v);
  if (a === null || b === null) return { speedKt: null, directionDeg: null };
  return { speedKt: Math.hypot(a, b) * KT_PER_MS, directionDeg: ((Math.atan2(-a, -b) * 180) / Math.PI + 360) % 360 };
}

function cellsOf(zone) {
  return Number(zone.grid.width) * Number(zone.grid.height);
}

function zoneLevels(zone, wanted) {
  const all = (zone.pressureLevelsHpa ?? []).map((hpa, index) => ({ hpa: Number(hpa), index }));
  if (!Array.isArray(wanted) || !wanted.length) return all;
  const set = new Set(wanted.map(Number));
  return all.filter((l) => set.has(l.hpa));
}

function timeIndices(zone, target) {
  const times = (zone.validTimes ?? []).map(Number);
  const t = toSeconds(target);
  if (t === null) return times.map((_, i) => i);
  const i = nearestIndex(times, t);
  return i < 0 ? [] : [i];
}

export function weatherResponseAtPoint(zone, point, { targetTimestamp = null, pressureLevelsHpa = null } = {}) {
  const cells = cellsOf(zone);
  const levels = zoneLevels(zone, pressureLevelsHpa);
  const nLevels = (zone.pressureLevelsHpa ?? []).length;
  const idx = timeIndices(zone, targetTimestamp);
  const s = zone.surface ?? {};
  const c = zone.cloudLayers ?? {};
  const p = zone.pressure ?? {};
  const cloudTimes = (c.validTimes ?? zone.validTimes ?? []).map(Number);
  const hourly = {
    time: [], temperature_2m: [], wind_speed_10m: [], wind_direction_10m: [], wind_gusts_10m: [],
    cloud_cover: [], cloud_cover_low: [], cloud_cover_mid: [], cloud_cover_high: [],
    cloud_ceiling_agl_m: [], precipitation: [], mean_sea_level_pressure: [],
  };
  for (const l of levels) {
    for (const pre of ['temperature_', 'wind_speed_', 'wind_direction_', 'relative_humidity_', 'cloud_cover_', 'geopotential_height_']) hourly[`${pre}${l.hpa}hPa`] = [];
  }
  const read = (arr, off) => interpolatedZoneGridValue(zone, arr, point, off);
  for (const ti of idx) {
    const off = ti * cells;
    hourly.time.push(Number(zone.validTimes[ti]));
    hourly.temperature_2m.push(read(s.temperatureC, off));
    const w = windFromComponents(read(s.uWindMs, off), read(s.vWindMs, off));
    hourly.wind_speed_10m.push(w.speedKt);
    hourly.wind_direction_10m.push(w.directionDeg);
    hourly.wind_gusts_10m.push(null);
    const ci = Math.max(0, nearestIndex(cloudTimes, Number(zone.validTimes[ti])));
    hourly.cloud_cover.push(read(s.cloudCoverPct, off));
    hourly.cloud_cover_low.push(read(c.lowCloudCoverPct, ci * cells));
    hourly.cloud_cover_mid.push(read(c.mediumCloudCoverPct, ci * cells));
    hourly.cloud_cover_high.push(read(c.highCloudCoverPct, ci * cells));
    hourly.cloud_ceiling_agl_m.push(read(s.ceilingAglM, off));
    hourly.precipitation.push(read(s.precipitationRateMmH, off));
    hourly.mean_sea_level_pressure.push(read(s.meanSeaLevelPressureHpa, off));
    for (const l of levels) {
      const lo = (ti * nLevels + l.index) * cells;
      const rh = read(p.relativeHumidityPct, lo);
      const lw = windFromComponents(read(p.uWindMs, lo), read(p.vWindMs, lo));
      hourly[`temperature_${l.hpa}hPa`].push(read(p.temperatureC, lo));
      hourly[`wind_speed_${l.hpa}hPa`].push(lw.speedKt);
      hourly[`wind_direction_${l.hpa}hPa`].push(lw.directionDeg);
      hourly[`relative_humidity_${l.hpa}hPa`].push(rh);
      hourly[`cloud_cover_${l.hpa}hPa`].push(relativeHumidityCloudProxy(rh));
      hourly[`geopotential_height_${l.hpa}hPa`].push(read(p.geopotentialHeightM, lo));
    }
  }
  return {
    latitude: Number(point.lat),
    longitude: Number(point.lng ?? point.lon),
    utc_offset_seconds: 0,
    timezone: 'GMT',
    hourly,
    skarvel: {
      source: 'ECMWF IFS Open Data', runId: zone.runId, runAt: zone.runAt, zoneId: zone.zoneId,
      gridStepDeg: zone.grid.stepDeg, interpolation: 'bounded-bicubic',
    },
  };
}

export function weatherSnapshotAtPoint(zone, point, { targetTimestamp = null, pressureLevelHpa = null } = {}) {
  const cells = cellsOf(zone);
  const times = (zone.validTimes ?? []).map(Number);
  const t = toSeconds(targetTimestamp);
  const ti = Math.max(0, t === null ? 0 : nearestIndex(times, t));
  const off = ti * cells;
  const levelIndex = (zone.pressureLevelsHpa ?? []).map(Number).indexOf(Number(pressureLevelHpa));
  const read = (arr, o) => interpolatedZoneGridValue(zone, arr, point, o);
  const s = zone.surface ?? {};
  let src = s;
  let o = off;
  if (pressureLevelHpa !== null && levelIndex >= 0) {
    src = zone.pressure ?? {};
    o = (ti * zone.pressureLevelsHpa.length + levelIndex) * cells;
  }
  const w = windFromComponents(read(src.uWindMs, o), read(src.vWindMs, o));
  return {
    format: 'skarvel-weather-snapshot',
    timestamp: times[ti] * 1000,
    speedKt: w.speedKt,
    gustKt: null,
    directionDeg: w.directionDeg,
    tempC: read(src.temperatureC, o),
    cloudCoverPct: read(s.cloudCoverPct, off),
    precipitationMmH: read(s.precipitationRateMmH, off),
    pressureHpa: read(s.meanSeaLevelPressureHpa, off),
    runId: zone.runId,
    zoneId: zone.zoneId,
  };
}
