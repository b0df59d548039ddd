// Modèle du panneau des données, sans DOM : état d'un pays d'après le statut des couches, le
// catalogue des cartes et le statut des cartes installées ; opérations à planifier ; formats
// des tailles et de la progression des cartes ; signature d'une proposition de mise à jour. Les
// textes des lignes, de l'en-tête et des messages sont dans dataPanelTexts.
import { getDateLocale, t } from '../i18n.js';
import { airacCycleId } from './airac.js';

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
