// Altitude du terrain sous le pointeur : recherche retardée (180 ms), cache partagé par cellule
// de 4 décimales, vidé quand les données de carte installées changent.
import { NEIGHBOURS, neighbourFn } from './neighbours.js';

const ELEVATION_DELAY_MS = 180;
const ELEVATION_NONE = 'ALT — FT';
const ELEVATION_PENDING = 'ALT … FT';

const cache = new Map();

if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  document.addEventListener('skarvel:oaci-data-changed', () => cache.clear());
}

export function clearElevationCache() {
  cache.clear();
}

function elevationCacheKey(position) {
  return `${Number(position.lng).toFixed(4)},${Number(position.lat).toFixed(4)}`;
}

// Pieds arrondis, groupés par milliers avec l'espace fine insécable (U+202F) du français.
export function formatTerrainElevation(feet) {
  const n = typeof feet === 'number' ? feet : Number.NaN;
  if (!Number.isFinite(n)) return ELEVATION_NONE;
  const rounded = Math.round(n);
  const digits = String(Math.abs(rounded)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
  return `ALT ${rounded < 0 ? '-' : ''}${digits} FT`;
}

// Altitude du sol montrée : le relief, 0 ft au-dessous du niveau de la mer.
const surfaceElevationFt = (feet) => Math.max(0, feet);

async function defaultLoader(position, options) {
  const fetchElevation = await neighbourFn(NEIGHBOURS.terrain, 'fetchTerrariumElevation');
  if (!fetchElevation) throw new Error('relief indisponible');
  return fetchElevation(position, options);
}

export function createCursorElevationLookup({ onUpdate, delayMs = ELEVATION_DELAY_MS, fetchImpl, elevationLoader } = {}) {
  const report = typeof onUpdate === 'function' ? onUpdate : () => {};
  const loader = elevationLoader ?? defaultLoader;
  let timer = null;
  let latest = 0;
  return function lookup(position) {
    clearTimeout(timer);
    timer = null;
    const request = ++latest;
    if (!position || !Number.isFinite(Number(position.lat)) || !Number.isFinite(Number(position.lng))) {
      report(ELEVATION_NONE);
      return;
    }
    const key = elevationCacheKey(position);
    const hit = cache.get(key);
    if (typeof hit === 'number') {
      report(formatTerrainElevation(hit));
      return;
    }
    report(ELEVATION_PENDING);
    timer = setTimeout(async () => {
      timer = null;
      try {
        const feet = await loader(position, { fetchImpl: fetchImpl ?? globalThis.fetch });
        if (request !== latest) return;
        if (typeof feet === 'number' && Number.isFinite(feet)) {
          // sous le niveau de la mer, c'est le fond : sur l'eau le sol est la surface, 0 ft,
          // comme le profil le prend (et du côté sûr sur une terre plus basse que la mer)
          const surface = surfaceElevationFt(feet);
          cache.set(key, surface);
          report(formatTerrainElevation(surface));
        } else {
          report(ELEVATION_NONE);
        }
      } catch {
        if (request === latest) report(ELEVATION_NONE);
      }
    }, delayMs);
  };
}
