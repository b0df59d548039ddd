// Altitude du terrain sous une liste de points : tuiles Terrarium PNG du serveur local
// (/dem/terrarium) à un zoom fixe, pixels décodés dans la vue web, résultat en pieds. Petit
// cache de tuiles décodées dont la clé porte la version du relief : une installation ou une
// suppression de relief invalide tout d'un coup.
import { TILE_PROXY } from '../config.js';
import { getBridge } from '../bridge.js';
import { clamp } from '../utils/math.js';

export const TERRARIUM_ZOOM = 11;
export const TERRARIUM_TILE_SIZE = 256;
const TERRARIUM_CACHE_LIMIT = 96;
const TERRARIUM_CACHE_LIMIT_MOBILE = 24;
const FEET_PER_METER = 3.28084;
const MAX_LAT = 85.05112878;

const cache = new Map();
let version = '0';
let versionResolved = false;
let versionCall = null;

export function decodeTerrariumElevationMeters(red = 0, green = 0, blue = 0) {
  return Number(red) * 256 + Number(green) + Number(blue) / 256 - 32768;
}

export function metersToTerrainFeet(meters) {
  return meters * FEET_PER_METER;
}


export function terrariumTilePoint(lat, lng, zoom = TERRARIUM_ZOOM) {
  const zr = Math.round(Number(zoom));
  const z = Number.isFinite(zr) ? Math.max(0, zr) : 0;
  const scale = 2 ** z;
  const la = clamp(Number(lat), -MAX_LAT, MAX_LAT);
  const lo = ((((Number(lng) + 180) % 360) + 360) % 360) - 180;
  const worldX = ((lo + 180) / 360) * scale;
  const s = Math.sin((la * Math.PI) / 180);
  const worldY = (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * scale;
  const x = clamp(Math.floor(worldX), 0, scale - 1);
  const y = clamp(Math.floor(worldY), 0, scale - 1);
  const size = TERRARIUM_TILE_SIZE;
  return {
    z,
    x,
    y,
    pixelX: clamp(Math.floor((worldX - x) * size), 0, size - 1),
    pixelY: clamp(Math.floor((worldY - y) * size), 0, size - 1),
  };
}

function cacheLimit() {
  const root = typeof document !== 'undefined' ? document.documentElement : null;
  return root?.classList?.contains('is-mobile') ? TERRARIUM_CACHE_LIMIT_MOBILE : TERRARIUM_CACHE_LIMIT;
}

export function clearTerrariumTileCache() {
  cache.clear();
}

const versionText = (value) => (value === undefined || value === null || value === '' ? '0' : String(value));

function setTerrainVersion(value) {
  const next = versionText(value);
  versionResolved = true;
  if (next !== version) {
    version = next;
    cache.clear();
  }
}

// Version du relief : lue une fois par la commande de statut, ensuite suivie par l'événement.
function terrainVersion() {
  if (versionResolved) return Promise.resolve(version);
  const bridge = getBridge();
  if (!bridge) {
    versionResolved = true;
    return Promise.resolve(version);
  }
  if (!versionCall) {
    versionCall = Promise.resolve()
      .then(() => bridge.invoke('get_oaci_data_status'))
      .then(
        (answer) => {
          if (!versionResolved) version = versionText(answer?.terrainVersion);
        },
        () => {},
      )
      .then(() => {
        versionResolved = true;
        versionCall = null;
        return version;
      });
  }
  return versionCall;
}

if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  document.addEventListener('skarvel:oaci-data-changed', (e) => setTerrainVersion(e?.detail?.terrainVersion));
}

// Image décodée : createImageBitmap d'abord, sinon un élément image sur une URL d'objet.
async function decodeImage(blob) {
  if (typeof globalThis.createImageBitmap === 'function') {
    try {
      return await globalThis.createImageBitmap(blob);
    } catch {
      // vue web sans PNG pour createImageBitmap : élément image ci-dessous
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.decoding = 'async';
    const loaded = new Promise((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error('Décodage PNG Terrarium impossible'));
    });
    img.src = url;
    if (typeof img.decode === 'function') {
      await img.decode().catch(() => loaded);
    } else {
      await loaded;
    }
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function canvas2d(size) {
  if (typeof globalThis.OffscreenCanvas === 'function') {
    return new globalThis.OffscreenCanvas(size, size).getContext('2d', { willReadFrequently: true });
  }
  const el = document.createElement('canvas');
  el.width = size;
  el.height = size;
  return el.getContext('2d', { willReadFrequently: true });
}

export async function decodeTerrariumPng(response) {
  const blob = await response.blob();
  const image = await decodeImage(blob);
  try {
    const size = TERRARIUM_TILE_SIZE;
    const ctx = canvas2d(size);
    ctx.drawImage(image, 0, 0, size, size);
    return ctx.getImageData(0, 0, size, size);
  } finally {
    if (typeof image.close === 'function') image.close();
  }
}

function terrariumTileUrl(z, x, y, v) {
  return `${TILE_PROXY}/dem/terrarium/${z}/${x}/${y}.png?v=${encodeURIComponent(v)}`;
}

async function loadTile(tp, fetchImpl, decodeTile) {
  const v = await terrainVersion();
  const key = `${v}/${tp.z}/${tp.x}/${tp.y}`;
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const entry = (async () => {
    const res = await fetchImpl(terrariumTileUrl(tp.z, tp.x, tp.y, v));
    if (!res.ok) throw new Error(`Terrarium ${res.status}`);
    return decodeTile(res);
  })();
  cache.set(key, entry);
  entry.catch(() => {
    if (cache.get(key) === entry) cache.delete(key);
  });
  const limit = cacheLimit();
  while (cache.size > limit) cache.delete(cache.keys().next().value);
  return entry;
}

export async function fetchTerrariumElevations(points, options = {}) {
  if (!Array.isArray(points) || points.length === 0) return [];
  const zoom = options.zoom ?? TERRARIUM_ZOOM;
  const fetchImpl = options.fetchImpl ?? ((...args) => globalThis.fetch(...args));
  const decodeTile = options.decodeTile ?? decodeTerrariumPng;
  const tilePoints = points.map((p) => terrariumTilePoint(p?.lat, p?.lng, zoom));
  const loads = new Map();
  // Un point non numérique ne demande aucune tuile : son altitude n'est pas un nombre.
  const valid = (tp) => Number.isFinite(tp.x) && Number.isFinite(tp.y);
  for (const tp of tilePoints) {
    const key = `${tp.z}/${tp.x}/${tp.y}`;
    if (valid(tp) && !loads.has(key)) loads.set(key, loadTile(tp, fetchImpl, decodeTile));
  }
  const keys = [...loads.keys()];
  const tiles = new Map((await Promise.all(loads.values())).map((tile, i) => [keys[i], tile]));
  return tilePoints.map((tp) => {
    if (!valid(tp)) return Number.NaN;
    const tile = tiles.get(`${tp.z}/${tp.x}/${tp.y}`);
    const offset = (tp.pixelY * tile.width + tp.pixelX) * 4;
    const d = tile.data;
    return metersToTerrainFeet(decodeTerrariumElevationMeters(d[offset], d[offset + 1], d[offset + 2]));
  });
}

export async function fetchTerrariumElevation(point, options = {}) {
  const [feet] = await fetchTerrariumElevations([point], options);
  return Number.isFinite(feet) ? feet : null;
}
