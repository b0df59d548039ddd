// Entrées du verdict d'activité des zones : NOTAM du dernier briefing de la route, textes des SUP
// AIP lus, validité du briefing. Le panneau NOTAM les pose ; la route, la carte, le profil, le
// mode vol et la planchette les lisent. Chaque changement émet « skarvel:zone-activity-inputs ».
import { zoneVerdictNow } from '../model/zoneVerdicts.js';
import { hasNativeDb, dbGetCache, dbPutCache } from '../storage/DbClient.js';

const ZONE_ACTIVITY_CACHE_NAMESPACE = 'zone_activity';

const fix4 = (p) => (p ? [Number(p.lat).toFixed(4), Number(p.lng).toFixed(4)] : null);

// Clé d'une route : points, terrains de départ et d'arrivée, dégagement.
export function routeKeyOf(s) {
  const pts = Array.isArray(s.routePoints) ? s.routePoints : [];
  return JSON.stringify([pts.map(fix4), !!s.departureIsAirport, !!s.arrivalIsAirport, s.alternateAirport ? fix4(s.alternateAirport) : null]);
}

let inputs = { notams: [], supTexts: {}, supZones: [], briefing: null, routeKey: '', version: 0 };
let nowCache = new Map();

export function zoneActivityInputs() {
  return inputs;
}

export function setZoneActivityInputs(patch) {
  inputs = { ...inputs, ...patch, version: inputs.version + 1 };
  nowCache = new Map();
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent('skarvel:zone-activity-inputs', { detail: { version: inputs.version } }));
}

export function addSupAipText(number, text) {
  if (!number || typeof text !== 'string' || inputs.supTexts[number] === text) return;
  setZoneActivityInputs({ supTexts: { ...inputs.supTexts, [number]: text } });
}

// Verdict d'une zone à l'instant donné (mode vol), gardé une minute par zone.
export function zoneActivityAt(feature, nowMs, keyOf = (f) => f?.properties?._id ?? f?.id ?? f?.properties?.name ?? '') {
  const key = `${keyOf(feature)}|${Math.floor(nowMs / 60000)}`;
  if (nowCache.has(key)) return nowCache.get(key);
  let v = null;
  try {
    v = zoneVerdictNow(feature, { ...inputs, nowMs });
  } catch (err) {
    console.warn('[zones] verdict d\'activité:', err);
  }
  if (nowCache.size > 2000) nowCache = new Map();
  nowCache.set(key, v);
  return v;
}

// --- Conservation avec la navigation ---
// Le briefing (NOTAM, textes et zones des SUP AIP, validité) est gardé par navigation dans le
// cache de la base : rouverte, elle retrouve les mêmes entrées, donc les mêmes verdicts.

const persisted = new Map();

export async function persistZoneActivityInputs(navId) {
  if (!navId || !hasNativeDb() || inputs.version === 0 || persisted.get(navId) === inputs.version) return false;
  persisted.set(navId, inputs.version);
  const { notams, supTexts, supZones, briefing, routeKey } = inputs;
  try {
    await dbPutCache(ZONE_ACTIVITY_CACHE_NAMESPACE, String(navId), { savedAt: Date.now(), inputs: { notams, supTexts, supZones, briefing, routeKey } });
    return true;
  } catch (err) {
    persisted.delete(navId);
    console.warn('[zones] briefing non enregistré:', err?.message ?? err);
    return false;
  }
}

// Entrées gardées d'une navigation, posées quand elles sont celles de la route en cours et
// qu'aucun briefing de cette route n'est déjà chargé.
export async function restoreZoneActivityInputs(navId, routeKey) {
  if (!navId || !hasNativeDb() || inputs.routeKey === routeKey) return false;
  let cached = null;
  try {
    cached = await dbGetCache(ZONE_ACTIVITY_CACHE_NAMESPACE, String(navId));
  } catch {
    cached = null;
  }
  const saved = cached?.inputs;
  if (!saved || saved.routeKey !== routeKey || inputs.routeKey === routeKey) return false;
  setZoneActivityInputs({
    notams: Array.isArray(saved.notams) ? saved.notams : [],
    supTexts: saved.supTexts && typeof saved.supTexts === 'object' ? saved.supTexts : {},
    supZones: Array.isArray(saved.supZones) ? saved.supZones : [],
    briefing: saved.briefing ?? null,
    routeKey,
    savedAt: Number(cached.savedAt) || null,
  });
  persisted.set(navId, inputs.version);
  return true;
}
