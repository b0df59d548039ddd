// Modèle du panneau des données, sans DOM : état d'un pays d'après le statut des couches, le
// catalogue des cartes et le statut des cartes installées ; opérations à planifier ; formats
// des tailles et de la progression des cartes ; signature d'une proposition de mise à jour.
import { getDateLocale, t } from '../i18n.js';
import { airacCycleId } from './airac.js';
import { classifyFailure, failureHint, failureSentence } from '../utils/outsideFailure.js';

export const DATA_DEFS = Object.freeze([
  { key: 'asp', label: 'Espaces aériens', short: 'Espaces', file: 'fr_asp.geojson', icon: 'AS' },
  { key: 'apt', label: 'Aéroports', short: 'Aéroports', file: 'fr_apt.geojson', icon: 'AD' },
  { key: 'nav', label: 'Navaids', short: 'Navaids', file: 'fr_nav.geojson', icon: 'NV' },
  { key: 'rpp', label: 'Points de report', short: 'Reports', file: 'fr_rpp.geojson', icon: 'RP' },
  { key: 'obs', label: 'Obstacles', short: 'Obstacles', file: 'fr_obs.geojson', icon: 'OB' },
  { key: 'hot', label: 'Hotspots thermiques', short: 'Hotspots', file: 'fr_hot.geojson', icon: 'HT' },
].map((d) => Object.freeze(d)));

export const REGION_NAME_OVERRIDES = Object.freeze({ XK: 'Kosovo' });
export const REFRESH_MIN_INTERVAL_MS = 30000;
export const EXPORTS_BASE_URL = 'https://storage.googleapis.com/openaip-system-exports';

const NBSP = '\u00a0';
const list = (v) => (Array.isArray(v) ? v : []);
const size = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

// Code pays en deux lettres majuscules, sinon texte vide.
export function normalizeCountry(value) {
  if (value === null || value === undefined) return '';
  const code = String(value).trim().toUpperCase();
  return /^[A-Z]{2}$/.test(code) ? code : '';
}

const sameCountry = (a, code) => normalizeCountry(a) === code;

let _displayNames = null;
let _displayLocale = '';
function regionName(code, locale) {
  try {
    if (_displayLocale !== locale) {
      _displayNames = new Intl.DisplayNames([locale], { type: 'region' });
      _displayLocale = locale;
    }
    const name = _displayNames.of(code);
    return name && name !== code ? name : null;
  } catch {
    return null;
  }
}

export function countryName(code) {
  const c = normalizeCountry(code);
  if (!c) return code === null || code === undefined ? '' : String(code);
  return REGION_NAME_OVERRIDES[c] ?? regionName(c, getDateLocale()) ?? c;
}

export function sortByCountryName(codes) {
  const collator = new Intl.Collator(getDateLocale());
  return [...codes].sort((a, b) => collator.compare(countryName(a), countryName(b)));
}

// État d'un pays C d'après le statut S et le catalogue K (ou null).
export function describeCountryState(status, country, catalog) {
  const S = status && typeof status === 'object' ? status : {};
  const C = normalizeCountry(country);
  const installedFiles = list(S.activeFiles).filter((f) => f && sameCountry(f.country, C) && f.exists !== false);
  const dataStatus = list(S.countryStatuses).find((s) => s && sameCountry(s.country, C)) ?? null;
  const catalogAvailable = Boolean(catalog && catalog.available);
  const entry = catalogAvailable ? list(catalog.countries).find((e) => e && sameCountry(e.country, C)) ?? null : null;
  const oaciPublished = catalogAvailable ? entry !== null : null;
  const mapStatus = list(S.oaciData?.countries).find((e) => e && sameCountry(e.country, C)) ?? null;
  const oaciInstalled = mapStatus?.installed === true;
  const installed = installedFiles.length > 0 || oaciInstalled;
  const missingFiles = list(dataStatus?.missingFiles).length;
  const dataSize = [...list(dataStatus?.updatedFiles), ...list(dataStatus?.missingFiles)]
    .reduce((sum, f) => sum + size(f?.size), 0);
  const mapSize = entry && typeof entry.downloadSize === 'number' && Number.isFinite(entry.downloadSize) ? entry.downloadSize : null;
  const dataUpdate = installed && dataStatus?.state === 'update-available';
  const mapMissing = oaciPublished === true && !oaciInstalled;
  const mapUpdate = oaciPublished === true && oaciInstalled && Boolean(entry?.marker)
    && Boolean(mapStatus?.sourceBuild) && entry.marker !== mapStatus.sourceBuild;
  const noAeroData = dataStatus?.state === 'no-data';
  const needsData = (!installed && !noAeroData) || dataUpdate;
  const needsMap = mapMissing || mapUpdate;
  const complete = installed && !mapMissing && missingFiles === 0;
  const stale = installed && (dataUpdate || mapUpdate);
  return {
    country: C,
    installedFiles,
    dataStatus,
    entry,
    oaciPublished,
    oaciInstalled,
    installed,
    missingFiles,
    dataSize,
    mapSize,
    dataUpdate,
    mapMissing,
    mapUpdate,
    noAeroData,
    needsData,
    needsMap,
    complete,
    stale,
    installedCycle: dataStatus?.installedCycle ?? null,
    currentCycle: dataStatus?.currentCycle ?? S.airacCycle ?? null,
    dataVersion: dataStatus?.packageVersion ?? dataStatus?.currentCycle ?? null,
    mapVersion: entry?.marker ?? null,
    installedCount: installedFiles.length,
    pendingSize: (needsData ? dataSize : 0) + (needsMap ? mapSize ?? 0 : 0),
    installedSize: installedFiles.reduce((sum, f) => sum + size(f.size), 0) + (oaciInstalled ? mapSize ?? 0 : 0),
  };
}

export function countryOperation(state, ticked) {
  if (!state) return null;
  if (ticked) {
    if (!state.installed) return 'download';
    if (state.stale || !state.complete) return 'update';
    return null;
  }
  return state.installed ? 'delete' : null;
}

// Étendue envoyée à update_geojson_data : null pour une installation complète.
export function operationScope(type, state) {
  return type === 'update' ? { data: Boolean(state?.needsData), map: Boolean(state?.needsMap) } : null;
}

const uniqueCodes = (values) => {
  const seen = new Set();
  for (const v of values) {
    const c = normalizeCountry(v);
    if (c) seen.add(c);
  }
  return [...seen];
};

export function installedCountrySet(status) {
  const S = status && typeof status === 'object' ? status : {};
  return new Set(uniqueCodes([
    ...list(S.activeFiles).filter((f) => f && f.exists !== false).map((f) => f.country),
    ...list(S.oaciData?.countries).filter((e) => e && e.installed === true).map((e) => e.country),
  ]));
}

export function availableCountries(status, currentCountry = 'FR') {
  const S = status && typeof status === 'object' ? status : {};
  const codes = uniqueCodes([...list(S.availableCountries), ...list(S.installedCountries), S.country, currentCountry]);
  if (!codes.length) return [normalizeCountry(currentCountry) || 'FR'];
  return sortByCountryName(codes);
}

// Pays affichés : tout le catalogue et les pays installés ; sans catalogue, les installés seuls.
export function listedCountries(status, catalog, { browserMode = false, currentCountry = 'FR' } = {}) {
  const available = availableCountries(status, currentCountry);
  if (browserMode) return available;
  const installed = installedCountrySet(status);
  if (!catalog || !catalog.available) return available.filter((c) => installed.has(c));
  return sortByCountryName(uniqueCodes([...list(catalog.countries).map((e) => e?.country), ...installed]));
}

export function planOperations(status, selection, catalog, currentCountry = 'FR') {
  const ticked = new Set(uniqueCodes(selection ? [...selection] : []));
  const candidates = uniqueCodes([...availableCountries(status, currentCountry), ...installedCountrySet(status), ...ticked]);
  const ops = [];
  for (const country of candidates) {
    const type = countryOperation(describeCountryState(status, country, catalog), ticked.has(country));
    if (type) ops.push({ country, type });
  }
  const collator = new Intl.Collator(getDateLocale());
  return ops.sort((a, b) => collator.compare(countryName(a.country), countryName(b.country)));
}

export function pendingDownloadSize(status, operations, catalog) {
  let total = 0;
  for (const op of list(operations)) {
    if (op.type === 'delete') continue;
    total += describeCountryState(status, op.country, catalog).pendingSize;
  }
  return total + pendingSharedSize(status, operations, catalog);
}

// Part commune du téléchargement (carte du monde, relief mondial, polices) : comptée une fois,
// quand une carte de pays est à installer et que le fond mondial manque.
export function pendingSharedSize(status, operations, catalog) {
  if (status?.oaciData?.ready !== false) return 0;
  const needsMap = list(operations).some((op) => op.type !== 'delete' && describeCountryState(status, op.country, catalog).needsMap);
  return needsMap ? size(catalog?.sharedSize) : 0;
}

const UNITS = [[1e9, 'Go', 1], [1e6, 'Mo', 1], [1e3, 'Ko', 0], [1, 'o', 0]];

export function formatDownloadBytes(bytes) {
  const value = count(bytes);
  const [threshold, unit, digits] = UNITS.find(([limit]) => value >= limit) ?? UNITS[UNITS.length - 1];
  const number = new Intl.NumberFormat(getDateLocale(), { maximumFractionDigits: digits }).format(value / threshold);
  return `${number}${NBSP}${unit}`;
}

// Progression d'une installation de carte (« skarvel:oaci-data-progress »), en français.
export function formatOaciProgress(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const done = count(p.done);
  const total = count(p.total);
  if (p.phase === 'distribution' && total > 0) {
    const bytesDone = count(p.bytesDone);
    const bytesTotal = count(p.bytesTotal);
    const remaining = Math.max(0, total - done);
    const word = remaining === 1 ? 'fichier restant' : 'fichiers restants';
    const parts = [];
    if (bytesTotal > 0) {
      const pct = Math.min(100, Math.round((100 * bytesDone) / bytesTotal));
      parts.push(`${formatDownloadBytes(bytesDone)} / ${formatDownloadBytes(bytesTotal)} reçus (${pct} %)`);
    }
    const completed = p.completedLabel || (bytesTotal > 0 ? '' : p.label || '');
    if (completed) parts.push(`Dernier terminé : ${completed}`);
    return {
      message: `${done}/${total} fichiers terminés · ${remaining} ${word}`,
      detail: parts.join(' · '),
      progressDone: bytesTotal > 0 ? bytesDone : done,
      progressTotal: bytesTotal > 0 ? bytesTotal : total,
    };
  }
  const base = p.label || p.phase || 'Données OACI';
  return {
    message: total !== 0 ? `${base} ${done}/${total}` : String(base),
    detail: '',
    progressDone: done,
    progressTotal: total,
  };
}

export function updateSignature(states) {
  return list(states)
    .map((s) => {
      const d = s.needsData ? `data=${s.dataVersion ?? '?'}` : '';
      const m = s.needsMap ? `map=${s.mapVersion ?? '?'}` : '';
      return `${s.country}:${d}:${m}`;
    })
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join('|');
}

// Statut de substitution : mode navigateur, avant la première réponse, après un échec.
export function browserStatus(country = 'FR', catalogCountries = [], now = Date.now()) {
  const C = normalizeCountry(country) || 'FR';
  const L = uniqueCodes(list(catalogCountries));
  const cycle = airacCycleId(now);
  const message = t('data.status.browserMode');
  return {
    country: C,
    installedCountry: null,
    installedCountries: [],
    availableCountries: L,
    availableCountryFiles: Object.fromEntries(L.map((c) => [c, DATA_DEFS.length])),
    sourceUrl: EXPORTS_BASE_URL,
    catalogAvailable: L.length > 0,
    airacCycle: cycle,
    cacheDir: t('data.browserCache'),
    checkedAt: new Date(now).toISOString(),
    countryStatuses: L.map((c) => ({
      country: c, state: 'not-installed', message, installedCycle: null, currentCycle: cycle, updatedFiles: [], missingFiles: [],
    })),
    activeFiles: [],
    dataState: 'none',
    dataMessage: null,
    oaciState: 'none',
    oaciMessage: null,
    files: DATA_DEFS.map((d) => {
      const file = `${C.toLowerCase()}_${d.key}.geojson`;
      return {
        ...d,
        country: C,
        file,
        url: `${EXPORTS_BASE_URL}/${file}`,
        source: 'bundle',
        active: false,
        installedExists: false,
        installedSize: null,
        installedModified: null,
        installedCycle: null,
        published: false,
        publishedSize: null,
        state: 'bundle',
        message,
      };
    }),
  };
}

// Origine de chaque couche affichée : installée (pays dont le fichier est présent et activé) ou
// fichier de France livré avec le front, que read_geojson_data laisse alors au repli.
export function layerSources(status) {
  const files = list(status?.activeFiles).filter((f) => f && f.active === true && f.exists !== false);
  return DATA_DEFS.map((d) => {
    const countries = uniqueCodes(files.filter((f) => f.key === d.key).map((f) => f.country)).sort();
    return { key: d.key, label: d.label, icon: d.icon, source: countries.length ? 'installed' : 'bundle', countries };
  });
}

// Pays d'une clé du listing des exports (« fr_asp.geojson »), ou texte vide.
const EXPORT_KEY_RE = /^([a-z]{2})_([a-z0-9]+)\.geojson$/i;
const LAYER_KEYS = new Set(DATA_DEFS.map((d) => d.key));
export function exportKeyCountry(key) {
  const m = EXPORT_KEY_RE.exec(String(key ?? ''));
  return m && LAYER_KEYS.has(m[2].toLowerCase()) ? normalizeCountry(m[1]) : '';
}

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

// Pays dont la mise à jour proposée ne fait que compléter l'installation (aucune donnée
// nouvelle, aucune nouvelle carte) : {country, layers: clés des couches absentes, map: carte
// absente}, ou null quand il y a du neuf.
export function missingOnlyParts(state) {
  if (!state || !state.installed || state.mapUpdate) return null;
  if (list(state.dataStatus?.updatedFiles).length) return null;
  const layers = list(state.dataStatus?.missingFiles).map((f) => f?.key).filter((k) => typeof k === 'string' && k);
  const map = state.mapMissing === true;
  return layers.length || map ? { country: state.country, layers, map } : null;
}
