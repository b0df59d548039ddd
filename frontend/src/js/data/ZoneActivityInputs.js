// Entrées du verdict d'activité des zones : NOTAM du dernier briefing de la route, textes des SUP
// AIP lus, validité du briefing. Le panneau NOTAM les pose ; la route, la carte, le profil, le
// mode vol et la planchette les lisent. Chaque changement émet « skarvel:zone-activity-inputs ».
import { zoneVerdictNow } from '../model/zoneVerdicts.js';

let inputs = { notams: [], supTexts: {}, briefing: null, routeKey: '', version: 0 };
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
