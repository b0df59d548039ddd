// Fréquences des espaces aériens que la route traverse (SIV et zones radio), limites lues comme
// le thème les écrit, enregistrements de même nom fusionnés.
import { limitText } from '../map/OaciTheme.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';
import { isNum, fFreq, aspTag, INFO_TYPES, RADIO_ZONE_TYPES } from './kneeboardFormat.js';
import { text } from './kneeboardAirfields.js';

export const ASP_BBOX_MARGIN_DEG = 0.05;
export const ZONE_FLOOR_MARGIN_FT = 1500;

// Limites openAIP brutes lues comme le thème les écrit (mètres convertis en pieds).
export function limitFt(limit) {
  if (!limit || typeof limit !== 'object' || !isNum(Number(limit.value))) return null;
  const parsed = parseAirspaceLimit(limitText(limit));
  return parsed && Number.isFinite(parsed.ft) ? parsed.ft : null;
}
export function limitLabel(limit) {
  const ft = limitFt(limit);
  if (ft === null) return '';
  const v = Number(limit.value);
  if (Number(limit.unit) === 6) return `FL${String(Math.round(v)).padStart(3, '0')}`;
  if (v === 0 && Number(limit.referenceDatum) === 0) return 'SFC';
  return `${Math.round(ft)} ft${Number(limit.referenceDatum) === 0 ? ' AGL' : ''}`;
}
export const baseAirspaceName = (name) => String(name ?? '').replace(/ \d+(?:\.\d+)?[A-Z]?$/, '');

// Fusion des enregistrements de même nom de base et même fréquence ; tri par plancher puis nom.
export function mergeAirspaceFreqs(records) {
  const map = new Map();
  for (const r of records) {
    const base = baseAirspaceName(r.name);
    const k = `${base}|${r.value}`;
    const cur = map.get(k);
    if (!cur) {
      map.set(k, { ...r, name: base });
      continue;
    }
    if (r.lowerFt !== null && (cur.lowerFt === null || r.lowerFt < cur.lowerFt)) Object.assign(cur, { lowerFt: r.lowerFt, lower: r.lower });
    if (r.upperFt !== null && (cur.upperFt === null || r.upperFt > cur.upperFt)) Object.assign(cur, { upperFt: r.upperFt, upper: r.upper });
  }
  return [...map.values()].sort((a, b) => (a.lowerFt ?? 0) - (b.lowerFt ?? 0) || a.name.localeCompare(b.name));
}

function geometryBbox(g) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const walk = (c) => {
    if (typeof c[0] === 'number') {
      x0 = Math.min(x0, c[0]); x1 = Math.max(x1, c[0]); y0 = Math.min(y0, c[1]); y1 = Math.max(y1, c[1]);
    } else c.forEach(walk);
  };
  if (g?.coordinates) walk(g.coordinates);
  return { x0, y0, x1, y1 };
}

// Fréquences des SIV et des zones radio traversés ; intersects(lineCoords, feature) → booléen.
export function routeAirspaceFreqs(features, routePts, { maxProfileFt = null, intersects } = {}) {
  const info = [], zones = [];
  if (routePts.length < 2 || typeof intersects !== 'function') return { info, zones };
  const line = routePts.map((p) => [p.lng, p.lat]);
  const rb = geometryBbox({ coordinates: line });
  const m = ASP_BBOX_MARGIN_DEG;
  for (const f of features ?? []) {
    const p = f?.properties ?? {};
    const type = Number(p.type);
    const isInfo = INFO_TYPES.has(type);
    if (!isInfo && !RADIO_ZONE_TYPES.has(type)) continue;
    const freqs = Array.isArray(p.frequencies) ? p.frequencies.filter((q) => q && text(q.value) !== '') : [];
    if (!freqs.length || !f.geometry) continue;
    const lowerFt = limitFt(p.lowerLimit);
    if (!isInfo && lowerFt !== null && isNum(maxProfileFt) && lowerFt > maxProfileFt + ZONE_FLOOR_MARGIN_FT) continue;
    const b = geometryBbox(f.geometry);
    if (b.x1 < rb.x0 - m || b.x0 > rb.x1 + m || b.y1 < rb.y0 - m || b.y0 > rb.y1 + m) continue;
    if (!intersects(line, f)) continue;
    const chosen = isInfo ? freqs : [freqs.find((q) => q.primary === true) ?? freqs[0]];
    for (const q of chosen) {
      (isInfo ? info : zones).push({
        type, tag: aspTag(type), name: text(p.name), freqName: text(q.name), value: fFreq(q.value),
        lowerFt, upperFt: limitFt(p.upperLimit), lower: limitLabel(p.lowerLimit), upper: limitLabel(p.upperLimit),
      });
    }
  }
  return { info: mergeAirspaceFreqs(info), zones: mergeAirspaceFreqs(zones) };
}
