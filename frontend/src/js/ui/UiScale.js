// Échelle de l'interface : seul module qui écrit --ui-scale et --ui-scale-boost sur la racine.
import { loadPrefs, savePrefs } from '../storage/PrefsManager.js';

// Du plus dense au plus grand : le mode vol monte d'un cran.
export const UI_SCALE_STEPS = Object.freeze([
  Object.freeze({ key: 'compact', factor: 0.9 }),
  Object.freeze({ key: 'standard', factor: 1 }),
  Object.freeze({ key: 'confort', factor: 1.15 }),
  Object.freeze({ key: 'large', factor: 1.3 }),
]);

const DEFAULT_KEY = 'standard';
let currentKey = DEFAULT_KEY;
let flightBoost = false;

const stepIndex = (key) => UI_SCALE_STEPS.findIndex((s) => s.key === key);
const isKnownKey = (key) => stepIndex(key) >= 0;

export function getUiScaleKey() {
  return currentKey;
}

export function suggestUiScaleKey(screenWidth, devicePixelRatio, isTouch) {
  if (isTouch) return DEFAULT_KEY;
  const ratio = Number(devicePixelRatio) > 0 ? Number(devicePixelRatio) : 1;
  const logical = Number(screenWidth) > 0 ? Number(screenWidth) / ratio : 0;
  if (!logical) return DEFAULT_KEY;
  if (logical >= 3000) return 'large';
  if (logical >= 2200) return 'confort';
  if (logical <= 1400) return 'compact';
  return DEFAULT_KEY;
}

// Facteur et surcroît (rapport) pour une clé et l'état du mode vol.
export function scaleVariables(key, boost) {
  let i = stepIndex(key);
  if (i < 0) i = stepIndex(DEFAULT_KEY);
  const factor = UI_SCALE_STEPS[i].factor;
  const boosted = UI_SCALE_STEPS[Math.min(i + 1, UI_SCALE_STEPS.length - 1)].factor;
  return { scale: factor, boost: boost ? boosted / factor : 1 };
}

function isMobileRoot() {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('is-mobile');
}

function writeVariables() {
  if (typeof document === 'undefined') return;
  const { scale, boost } = scaleVariables(currentKey, flightBoost);
  const style = document.documentElement.style;
  style.setProperty('--ui-scale', String(scale));
  style.setProperty('--ui-scale-boost', String(boost));
}

function persist(key) {
  savePrefs({ uiScale: key }).catch((err) => console.warn('[startup] échelle non enregistrée:', err));
}

export function initUiScale(prefs = loadPrefs()) {
  const saved = prefs && typeof prefs === 'object' ? prefs.uiScale : undefined;
  if (isKnownKey(saved)) {
    currentKey = saved;
  } else {
    // screen.width est déjà en pixels logiques (CSS) : la suggestion attend la largeur physique,
    // qu'elle divise elle-même par le rapport de pixels.
    const ratio = Number(globalThis.devicePixelRatio) > 0 ? Number(globalThis.devicePixelRatio) : 1;
    const width = Number(globalThis.screen?.width);
    currentKey = suggestUiScaleKey(width > 0 ? width * ratio : undefined, ratio, isMobileRoot());
    persist(currentKey);
  }
  writeVariables();
  return currentKey;
}

export function setUiScale(key) {
  if (!isKnownKey(key)) return currentKey;
  currentKey = key;
  writeVariables();
  persist(key);
  return currentKey;
}

export function setUiScaleFlightMode(active) {
  flightBoost = Boolean(active) && !isMobileRoot();
  writeVariables();
}
