// Couche METAR/TAF : aérodromes des données installées, requêtes NOAA par lots avec cache,
// âges des messages, drapeaux et cartes (texte brut ou décodé).
import { state } from '../state.js';
import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { dbGetCache, dbPutCache, hasNativeDb } from '../storage/DbClient.js';
import { loadNeighbour } from '../map/neighbours.js';
import { reportFailure } from '../utils/outsideFailure.js';
import { escapeHtml } from '../utils/html.js';
import { fnv1a36 } from './WeatherKeys.js';
import { decodeMetar, decodeTaf } from './MetarTafDecoder.js';

const METAR_CACHE_MAX_AGE_MS = 30 * 60 * 1000;
const METAR_BATCH_SIZE = 200;
const METAR_VALIDITY_MS = 60 * 60 * 1000;
const CACHE_NS = 'noaa_metar_taf';
const CATEGORIES = ['VFR', 'MVFR', 'IFR', 'LIFR'];
const LIGHTS = { vfr: '#22c55e', mvfr: '#a855f7', ifr: '#ef4444', lifr: '#ef4444', unknown: '#94a3b8' };

const memory = new Map();
const inFlight = new Map();
let now = () => Date.now();
let invoke = (cmd, args) => {
  const api = getBridge();
  if (!api) return Promise.reject(new Error(t('weather.metarNativeOnly')));
  return api.invoke(cmd, args);
};

// Horloge et appel de commande remplaçables (bancs d'essai).
export function setMetarTafEnvironment({ clock, call } = {}) {
  if (clock) now = clock;
  if (call) invoke = call;
  memory.clear();
  inFlight.clear();
}

const ICAO_RE = /^[A-Z0-9]{4}$/;
const icaoOf = (v) => {
  const s = typeof v === 'string' ? v.trim().toUpperCase() : '';
  return ICAO_RE.test(s) ? s : null;
};

export function airportsFromFeatures(features) {
  const seen = new Map();
  for (const f of Array.isArray(features) ? features : []) {
    if (f?.geometry?.type !== 'Point') continue;
    const p = f.properties ?? {};
    const src = p.sourceProperties ?? p._source ?? p.source ?? {};
    const raw = [p.icao, p.icaoCode, p.icao_id, p.ident, src.icaoCode, src.icao].find((v) => v !== undefined && v !== null && v !== '');
    const icao = icaoOf(raw);
    if (!icao || seen.has(icao)) continue;
    const [lng, lat] = f.geometry.coordinates ?? [];
    if (typeof lat !== 'number' || typeof lng !== 'number') continue;
    const rawCountry = [p._skarvelCountry, p.country, p.iso_country, p.iso2, p.country_code, p.cntry].find((v) => v !== undefined && v !== null && v !== '') ?? 'FR';
    const cc = String(rawCountry).toUpperCase();
    seen.set(icao, { icao, name: src.name || p.name || icao || 'Aéroport', country: /^[A-Z]{2}$/.test(cc) ? cc : 'AIP', latlng: [lat, lng] });
  }
  return [...seen.values()].sort((a, b) => a.icao.localeCompare(b.icao));
}

export async function activeMetarTafAirports() {
  const data = await loadNeighbour('data/GeojsonDataManager.js');
  const fc = await data?.loadManagedGeojson?.('apt', 'data/fr_apt.geojson');
  return airportsFromFeatures(fc?.features);
}

export function metarTafCacheKey(airports) {
  const countries = [...new Set(airports.map((a) => a.country))].sort().join(',');
  return ['noaa', countries, airports.length, fnv1a36(airports.map((a) => a.icao).join(','))].join(':');
}

async function cachedFetch(airports, onProgress) {
  const key = metarTafCacheKey(airports);
  let entry = memory.get(key);
  if (!entry && hasNativeDb()) {
    try {
      entry = await dbGetCache(CACHE_NS, key);
      if (entry) memory.set(key, entry);
    } catch { /* cache illisible : nouvelle requête */ }
  }
  const age = entry ? now() - entry.createdAt : -1;
  if (entry && age >= 0 && age < METAR_CACHE_MAX_AGE_MS) return { payload: entry.payload, fromCache: true, ageMs: age };
  if (inFlight.has(key)) return { payload: await inFlight.get(key), fromCache: true, ageMs: 0 };
  const job = (async () => {
    const ids = airports.map((a) => a.icao);
    const batches = [];
    for (let i = 0; i < ids.length; i += METAR_BATCH_SIZE) batches.push(ids.slice(i, i + METAR_BATCH_SIZE));
    const payload = { metars: [], tafs: [] };
    for (let i = 0; i < batches.length; i++) {
      const answer = await invoke('noaa_metar_taf', { ids: batches[i] });
      if (Array.isArray(answer?.metars)) payload.metars.push(...answer.metars);
      if (Array.isArray(answer?.tafs)) payload.tafs.push(...answer.tafs);
      onProgress?.({ completedRequests: i + 1, totalRequests: batches.length, idCount: batches[i].length });
    }
    const stored = { createdAt: now(), payload };
    memory.set(key, stored);
    if (hasNativeDb()) dbPutCache(CACHE_NS, key, stored).catch(() => {});
    return payload;
  })();
  inFlight.set(key, job);
  try {
    return { payload: await job, fromCache: false, ageMs: 0 };
  } finally {
    inFlight.delete(key);
  }
}

const first = (o, names) => {
  for (const n of names) if (o[n] !== undefined && o[n] !== null && o[n] !== '') return o[n];
  return null;
};

export function normalizeNoaaMetarTafPayload(payload) {
  const metars = {};
  const tafs = {};
  for (const m of Array.isArray(payload?.metars) ? payload.metars : []) {
    if (!m || typeof m !== 'object') continue;
    const icao = icaoOf(first(m, ['icaoId', 'icao', 'id']));
    if (!icao) continue;
    const cat = String(first(m, ['fltCat', 'flightCategory']) ?? '').toUpperCase();
    metars[icao] = {
      raw: String(first(m, ['rawOb', 'rawText', 'raw']) ?? '').trim(),
      fltCat: CATEGORIES.includes(cat) ? cat : '',
      reportTime: first(m, ['reportTime', 'receiptTime', 'obsTime']),
      validTimeTo: first(m, ['validTimeTo', 'validTo', 'validEnd']),
    };
  }
  for (const f of Array.isArray(payload?.tafs) ? payload.tafs : []) {
    if (!f || typeof f !== 'object') continue;
    const icao = icaoOf(first(f, ['icaoId', 'icao', 'id']));
    if (!icao) continue;
    tafs[icao] = {
      raw: String(first(f, ['rawTAF', 'rawTaf', 'rawText', 'raw']) ?? '').trim(),
      issueTime: first(f, ['issueTime', 'bulletinTime']),
      validTimeFrom: first(f, ['validTimeFrom', 'validFrom', 'validStart']),
      validTimeTo: first(f, ['validTimeTo', 'validTo', 'validEnd']),
    };
  }
  return { metars, tafs };
}

function parseNoaaTime(v) {
  if (v instanceof Date) return Number.isFinite(v.getTime()) ? v.getTime() : null;
  if (typeof v === 'number' || (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v))) {
    const n = Number(v);
    if (!Number.isFinite(n)) return null;
    return Math.abs(n) < 1e12 ? n * 1000 : n;
  }
  if (typeof v !== 'string' || !v.trim()) return null;
  let s = v.trim().replace(/^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/, '$1T$2');
  if (!/(Z|[+-]\d{2}:?\d{2})$/i.test(s)) s += 'Z';
  const ms = Date.parse(s);
  return Number.isFinite(ms) ? ms : null;
}

// Jour et heure placés dans le mois (précédent, courant, suivant) le plus proche de la référence.
function placeDayTime(day, hour, minute, ref) {
  const r = new Date(ref);
  let best = null;
  for (const dm of [-1, 0, 1]) {
    const ms = Date.UTC(r.getUTCFullYear(), r.getUTCMonth() + dm, day, hour, minute);
    if (best === null || Math.abs(ms - ref) < Math.abs(best - ref)) best = ms;
  }
  return best;
}

function rawPublicationTime(raw, ref) {
  const m = /\b(\d{2})(\d{2})(\d{2})Z\b/.exec(String(raw ?? ''));
  return m ? placeDayTime(Number(m[1]), Number(m[2]), Number(m[3]), ref) : null;
}

function rawTafValidity(raw, ref) {
  const m = /\b(\d{2})(\d{2})\/(\d{2})(\d{2})\b/.exec(String(raw ?? ''));
  if (!m) return null;
  const start = placeDayTime(Number(m[1]), Number(m[2]), 0, ref);
  let end = placeDayTime(Number(m[3]), Number(m[4]), 0, start);
  if (end <= start) {
    const d = new Date(end);
    end = Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours());
  }
  return { start, end };
}

function ageStatus(published, end, at) {
  if (published === null) return null;
  return { minutes: Math.max(0, Math.floor((at - published) / 60000)), expired: end !== null && at > end };
}

export function metarAgeStatus(metar, at = now()) {
  if (!metar) return null;
  const published = parseNoaaTime(metar.reportTime) ?? rawPublicationTime(metar.raw, at);
  if (published === null) return null;
  return ageStatus(published, parseNoaaTime(metar.validTimeTo) ?? published + METAR_VALIDITY_MS, at);
}

export function tafAgeStatus(taf, at = now()) {
  if (!taf) return null;
  const published = parseNoaaTime(taf.issueTime) ?? rawPublicationTime(taf.raw, at);
  if (published === null) return null;
  const end = parseNoaaTime(taf.validTimeTo) ?? rawTafValidity(taf.raw, published ?? at)?.end ?? null;
  return ageStatus(published, end, at);
}

export function formatNoaaAgeMinutes(minutes) {
  const m = Number(minutes);
  if (minutes === null || minutes === '' || !Number.isFinite(m)) return '';
  if (m < 60) return `${Math.floor(m)} min`;
  if (m < 24 * 60) return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(Math.floor(m % 60)).padStart(2, '0')}`;
  const d = Math.floor(m / (24 * 60));
  return `${d} jour${d > 1 ? 's' : ''}`;
}

export async function loadMetarTafForAirports(airports, onProgress) {
  const seen = new Map();
  for (const a of Array.isArray(airports) ? airports : []) {
    const icao = icaoOf(a?.icao);
    if (icao && !seen.has(icao)) seen.set(icao, { ...a, icao, country: a.country ?? 'FR' });
  }
  const list = [...seen.values()];
  if (!list.length) return { metars: {}, tafs: {}, fromCache: false, ageMs: null };
  const res = await cachedFetch(list, onProgress);
  return { ...normalizeNoaaMetarTafPayload(res.payload), fromCache: res.fromCache, ageMs: res.ageMs };
}

// --- Drapeaux et cartes ---

export function metarTafFlagHtml(metar) {
  const cat = metar?.fltCat ? metar.fltCat.toLowerCase() : 'unknown';
  return `<div class="metar-taf-flag ${cat}"><span class="metar-taf-light" style="background:${LIGHTS[cat]}"></span><span class="metar-taf-cat">${escapeHtml(metar?.fltCat || 'MET')}</span></div>`;
}

export function metarTafCardHtml(airport, metar, taf, at = now()) {
  const badge = (kind, status) => status
    ? `<span class="metar-taf-age ${status.expired ? 'expired' : 'valid'}">${kind} (${escapeHtml(formatNoaaAgeMinutes(status.minutes))})</span>` : '';
  const hasAny = Boolean(metar?.raw || taf?.raw);
  const blocks = [];
  if (metar?.raw) blocks.push(`<div class="metar-taf-block" data-kind="metar"><div class="metar-taf-kind">METAR${metar.fltCat ? ` · ${escapeHtml(metar.fltCat)}` : ''}</div><pre class="metar-taf-raw">${escapeHtml(metar.raw)}</pre></div>`);
  if (taf?.raw) blocks.push(`<div class="metar-taf-block" data-kind="taf"><div class="metar-taf-kind">TAF</div><pre class="metar-taf-raw">${escapeHtml(taf.raw)}</pre></div>`);
  if (!hasAny) blocks.push('<div class="metar-taf-block"><div class="metar-taf-kind">NOAA</div><div>Donnée indisponible.</div></div>');
  return `<div class="metar-taf-card"><div class="metar-taf-title"><strong>${escapeHtml(airport.icao)}</strong> ${escapeHtml(airport.name)}<span class="metar-taf-ages">${metar?.raw ? badge('METAR', metarAgeStatus(metar, at)) : ''}${taf?.raw ? badge('TAF', tafAgeStatus(taf, at)) : ''}</span></div>`
    + (hasAny ? `<button type="button" class="metar-taf-decode-btn" title="${escapeHtml(t('metarDecode.buttonTitle'))}" aria-pressed="false">${escapeHtml(t('metarDecode.button'))}</button>` : '')
    + blocks.join('')
    + (hasAny ? `<div class="metar-taf-note">${escapeHtml(t('metarDecode.disclaimer'))}</div>` : '')
    + '</div>';
}

function decodedNode(kind, raw) {
  const decoded = kind === 'taf' ? decodeTaf(raw) : decodeMetar(raw);
  const root = document.createElement('div');
  root.className = 'metar-taf-decoded';
  for (const section of Array.isArray(decoded) ? decoded : decoded?.sections ?? []) {
    const title = document.createElement('div');
    title.className = 'metar-taf-decoded-title';
    title.textContent = section.title ?? '';
    const dl = document.createElement('dl');
    for (const row of section.rows ?? []) {
      const dt = document.createElement('dt');
      dt.textContent = row.label ?? '';
      const dd = document.createElement('dd');
      dd.textContent = row.value ?? '';
      if (row.raw) dd.className = 'raw';
      dl.append(dt, dd);
    }
    root.append(title, dl);
  }
  return root;
}

export function toggleMetarTafDecoded(button) {
  const card = button?.closest?.('.metar-taf-card');
  if (!card) return;
  const toDecoded = !card.classList.contains('is-decoded');
  if (toDecoded) {
    for (const block of card.querySelectorAll('.metar-taf-block[data-kind]')) {
      if (block.querySelector('.metar-taf-decoded')) continue;
      block.appendChild(decodedNode(block.dataset.kind, block.querySelector('.metar-taf-raw')?.textContent ?? ''));
    }
  }
  card.classList.toggle('is-decoded', toDecoded);
  button.setAttribute('aria-pressed', String(toDecoded));
  button.textContent = t(toDecoded ? 'metarDecode.buttonRaw' : 'metarDecode.button');
}

let loadSeq = 0;
let loading = false;
let clickBound = false;
const W = state.weather;

export function refreshMetarTafButton() {
  const btn = document.getElementById('metarTafBtn');
  if (!btn) return;
  btn.classList.toggle('active', Boolean(W.metarTafEnabled));
  btn.classList.toggle('loading', loading);
  btn.setAttribute('aria-pressed', String(Boolean(W.metarTafEnabled)));
  btn.disabled = loading;
  const d = W.metarTafData;
  const expired = !loading && Boolean(d) && d.airports.some((a) => metarAgeStatus(d.metars[a.icao])?.expired || tafAgeStatus(d.tafs[a.icao])?.expired);
  btn.classList.toggle('weather-data-expired', expired);
}

function removeLayer() {
  W.metarTafLayer?.clearLayers?.();
  W.metarTafMarkers = [];
}

async function drawFlags(airports, data) {
  const overlays = await loadNeighbour('map/MapOverlays.js');
  if (!W.metarTafLayer && overlays?.createLayerGroup && state.map) W.metarTafLayer = overlays.createLayerGroup([]).addTo(state.map);
  W.metarTafLayer?.clearLayers?.();
  if (!clickBound) {
    clickBound = true;
    document.addEventListener('click', (e) => {
      const btn = e.target?.closest?.('.metar-taf-decode-btn');
      if (btn) toggleMetarTafDecoded(btn);
    });
  }
  const markers = [];
  for (const a of airports) {
    const metar = data.metars[a.icao];
    const taf = data.tafs[a.icao];
    if (!metar?.raw && !taf?.raw) continue;
    if (!overlays?.createMarker) continue;
    const card = metarTafCardHtml(a, metar, taf);
    const marker = overlays.createMarker(a.latlng, {
      icon: { className: 'metar-taf-flag-icon', html: metarTafFlagHtml(metar), iconSize: [26, 13], iconAnchor: [20, 20] },
      interactive: true, zIndexOffset: 10000,
    });
    marker.bindTooltip?.(card, { className: 'metar-taf-tooltip', interactive: true, closeDelay: 400, maxWidth: '340px' });
    marker.bindPopup?.(card, { className: 'metar-taf-tooltip', closeButton: false, maxWidth: '340px' });
    W.metarTafLayer?.addLayer?.(marker);
    markers.push(marker);
  }
  W.metarTafMarkers = markers;
  W.metarTafData = { metars: data.metars, tafs: data.tafs, airports };
  return markers.length;
}

function cacheAge(ms) {
  const m = Math.floor((Number(ms) || 0) / 60000);
  return m >= 60 ? `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}` : `${m} min`;
}

export async function toggleMetarTafLayer({ setMessage = () => {} } = {}) {
  if (W.metarTafEnabled) {
    W.metarTafEnabled = false;
    loadSeq++;
    loading = false;
    removeLayer();
    refreshMetarTafButton();
    setMessage(t('weather.metarHidden'), 'warn');
    return false;
  }
  W.metarTafEnabled = true;
  const seq = ++loadSeq;
  const live = () => seq === loadSeq && W.metarTafEnabled;
  loading = true;
  refreshMetarTafButton();
  setMessage(t('weather.loadingMetar'), '');
  try {
    const airports = await activeMetarTafAirports();
    if (!live()) return W.metarTafEnabled;
    if (!airports.length) {
      removeLayer();
      setMessage(t('weather.noIcao'), 'bad');
      return true;
    }
    const data = await loadMetarTafForAirports(airports, (p) => {
      if (live()) setMessage(t('weather.loadingMetarProgress', { current: p.completedRequests, total: p.totalRequests }), '');
    });
    if (!live()) return W.metarTafEnabled;
    const count = await drawFlags(airports, data);
    const countries = [...new Set(airports.map((a) => a.country))].sort().join(', ') || 'DATA';
    const cache = data.fromCache ? `${t('weather.cacheSuffix')} ${cacheAge(data.ageMs)}` : '';
    W.lastMetarTaf = { count, airportCount: airports.length, displayedAt: now() };
    setMessage(t('weather.metarDisplayed', { count, countries, cache }), count ? 'ok' : 'warn');
    return true;
  } catch (err) {
    if (seq === loadSeq) {
      removeLayer();
      W.metarTafEnabled = false;
      setMessage(reportFailure('metar', err), 'bad');
    }
    return false;
  } finally {
    if (seq === loadSeq) {
      loading = false;
      refreshMetarTafButton();
    }
  }
}
