// Textes du panneau des données, sans DOM : ton et message de chaque ligne de pays, résumé de
// l'en-tête et bouton d'application, avertissements et échecs d'une réponse du cœur, ce qui
// manque après une installation, message final d'un lot, date de vérification, catalogue absent.
import { getDateLocale, t } from '../i18n.js';
import { classifyFailure, failureHint, failureSentence } from '../utils/outsideFailure.js';
import { formatDownloadBytes, normalizeCountry } from './dataPanelModel.js';

const list = (v) => (Array.isArray(v) ? v : []);
const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const sameCountry = (a, code) => normalizeCountry(a) === code;

// --- Lignes et en-tête du panneau ---------------------------------------------------------

export const ROW_TONES = Object.freeze({
  busy: 'queued',
  'pending-delete': 'bad',
  'pending-download': 'queued',
  'pending-update': 'update',
  incomplete: 'warn',
  stale: 'update',
  installed: 'ok',
  absent: 'mute',
});

export function rowState(state, operation, busy) {
  if (busy) return 'busy';
  if (operation) return `pending-${operation}`;
  if (!state.installed) return 'absent';
  if (!state.complete) return 'incomplete';
  if (state.stale) return 'stale';
  return 'installed';
}

function updateLabel(state) {
  if (state.needsMap && state.needsData) return t('data.row.updateBoth');
  if (state.needsMap) return t('data.row.updateMap');
  return t('data.row.updateData');
}

function commonTail(state) {
  const parts = [];
  if (state.oaciPublished === false) parts.push(t('data.row.aeroOnly'));
  else if (state.noAeroData) parts.push(t('data.row.mapOnly'));
  if (state.pendingSize) parts.push(formatDownloadBytes(state.pendingSize));
  else if (state.mapSize !== null) parts.push(formatDownloadBytes(state.mapSize));
  return parts;
}

export function rowMessage(kind, state) {
  let parts;
  switch (kind) {
    case 'busy': return t('data.row.busy');
    case 'pending-delete':
      parts = [t('data.row.pendingDelete')];
      if (state.installedSize) parts.push(formatDownloadBytes(state.installedSize));
      break;
    case 'pending-download': parts = [t('data.row.pendingDownload'), ...commonTail(state)]; break;
    case 'pending-update':
    case 'stale': parts = [updateLabel(state), ...commonTail(state)]; break;
    case 'incomplete': parts = [t('data.row.incomplete'), ...commonTail(state)]; break;
    case 'installed':
      parts = [t('data.row.installed')];
      if (state.noAeroData) parts.push(t('data.row.mapOnly'));
      else if (state.installedCycle) parts.push(t('data.row.cycle', { cycle: state.installedCycle }));
      if (state.installedSize) parts.push(formatDownloadBytes(state.installedSize));
      break;
    default: parts = [t('data.row.absent'), ...commonTail(state)];
  }
  return parts.join(' · ');
}

// Résumé de l'en-tête et libellé du bouton d'application.
export function headerTexts({ plan, running, awaitingConfirm, downloadSize, sharedSize = 0, installed, installedSize, listedCount }) {
  const downloads = plan.filter((op) => op.type !== 'delete');
  const deletions = plan.filter((op) => op.type === 'delete');
  const allUpdates = downloads.length > 0 && downloads.every((op) => op.type === 'update');
  let summary;
  if (running) summary = t('data.overall.working');
  else if (plan.length) {
    if (deletions.length && downloads.length) summary = t('data.overall.pending', { count: plan.length });
    else if (deletions.length) summary = t('data.overall.toDelete', { count: deletions.length });
    else if (allUpdates) summary = t('data.overall.toUpdate', { count: downloads.length });
    else summary = t('data.overall.toDownload', { count: downloads.length });
    if (downloads.length && downloadSize) {
      summary += ` · ${formatDownloadBytes(downloadSize)}`;
      if (sharedSize > 0) summary += ` (${t('outside.size.shared', { size: formatDownloadBytes(sharedSize) })})`;
    }
  } else if (installed.length) {
    // Pluriel de la langue : « pays installés », « countries installed ».
    const many = installed.length > 1;
    const plural = getDateLocale() === 'en-US' ? (many ? 'ies' : 'y') : (many ? 's' : '');
    summary = t('data.overall.installed', { count: installed.length, plural });
    if (installedSize) summary += ` · ${formatDownloadBytes(installedSize)}`;
  } else {
    // « 0 pays disponible » en français, « 0 countries available » en anglais.
    const plural = getDateLocale() === 'en-US' ? (listedCount === 1 ? 'y' : 'ies') : (listedCount > 1 ? 's' : '');
    summary = t('data.overall.countries', { count: listedCount, plural });
  }

  let apply;
  if (running) apply = t('data.panel.working');
  else if (awaitingConfirm) apply = t('data.panel.confirmDelete');
  else if (downloads.length && !deletions.length) apply = t(allUpdates ? 'data.panel.update' : 'data.panel.download');
  else if (deletions.length && !downloads.length) apply = t('data.panel.delete');
  else apply = t('data.panel.apply');
  if (plan.length && !running && !awaitingConfirm) apply += ` (${plan.length})`;
  const destructive = awaitingConfirm || (deletions.length > 0 && downloads.length === 0);
  return { summary, apply, destructive, downloads, deletions };
}

// Message des couches du cœur (« FR: tête — échecs ») sous le nom du pays : le code du pays ôté
// (le nom le précède déjà) ; sans la tête quand la phrase du panneau la dit déjà.
function runDetail(message, { dropHead = false } = {}) {
  const text = String(message ?? '');
  const cut = text.indexOf(' — ');
  const head = (cut >= 0 ? text.slice(0, cut) : text).replace(/^[A-Z]{2}: /, '');
  if (cut < 0) return head;
  return dropHead ? text.slice(cut + 3) : `${head} — ${text.slice(cut + 3)}`;
}

// Avertissements et échecs d'une réponse de update_geojson_data ou de la suppression.
export function examineAnswer(status, name) {
  const warnings = [];
  const failures = [];
  if (status?.dataState === 'error') failures.push(t('data.error.noData', { country: name, message: readableRunMessage(runDetail(status.dataMessage, { dropHead: true })) }).trim());
  else if (status?.dataState === 'partial' && status.dataMessage) warnings.push(t('data.warn.partialData', { country: name, message: readableRunMessage(runDetail(status.dataMessage)) }));
  else if (status?.dataState === 'no-data') warnings.push(t('data.warn.noAeroData', { country: name }));
  if (status?.oaciState === 'not-published') warnings.push(t('data.warn.noBasemap', { country: name }));
  else if (status?.oaciState === 'catalog-unavailable') warnings.push(t('data.warn.catalog', { country: name }));
  else if (status?.oaciState === 'error' && status.oaciMessage) failures.push(`${name}: ${readableRunMessage(status.oaciMessage, 'install')}`);
  return { warnings, failures };
}

// Message d'une installation (texte fixe du cœur, « — », échecs joints par « ; ») : les échecs
// de transport deviennent un décompte par raison suivi de quoi faire ; les autres textes
// restent. Le message entier va au journal.
export function readableRunMessage(message, service = 'layers', log = console) {
  const text = String(message ?? '');
  const cut = text.indexOf(' — ');
  const head = cut >= 0 ? text.slice(0, cut) : '';
  const parts = (cut >= 0 ? text.slice(cut + 3) : text).split(' ; ').filter((p) => p.trim() !== '');
  const counts = new Map();
  const own = [];
  for (const part of parts) {
    const { kind, status } = classifyFailure(part);
    if (kind === 'other' && status === null) own.push(part);
    else counts.set(kind, (counts.get(kind) ?? 0) + 1);
  }
  if (!counts.size) return text;
  log?.warn?.(`[DATA] échecs de téléchargement : ${text}`);
  const ranked = [...counts].sort((a, b) => b[1] - a[1]);
  const reasons = ranked.map(([kind, count]) =>
    t(count === 1 ? 'outside.files.one' : 'outside.files.many', { count, reason: t(`outside.reason.${kind}`) }));
  const hint = failureHint(service, ranked[0][0]);
  return `${head ? `${head} — ` : ''}${[...own, ...reasons].join(' ; ')}.${hint ? ` ${hint}` : ''}`;
}

// Ce qui manque à une carte de pays non installée, d'après son statut (seules les polices ne s'y
// voient pas : quand tout le reste est là, ce sont elles, ou le relief sans tuiles comptées).
export function missingMapParts(mapStatus) {
  if (!mapStatus || mapStatus.installed === true) return [];
  const parts = [];
  if (mapStatus.pmtilesSize === null || mapStatus.pmtilesSize === undefined) parts.push('map');
  if (list(mapStatus.agglomerationUrls).length !== 2) parts.push('towns');
  if (!mapStatus.peakUrl) parts.push('summits');
  if (!mapStatus.railwayUrl) parts.push('railways');
  if (!parts.length) parts.push(count(mapStatus.terrainTiles) > 0 ? 'fonts' : 'reliefOrFonts');
  return parts;
}

// Message final d'un lot : arrêt, échecs (précédés du nombre de pays traités, accordé), ou
// avertissements ; une phrase déjà dite ne se répète pas.
export function batchOutcome({ stopped = false, done = 0, failures = [], warnings = [] } = {}) {
  const said = (list) => [...new Set(list)];
  if (stopped) return { text: t('data.cancelled'), tone: 'warn' };
  if (failures.length) {
    const plural = getDateLocale() === 'en-US' ? (done === 1 ? 'y' : 'ies') : (done > 1 ? 's' : '');
    const head = t('data.partial', { done, plural });
    return { text: `${head} ${said([...failures, ...warnings]).join(' — ')}`, tone: 'bad' };
  }
  if (warnings.length) return { text: said(warnings).join(' — '), tone: 'warn' };
  return { text: t('data.done'), tone: 'ok' };
}

// Ce que la réponse a déjà dit d'un pays : ses couches (échec, installation partielle, pays sans
// données) et sa carte (non publiée, catalogue injoignable, échec).
export function answerCovers(status) {
  return {
    layers: ['error', 'partial', 'no-data'].includes(status?.dataState),
    map: ['not-published', 'catalog-unavailable', 'error'].includes(status?.oaciState),
  };
}

// Avertissements après une installation terminée : quelle sorte de fichiers manque encore ; sans
// ce que la réponse du pays a déjà dit (`covered`, de `answerCovers`).
export function missingAfterInstall(status, country, name, covered = { layers: false, map: false }) {
  const C = normalizeCountry(country);
  const out = [];
  const mapStatus = list(status?.oaciData?.countries).find((e) => e && sameCountry(e.country, C)) ?? null;
  const parts = covered.map ? [] : missingMapParts(mapStatus);
  if (parts.length) {
    const labels = parts.map((p) => t(`outside.missing.${p}`));
    const joinedParts = labels.length > 1 ? `${labels.slice(0, -1).join(', ')}${t('outside.and')}${labels[labels.length - 1]}` : labels[0];
    out.push(t('outside.missing.mapParts', { country: name, parts: joinedParts }));
  }
  const dataStatus = list(status?.countryStatuses).find((s) => s && sameCountry(s.country, C)) ?? null;
  const missing = covered.layers ? 0 : list(dataStatus?.missingFiles).length;
  if (missing === 1) out.push(t('outside.missing.layersOne', { country: name }));
  else if (missing > 1) out.push(t('outside.missing.layersMany', { country: name, count: missing }));
  return out;
}

// « Vérifié le … » : jour, mois, heure et minute sur deux chiffres, année sur quatre.
export function formatCheckedAt(value) {
  if (value === null || value === undefined || value === '') return t('data.unavailable');
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return date.toLocaleString(getDateLocale(), {
    day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

// Liste vide faute de catalogue : une phrase en français. Un échec du transport (texte de
// curl, statut HTTP) passe par la table des échecs ; un texte propre au programme est cité.
export function catalogFailureText(message) {
  const reason = typeof message === 'string' ? message.trim() : '';
  if (!reason) return t('data.empty.catalog');
  const { kind, status } = classifyFailure(reason);
  if (kind !== 'other' || status !== null || /échec de la requête vers/i.test(reason)) return failureSentence('catalog', reason);
  return t('data.empty.catalogReason', { reason });
}
