// Empreinte des réglages livrés et réserve des réglages de développement : un profil enregistré
// ne vaut que contre les valeurs livrées qui l'ont vu naître.
import { state } from '../state.js';
import { OVERLAY_ZOOM_TUNING_DEFAULTS, WIND_BARB_APPEARANCE_TUNING_DEFAULTS, OACI_STYLE_OVERRIDES_DEFAULTS } from '../map/tuningDefaults.js';
import { isPlainObject } from '../utils/object.js';

// FNV-1a 32 bits sur les unités UTF-16 du texte JSON.
function fnv1a32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

export const TUNING_DEFAULTS_BASE = fnv1a32(JSON.stringify([OVERLAY_ZOOM_TUNING_DEFAULTS, WIND_BARB_APPEARANCE_TUNING_DEFAULTS, OACI_STYLE_OVERRIDES_DEFAULTS]));

export function loadOverlayTuningPrefs(prefs) {
  if (!isPlainObject(prefs) || prefs.tuningDefaultsBase !== TUNING_DEFAULTS_BASE) return {};
  return { overlayZoomTuning: prefs.overlayZoomTuning, windBarbAppearance: prefs.windBarbAppearance };
}

export function overlayTuningPrefsPatch() {
  return { overlayZoomTuning: state.overlayZoomTuning, windBarbAppearance: state.windBarbAppearance, tuningDefaultsBase: TUNING_DEFAULTS_BASE };
}

// Réglages du rendu OACI gardés dans le stockage local avec l'empreinte des valeurs livrées.
export const OACI_OVERRIDES_KEY = 'oaciStyleOverrides.v2';
export const OACI_OVERRIDES_BASE_KEY = 'oaciStyleOverrides.v2.base';

const defaultStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

// Réglages enregistrés sur les valeurs livrées courantes, sinon une copie des valeurs livrées.
export function loadOaciOverrides(storage = defaultStorage()) {
  let loaded = null;
  try {
    if (storage && storage.getItem(OACI_OVERRIDES_BASE_KEY) === TUNING_DEFAULTS_BASE) {
      const raw = storage.getItem(OACI_OVERRIDES_KEY);
      const parsed = raw === null ? null : JSON.parse(raw);
      if (isPlainObject(parsed)) loaded = { overrides: parsed, fromStorage: true };
    }
  } catch { /* stockage illisible : valeurs livrées */ }
  loaded ??= { overrides: JSON.parse(JSON.stringify(OACI_STYLE_OVERRIDES_DEFAULTS)), fromStorage: false };
  state.oaciStyleOverrides = loaded.overrides;
  return loaded;
}

// Un échec d'écriture est ignoré : le réglage ne dure alors que le temps de la page.
export function storeOaciOverrides(overrides, storage = defaultStorage()) {
  state.oaciStyleOverrides = overrides;
  try {
    storage?.setItem(OACI_OVERRIDES_KEY, JSON.stringify(overrides ?? {}));
    storage?.setItem(OACI_OVERRIDES_BASE_KEY, TUNING_DEFAULTS_BASE);
  } catch { /* stockage plein ou refusé */ }
}

let timer = null;

export function stashTuningDefaults() {
  const bridge = globalThis.__SKARVEL__;
  if (typeof bridge?.invoke !== 'function') return;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    const payload = {
      overlayZoomTuning: state.overlayZoomTuning ?? null,
      windBarbAppearance: state.windBarbAppearance ?? null,
      oaciStyleOverrides: state.oaciStyleOverrides ?? OACI_STYLE_OVERRIDES_DEFAULTS,
    };
    Promise.resolve().then(() => bridge.invoke('stash_tuning_defaults', { payload })).catch(() => {});
  }, 150);
}
