// Option de développement : manifest lu sur le serveur météo d'essai local.
import { toSeconds, nearestIndex } from './WeatherKeys.js';

let manifestPromise = null;

export function localPmtilesWeatherBaseUrl() {
  const g = globalThis.SKARVEL_WEATHER_PMTILES_TEST_BASE_URL;
  return (typeof g === 'string' && g.trim() ? g.trim() : 'http://127.0.0.1:14301').replace(/\/+$/, '');
}

export function absoluteLocalWeatherUrl(base, key) {
  return `${String(base).replace(/\/+$/, '')}/${String(key ?? '').replace(/^\/+/, '')}`;
}

async function fetchLocalManifest() {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), 1200);
  try {
    const response = await fetch(`${localPmtilesWeatherBaseUrl()}/manifest.json`, { cache: 'no-store', signal: ctrl.signal });
    if (!response.ok) return null;
    const json = await response.json();
    return json && (json.format === 'skarvel-weather-manifest' || json.format === 'skarvel-weather-pmtiles-test-manifest') ? json : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export function loadLocalPmtilesWeatherManifest({ force = false } = {}) {
  if (!manifestPromise || force) manifestPromise = fetchLocalManifest();
  return manifestPromise;
}

export function localPmtilesForecast(manifest, timeMs) {
  const cat = manifest?.weatherTiles ?? manifest;
  const entries = Object.entries(cat?.forecasts ?? {})
    .map(([k, f]) => ({ t: Number(k), f }))
    .filter((e) => Number.isFinite(e.t) && e.f?.layers)
    .sort((a, b) => a.t - b.t);
  const i = nearestIndex(entries.map((e) => e.t), toSeconds(timeMs));
  if (i < 0) return null;
  const { t, f } = entries[i];
  const base = localPmtilesWeatherBaseUrl();
  return {
    timestamp: t * 1000,
    validAt: f.validAt ?? null,
    bounds: cat.bounds ?? manifest.bounds ?? null,
    cloudUrl: f.layers.cloud?.key ? absoluteLocalWeatherUrl(base, f.layers.cloud.key) : null,
    precipitationUrl: f.layers.precipitation?.key ? absoluteLocalWeatherUrl(base, f.layers.precipitation.key) : null,
    precipitationStyle: cat.layers?.precipitation ?? null,
    maxZoom: cat.maxNativeZoom ?? 6,
  };
}
