// Données du météogramme d'un point : une échéance par archive « profil » du run courant.
import { loadWeatherManifest, loadSkarvelWeatherForecasts } from './SkarvelWeatherClient.js';
import { toSeconds, nearestIndex } from './WeatherKeys.js';
import { cloudCeilingAltitudeFt, cloudCoverLookupFor, cloudCoverFromLookup } from './CloudCeiling.js';
import { classifyFailure } from '../utils/outsideFailure.js';

export const METEOGRAM_PRESSURE_LEVELS_HPA = Object.freeze([1000, 925, 850, 700, 600, 500, 400, 300, 250]);
export const METEOGRAM_TOP_FT = 30000;
const FT_PER_M = 3.280839895;
const CACHE_MAX = 4;
const cache = new Map();

const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

export function meteogramForecastTimestamps(manifest) {
  return Object.entries(manifest?.profileTiles?.forecasts ?? {})
    .filter(([, d]) => typeof d?.key === 'string' && d.key)
    .map(([k]) => Number(k) * 1000)
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
}

export function dewPointC(temperatureC, humidityPct) {
  const tC = num(temperatureC);
  const h = num(humidityPct);
  if (tC === null || h === null || h <= 0) return null;
  const g = (17.625 * tC) / (243.04 + tC) + Math.log(Math.min(100, h) / 100);
  return (243.04 * g) / (17.625 - g);
}

export function buildMeteogramStep(answer, time) {
  const hourly = answer?.hourly;
  const times = Array.isArray(hourly?.time) ? hourly.time.map(Number) : null;
  if (!times || !times.length) return null;
  const target = toSeconds(time);
  if (target === null) return null;
  const i = nearestIndex(times, target);
  const at = (name) => num(hourly[name]?.[i]);
  const levels = [];
  for (const hpa of METEOGRAM_PRESSURE_LEVELS_HPA) {
    const z = at(`geopotential_height_${hpa}hPa`);
    if (z === null) continue;
    levels.push({
      hpa, pressureHpa: hpa, altitudeFt: z * FT_PER_M, temperatureC: at(`temperature_${hpa}hPa`),
      relativeHumidityPct: at(`relative_humidity_${hpa}hPa`), cloudCoverPct: at(`cloud_cover_${hpa}hPa`),
      windSpeedKt: at(`wind_speed_${hpa}hPa`), windDirectionDeg: at(`wind_direction_${hpa}hPa`),
    });
  }
  levels.sort((a, b) => a.altitudeFt - b.altitudeFt);
  const lowestRh = levels.find((l) => l.relativeHumidityPct !== null)?.relativeHumidityPct ?? null;
  const ceilingM = at('cloud_ceiling_agl_m');
  return {
    timestamp: times[i] * 1000,
    temperatureC: at('temperature_2m'),
    dewPointC: dewPointC(at('temperature_2m'), lowestRh),
    windSpeedKt: at('wind_speed_10m'),
    windDirectionDeg: at('wind_direction_10m'),
    cloudCoverPct: at('cloud_cover'),
    cloudLowPct: at('cloud_cover_low'),
    cloudMidPct: at('cloud_cover_mid'),
    cloudHighPct: at('cloud_cover_high'),
    precipitationMmH: at('precipitation'),
    pressureHpa: at('mean_sea_level_pressure'),
    levels,
    ceilingAltitudeFt: cloudCeilingAltitudeFt(levels),
    ceilingAglFt: ceilingM === null ? null : ceilingM * FT_PER_M,
  };
}

export function cloudCoverAtAltitudeFt(levels, altitudeFt) {
  const list = Array.isArray(levels) ? levels : [];
  const lookup = cloudCoverLookupFor(list, { maxAltitudeFt: METEOGRAM_TOP_FT });
  const v = lookup ? cloudCoverFromLookup(lookup, altitudeFt) : null;
  if (v !== null) return v;
  const usable = list.filter((l) => num(l.cloudCoverPct) !== null && num(l.altitudeFt) !== null).sort((a, b) => a.altitudeFt - b.altitudeFt);
  if (!usable.length) return null;
  if (altitudeFt <= usable[0].altitudeFt) return usable[0].cloudCoverPct;
  const last = usable[usable.length - 1];
  if (altitudeFt >= last.altitudeFt) return last.cloudCoverPct;
  const j = usable.findIndex((l) => l.altitudeFt >= altitudeFt);
  const a = usable[j - 1];
  const b = usable[j];
  return a.cloudCoverPct + ((b.cloudCoverPct - a.cloudCoverPct) * (altitudeFt - a.altitudeFt)) / (b.altitudeFt - a.altitudeFt);
}

// Plafond d'une échéance et sa référence : au-dessus du sol quand le terrain est connu ou pour
// le diagnostic publié, altitude (AMSL) sans terrain pour un plafond issu des niveaux.
export function meteogramCeiling(step, terrainFt) {
  const terrain = num(terrainFt);
  if (num(step?.ceilingAltitudeFt) !== null) {
    if (terrain !== null) return { valueFt: Math.max(0, step.ceilingAltitudeFt - terrain), reference: 'agl', altitudeFt: step.ceilingAltitudeFt };
    return { valueFt: step.ceilingAltitudeFt, reference: 'amsl', altitudeFt: step.ceilingAltitudeFt };
  }
  if ((step?.levels ?? []).some((l) => num(l.relativeHumidityPct) !== null)) return null;
  if (num(step?.ceilingAglFt) !== null && step.ceilingAglFt > 0) {
    return { valueFt: step.ceilingAglFt, reference: 'agl', altitudeFt: terrain === null ? null : terrain + step.ceilingAglFt };
  }
  return null;
}

export function meteogramDayGroups(steps, locale = 'fr-FR') {
  const groups = [];
  for (let i = 0; i < steps.length; i++) {
    const d = new Date(steps[i].timestamp);
    const key = `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
    const last = groups[groups.length - 1];
    if (last && last.key === key) {
      last.to = i;
      last.count++;
    } else groups.push({ key, from: i, to: i, count: 1, label: d.toLocaleDateString(locale, { weekday: 'long', day: 'numeric' }) });
  }
  return groups;
}

export function clearPointMeteogramCache() {
  cache.clear();
}

export async function loadPointMeteogram(point, { onProgress, forceRefresh = false } = {}) {
  const manifest = await loadWeatherManifest({ force: forceRefresh });
  const times = meteogramForecastTimestamps(manifest);
  if (!times.length) throw new Error('Aucune échéance météo publiée.');
  const key = `${manifest.runId}|${Number(point.lat).toFixed(3)}|${Number(point.lng).toFixed(3)}`;
  if (!forceRefresh && cache.has(key)) return cache.get(key);
  const steps = times.map(() => null);
  let next = 0;
  let done = 0;
  let firstError = null;
  const worker = async () => {
    while (next < times.length) {
      const i = next++;
      try {
        const res = await loadSkarvelWeatherForecasts([point], { targetTimestamp: times[i], pressureLevelsHpa: [...METEOGRAM_PRESSURE_LEVELS_HPA] });
        const answer = res.responses[0];
        steps[i] = answer ? buildMeteogramStep(answer, times[i]) : null;
      } catch (err) {
        steps[i] = null;
        firstError ??= err;
      }
      done++;
      onProgress?.({ completed: done, total: times.length });
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, times.length) }, worker));
  const usable = steps.filter(Boolean).sort((a, b) => a.timestamp - b.timestamp);
  if (!usable.length) {
    // Aucune échéance : un échec du service (réseau, relais) dit pourquoi, sinon le texte propre.
    const { kind, status } = classifyFailure(firstError);
    if (firstError && (kind !== 'other' || status !== null)) throw firstError;
    throw new Error('Aucune échéance météo lisible en ce point.');
  }
  const result = {
    point: { lat: Number(point.lat), lng: Number(point.lng) }, runId: manifest.runId, runAt: manifest.runAt,
    steps: usable, missingCount: times.length - usable.length, createdAt: Date.now(),
  };
  cache.set(key, result);
  while (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value);
  return result;
}
