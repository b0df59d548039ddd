// Outil météo, réglages enregistrés : lus dans la base du cœur (ou, sans elle, dans le stockage
// du navigateur, repris dans la base au premier passage) et mis à niveau ; écrits à chaque
// changement. Un stockage illisible ou plein laisse les réglages en mémoire.
import { dbGetSettings, dbPutSetting, hasNativeDb } from '../storage/DbClient.js';
import { upgradeStoredSettings } from '../weather/WeatherSettings.js';

const SETTINGS_KEY = 'ecmwfWeatherSettings';
const LOCAL_KEY = 'skarvel_ecmwf_weather_settings';

function readLocal() {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(LOCAL_KEY) ?? 'null');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// Réglages enregistrés, mis à niveau.
export async function loadWeatherToolSettings() {
  const local = readLocal();
  let record = local;
  if (hasNativeDb()) {
    try {
      const all = await dbGetSettings();
      const stored = all?.[SETTINGS_KEY];
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) record = stored;
      else if (Object.keys(local).length) await dbPutSetting(SETTINGS_KEY, local);
    } catch (err) {
      console.warn('[MÉTÉO] réglages illisibles :', err);
    }
  }
  return upgradeStoredSettings(record);
}

export function saveWeatherToolSettings(settings) {
  const copy = { ...settings };
  if (hasNativeDb()) dbPutSetting(SETTINGS_KEY, copy).catch((err) => console.warn('[MÉTÉO] réglages non enregistrés :', err));
  else {
    try {
      globalThis.localStorage?.setItem(LOCAL_KEY, JSON.stringify(copy));
    } catch { /* stockage plein : les réglages restent en mémoire */ }
  }
}
