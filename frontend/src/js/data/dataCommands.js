// Appels du panneau des données vers le cœur : statut des couches d'un pays, installation ou mise
// à jour, suppression, statut des cartes installées et catalogue des cartes. Sans pont natif
// (page ouverte dans un navigateur), statuts de substitution et listing public des exports.
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';
import { browserStatus, exportKeyCountry, EXPORTS_BASE_URL, normalizeCountry } from './dataPanelModel.js';

const MAX_LISTING_PAGES = 60;

// Dernier catalogue des cartes (null tant qu'il n'a jamais été chargé).
let _oaciCatalog = null;
const _catalogListeners = new Set();

export function getOaciCatalog() {
  return _oaciCatalog;
}

// Prévenu à chaque nouveau catalogue (le panneau vide alors son cache d'états).
export function onOaciCatalogChanged(listener) {
  _catalogListeners.add(listener);
  return () => _catalogListeners.delete(listener);
}

const errorText = (err) => {
  if (err && typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
};

export async function enrichOaciStatus(status) {
  if (!status || typeof status !== 'object' || Array.isArray(status)) throw new Error(t('data.invalidStatus'));
  const api = getBridge();
  if (!api) return status;
  try {
    status.oaciData = await api.invoke('get_oaci_data_status');
  } catch (err) {
    console.warn('[DATA] statut OACI indisponible:', err);
    status.oaciData = { ready: false, countries: [] };
  }
  return status;
}

export async function refreshOaciCatalog({ force = false } = {}) {
  const api = getBridge();
  if (!api) return null;
  let catalog;
  try {
    catalog = await api.invoke('get_oaci_catalog', { refresh: Boolean(force) });
  } catch (err) {
    console.warn('[DATA] catalogue des cartes indisponible:', err);
    catalog = { available: false, countries: [], sharedSize: 0, message: errorText(err) };
  }
  if (!catalog || typeof catalog !== 'object') catalog = { available: false, countries: [], sharedSize: 0, message: t('data.invalidStatus') };
  _oaciCatalog = catalog;
  if (!catalog.available) console.warn('[DATA] catalogue des cartes indisponible:', catalog.message, catalog.sourceUrl);
  for (const listener of _catalogListeners) listener(catalog);
  return catalog;
}

// Mode navigateur : pays du listing public des exports openAIP (pages de 1000 clés).
export async function fetchCatalogCountries(fetchImpl = globalThis.fetch) {
  const countries = new Set();
  let token = null;
  for (let page = 0; page < MAX_LISTING_PAGES; page += 1) {
    const query = new URLSearchParams({ 'list-type': '2', 'max-keys': '1000' });
    if (token) query.set('continuation-token', token);
    const res = await fetchImpl(`${EXPORTS_BASE_URL}/?${query}`, { cache: 'no-store' });
    if (!res.ok) throw new Error(`listing des exports HTTP ${res.status}`);
    const text = await res.text();
    for (const m of text.matchAll(/<Key>([^<]*)<\/Key>/g)) {
      const c = exportKeyCountry(m[1]);
      if (c) countries.add(c);
    }
    const truncated = /<IsTruncated>true<\/IsTruncated>/.test(text);
    token = truncated ? (/<NextContinuationToken>([^<]*)<\/NextContinuationToken>/.exec(text)?.[1] ?? null) : null;
    if (!token) break;
  }
  return [...countries].sort();
}

export async function checkStatus(country) {
  const C = normalizeCountry(country) || 'FR';
  const api = getBridge();
  if (!api) {
    let list = [];
    try {
      list = await fetchCatalogCountries();
    } catch (err) {
      console.warn('[DATA] listing des exports indisponible:', err);
    }
    return browserStatus(C, list);
  }
  return enrichOaciStatus(await api.invoke('check_geojson_updates', { country: C }));
}

export async function updateData(country, scope = null) {
  const api = getBridge();
  if (!api) throw new Error(t('data.nativeOnly.import'));
  return enrichOaciStatus(await api.invoke('update_geojson_data', { country, scope }));
}

export async function removeCountryData(country) {
  const api = getBridge();
  if (!api) throw new Error(t('data.nativeOnly.activate'));
  return enrichOaciStatus(await api.invoke('set_geojson_country_active', { country, active: false }));
}

export async function cancelUpdate() {
  const api = getBridge();
  if (!api) return null;
  return api.invoke('cancel_geojson_update');
}
