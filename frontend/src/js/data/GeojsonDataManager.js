// Données aéronautiques : chargeur des couches par lequel chaque module du front obtient une
// couche (calques, index de recherche, planches, météo). Avec le pont natif, la couche fusionnée
// des fichiers installés et activés (read_geojson_data) ; sans pont, sur une réponse vide, ou
// dans un programme qui n'a pas encore cette commande, le fichier de France livré avec le front.
// Le module porte aussi le panneau DATA : son modèle (dataPanelModel), ses appels au cœur
// (dataCommands) et la liste des pays avec son lot d'opérations (DataPanel, DataPanelView).
import { getBridge } from '../bridge.js';
import { isMissingCommandError } from '../storage/DbClient.js';
import { aerodromeNameEntries, applyInstalledAirfieldNames, createAirfieldNameRegistry } from './airfieldNames.js';

export {
  DATA_DEFS, REGION_NAME_OVERRIDES, REFRESH_MIN_INTERVAL_MS, EXPORTS_BASE_URL, normalizeCountry, countryName,
  describeCountryState, countryOperation, planOperations, pendingDownloadSize, installedCountrySet, availableCountries,
  listedCountries, formatDownloadBytes, formatOaciProgress, updateSignature, browserStatus,
} from './dataPanelModel.js';
export {
  checkStatus, updateData, removeCountryData, enrichOaciStatus, refreshOaciCatalog, fetchCatalogCountries,
} from './dataCommands.js';
export {
  initGeojsonDataPanel, startPendingUpdates, refreshStatus, inspectInstalledUpdates, applyCountrySelection,
  cancelCountrySelection, renderStatus,
} from './DataPanel.js';
export { setDataProgress } from './DataPanelView.js';

// Lectures en cours, une par clé de couche, oubliées dès qu'elles aboutissent.
const _textPromises = new Map();

function readInstalled(api, key) {
  let pending = _textPromises.get(key);
  if (!pending) {
    pending = Promise.resolve().then(() => api.invoke('read_geojson_data', { key }));
    const forget = () => {
      if (_textPromises.get(key) === pending) _textPromises.delete(key);
    };
    pending.then(forget, forget);
    _textPromises.set(key, pending);
  }
  return pending;
}

const utf8 = (bytes) => (bytes.length ? new TextDecoder('utf-8').decode(bytes) : '');

// Texte d'une réponse de read_geojson_data : texte tel quel, octets en UTF-8, rien sinon.
export function answerText(answer) {
  if (typeof answer === 'string') return answer;
  if (answer instanceof ArrayBuffer) return utf8(new Uint8Array(answer));
  if (ArrayBuffer.isView(answer)) return utf8(new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength));
  if (Array.isArray(answer) && answer.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) return utf8(Uint8Array.from(answer));
  return '';
}

// Fichier de France livré avec le front pour une clé de couche (« data/fr_apt.geojson »).
export function bundledLayerUrl(key) {
  return `data/fr_${String(key ?? '').toLowerCase()}.geojson`;
}

// Couche `key` analysée (un objet neuf à chaque appel) ; `fallbackUrl` : le fichier de France,
// par défaut celui de la clé.
export async function loadManagedGeojson(key, fallbackUrl = bundledLayerUrl(key)) {
  const api = getBridge();
  if (api) {
    let answer = null;
    try {
      answer = await readInstalled(api, key);
    } catch (err) {
      if (!isMissingCommandError(err)) throw err;
    }
    const text = answerText(answer);
    if (text) return JSON.parse(text);
  }
  const res = await fetch(fallbackUrl, { cache: 'no-store' });
  if (!res.ok) throw new Error(`${fallbackUrl}: HTTP ${res.status}`);
  const fc = await res.json();
  if (key === 'apt' && fc && typeof fc === 'object') {
    applyInstalledAirfieldNames(fc.features, _airfieldNames.entries());
    Object.defineProperty(fc, 'shippedFile', { value: true, enumerable: false });
  }
  return fc;
}

// Noms des aérodromes du fond de carte installé, lus dans ses tuiles : ils remplacent les noms
// anglais du fichier de terrains livré partout où celui-ci est lu.
const _airfieldNames = createAirfieldNameRegistry();

export const AIRFIELD_NAMES_EVENT = 'skarvel:airfield-names-changed';

// Points de la couche « pois » du fond de carte ; vrai quand un nom nouveau est entré. Qui a
// renommé des terrains déjà lus prévient les autres lecteurs par AIRFIELD_NAMES_EVENT.
export function addInstalledAirfieldNames(poiFeatures) {
  return _airfieldNames.add(aerodromeNameEntries(poiFeatures));
}

export function installedAirfieldNameEntries() {
  return _airfieldNames.entries();
}

export function forgetInstalledAirfieldNames() {
  _airfieldNames.clear();
}
