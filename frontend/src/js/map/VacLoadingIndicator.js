// Repère « radar » au-dessus d'un aérodrome dont le plan se télécharge. Montré après 350 ms
// seulement : un plan servi par un cache ne doit pas clignoter.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { createMarker } from './MapOverlays.js';

export const SHOW_DELAY_MS = 350;
export const ERROR_HOLD_MS = 4000;
const FADE_MS = 240;

const entries = new Map();
let hidden = false;
let env = {
  map: () => state.map,
  createMarker,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  nextFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
};

// Bancs d'essai : carte, marqueurs et minuteries.
export function setVacLoadingEnvironment(patch) {
  env = { ...env, ...(patch ?? {}) };
}

function html(label) {
  return `<div class="vac-loading-scope"><span class="vac-loading-ring"></span><span class="vac-loading-sweep"></span><span class="vac-loading-dot"></span></div>`
    + `<div class="vac-loading-tag"><b>${escapeHtml(label)}</b> <span class="vac-loading-text">${escapeHtml(t('vac.loading'))}</span></div>`;
}

function clearTimers(entry) {
  if (entry.showTimer) env.clearTimer(entry.showTimer);
  if (entry.removeTimer) env.clearTimer(entry.removeTimer);
  entry.showTimer = null;
  entry.removeTimer = null;
}

function drop(icao) {
  const entry = entries.get(icao);
  if (!entry) return;
  clearTimers(entry);
  entry.marker?.remove();
  entries.delete(icao);
}

function appear(entry) {
  entry.showTimer = null;
  const map = env.map();
  if (!map) return;
  entry.marker = env.createMarker([entry.lat, entry.lon], {
    icon: { className: 'vac-loading', html: html(entry.label), iconSize: [44, 44], iconAnchor: [22, 22] },
    interactive: false,
    keyboard: false,
  }).addTo(map);
  entry.el = entry.marker.getElement?.() ?? null;
  entry.el?.classList.toggle('is-hidden', hidden);
  env.nextFrame(() => entry.el?.classList.add('is-shown'));
}

export function showVacLoading(icao, { lat, lon } = {}, label = icao) {
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return;
  drop(icao);
  const entry = { lat, lon, label: label ?? icao, marker: null, el: null, showTimer: null, removeTimer: null };
  entries.set(icao, entry);
  entry.showTimer = env.setTimer(() => appear(entry), SHOW_DELAY_MS);
}

export function settleVacLoading(icao, { ok = true, quiet = false } = {}) {
  const entry = entries.get(icao);
  if (!entry) return;
  const success = ok || quiet;
  if (!entry.marker) {
    if (success) { drop(icao); return; }
    clearTimers(entry);
    appear(entry);
  }
  if (!success) {
    entry.el?.classList.add('is-error');
    const text = entry.el?.querySelector('.vac-loading-text');
    if (text) text.textContent = t('vac.unavailable');
  }
  if (entry.showTimer) env.clearTimer(entry.showTimer);
  entry.removeTimer = env.setTimer(() => {
    entry.el?.classList.remove('is-shown');
    entry.removeTimer = env.setTimer(() => {
      if (entries.get(icao) === entry) drop(icao);
      else entry.marker?.remove();
    }, FADE_MS);
  }, success ? 0 : ERROR_HOLD_MS);
}

export function setVacLoadingVisible(visible) {
  hidden = !visible;
  for (const entry of entries.values()) entry.el?.classList.toggle('is-hidden', hidden);
}
