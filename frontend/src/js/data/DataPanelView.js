// Panneau DATA, éléments sans l'état du lot : message sous la liste, barre de progression
// nourrie par les événements de l'installateur des cartes, ligne de pays vide, pastilles des
// couches. Tout texte venu du cœur est inséré en texte.
import { t } from '../i18n.js';
import { countryName, formatOaciProgress, layerSources, normalizeCountry } from './dataPanelModel.js';

const TONES = ['ok', 'bad', 'mute', 'warn'];

const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

export function showMessage(text, tone) {
  const el = $('dataPanelMsg');
  if (!el) return;
  el.textContent = text ?? '';
  el.className = 'data-msg';
  if (text && TONES.includes(tone)) el.classList.add(tone);
}

export function setDataProgress(done, total, detail) {
  const bar = $('dataProgress');
  const fill = $('dataProgressFill');
  const detailEl = $('dataProgressDetail');
  if (!bar) return;
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) {
    bar.hidden = true;
    if (fill) fill.style.width = '0%';
    bar.removeAttribute('aria-valuetext');
    bar.removeAttribute('aria-valuenow');
    if (detailEl) detailEl.textContent = '';
    return;
  }
  bar.hidden = false;
  const ratio = Math.min(1, Math.max(0, (Number(done) || 0) / total));
  if (fill) fill.style.width = `${(ratio * 100).toFixed(1)}%`;
  bar.setAttribute('aria-valuenow', String(Math.round(ratio * 100)));
  if (detail) bar.setAttribute('aria-valuetext', detail);
  else bar.removeAttribute('aria-valuetext');
  if (detailEl) detailEl.textContent = detail ?? '';
}

export function onProgress(message) {
  const payload = message && typeof message === 'object' && 'payload' in message ? message.payload : message;
  const view = formatOaciProgress(payload);
  const code = normalizeCountry(payload?.country);
  showMessage(code ? `${countryName(code)} — ${view.message}` : view.message, 'mute');
  setDataProgress(view.progressDone, view.progressTotal, view.detail);
}
export function detailTooltip(state) {
  const files = [...(state.dataStatus?.updatedFiles ?? []), ...(state.dataStatus?.missingFiles ?? [])];
  return files.map((f) => f?.label || f?.key).filter(Boolean).join(', ');
}

export function createRow(country, onRowToggle) {
  const row = document.createElement('label');
  row.className = 'data-map-row';
  row.dataset.country = country;
  const code = document.createElement('span');
  code.className = 'data-country-code';
  code.setAttribute('aria-hidden', 'true');
  const copy = document.createElement('span');
  copy.className = 'data-map-copy';
  copy.append(document.createElement('strong'), document.createElement('small'));
  const info = document.createElement('span');
  info.className = 'data-map-info';
  info.textContent = 'i';
  info.setAttribute('role', 'img');
  info.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); });
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'data-map-checkbox';
  box.addEventListener('change', () => onRowToggle(country, box.checked));
  const sw = document.createElement('span');
  sw.className = 'data-map-switch';
  sw.setAttribute('aria-hidden', 'true');
  row.append(code, copy, info, box, sw);
  return row;
}
// Une pastille par couche : installée, ou fichier de France livré avec le front.
export function renderLayerSources(status) {
  const el = $('dataLayerSources');
  if (!el) return;
  el.replaceChildren(...layerSources(status).map((layer) => {
    const chip = document.createElement('span');
    chip.className = `data-layer-source ${layer.source}`;
    chip.dataset.layer = layer.key;
    chip.dataset.source = layer.source;
    chip.textContent = layer.icon;
    chip.title = layer.source === 'installed'
      ? t('data.layers.installed', { layer: layer.label, countries: layer.countries.join(', ') })
      : t('data.layers.bundle', { layer: layer.label });
    chip.setAttribute('aria-label', chip.title);
    return chip;
  }));
}
