// Règles sans DOM de l'outil météo : tables des couches et niveaux, réglages, échéances.
import { toMillis } from './WeatherKeys.js';

export const WEATHER_LAYERS = Object.freeze([
  Object.freeze({ key: 'wind', labelKey: 'weather.wind', unit: 'kt', followsLevel: true }),
  Object.freeze({ key: 'temperature', labelKey: 'weather.temperature', unit: '°C', followsLevel: false }),
  Object.freeze({ key: 'cloud', labelKey: 'weather.cloud', unit: 'octas', followsLevel: false }),
  Object.freeze({ key: 'isobars', labelKey: 'weather.isobars', unit: 'hPa', followsLevel: false }),
]);
export const WEATHER_LAYER_KEYS = Object.freeze(WEATHER_LAYERS.map((l) => l.key));

export const WEATHER_LEVELS = Object.freeze([
  ['surface', '10 m', null],
  ['1000hPa', '350 ft', '~350 ft / 1000 hPa'],
  ['925hPa', '2 500 ft', '~2 500 ft / 925 hPa'],
  ['850hPa', 'FL050', '~5 000 ft / 850 hPa'],
  ['700hPa', 'FL100', '~10 000 ft / 700 hPa'],
  ['600hPa', 'FL140', '~14 000 ft / 600 hPa'],
  ['500hPa', 'FL180', '~18 000 ft / 500 hPa'],
  ['400hPa', 'FL240', '~24 000 ft / 400 hPa'],
  ['300hPa', 'FL300', '~30 000 ft / 300 hPa'],
  ['250hPa', 'FL340', '~34 000 ft / 250 hPa'],
].map(([value, label, detail], index) => Object.freeze({ index, value, label, detail })));

const LEGACY_LEVELS = Object.freeze(['surface', '850hPa', '700hPa']);
const FALLBACK_OFFSETS_H = Object.freeze([0, 12, 24, 48, 72]);
const HOUR_MS = 3600 * 1000;

const WEATHER_SETTINGS_DEFAULTS = Object.freeze({
  forecastHour: 0, forecastTimestamp: null, forecastRunId: null, altitudeIndex: 0, altitudeValue: 'surface',
  activeLayer: 'wind', activeLayers: Object.freeze([]), transparency: 0,
});

const clampIndex = (i, hi) => Math.min(hi, Math.max(0, Math.round(Number(i) || 0)));

// Un enregistrement ancien sans valeur de niveau la prend dans la liste d'origine.
export function upgradeStoredSettings(record) {
  const r = record && typeof record === 'object' && !Array.isArray(record) ? { ...record } : {};
  if (r.altitudeValue === undefined && r.altitudeIndex !== undefined) {
    const legacy = clampIndex(r.altitudeIndex, 2);
    r.altitudeValue = LEGACY_LEVELS[legacy];
    r.altitudeIndex = WEATHER_LEVELS.findIndex((l) => l.value === r.altitudeValue);
  }
  return { ...WEATHER_SETTINGS_DEFAULTS, activeLayers: [], ...r };
}

export function forecastOptionsFromManifest(manifest) {
  const times = [...new Set((manifest?.validTimes ?? []).map(toMillis).filter((v) => Number.isFinite(v)))].sort((a, b) => a - b);
  if (!times.length) return [];
  const run = Date.parse(manifest?.runAt);
  const origin = Number.isFinite(run) ? run : times[0];
  return times.map((timestamp) => ({ timestamp, forecastHour: Math.max(0, Math.round((timestamp - origin) / HOUR_MS)) }));
}

export function fallbackForecastOptions() {
  return FALLBACK_OFFSETS_H.map((forecastHour) => ({ timestamp: null, forecastHour }));
}

// Option la plus proche d'un instant (égalité : la première).
export function nearestOptionIndex(options, timeMs) {
  let best = -1;
  for (let i = 0; i < options.length; i++) {
    if (!Number.isFinite(options[i].timestamp)) continue;
    if (best < 0 || Math.abs(options[i].timestamp - timeMs) < Math.abs(options[best].timestamp - timeMs)) best = i;
  }
  return best;
}

// Échéance retenue à l'application d'un manifest : celle enregistrée quand elle est du même
// run, sinon la plus proche de maintenant plus l'écart enregistré.
export function manifestOptionIndex(settings, options, runId, now) {
  const wanted = settings.forecastRunId === runId && Number.isFinite(settings.forecastTimestamp)
    ? settings.forecastTimestamp : now + (Number(settings.forecastHour) || 0) * HOUR_MS;
  return Math.max(0, nearestOptionIndex(options, wanted));
}

function chooseOptionIndex(options, settings, now) {
  if (!options.length) return -1;
  const byTs = options.findIndex((o) => o.timestamp !== null && o.timestamp === settings.forecastTimestamp);
  if (byTs >= 0) return byTs;
  const byHour = options.findIndex((o) => o.forecastHour === settings.forecastHour);
  if (byHour >= 0) return byHour;
  const target = now + (Number(settings.forecastHour) || 0) * HOUR_MS;
  const i = nearestOptionIndex(options, target);
  if (i >= 0) return i;
  let best = 0;
  for (let k = 1; k < options.length; k++) {
    if (Math.abs(options[k].forecastHour - settings.forecastHour) < Math.abs(options[best].forecastHour - settings.forecastHour)) best = k;
  }
  return best;
}

// Réglages recalculés après un patch (étapes 1 à 3 de la mise à jour).
export function applySettingsPatch(settings, patch, { options, runId, now }) {
  const next = { ...settings, ...patch };
  if (patch && patch.altitudeIndex !== undefined && patch.altitudeValue === undefined) {
    next.altitudeValue = WEATHER_LEVELS[clampIndex(patch.altitudeIndex, 9)].value;
  }
  const idx = chooseOptionIndex(options, next, now);
  const opt = idx >= 0 ? options[idx] : null;
  if (opt) {
    next.forecastTimestamp = opt.timestamp ?? null;
    next.forecastRunId = opt.timestamp !== null && opt.timestamp !== undefined ? (runId ?? null) : null;
    next.forecastHour = opt.timestamp !== null && opt.timestamp !== undefined
      ? Math.max(0, Math.round((opt.timestamp - now) / HOUR_MS)) : opt.forecastHour;
  }
  let level = WEATHER_LEVELS.find((l) => l.value === next.altitudeValue);
  if (!level) level = WEATHER_LEVELS[clampIndex(next.altitudeIndex, 9)];
  next.altitudeIndex = level.index;
  next.altitudeValue = level.value;
  next.activeLayers = [...new Set((Array.isArray(next.activeLayers) ? next.activeLayers : []).filter((k) => WEATHER_LAYER_KEYS.includes(k)))];
  if (!WEATHER_LAYER_KEYS.includes(next.activeLayer)) next.activeLayer = next.activeLayers[next.activeLayers.length - 1] ?? 'wind';
  const tr = Number(next.transparency);
  next.transparency = next.transparency === null || next.transparency === '' || !Number.isFinite(tr) ? 0 : Math.min(80, Math.max(0, Math.round(tr)));
  next.forecastHour = Math.max(0, Number(next.forecastHour) || 0);
  return { settings: next, optionIndex: idx };
}

export function opacityForTransparency(transparency) {
  return (100 - transparency) / 100;
}

// Sujet du message « affiché » : libellés en minuscules joints par « , » et « et ».
export function joinLayerLabels(labels, and) {
  const l = labels.map((s) => s.toLowerCase());
  if (l.length <= 1) return l.join('');
  return `${l.slice(0, -1).join(', ')} ${and} ${l[l.length - 1]}`;
}

// Réaffichage sans chargement : quelque chose est affiché à l'échéance choisie (et au niveau choisi
// quand le vent en est), et chaque couche voulue a été configurée pour cette échéance et ce run
// (le vent aussi pour ce niveau). Une couche configurée pour une autre heure ou un run remplacé
// (ses archives ont pu être purgées) se recharge.
export function canRestoreWeatherLayers(layers, { grid, timestamp, level, runId, configured } = {}) {
  if (!grid || grid.timestamp !== timestamp) return false;
  if (layers.includes('wind') && grid.level !== level) return false;
  return layers.every((l) => {
    const c = configured?.[l];
    if (!c || c.timestamp !== timestamp || c.runId !== runId) return false;
    return l !== 'wind' || c.level === level;
  });
}
