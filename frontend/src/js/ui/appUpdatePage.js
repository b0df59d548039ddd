// Mise à jour de l'application, morceaux de la page : nœuds par identifiant (chacun facultatif),
// version de la page, mode vol, date de publication, tailles en Mio et pourcentage du
// téléchargement, notes de version rendues en texte seulement.
import { getDateLocale, t } from '../i18n.js';

export const el = (id) => document.getElementById(id);

export function setText(id, text) {
  const node = el(id);
  if (node) node.textContent = text;
}

export function show(id, visible) {
  const node = el(id);
  if (node) node.hidden = !visible;
}

export function pageVersion() {
  return document.querySelector('meta[name="skarvel-version"]')?.getAttribute('content') || null;
}

export function isFlightModeActive() {
  return document.documentElement.classList.contains('mobile-flight-active');
}

export function formatDate(text) {
  if (!text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(getDateLocale(), { day: 'numeric', month: 'long', year: 'numeric' });
}

export function formatMebibytes(bytes) {
  const mib = (Number(bytes) || 0) / (1024 * 1024);
  const n = mib.toLocaleString(getDateLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${n}${t('appUpdate.progress.unit')}`;
}

export function progressPercent(progress) {
  const { downloaded = 0, total = null } = progress ?? {};
  if (!total) return 0;
  return Math.round(Math.min(1, downloaded / total) * 100);
}

// Notes (blocs de parseReleaseNotes) rendues en texte seulement : rien n'est interprété comme HTML.
export function renderNotes(container, blocks) {
  if (!container) return;
  container.replaceChildren();
  if (!blocks.length) {
    const p = document.createElement('p');
    p.textContent = t('appUpdate.panel.noNotes');
    container.append(p);
    return;
  }
  let list = null;
  for (const b of blocks) {
    if (b.type === 'item') {
      if (!list) { list = document.createElement('ul'); container.append(list); }
      const li = document.createElement('li');
      li.textContent = b.text;
      list.append(li);
      continue;
    }
    list = null;
    const node = document.createElement(b.type === 'heading' ? 'h4' : 'p');
    node.textContent = b.text;
    container.append(node);
  }
}
