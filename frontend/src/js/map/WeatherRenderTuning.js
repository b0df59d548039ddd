// Réglages de rendu des nuages et de la pluie : défauts, bornes, clé de stockage et choix de la
// texture d'un taux.

export const WEATHER_RENDER_TUNING_STORAGE_KEY = 'skarvel.dev.weather-render-tuning.v2';

export const WEATHER_RENDER_TUNING_DEFAULTS = Object.freeze({
  cloud: Object.freeze({ opacity: 1, contrast: 0, brightness: 0, saturation: 0 }),
  rain: Object.freeze({
    opacity: 1, densityMultiplier: 6, dotRadius: 0.45, lineWidth: 0.5, mediumThresholdMmH: 2.5, strongThresholdMmH: 10,
  }),
});

const BOUNDS = {
  cloud: { opacity: [0, 1], contrast: [-1, 1], brightness: [-0.5, 0.5], saturation: [-1, 1] },
  rain: { opacity: [0, 1], densityMultiplier: [1, 12], dotRadius: [0.2, 1.2], lineWidth: [0.2, 1.5], mediumThresholdMmH: [0.1, 20] },
};

export function createDefaultWeatherRenderTuning() {
  return { cloud: { ...WEATHER_RENDER_TUNING_DEFAULTS.cloud }, rain: { ...WEATHER_RENDER_TUNING_DEFAULTS.rain } };
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);

function field(group, name, raw) {
  const [lo, hi] = BOUNDS[group][name];
  const n = num(raw);
  if (!Number.isFinite(n)) return WEATHER_RENDER_TUNING_DEFAULTS[group][name];
  return Math.min(hi, Math.max(lo, n));
}

export function sanitizeWeatherRenderTuning(value) {
  const v = isObj(value) ? value : {};
  const cloud = isObj(v.cloud) ? v.cloud : {};
  const rain = isObj(v.rain) ? v.rain : {};
  const out = createDefaultWeatherRenderTuning();
  for (const name of Object.keys(BOUNDS.cloud)) out.cloud[name] = field('cloud', name, cloud[name]);
  for (const name of Object.keys(BOUNDS.rain)) out.rain[name] = field('rain', name, rain[name]);
  const medium = out.rain.mediumThresholdMmH;
  const lo = Math.round((medium + 0.1) * 1000) / 1000;
  const strong = num(rain.strongThresholdMmH);
  out.rain.strongThresholdMmH = Number.isFinite(strong) ? Math.min(100, Math.max(lo, strong)) : Math.max(10, lo);
  return out;
}

export function weatherPatternNameForRate(rate, tuning) {
  const t = sanitizeWeatherRenderTuning(tuning);
  const r = Number(rate);
  if (rate === null || rate === '' || !Number.isFinite(r) || r < t.rain.mediumThresholdMmH) return 'rain-dots';
  return r < t.rain.strongThresholdMmH ? 'rain-lines' : 'rain-cross';
}
