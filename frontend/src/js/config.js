// Configuration du front : adresses du serveur local et réglages fixes de carte et d'impression.
// Toutes les URL du serveur local partent de TILE_PROXY.

export const TILE_PROXY = 'http://127.0.0.1:14300';

// Tous les glyphes passent par le serveur local (hors ligne, CSP sans autre hôte).
export const GLYPHS_URL = `${TILE_PROXY}/oaci-fonts/{fontstack}/{range}.pbf`;

// Base par défaut de la distribution météo (réglage).
const DEFAULT_WEATHER_BASE_URL = 'https://data.skarvel.fr/weather/v1';

// Base météo : la surcharge globale si elle est posée avant le chargement, sans barres finales.
export function resolveWeatherBaseUrl(override) {
  const raw = typeof override === 'string' && override.trim() !== '' ? override.trim() : DEFAULT_WEATHER_BASE_URL;
  return raw.replace(/\/+$/, '');
}

export let WEATHER_DATA_BASE_URL = resolveWeatherBaseUrl(globalThis.SKARVEL_WEATHER_BASE_URL);

// Base météo choisie par le pilote (adresse de la distribution météo, lue dans le cœur) ; les
// modules qui l'importent voient la nouvelle valeur.
export function setWeatherDataBaseUrl(url) {
  WEATHER_DATA_BASE_URL = resolveWeatherBaseUrl(url);
}

// Clé d'accès du géoportail (réglage).
const IGN_API_KEY = 'xyz_tile_kp';

export const IGN_OACI_URL = `${TILE_PROXY}/ign?` + [
  ['apikey', IGN_API_KEY],
  ['SERVICE', 'WMTS'],
  ['REQUEST', 'GetTile'],
  ['VERSION', '1.0.0'],
  ['LAYER', 'GEOGRAPHICALGRIDSYSTEMS.MAPS.SCAN-OACI'],
  ['TILEMATRIXSET', 'PM'],
  ['TILEMATRIX', '{z}'],
  ['TILEROW', '{y}'],
  ['TILECOL', '{x}'],
  ['STYLE', 'normal'],
  ['FORMAT', 'image/jpeg'],
].map(([k, v]) => `${k}=${v}`).join('&');

export const IGN_OACI_OPTS = Object.freeze({
  attribution: '<a href="https://www.ign.fr/" target="_blank" rel="noopener noreferrer">IGN</a> — Carte OACI',
  minZoom: 6,
  maxZoom: 13,
  maxNativeZoom: 11,
  tileSize: 256,
  noWrap: true,
  crossOrigin: 'anonymous',
});

// Carte topographique (source « aip », libellée « OPEN TOPO ») via le relais local.
export const OTM_URL = `${TILE_PROXY}/otm/{z}/{x}/{y}`;

// Imagerie mondiale, chargée directement par la vue web (hôte autorisé par la CSP).
export const SAT_URL = 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}';

export const SAT_OPTS = Object.freeze({
  attribution: 'Tiles &copy; Esri &mdash; Source: Esri, USGS, AEX, GeoEye, Getmapping, Aerogrid, IGN',
  minZoom: 2.5,
  maxZoom: 19,
  maxNativeZoom: 17,
  noWrap: true,
  crossOrigin: 'anonymous',
});

export const VAC_MIN_ZOOM = 13;

// Overpass direct : seulement hors du programme, avec le relais local en secours.
export const OVERPASS_URL = 'https://overpass-api.de/api/interpreter';
export const OVERPASS_PROXY_URL = `${TILE_PROXY}/overpass`;

export const SIA_PROXY = `${TILE_PROXY}/sia`;

export const PRINT_DPI = 300;
export const PX_PER_MM = PRINT_DPI / 25.4;
export const PRINT_Z_OSM = 11;
