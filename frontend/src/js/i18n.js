// Traductions : dictionnaires fr et en, langue courante, fonction t() et réécriture des textes
// fixes de la page au changement de langue.
import { fr, en } from './i18n/dictionaries.js';
import { ELEMENT_BINDINGS, TAIL_KEYS } from './i18n/bindings.js';
import { escapeHtml } from './utils/html.js';
import { savePrefs } from './storage/PrefsManager.js';

export { fr, en };
export const FALLBACK_LANGUAGE = 'fr';
export const LANGUAGE_STORAGE_KEY = 'skarvel_language';

const DICTIONARIES = { fr, en };
let currentLanguage = FALLBACK_LANGUAGE;

// « en… » donne l'anglais, tout le reste le français.
export function normalizeLanguage(value) {
  const text = value === null || value === undefined ? '' : String(value).toLowerCase();
  return text.startsWith('en') ? 'en' : 'fr';
}

// Remplace chaque {nom} dont le paramètre est une propriété propre ; les autres restent écrits.
function fillPlaceholders(text, params, format = String) {
  if (!params || typeof params !== 'object') return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? format(params[name]) : whole,
  );
}

export function t(key, params) {
  const text = DICTIONARIES[currentLanguage]?.[key] ?? fr[key] ?? key;
  return fillPlaceholders(text, params);
}

export function getLanguage() {
  return currentLanguage;
}

export function getDateLocale() {
  return currentLanguage === 'en' ? 'en-US' : 'fr-FR';
}

function readStoredLanguage() {
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

const isPresent = (v) => v !== null && v !== undefined && v !== '';

// Langue de départ : préférences, sinon copie locale, sinon français. N'annonce rien.
export function initI18n(prefs) {
  const fromPrefs = prefs && typeof prefs === 'object' ? prefs.language : undefined;
  const stored = readStoredLanguage();
  const chosen = isPresent(fromPrefs) ? fromPrefs : isPresent(stored) ? stored : FALLBACK_LANGUAGE;
  currentLanguage = normalizeLanguage(chosen);
  applyTranslations();
  return currentLanguage;
}

export function setLanguage(language, { persist = true } = {}) {
  const next = normalizeLanguage(language);
  if (next === currentLanguage) {
    applyTranslations();
    return Promise.resolve();
  }
  currentLanguage = next;
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, next);
  } catch {
    // stockage local indisponible : la langue change quand même pour la vie de la page
  }
  applyTranslations();
  document.dispatchEvent(new CustomEvent('skarvel:language-changed', { detail: { language: next } }));
  return persist ? savePrefs({ language: next }) : Promise.resolve();
}

// Liens des sources météo insérés dans weather.sourceNote.
const SOURCE_LINKS = {
  ecmwf: ['ECMWF Open Data', 'https://www.ecmwf.int/en/forecasts/datasets/open-data'],
  noaa: ['NOAA AWC', 'https://aviationweather.gov/data/api/'],
};

function sourceLinkParams() {
  const out = {};
  for (const [name, [label, href]] of Object.entries(SOURCE_LINKS)) {
    out[name] = `<a href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">${escapeHtml(label)}</a>`;
  }
  return out;
}

function setTailText(el, text) {
  let tail = null;
  for (const node of el.childNodes) if (node.nodeType === 3) tail = node;
  if (tail) tail.nodeValue = text;
  else el.appendChild(document.createTextNode(text));
}

function applyBinding(el, target, key) {
  if (target === 'text') el.textContent = t(key);
  // Clé de balisage : texte du dictionnaire (le nôtre), liens construits avec escapeHtml.
  else if (target === 'html') el.innerHTML = fillPlaceholders(t(key), sourceLinkParams(), (v) => v);
  else if (target === 'placeholder') el.setAttribute('placeholder', t(key));
  else el.setAttribute(target, t(key));
}

export function applyTranslations() {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('lang', currentLanguage);
  for (const [selector, target, key] of ELEMENT_BINDINGS) {
    const el = document.querySelector(selector);
    if (el) applyBinding(el, target, key);
  }
  for (const key of TAIL_KEYS) {
    const el = document.querySelector(`[data-i18n-tail="${key}"]`);
    if (el) setTailText(el, ` ${t(key)}`);
  }
  for (const btn of document.querySelectorAll('#overlayPanel .overlay-expand-btn')) {
    btn.setAttribute('title', t('overlay.filterByType'));
  }
  for (const p of document.querySelectorAll('.startup-disclaimer-text p[data-disclaimer-p]')) {
    const n = p.getAttribute('data-disclaimer-p');
    if (/^[1-6]$/.test(n)) p.textContent = t(`disclaimer.p${n}`);
  }
}
