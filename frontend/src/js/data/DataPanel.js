// Panneau DATA : liste des pays avec un interrupteur chacun, plan des opérations (installer,
// mettre à jour, supprimer) appliqué en lot pays par pays, barre de progression nourrie par les
// événements de l'installateur des cartes, arrêt du lot, vérification du statut (au plus une
// toutes les 30 s à l'ouverture). Tout texte venu du cœur est inséré en texte.
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';
import { togglePanel } from '../ui/PanelManager.js';
import { neighbourFn, NEIGHBOURS } from '../map/neighbours.js';
import {
  REFRESH_MIN_INTERVAL_MS, browserStatus, countryName, countryOperation, describeCountryState, formatDownloadBytes,
  installedCountrySet, listedCountries, missingOnlyParts, normalizeCountry, operationScope, pendingDownloadSize,
  pendingSharedSize, planOperations, updateSignature,
} from './dataPanelModel.js';
import {
  answerCovers, batchOutcome, catalogFailureText, examineAnswer, formatCheckedAt, headerTexts, missingAfterInstall,
  readableRunMessage, rowMessage, rowState, ROW_TONES,
} from './dataPanelTexts.js';
import {
  cancelUpdate, checkStatus, enrichOaciStatus, getOaciCatalog, onOaciCatalogChanged, refreshOaciCatalog,
  removeCountryData, updateData,
} from './dataCommands.js';
import { initDistributionAddresses } from './DistributionAddresses.js';
import {
  createRow, detailTooltip, onProgress, renderLayerSources, setDataProgress, showMessage,
} from './DataPanelView.js';

const BUTTON_STATUSES = ['empty', 'current', 'warn'];

let _lastStatus = null;
let _country = 'FR';
let _describeCache = new Map();
let _busy = false;
let _busyCountry = null;
let _downloadActive = false;
let _cancelRequested = false;
let _selectedCountries = new Set();
let _selectionDirty = false;
let _awaitingDeleteConfirm = false;
let _countrySearch = '';
let _installedOnly = false;
let _lastRefreshAt = 0;
let _reloadOverlays = null;
let _placeholder = null;

const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const isBrowserMode = () => getBridge() === null;
const errorText = (err) => (err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err));

onOaciCatalogChanged(() => {
  _describeCache = new Map();
});

// Statut affiché : le dernier connu, sinon le statut de substitution.
function currentStatus() {
  if (_lastStatus) return _lastStatus;
  if (!_placeholder) _placeholder = browserStatus(_country);
  return _placeholder;
}

function stateOf(country) {
  const status = currentStatus();
  const cached = _describeCache.get(country);
  if (cached && cached.status === status) return cached.state;
  const state = describeCountryState(status, country, getOaciCatalog());
  _describeCache.set(country, { status, state });
  return state;
}

const currentPlan = () => planOperations(currentStatus(), _selectedCountries, getOaciCatalog(), _country);

function catalogReady() {
  return isBrowserMode() || Boolean(getOaciCatalog()?.available);
}

function listed() {
  return listedCountries(currentStatus(), getOaciCatalog(), { browserMode: isBrowserMode(), currentCountry: _country });
}

// --- Rendu -------------------------------------------------------------------------------

function renderButtonStatus(installed) {
  const btn = $('dataBtn');
  if (!btn) return;
  let status = 'empty';
  if (installed.length) {
    status = installed.some((c) => { const s = stateOf(c); return s.stale || !s.complete; }) ? 'warn' : 'current';
  }
  for (const s of BUTTON_STATUSES) btn.classList.toggle(`data-status-${s}`, s === status);
  btn.title = t(`data.button.title.${status}`);
}

function renderHeader() {
  const status = currentStatus();
  const plan = currentPlan();
  const installed = [...installedCountrySet(status)];
  const texts = headerTexts({
    plan,
    running: _downloadActive,
    awaitingConfirm: _awaitingDeleteConfirm,
    downloadSize: pendingDownloadSize(status, plan.filter((op) => op.type !== 'delete'), getOaciCatalog()),
    sharedSize: pendingSharedSize(status, plan.filter((op) => op.type !== 'delete'), getOaciCatalog()),
    installed,
    installedSize: installed.reduce((sum, c) => sum + stateOf(c).installedSize, 0),
    listedCount: listed().length,
  });
  const summary = $('dataOverallState');
  if (summary) summary.textContent = texts.summary;
  const apply = $('dataDownloadBtn');
  if (apply) {
    apply.textContent = texts.apply;
    apply.disabled = isBrowserMode() || _busy || _downloadActive || plan.length === 0;
    apply.classList.toggle('destructive', texts.destructive);
  }
  const cancel = $('dataCancelBtn');
  if (cancel) {
    cancel.hidden = false;
    cancel.textContent = t(_downloadActive ? 'data.panel.stop' : 'data.panel.cancel');
    cancel.disabled = _downloadActive && _cancelRequested;
  }
}


function applyRowState(row, country) {
  const state = stateOf(country);
  const ticked = _selectedCountries.has(country);
  const busy = _busy && _busyCountry === country;
  const kind = rowState(state, countryOperation(state, ticked), busy);
  const locked = isBrowserMode() || _busy || _downloadActive;
  row.className = `data-map-row ${ROW_TONES[kind]}${locked ? ' locked' : ''}`;
  row.dataset.state = kind;
  const name = countryName(country);
  row.title = name;
  row.querySelector('.data-country-code').textContent = country;
  row.querySelector('.data-map-copy strong').textContent = name;
  row.querySelector('.data-map-copy small').textContent = rowMessage(kind, state);
  const info = row.querySelector('.data-map-info');
  const tip = (kind === 'stale' || kind === 'incomplete') ? detailTooltip(state) : '';
  info.hidden = !tip;
  info.title = tip || t('data.detail.none');
  info.setAttribute('aria-label', t('data.detail.aria', { country: name }));
  const box = row.querySelector('.data-map-checkbox');
  box.checked = ticked;
  box.disabled = locked;
  box.setAttribute('aria-label', name);
}

function renderCountryList() {
  const filter = $('dataActiveFilterBtn');
  if (filter) {
    filter.textContent = t(_installedOnly ? 'data.filter.all' : 'data.filter.installed');
    filter.title = t(_installedOnly ? 'data.filter.showAll' : 'data.filter.showInstalled');
    filter.classList.toggle('active', _installedOnly);
    filter.setAttribute('aria-pressed', _installedOnly ? 'true' : 'false');
  }
  const listEl = $('dataCountryList');
  if (!listEl) return;
  const installed = installedCountrySet(currentStatus());
  const search = _countrySearch.trim().toLocaleLowerCase();
  const countries = listed().filter((c) => {
    if (_installedOnly && !installed.has(c) && !_selectedCountries.has(c)) return false;
    if (search && !`${c} ${countryName(c)}`.toLocaleLowerCase().includes(search)) return false;
    return true;
  });
  const existing = new Map();
  for (const node of listEl.querySelectorAll('.data-map-row')) existing.set(node.dataset.country, node);
  const rows = countries.map((c) => {
    const row = existing.get(c) ?? createRow(c, onRowToggle);
    applyRowState(row, c);
    return row;
  });
  if (!rows.length) {
    const empty = document.createElement('div');
    empty.className = 'data-map-empty';
    if (search) empty.textContent = t('data.empty.search');
    else if (_installedOnly) empty.textContent = t('data.empty.installed');
    else if (!catalogReady()) {
      empty.textContent = catalogFailureText(getOaciCatalog()?.message);
    } else empty.textContent = t('data.empty.none');
    listEl.replaceChildren(empty);
    return;
  }
  listEl.replaceChildren(...rows);
}


function renderRow(country) {
  const row = [...($('dataCountryList')?.querySelectorAll('.data-map-row') ?? [])].find((r) => r.dataset.country === country);
  if (row) applyRowState(row, country);
}

export function renderStatus(status) {
  _describeCache = new Map();
  if (status) _lastStatus = status;
  const shown = currentStatus();
  const code = normalizeCountry(shown.country);
  if (code) _country = code;
  const installed = [...installedCountrySet(shown)].sort();
  if (!_downloadActive && !_selectionDirty) _selectedCountries = new Set(installed);
  const footer = $('dataInstalledCountry');
  if (footer) footer.textContent = installed.length ? installed.join(', ') : t('data.noneCountry');
  const cycle = $('dataCycleLabel');
  if (cycle) cycle.textContent = shown.airacCycle ? t('data.footer.cycle', { cycle: shown.airacCycle }) : t('data.footer.cache');
  renderButtonStatus(installed);
  renderHeader();
  renderCountryList();
  renderLayerSources(currentStatus());
  const panel = $('dataPanel');
  if (panel) panel.toggleAttribute('data-busy', _downloadActive);
}

function onRowToggle(country, checked) {
  if (isBrowserMode() || _busy || _downloadActive) {
    renderRow(country);
    return;
  }
  if (checked) _selectedCountries.add(country);
  else _selectedCountries.delete(country);
  _selectionDirty = true;
  if (_awaitingDeleteConfirm) {
    _awaitingDeleteConfirm = false;
    showMessage('', null);
  }
  renderRow(country);
  renderHeader();
}

// Dernier statut des couches reçu (dates et cycles des fichiers installés), null avant le premier.
export function lastDataStatus() {
  return _lastStatus;
}

// --- Vérification du statut --------------------------------------------------------------

export async function refreshStatus({ silent = false, country = _country, force = false } = {}) {
  if (_busy) return null;
  if (!force && _lastRefreshAt && Date.now() - _lastRefreshAt < REFRESH_MIN_INTERVAL_MS) return null;
  const code = normalizeCountry(country) || _country;
  _busy = true;
  _busyCountry = code;
  if (!silent) showMessage(t('data.checking', { country: countryName(code) }), 'mute');
  try {
    await refreshOaciCatalog({ force });
    const status = await checkStatus(code);
    _lastRefreshAt = Date.now();
    _busy = false;
    _busyCountry = null;
    renderStatus(status);
    if (!silent) showMessage(t('data.checkedAt', { date: formatCheckedAt(status.checkedAt) }), 'ok');
    return status;
  } catch (err) {
    _busy = false;
    _busyCountry = null;
    showMessage(errorText(err), 'bad');
    renderStatus(null);
    return null;
  }
}

// Question du rappel AIRAC : ce que les pays installés ont à télécharger, sans rien afficher.
export async function inspectInstalledUpdates() {
  if (isBrowserMode()) return null;
  await refreshStatus({ silent: true });
  const status = _lastStatus;
  if (!status || !status.oaciData) return null;
  const installed = installedCountrySet(status);
  if (!installed.size) return { countries: [], data: [], map: [], size: 0 };
  const catalog = getOaciCatalog();
  const updates = planOperations(status, installed, catalog, _country).filter((op) => op.type === 'update');
  const states = updates.map((op) => describeCountryState(status, op.country, catalog));
  return {
    countries: updates.map((op) => op.country),
    data: states.filter((s) => s.needsData).map((s) => s.country),
    map: states.filter((s) => s.needsMap).map((s) => s.country),
    size: pendingDownloadSize(status, updates, catalog),
    signature: updateSignature(states),
    missing: states.map(missingOnlyParts).filter(Boolean),
  };
}

// --- Lot d'opérations --------------------------------------------------------------------

function confirmDeletions(plan) {
  const deletions = plan.filter((op) => op.type === 'delete');
  if (!deletions.length || _awaitingDeleteConfirm) {
    _awaitingDeleteConfirm = false;
    return true;
  }
  _awaitingDeleteConfirm = true;
  const total = deletions.reduce((sum, op) => sum + stateOf(op.country).installedSize, 0);
  showMessage(t('data.confirmDelete', {
    countries: deletions.map((op) => countryName(op.country)).join(', '),
    size: total > 0 ? ` (${formatDownloadBytes(total)})` : '',
  }), 'bad');
  renderHeader();
  return false;
}

// Les cases du panneau des calques suivent les couches installées et activées.
async function reloadAfterBatch() {
  // Les calques que le pilote a choisis restent tels quels : seules leurs données sont relues.
  if (_reloadOverlays) await _reloadOverlays();
  const refreshOaci = await neighbourFn(NEIGHBOURS.oaci, 'refreshOaciDataStatus');
  if (refreshOaci) await refreshOaci();
  const reloadOaci = await neighbourFn(NEIGHBOURS.oaci, 'reloadProtomapsOaci');
  if (reloadOaci) await reloadOaci();
  if (_lastStatus) await enrichOaciStatus(_lastStatus);
}

export async function applyCountrySelection() {
  if (_busy || _downloadActive) return;
  const plan = currentPlan();
  if (!plan.length) {
    showMessage(t('data.noChanges'), 'mute');
    return;
  }
  if (!confirmDeletions(plan)) return;
  // Les états sont figés au départ : les réponses successives changent le statut courant.
  const states = new Map(plan.map((op) => [op.country, stateOf(op.country)]));
  const ordered = [...plan.filter((op) => op.type === 'delete'), ...plan.filter((op) => op.type !== 'delete')];
  _downloadActive = true;
  _cancelRequested = false;
  _awaitingDeleteConfirm = false;
  renderStatus(null);
  const failures = [];
  const warnings = [];
  // Par pays, ce que sa réponse (ou son échec) a déjà dit : le bilan ne le répète pas.
  const covered = new Map();
  let done = 0;
  let stopped = false;
  for (let i = 0; i < ordered.length; i += 1) {
    if (_cancelRequested) {
      stopped = true;
      break;
    }
    const op = ordered[i];
    const name = countryName(op.country);
    _busy = true;
    _busyCountry = op.country;
    showMessage(op.type === 'delete'
      ? t('data.delete', { country: name })
      : t('data.download', { country: name, index: i + 1, total: ordered.length }), 'mute');
    setDataProgress(0, 0, '');
    renderCountryList();
    try {
      const answer = op.type === 'delete'
        ? await removeCountryData(op.country)
        : await updateData(op.country, operationScope(op.type, states.get(op.country)));
      done += 1;
      _lastStatus = answer;
      const found = examineAnswer(answer, name);
      covered.set(op.country, answerCovers(answer));
      warnings.push(...found.warnings);
      failures.push(...found.failures);
    } catch (err) {
      const text = errorText(err);
      if (_cancelRequested || text.toLowerCase().includes('annul')) {
        stopped = true;
        _busy = false;
        _busyCountry = null;
        break;
      }
      failures.push(`${name}: ${readableRunMessage(text, 'install')}`);
      covered.set(op.country, { layers: true, map: true });
    }
    _busy = false;
    _busyCountry = null;
    renderStatus(null);
  }
  setDataProgress(0, 0, '');
  if (done > 0) {
    showMessage(t('data.reloading'), 'mute');
    try {
      await reloadAfterBatch();
    } catch (err) {
      failures.push(readableRunMessage(errorText(err), 'install'));
    }
    // Téléchargement terminé mais pays incomplet : dire quelle sorte de fichiers manque.
    for (const op of ordered) {
      if (op.type !== 'delete' && _lastStatus) warnings.push(...missingAfterInstall(_lastStatus, op.country, countryName(op.country), covered.get(op.country)));
    }
  }
  _downloadActive = false;
  _cancelRequested = false;
  _selectionDirty = false;
  if (failures.length) await refreshStatus({ silent: true, force: true });
  else renderStatus(null);
  const outcome = batchOutcome({ stopped, done, failures, warnings });
  showMessage(outcome.text, outcome.tone);
}

export async function cancelCountrySelection() {
  if (_downloadActive) {
    if (isBrowserMode()) return;
    _cancelRequested = true;
    showMessage(t('data.cancelling'), 'mute');
    renderHeader();
    try {
      await cancelUpdate();
    } catch (err) {
      showMessage(errorText(err), 'bad');
    }
    return;
  }
  _selectionDirty = false;
  _awaitingDeleteConfirm = false;
  _selectedCountries = new Set(installedCountrySet(currentStatus()));
  showMessage('', null);
  renderStatus(null);
  togglePanel('dataPanel', 'dataBtn');
}

const isPanelOpen = () => Boolean($('dataPanel')?.classList.contains('open'));

export async function startPendingUpdates() {
  if (!isPanelOpen()) togglePanel('dataPanel', 'dataBtn');
  await applyCountrySelection();
}

// --- Initialisation ----------------------------------------------------------------------

export function initGeojsonDataPanel({ reloadOverlays } = {}) {
  _reloadOverlays = typeof reloadOverlays === 'function' ? reloadOverlays : null;
  $('dataCancelBtn')?.addEventListener('click', () => { cancelCountrySelection(); });
  $('dataDownloadBtn')?.addEventListener('click', () => { applyCountrySelection(); });
  const search = $('dataCountrySearch');
  search?.addEventListener('input', () => {
    _countrySearch = search.value ?? '';
    renderCountryList();
  });
  $('dataActiveFilterBtn')?.addEventListener('click', () => {
    _installedOnly = !_installedOnly;
    renderCountryList();
  });
  const panel = $('dataPanel');
  if (panel && typeof MutationObserver === 'function') {
    let wasOpen = isPanelOpen();
    new MutationObserver(() => {
      const open = isPanelOpen();
      if (open && !wasOpen) refreshStatus({ silent: true });
      wasOpen = open;
    }).observe(panel, { attributes: true, attributeFilter: ['class'] });
  }
  initDistributionAddresses({
    onMapChanged: () => {
      Promise.resolve(refreshOaciCatalog({ force: true })).catch(() => {}).finally(() => { refreshStatus({ silent: true, force: true }); });
    },
  });
  renderStatus(null);
  setTimeout(() => { refreshStatus({ silent: true, force: true }); }, 20);
  document.addEventListener('skarvel:language-changed', () => {
    _placeholder = null;
    renderStatus(null);
  });
  const api = getBridge();
  if (api && typeof api.listen === 'function') {
    Promise.resolve()
      .then(() => api.listen('skarvel:oaci-data-progress', onProgress))
      .catch(() => {});
  }
}
