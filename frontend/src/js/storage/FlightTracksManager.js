// Vols enregistrés : liste des résumés (quota de 20), panneau, renommage, suppression, rejeu.
// La table flight_tracks de la base fait foi ; sans base, le stockage local du navigateur.
import { t, getDateLocale } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import {
  dbDeleteFlightTrack, dbGetFlightTrack, dbGetFlightTracks, dbPutFlightTrack, hasNativeDb,
} from './DbClient.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { closePanel } from '../ui/PanelManager.js';
import { getBridge } from '../bridge.js';
import { TRACK_EXPORT_FORMATS } from '../model/RouteFormats.js';
import {
  logbookEntryForTrack, reloadLogbook, renderLogbookView, restorePendingLogbookLines, setLogbookDependencies,
} from '../flight/LogbookManager.js';

export const MAX_FLIGHT_TRACKS = 20;
export const QUOTA_WARNING_AT = 18;
const LOCAL_TRACKS_KEY = 'skarvel_flight_tracks';
const RENAME_MAX = 60;
const CLICK_DELAY_MS = 220;

const defaults = {
  hasDb: () => hasNativeDb(),
  list: dbGetFlightTracks,
  get: dbGetFlightTrack,
  put: dbPutFlightTrack,
  remove: dbDeleteFlightTrack,
  storage: () => globalThis.localStorage,
  alert: (message) => {
    loadOptionalModule('ui/AppAlert.js')
      .then((m) => (m?.showAppAlert ? m.showAppAlert(message) : globalThis.alert?.(message)))
      .catch(() => {});
  },
  layer: () => loadOptionalModule('map/FlightTrackLayer.js'),
  render: () => renderFlightTrackList(),
  bridge: () => getBridge(),
};
let deps = { ...defaults };
let summaries = [];
let pendingOpen = null;
let shownTrackId = null;
let logbookShown = false;

// Remplace des dépendances (bancs d'essai) ; sans argument, revient aux valeurs d'origine.
export function setFlightTracksDependencies(patch) {
  deps = patch ? { ...deps, ...patch } : { ...defaults };
  summaries = [];
}

export function newFlightTrackId(now = Date.now(), random = Math.random) {
  let suffix = '';
  for (let i = 0; i < 6; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `trk-${now.toString(36)}-${suffix}`;
}

const byStartDesc = (a, b) => (Number(b?.startedAt) || 0) - (Number(a?.startedAt) || 0);

export function applyTrackQuota(list, max = MAX_FLIGHT_TRACKS) {
  const sorted = [...list].sort(byStartDesc);
  return { kept: sorted.slice(0, max), evicted: sorted.slice(max) };
}

export function trackQuotaWarning(count) {
  return count >= QUOTA_WARNING_AT;
}

export function formatTrackDuration(minutes) {
  const m = Number(minutes);
  if (!Number.isFinite(m)) return '0h00';
  const total = Math.max(0, Math.round(m));
  return `${Math.floor(total / 60)}h${String(total % 60).padStart(2, '0')}`;
}

const summaryOf = (doc) => {
  const { points, ...rest } = doc;
  return rest;
};

// --- Persistance (base, ou stockage local) ---

function localDocs() {
  try {
    const list = JSON.parse(deps.storage()?.getItem(LOCAL_TRACKS_KEY) ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function writeLocalDocs(list) {
  deps.storage()?.setItem(LOCAL_TRACKS_KEY, JSON.stringify(list));
}

async function persist(doc) {
  if (deps.hasDb()) return deps.put(doc);
  writeLocalDocs([...localDocs().filter((d) => d.id !== doc.id), doc]);
  return null;
}

async function removeDoc(id) {
  if (deps.hasDb()) return deps.remove(id);
  writeLocalDocs(localDocs().filter((d) => d.id !== id));
  return null;
}

export async function getFlightTrack(id) {
  if (deps.hasDb()) return (await deps.get(id)) ?? null;
  return localDocs().find((d) => d.id === id) ?? null;
}

export function getFlightTrackSummaries() {
  return summaries.map((s) => ({ ...s }));
}

async function hideIfShown(id) {
  const layer = await deps.layer();
  if (layer?.shownFlightTrackId?.() === id) layer.hideFlightTrack();
}

export async function reloadFlightTracks() {
  try {
    const list = deps.hasDb() ? await deps.list() : localDocs().map(summaryOf);
    summaries = (Array.isArray(list) ? list : []).filter((s) => s && s.id).sort(byStartDesc);
    const layer = await deps.layer();
    const shown = layer?.shownFlightTrackId?.();
    if (shown && !summaries.some((s) => s.id === shown)) layer.hideFlightTrack();
  } catch (err) {
    console.warn('[vols] lecture impossible', err);
  }
  deps.render();
  return getFlightTrackSummaries();
}

export async function saveFlightTrack(doc, { notify = true } = {}) {
  if (!doc?.id) return { evicted: [], count: summaries.length };
  await persist(doc);
  const { kept, evicted } = applyTrackQuota([...summaries.filter((s) => s.id !== doc.id), summaryOf(doc)]);
  for (const old of evicted) {
    await hideIfShown(old.id);
    await removeDoc(old.id);
  }
  summaries = kept;
  deps.render();
  if (notify) {
    if (evicted.length) {
      deps.alert(t('tracks.quota.evicted', { max: MAX_FLIGHT_TRACKS, name: evicted[0].name ?? '' }));
    } else if (trackQuotaWarning(kept.length)) {
      deps.alert(t('tracks.quota.warning', { count: kept.length, max: MAX_FLIGHT_TRACKS }));
    }
  }
  return { evicted: evicted.map((s) => s.id), count: kept.length };
}

export async function renameFlightTrack(id, name) {
  const clean = String(name ?? '').trim().slice(0, RENAME_MAX);
  if (!clean) return false;
  const doc = await getFlightTrack(id);
  if (!doc) return false;
  doc.name = clean;
  await persist(doc);
  summaries = summaries.map((s) => (s.id === id ? { ...s, name: clean } : s));
  deps.render();
  return true;
}

export async function deleteFlightTrack(id) {
  await hideIfShown(id);
  await removeDoc(id);
  summaries = summaries.filter((s) => s.id !== id);
  deps.render();
  return true;
}

// --- Panneau ---

const $ = (id) => document.getElementById(id);
const placeLabel = (p) => p?.code || p?.name || '—';

function ensurePanel() {
  const panel = $('tracksPanel');
  if (!panel || $('tracksList')) return panel;
  panel.innerHTML = '<div class="tracks-head"><span id="tracksPanelTitle" class="p-head"></span>'
    + '<button type="button" id="logbookToggle" class="btn tracks-logbook-btn"></button><span id="tracksCount" class="tracks-count"></span></div>'
    + '<div id="tracksHint" class="tracks-hint"></div><div id="tracksList" class="tracks-list"></div><div id="logbookView" class="logbook-view" hidden></div>';
  $('logbookToggle').addEventListener('click', (e) => {
    e.stopPropagation();
    logbookShown = !logbookShown;
    renderFlightTrackList();
  });
  return panel;
}

function rowDate(ms) {
  const d = new Date(Number(ms) || 0);
  const locale = getDateLocale();
  const date = d.toLocaleDateString(locale, { dateStyle: 'short' });
  const time = d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  return `${date} ${time}`;
}

async function openTrack(id) {
  try {
    const doc = await getFlightTrack(id);
    if (!doc) throw new Error(t('tracks.missing'));
    closePanel('tracksPanel');
    const layer = await deps.layer();
    layer?.showFlightTrack?.(doc);
    renderFlightTrackList();
  } catch (err) {
    deps.alert(t('tracks.loadError', { error: err?.message ?? String(err) }));
  }
}

async function askRename(summary) {
  const prompt = await loadOptionalModule('ui/AppPrompt.js');
  if (typeof prompt?.appPrompt !== 'function') return;
  const answer = await prompt.appPrompt({ title: t('tracks.rename.title'), label: t('tracks.rename.label'), value: summary.name ?? '' });
  if (answer === null || answer === undefined) return;
  await renameFlightTrack(summary.id, answer);
}

function cancelPendingOpen() {
  if (pendingOpen) clearTimeout(pendingOpen);
  pendingOpen = null;
}

function confirmDelete(row, summary) {
  cancelPendingOpen();
  const box = document.createElement('div');
  box.className = 'nav-row track-row track-confirm';
  box.setAttribute('role', 'group');
  const question = t('tracks.delete.confirm', { name: summary.name ?? '' });
  box.setAttribute('aria-label', question);
  const text = document.createElement('span');
  text.textContent = question;
  const yes = document.createElement('button');
  yes.type = 'button';
  yes.className = 'track-confirm-yes';
  yes.textContent = t('tracks.delete.action');
  const no = document.createElement('button');
  no.type = 'button';
  no.className = 'track-confirm-no';
  no.textContent = t('tracks.delete.cancel');
  no.addEventListener('click', () => renderFlightTrackList());
  yes.addEventListener('click', () => {
    yes.disabled = true;
    no.disabled = true;
    deleteFlightTrack(summary.id).catch((err) => {
      deps.alert(t('tracks.deleteError', { error: err?.message ?? String(err) }));
      renderFlightTrackList();
    });
  });
  box.append(text, yes, no);
  row.replaceWith(box);
  yes.focus();
}

// Export d'un vol par le cœur natif (boîte d'enregistrement) ; vrai quand un fichier est écrit.
export async function exportFlightTrack(id, format) {
  const api = deps.bridge();
  if (!api) throw new Error(t('tracks.export.nativeOnly'));
  const doc = await getFlightTrack(id);
  if (!doc) throw new Error(t('tracks.missing'));
  // L'avion du vol, tel que le carnet l'a noté quand le vol a été stocké (en-tête IGC).
  const log = logbookEntryForTrack(id);
  const args = { format, track: doc };
  if (log?.aircraftType) args.aircraft = log.aircraftType;
  if (log?.aircraftRegistration) args.registration = log.aircraftRegistration;
  return (await api.invoke('track_export', args)) === true;
}

function chooseExport(row, summary) {
  cancelPendingOpen();
  const box = document.createElement('div');
  box.className = 'nav-row track-row track-confirm track-export-choice';
  box.setAttribute('role', 'group');
  const question = t('tracks.export.title');
  box.setAttribute('aria-label', question);
  const text = document.createElement('span');
  text.textContent = question;
  const buttons = TRACK_EXPORT_FORMATS.map((format) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'track-export-format';
    b.dataset.format = format;
    b.textContent = format.toUpperCase();
    b.addEventListener('click', () => {
      exportFlightTrack(summary.id, format)
        .catch((err) => deps.alert(t('tracks.exportError', { error: err?.message ?? String(err) })))
        .finally(() => renderFlightTrackList());
    });
    return b;
  });
  const no = document.createElement('button');
  no.type = 'button';
  no.className = 'track-confirm-no';
  no.textContent = t('tracks.delete.cancel');
  no.addEventListener('click', () => renderFlightTrackList());
  box.append(text, ...buttons, no);
  row.replaceWith(box);
  buttons[0].focus();
}

export function renderFlightTrackList() {
  if (typeof document === 'undefined') return;
  const btn = $('tracksBtn');
  if (btn) {
    btn.title = t('tracks.button.title');
    btn.setAttribute('aria-label', t('tracks.button.title'));
  }
  if (!ensurePanel()) return;
  $('tracksPanelTitle').textContent = t('tracks.panel.title');
  $('tracksHint').textContent = t('tracks.hint');
  const count = $('tracksCount');
  count.textContent = `${summaries.length}/${MAX_FLIGHT_TRACKS}`;
  count.classList.toggle('near-limit', trackQuotaWarning(summaries.length));
  const list = $('tracksList');
  const logbook = $('logbookView');
  $('tracksPanel').classList.toggle('is-logbook', logbookShown);
  $('logbookToggle').textContent = logbookShown ? t('logbook.back') : t('logbook.title');
  list.hidden = logbookShown;
  logbook.hidden = !logbookShown;
  if (logbookShown) {
    renderLogbookView(logbook);
    return;
  }
  if (!summaries.length) {
    list.innerHTML = `<div class="tracks-empty">${escapeHtml(t('tracks.empty'))}</div>`;
    return;
  }
  list.replaceChildren(...summaries.map((s) => {
    const row = document.createElement('div');
    row.className = `nav-row track-row${s.id === shownTrackId ? ' active' : ''}`;
    row.dataset.id = s.id;
    const stats = s.stats ?? {};
    const distance = Number.isFinite(stats.distanceNm) ? `${Math.round(stats.distanceNm)} NM` : '—';
    const meta = t('tracks.meta', { block: formatTrackDuration(stats.blockMin), flight: formatTrackDuration(stats.flightMin) });
    const sim = s.source === 'simulation' ? `<span class="track-sim-badge">${escapeHtml(t('tracks.sim'))}</span> ` : '';
    row.innerHTML = `<div class="nav-item track-item"><div class="track-name" title="${escapeHtml(t('tracks.rename.hint'))}">${escapeHtml(s.name ?? '')}</div>`
      + `<div class="track-sub">${escapeHtml(placeLabel(s.departure))} → ${escapeHtml(placeLabel(s.arrival))} · ${sim}${escapeHtml(rowDate(s.startedAt))}</div>`
      + `<div class="track-meta"><span>${escapeHtml(distance)}</span> <span>${escapeHtml(meta)}</span></div></div>`
      + `<button type="button" class="track-export" title="${escapeHtml(t('tracks.export.title'))}" aria-label="${escapeHtml(t('tracks.export.aria', { name: s.name ?? '' }))}">⤓</button>`
      + `<button type="button" class="track-delete" title="${escapeHtml(t('tracks.delete.title'))}" aria-label="${escapeHtml(t('tracks.delete.aria', { name: s.name ?? '' }))}">✕</button>`;
    row.querySelector('.track-item').addEventListener('click', () => {
      cancelPendingOpen();
      pendingOpen = setTimeout(() => {
        pendingOpen = null;
        openTrack(s.id);
      }, CLICK_DELAY_MS);
    });
    row.querySelector('.track-name').addEventListener('dblclick', (e) => {
      e.stopPropagation();
      cancelPendingOpen();
      askRename(s).catch((err) => console.warn('[vols] renommage', err));
    });
    row.querySelector('.track-export').addEventListener('click', (e) => {
      e.stopPropagation();
      chooseExport(row, s);
    });
    row.querySelector('.track-delete').addEventListener('click', (e) => {
      e.stopPropagation();
      confirmDelete(row, s);
    });
    return row;
  }));
}

let initialised = false;

export async function initFlightTracks() {
  if (initialised) return;
  initialised = true;
  setLogbookDependencies({ render: () => renderFlightTrackList() });
  document.addEventListener('skarvel:sync-pulled', () => { reloadFlightTracks(); });
  document.addEventListener('skarvel:language-changed', () => renderFlightTrackList());
  document.addEventListener('skarvel:flight-track-display', (e) => {
    shownTrackId = e?.detail?.id ?? null;
    renderFlightTrackList();
  });
  document.addEventListener('skarvel:flight-mode-changed', (e) => {
    if (e?.detail?.active) closePanel('tracksPanel');
  });
  await reloadFlightTracks();
  await reloadLogbook();
  // Lignes du carnet restées à écrire (échec ou arrêt après le stockage du vol).
  await restorePendingLogbookLines((id) => getFlightTrack(id)).catch((err) => console.warn('[carnet] reprise des lignes', err));
}
