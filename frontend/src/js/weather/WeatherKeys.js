// Clés de la distribution météo, temps et hachage courts partagés par les modules météo.

// Nettoie une clé d'objet de la distribution ; refuse toute clé qui sortirait de la base.
export function cleanWeatherKey(value) {
  const key = String(value ?? '').trim().replace(/^\/+/, '');
  const bad = key === '' || key.includes('\\') || key.includes('://')
    || key.split('/').some((seg) => seg === '' || seg === '.' || seg === '..');
  if (bad) throw new Error(`Clé météo invalide: ${value}`);
  return key;
}

// Secondes ou millisecondes → secondes (|v| ≥ 1e12 : millisecondes) ; null si inutilisable.
export function toSeconds(value) {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  return Math.abs(n) >= 1e12 ? n / 1000 : n;
}

export function toMillis(value) {
  const s = toSeconds(value);
  return s === null ? null : s * 1000;
}

// FNV-1a 32 bits sur les unités UTF-16, écrit en base 36.
export function fnv1a36(text) {
  let h = 2166136261;
  const s = String(text);
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36);
}

// Indice de l'élément le plus proche de la cible (égalité : le premier) ; cible absente : 0.
export function nearestIndex(times, target) {
  if (!times.length) return -1;
  if (target === null || target === undefined || !Number.isFinite(target)) return 0;
  let best = 0;
  for (let i = 1; i < times.length; i++) {
    if (Math.abs(times[i] - target) < Math.abs(times[best] - target)) best = i;
  }
  return best;
}

export const isPmtilesKey = (k) => typeof k === 'string' && k.endsWith('.pmtiles');
