// Boutons des fonds de carte : le fond actif marqué, un avertissement dans le titre du bouton
// d'un fond indisponible, le résumé du fond courant.
import { t } from '../i18n.js';
import { SUPPORTED_SOURCES } from './basemapSources.js';

const buttonOf = (key) => (typeof document === 'undefined' ? null : document.getElementById(`msrc-${key}`));

export function setSourceWarning(key, message) {
  const btn = buttonOf(key);
  if (!btn) return;
  if (btn.dataset.baseTitle === undefined) btn.dataset.baseTitle = btn.title || '';
  btn.classList.add('map-status-warn');
  const base = btn.dataset.baseTitle || btn.textContent.trim();
  btn.title = `${base} - ${message || t('map.warning.unavailable')}`;
}

export function clearSourceWarning(key) {
  const btn = buttonOf(key);
  if (!btn) return;
  btn.classList.remove('map-status-warn');
  if (btn.dataset.baseTitle !== undefined) btn.title = btn.dataset.baseTitle;
}

export function showSourceButtons(key) {
  if (typeof document === 'undefined') return;
  let active = null;
  for (const k of SUPPORTED_SOURCES) {
    const btn = buttonOf(k);
    if (!btn) continue;
    const on = k === key;
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    if (on) active = btn;
  }
  const current = document.getElementById('mapSourceCurrent');
  if (current && active) {
    const label = active.dataset.mapLabel || active.textContent.trim();
    current.title = label;
    current.setAttribute('aria-label', label);
    current.classList.toggle('map-status-warn', active.classList.contains('map-status-warn'));
  }
}
