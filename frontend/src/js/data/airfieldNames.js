// Noms des terrains du fichier livré (tirés d'OurAirports, en anglais : « Bourges airport »)
// remplacés par ceux des données installées qui nomment le même terrain : les aérodromes du
// fond de carte du pays (OSM, « name:fr » d'abord). Même terrain : même code OACI, sinon le
// plus proche à moins de NAME_MATCH_RADIUS_M. Sans DOM : la carte fournit les points.
import { distanceM } from '../utils/geo.js';

const NAME_MATCH_RADIUS_M = 300;
const ICAO_RE = /^[A-Z]{4}$/;

const cleanName = (v) => (typeof v === 'string' ? v.trim() : '');
const icaoOf = (v) => {
  const s = cleanName(v).toUpperCase();
  return ICAO_RE.test(s) ? s : '';
};

function pointOf(feature) {
  const g = feature?.geometry;
  if (!g || g.type !== 'Point' || !Array.isArray(g.coordinates)) return null;
  const [lon, lat] = g.coordinates.map(Number);
  return Number.isFinite(lon) && Number.isFinite(lat) ? { lon, lat } : null;
}

// Entrées { name, icao, lon, lat } des points d'aérodrome d'une couche « pois » (kind aerodrome).
export function aerodromeNameEntries(features) {
  const out = [];
  for (const f of Array.isArray(features) ? features : []) {
    const p = f?.properties ?? {};
    if (p.kind !== 'aerodrome') continue;
    const name = cleanName(p['name:fr']) || cleanName(p.name);
    const at = pointOf(f);
    if (!name || !at) continue;
    out.push({ name, icao: icaoOf(p.icao) || icaoOf(p.ref), ...at });
  }
  return out;
}

// Nom installé du terrain `feature` (code OACI d'abord, sinon position), ou null.
export function installedAirfieldName(feature, entries, radiusM = NAME_MATCH_RADIUS_M) {
  const p = feature?.properties ?? {};
  const icao = icaoOf(p.icaoCode) || icaoOf(p.icao);
  const list = Array.isArray(entries) ? entries : [];
  if (icao) {
    const same = list.find((e) => e.icao === icao);
    if (same) return same.name;
  }
  const at = pointOf(feature);
  if (!at) return null;
  let best = null;
  let bestD = radiusM;
  for (const e of list) {
    if (icao && e.icao && e.icao !== icao) continue; // un autre terrain codé, même voisin
    if (Math.abs(e.lat - at.lat) > 0.01) continue;
    const d = distanceM(at, e);
    if (d <= bestD) {
      best = e;
      bestD = d;
    }
  }
  return best ? best.name : null;
}

// Renomme en place les terrains du fichier livré ; le nom d'origine reste dans `shippedName`.
// Réponse : le nombre de terrains dont le nom a changé.
export function applyInstalledAirfieldNames(features, entries, radiusM = NAME_MATCH_RADIUS_M) {
  if (!Array.isArray(entries) || !entries.length) return 0;
  let changed = 0;
  for (const f of Array.isArray(features) ? features : []) {
    const p = f?.properties;
    if (!p) continue;
    const shipped = typeof p.shippedName === 'string' ? p.shippedName : p.name;
    const name = installedAirfieldName(f, entries, radiusM);
    if (!name || name === p.name) continue;
    p.shippedName = shipped;
    p.name = name;
    changed++;
  }
  return changed;
}

// Registre des noms installés connus, alimenté au fil des tuiles lues : `add` répond vrai
// quand un nom nouveau est entré. Un même point lu dans des tuiles de zooms différents n'a pas
// tout à fait la même position (quantification de la tuile) : clé au millième de degré.
export function createAirfieldNameRegistry() {
  const byKey = new Map();
  const keyOf = (e) => `${e.name}|${e.icao}|${e.lon.toFixed(3)},${e.lat.toFixed(3)}`;
  return {
    add(entries) {
      let fresh = false;
      for (const e of entries ?? []) {
        const k = keyOf(e);
        if (byKey.has(k)) continue;
        byKey.set(k, e);
        fresh = true;
      }
      return fresh;
    },
    entries: () => [...byKey.values()],
    clear: () => byKey.clear(),
  };
}
