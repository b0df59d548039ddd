// Rendu HTML partagé des NOTAM : catégories, éléments et ligne d'en-tête d'un PIB. Tout texte
// venu du SIA passe par escapeHtml, contenu comme attribut.
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';

const present = (v) => v !== null && v !== undefined && v !== '';
const pad3 = (n) => String(Math.trunc(n)).padStart(3, '0');

const levelNumber = (v) =>
  typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;

// « FL000–FL065 », vide quand un niveau manque ou pour la plage 0–999 sans information.
function notamLevelsText(n) {
  const lo = levelNumber(n?.lower);
  const hi = levelNumber(n?.upper);
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || (lo === 0 && hi === 999)) return '';
  return `FL${pad3(lo)}–FL${pad3(hi)}`;
}

function isNotamSelectable(n, { selectable = false, maxRadiusNm = Infinity } = {}) {
  if (!selectable || !present(n?.uid)) return false;
  if (n.supAip) return true;
  const r = n.area ? Number(n.area.radiusNm) : Infinity;
  return r <= maxRadiusNm;
}

function flags(n) {
  const out = [];
  if (n.type === 'R' && n.referred) out.push(`${t('sia.notam.replaces')} ${n.referred}`);
  if (n.type === 'C' && n.referred) out.push(`${t('sia.notam.cancels')} ${n.referred}`);
  if (n.permanent) out.push('PERM');
  if (n.estimated) out.push('EST');
  return out;
}

export function notamItemHtml(n, options = {}) {
  const { selectedUid = '' } = options;
  const selectable = isNotamSelectable(n, options);
  const selected = selectable && n.uid === selectedUid;
  const cls = ['notam-item'];
  if (selectable) cls.push('notam-item--selectable');
  if (selected) cls.push('is-selected');
  const attrs = selectable
    ? ` data-notam-uid="${escapeHtml(n.uid)}" tabindex="0" role="button" aria-pressed="${selected ? 'true' : 'false'}"`
    : '';
  const head = [`<strong>${escapeHtml([n.nof, n.id].filter(present).join(' '))}</strong>`];
  if (n.supAip) {
    head.push(`<span class="notam-badge notam-badge--sup">${escapeHtml(`${t('sia.notam.supAip')} ${n.supAip.number}`)}</span>`);
  }
  for (const f of flags(n)) head.push(`<span class="notam-badge">${escapeHtml(f)}</span>`);
  const levels = notamLevelsText(n);
  if (levels) head.push(`<span class="notam-fl">${escapeHtml(levels)}</span>`);
  if (present(n.impacted)) head.push(`<span class="notam-impacted">${escapeHtml(n.impacted)}</span>`);
  const parts = [`<div class="notam-item-head">${head.join('')}</div>`];
  if (present(n.start) || present(n.end)) {
    parts.push(`<div class="notam-item-dates">${escapeHtml([n.start, n.end].filter(present).join(' → '))} UTC</div>`);
  }
  if (present(n.schedule)) {
    parts.push(`<div class="notam-item-dates">${escapeHtml(`${t('sia.notam.schedule')} : ${n.schedule}`)}</div>`);
  }
  parts.push(`<pre class="notam-item-text">${escapeHtml(n.text)}</pre>`);
  return `<article class="${cls.join(' ')}"${attrs}>${parts.join('')}</article>`;
}

export function notamCategoriesHtml(categories, options = {}) {
  const list = Array.isArray(categories) ? categories : [];
  if (!list.length) return `<div class="notam-empty">${escapeHtml(t('sia.notam.none'))}</div>`;
  return list
    .map((c) => {
      const notams = Array.isArray(c.notams) ? c.notams : [];
      const summary = `<summary>${escapeHtml(c.label)} <span class="notam-count">${notams.length}</span></summary>`;
      return `<details class="notam-category" open>${summary}${notams.map((n) => notamItemHtml(n, options)).join('')}</details>`;
    })
    .join('');
}

// « JJ/MM HH:MM » en UTC ; une valeur qui n'est pas une date reste telle quelle.
function shortUtcDate(value) {
  const d = new Date(value);
  if (!present(value) || Number.isNaN(d.getTime())) return String(value ?? '');
  const p = (x) => String(x).padStart(2, '0');
  return `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}`;
}

export function pibHeaderHtml(pib) {
  const parts = [];
  if (present(pib?.dateProd)) parts.push(`${t('sia.notam.issued')} ${pib.dateProd} UTC`);
  if (present(pib?.validFrom) && present(pib?.validTo)) {
    parts.push(`${t('sia.notam.validity')} ${shortUtcDate(pib.validFrom)} → ${shortUtcDate(pib.validTo)} UTC`);
  }
  if (pib && pib.nbNotams !== null && pib.nbNotams !== undefined) parts.push(`${pib.nbNotams} NOTAM`);
  return parts.length ? `<div class="notam-pib-meta">${escapeHtml(parts.join(' · '))}</div>` : '';
}
