// Recherche globale de la barre de menu : terrains, points de report, balises, espaces aériens
// et communes dans un index construit une fois en mémoire, adresses et lieux-dits par le
// service national relayé par le serveur local (/ban). Les noms venus de dehors n'entrent dans
// la page que comme texte.
import { state } from '../state.js';
import { TILE_PROXY } from '../config.js';
import { t, getDateLocale } from '../i18n.js';
import { distNM } from '../utils/geo.js';
import { NEIGHBOURS, neighbourFn } from './neighbours.js';
import { loadManagedGeojson } from '../data/GeojsonDataManager.js';
import { reportFailure, responseFailure } from '../utils/outsideFailure.js';
import {
  ADDRESS_LIMIT,
  ADDRESS_MIN_CHARS,
  AIRFIELD_LIMIT,
  LOCAL_MIN_CHARS,
  addressEntries,
  airfieldResult,
  communeEntries,
  foldLocaleCaseAndAccents,
  layerEntry,
  rankEntries,
} from './SearchRanking.js';

const INPUT_DEBOUNCE_MS = 140;
const ADDRESS_DELAY_MS = 120;
const FLY_DURATION_MS = 600;
const NEAREST_RADIUS_NM = 1.5;
const INDEXED_LAYERS = ['apt', 'rpp', 'nav', 'asp'];
export const BADGES = Object.freeze({ apt: 'APT', rpp: 'RPP', nav: 'NAV', asp: 'ASP', commune: 'VIL', ban: 'ADR' });

// Dépendances remplaçables (essais) : lecture d'une couche, requêtes, adresse du gazetteer.
const deps = {
  getDataset: null,
  fetchImpl: null,
  gazetteerUrl: null,
};

export function setSearchDependencies(overrides = {}) {
  Object.assign(deps, overrides);
  resetSearchIndex();
}

function labels() {
  return {
    apt: t('search.type.apt'),
    rpp: t('search.type.rpp'),
    nav: t('search.type.nav'),
    asp: t('search.type.asp'),
    commune: t('search.type.commune'),
    address: t('search.type.address'),
  };
}

const doFetch = (...args) => (deps.fetchImpl ?? globalThis.fetch)(...args);

function gazetteerUrl() {
  if (deps.gazetteerUrl) return deps.gazetteerUrl;
  const base = typeof document !== 'undefined' ? document.baseURI : globalThis.location?.href;
  return new URL('data/fr_communes.json', base).href;
}

// --- index ----------------------------------------------------------------------------------

let index = [];
let indexReady = false;
let building = null;
let generation = 0;

function resetSearchIndex() {
  generation++;
  index = [];
  indexReady = false;
  building = null;
}

async function layerDataset(key) {
  const get = deps.getDataset ?? (await neighbourFn(NEIGHBOURS.overlay, 'getDataset'));
  if (get) return get(key);
  return loaderDataset(key);
}

// Sans gestionnaire des calques : la couche du chargeur, avec ce que l'index en lit (code OACI
// « icao » des terrains, boîte « _bbox » des géométries qui ne sont pas des points).
async function loaderDataset(key) {
  const data = await loadManagedGeojson(key, `data/fr_${key}.geojson`);
  const features = Array.isArray(data?.features) ? data.features : [];
  return { ...data, features: features.map((f) => prepareFeature(key, f)) };
}

function prepareFeature(key, feature) {
  if (!feature || typeof feature !== 'object') return feature;
  const out = { ...feature };
  if (key === 'apt') {
    const p = feature.properties || {};
    out.properties = { ...p, icao: typeof p.icaoCode === 'string' ? p.icaoCode : '' };
  }
  const geometry = feature.geometry;
  if (geometry && geometry.type !== 'Point' && !out._bbox) {
    const box = coordinatesBox(geometry.coordinates);
    if (box) out._bbox = box;
  }
  return out;
}

function coordinatesBox(coords, box = null) {
  if (!Array.isArray(coords)) return box;
  if (typeof coords[0] === 'number') {
    const [lng, lat] = coords;
    if (!Number.isFinite(lng) || !Number.isFinite(lat)) return box;
    if (!box) return { minLat: lat, maxLat: lat, minLng: lng, maxLng: lng };
    box.minLat = Math.min(box.minLat, lat);
    box.maxLat = Math.max(box.maxLat, lat);
    box.minLng = Math.min(box.minLng, lng);
    box.maxLng = Math.max(box.maxLng, lng);
    return box;
  }
  for (const c of coords) box = coordinatesBox(c, box);
  return box;
}

async function buildIndex(gen) {
  const locale = getDateLocale();
  const names = labels();
  const entries = [];
  for (const key of INDEXED_LAYERS) {
    try {
      const data = await layerDataset(key);
      for (const feature of (data && data.features) || []) {
        const entry = layerEntry(key, feature, names, locale);
        if (entry) entries.push(entry);
      }
    } catch (err) {
      console.warn(`Recherche — chargement ${key} indisponible:`, err);
    }
  }
  try {
    const res = await doFetch(gazetteerUrl(), { cache: 'force-cache' });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    entries.push(...communeEntries(await res.json(), names, locale));
  } catch (err) {
    console.warn('Recherche — gazetteer communes indisponible:', err);
  }
  if (gen === generation) {
    index = entries;
    indexReady = true;
    refreshPlaceholder();
  }
  return entries;
}

export function buildSearchIndex() {
  if (indexReady) return Promise.resolve(index);
  if (!building) {
    const gen = generation;
    building = buildIndex(gen).then((entries) => (gen === generation ? index : entries));
  }
  return building;
}

export function isSearchIndexReady() {
  return indexReady;
}

export function searchLocal(query) {
  return rankEntries(index, query, { locale: getDateLocale() });
}

export function searchAirfields(query, limit = AIRFIELD_LIMIT) {
  return rankEntries(index, query, {
    limit,
    useBoost: false,
    locale: getDateLocale(),
    filter: (e) => e.key === 'apt',
  }).map(airfieldResult);
}

export function nearestAirfield(position, radiusNm = NEAREST_RADIUS_NM) {
  if (!position) return null;
  let best = null;
  let bestDist = Infinity;
  for (const entry of index) {
    if (entry.key !== 'apt') continue;
    const d = distNM(position, entry);
    if (d <= radiusNm && d <= bestDist) {
      best = entry;
      bestDist = d;
    }
  }
  return best ? airfieldResult(best) : null;
}

// --- champ de recherche ------------------------------------------------------------------

const ui = {
  box: null,
  input: null,
  list: null,
  local: [],
  addresses: [],
  items: [],
  active: -1,
  localTimer: null,
  addressTimer: null,
  addressRequest: 0,
  addressError: '',
};

function refreshPlaceholder() {
  if (ui.input) ui.input.setAttribute('placeholder', t('search.placeholder'));
}

// Raccourci clavier avec ⌘ plutôt que Ctrl.
function usesMacShortcuts(nav = globalThis.navigator) {
  const platform = String(nav?.userAgentData?.platform || nav?.platform || '');
  return /mac/i.test(platform);
}

function setOpen(open) {
  if (!ui.list) return;
  ui.list.hidden = !open;
  ui.input.setAttribute('aria-expanded', open ? 'true' : 'false');
  if (!open) ui.active = -1;
}

function itemElement(entry, idx) {
  const li = document.createElement('li');
  li.className = 'global-search-item';
  li.setAttribute('role', 'option');
  li.dataset.idx = String(idx);
  const badge = document.createElement('span');
  badge.className = `global-search-badge gs-${entry.key}`;
  badge.textContent = BADGES[entry.key] ?? '';
  const text = document.createElement('span');
  text.className = 'global-search-text';
  const primary = document.createElement('strong');
  primary.textContent = entry.primary;
  const sub = document.createElement('small');
  sub.textContent = entry.sub;
  text.append(primary, sub);
  li.append(badge, text);
  li.addEventListener('mousedown', (e) => {
    e.preventDefault();
    selectResult(entry);
  });
  li.addEventListener('mousemove', () => setActive(idx));
  return li;
}

function setActive(idx) {
  ui.active = idx;
  ui.items.forEach((el, i) => el.classList.toggle('active', i === idx));
}

function addressErrorElement() {
  const li = document.createElement('li');
  li.className = 'global-search-empty global-search-error';
  li.textContent = ui.addressError;
  return li;
}

function render() {
  if (!ui.list) return;
  const text = ui.input.value.trim();
  const results = [...ui.local, ...ui.addresses];
  ui.list.replaceChildren();
  ui.items = [];
  ui.active = -1;
  if (!results.length) {
    if (text.length >= LOCAL_MIN_CHARS) {
      const li = document.createElement('li');
      li.className = 'global-search-empty';
      li.textContent = indexReady ? t('search.empty') : t('search.indexing');
      ui.list.appendChild(li);
      if (ui.addressError) ui.list.appendChild(addressErrorElement());
      setOpen(true);
    } else {
      setOpen(false);
    }
    return;
  }
  let idx = 0;
  for (const entry of ui.local) {
    const li = itemElement(entry, idx++);
    ui.items.push(li);
    ui.list.appendChild(li);
  }
  if (ui.addresses.length || ui.addressError) {
    const title = document.createElement('li');
    title.className = 'global-search-section';
    title.textContent = t('search.addresses');
    ui.list.appendChild(title);
    for (const entry of ui.addresses) {
      const li = itemElement(entry, idx++);
      ui.items.push(li);
      ui.list.appendChild(li);
    }
    if (ui.addressError) ui.list.appendChild(addressErrorElement());
  }
  setOpen(true);
}

function runLocal() {
  ui.local = searchLocal(ui.input.value);
  render();
}

// Adresses du service national par le relais local : les entrées, ou la phrase d'échec (le
// détail du transport va au journal). Rien pour un texte trop court.
export async function fetchAddressResults(text, { log = console } = {}) {
  const q = String(text ?? '').trim();
  if (q.length < ADDRESS_MIN_CHARS) return { entries: [], error: '' };
  try {
    const url = `${TILE_PROXY}/ban?q=${encodeURIComponent(q)}&limit=${ADDRESS_LIMIT}&autocomplete=1`;
    const res = await doFetch(url);
    if (!res.ok) return { entries: [], error: reportFailure('search', await responseFailure(res), log) };
    return { entries: addressEntries(await res.json(), labels()), error: '' };
  } catch (err) {
    // hors ligne ou relais indisponible : résultats locaux seulement, et la raison
    return { entries: [], error: reportFailure('search', err, log) };
  }
}

async function searchAddress(text) {
  const request = ++ui.addressRequest;
  if (String(text ?? '').trim().length < ADDRESS_MIN_CHARS) return;
  const { entries, error } = await fetchAddressResults(text);
  if (request !== ui.addressRequest) return;
  ui.addresses = entries;
  ui.addressError = error;
  render();
}

function onInput() {
  clearTimeout(ui.localTimer);
  clearTimeout(ui.addressTimer);
  ui.addressTimer = null;
  ui.addresses = [];
  ui.addressError = '';
  ui.addressRequest++;
  ui.localTimer = setTimeout(() => {
    ui.localTimer = null;
    runLocal();
    const text = ui.input.value;
    if (text.trim().length >= ADDRESS_MIN_CHARS) {
      ui.addressTimer = setTimeout(() => {
        ui.addressTimer = null;
        searchAddress(text);
      }, ADDRESS_DELAY_MS);
    } else {
      ui.addressRequest++;
    }
  }, INPUT_DEBOUNCE_MS);
}

function closeList() {
  setOpen(false);
}

async function selectResult(entry) {
  if (!entry) return;
  state.map?.flyTo([entry.lat, entry.lng], entry.zoom ?? 12, { duration: FLY_DURATION_MS });
  if (entry.key === 'apt' && entry.feature) {
    try {
      const open = await neighbourFn(NEIGHBOURS.airportPanel, 'openAirportInfoPanel');
      open?.(entry.feature);
    } catch {
      // la fiche terrain est facultative ici
    }
  }
  ui.input.value = entry.primary;
  closeList();
  ui.input.blur();
}

function allResults() {
  return [...ui.local, ...ui.addresses];
}

function onKeyDown(e) {
  const count = ui.items.length;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (!count) return;
    e.preventDefault();
    const step = e.key === 'ArrowDown' ? 1 : -1;
    const next = ui.active < 0 ? (step > 0 ? 0 : count - 1) : (ui.active + step + count) % count;
    setActive(next);
  } else if (e.key === 'Enter') {
    const results = allResults();
    if (!results.length) return;
    e.preventDefault();
    selectResult(results[ui.active >= 0 ? ui.active : 0]);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    closeList();
    ui.input.blur();
  }
}

export function initSearch() {
  const box = document.getElementById('globalSearch');
  const input = document.getElementById('globalSearchInput');
  const list = document.getElementById('globalSearchResults');
  if (!box || !input || !list) return;
  Object.assign(ui, { box, input, list });
  list.hidden = true;
  refreshPlaceholder();
  const kbd = box.querySelector('.global-search-kbd');
  if (kbd) kbd.textContent = usesMacShortcuts() ? '⌘K' : 'Ctrl K';

  input.addEventListener('input', onInput);
  input.addEventListener('keydown', onKeyDown);
  input.addEventListener('focus', () => {
    if (input.value.trim().length >= LOCAL_MIN_CHARS) runLocal();
  });
  box.addEventListener('mousedown', (e) => {
    if (e.target === input || list.contains(e.target)) return;
    e.preventDefault();
    input.focus();
  });
  document.addEventListener('click', (e) => {
    if (!box.contains(e.target)) closeList();
  });
  document.addEventListener('keydown', (e) => {
    const mac = usesMacShortcuts();
    if ((mac ? e.metaKey : e.ctrlKey) && String(e.key).toLowerCase() === 'k') {
      e.preventDefault();
      input.focus();
      input.select();
    }
  });
  document.addEventListener('skarvel:language-changed', () => {
    refreshPlaceholder();
    resetSearchIndex();
    buildSearchIndex().then(() => {
      if (input.value.trim().length >= LOCAL_MIN_CHARS) runLocal();
    });
    render();
  });
  // Terrains renommés d'après le fond de carte installé : l'index est relu.
  document.addEventListener('skarvel:airfield-names-changed', () => {
    resetSearchIndex();
    buildSearchIndex().then(() => {
      if (input.value.trim().length >= LOCAL_MIN_CHARS) runLocal();
    });
  });
  buildSearchIndex();
}

export { foldLocaleCaseAndAccents };
