// Alertes du vol, zones sur la trajectoire devant : niveau d'alerte d'un espace (SUP AIP du jour,
// activité connue), ses textes, et l'entrée prévue (latérale par dichotomie, verticale avec le QNH
// ou encadrée par les QNH plausibles). Pur : ni DOM, ni réseau ; textes par la fonction donnée.
import { fr as FLIGHT_FR } from '../i18n/flight.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';
import { destPoint } from '../utils/geo.js';
import { frequencyDecimalComma } from '../utils/frequencyText.js';
import { FT_PER_HPA, STANDARD_HPA } from './flightAlertsModel.js';

const BISECT_STEPS = 14;

const finite = Number.isFinite;
const upper = (v) => (v === null || v === undefined ? '' : String(v)).trim().toUpperCase();
const lngOf = (p) => p?.lng ?? p?.lon;
const frenchText = (key, params = {}) => (FLIGHT_FR[key] ?? key).replace(/\{(\w+)\}/g, (w, n) => (n in params ? String(params[n]) : w));

// --- Zones et niveaux ---

const WARNING_TYPES = new Set(['PROHIBITED', 'RESTRICTED', 'DANGER']);
const RADIO_TYPES = new Set(['TMZ', 'RMZ']);
const TYPE_LETTER = { PROHIBITED: 'P', RESTRICTED: 'R', DANGER: 'D' };

// Jour civil UTC d'un instant.
const dayOf = (ms) => Math.floor(ms / 86400000);

// SUP AIP en vigueur le jour de `nowMs` : dates illisibles comptées en vigueur (prudence).
export function supAipInForce(props, nowMs) {
  const from = Date.parse(props?.validFrom ?? '');
  const to = Date.parse(props?.validTo ?? '');
  const today = dayOf(nowMs);
  if (finite(from) && dayOf(from) > today) return false;
  if (finite(to) && dayOf(to) < today) return false;
  return true;
}

// « warning » (P, R, D, SUP AIP du jour), « info » (contrôlé C, D, E avec transpondeur ou radio,
// TMZ, RMZ), null pour les autres espaces.
// activity : verdict d'activité de la zone à cet instant (« active », « inactive », « unknown »)
// quand il est connu ; une zone inactive n'est qu'une information, une inconnue avertit.
export function zoneAlertLevel(props, nowMs, activity = null) {
  const p = props ?? {};
  const level = baseZoneAlertLevel(p, nowMs);
  if (activity === 'inactive' && (level === 'warning' || p.supAip)) return 'info';
  if (activity && activity !== 'inactive' && p.supAip && !level) return 'warning';
  return level;
}

function baseZoneAlertLevel(p, nowMs) {
  if (p.supAip !== undefined && p.supAip !== null && p.supAip !== '') return supAipInForce(p, nowMs) ? 'warning' : null;
  const type = upper(p.type);
  const cls = upper(p.class);
  if (WARNING_TYPES.has(type)) return 'warning';
  if (RADIO_TYPES.has(type)) return 'info';
  if (cls === 'C' || cls === 'D') return 'info';
  if (cls === 'E' && /\b(TMZ|RMZ)\b/.test(upper(p.name))) return 'info';
  return null;
}

export function zoneName(props) {
  const p = props ?? {};
  const raw = String(p.name || p.zone || p.type || 'ZONE').trim();
  return raw.replace(/^FRANCE\s+/i, '');
}

// « Classe D · CTR », « R », « SUP AIP 123/26 »…
export function zoneKindText(props, translate = frenchText) {
  const p = props ?? {};
  if (p.supAip) return `SUP AIP ${p.supAip}`;
  const type = upper(p.type);
  if (TYPE_LETTER[type]) return TYPE_LETTER[type];
  const parts = [];
  if (upper(p.class) && upper(p.class) !== 'SUA') parts.push(translate('flight.alert.class', { class: upper(p.class) }));
  if (type && type !== 'OTHER') parts.push(type);
  return parts.join(' · ');
}

export function zoneLimitsText(props) {
  const t = (v) => (v === null || v === undefined ? '' : String(v).trim());
  return [t(props?.lowerLimit), t(props?.upperLimit)].filter(Boolean).join(' – ');
}

// Fréquence d'une zone (entrée principale, sinon la première, sinon la propriété simple), brute.
export function zoneFrequencyValue(props) {
  const list = Array.isArray(props?.frequencies) ? props.frequencies : [];
  const entry = list.find((f) => f?.primary === true || f?.isPrimary === true) ?? list[0];
  const v = entry !== undefined ? (entry && typeof entry === 'object' ? (entry.value ?? entry.frequency) : entry) : props?.frequency;
  const raw = v && typeof v === 'object' ? v.value : v;
  return frequencyDecimalComma(raw);
}

// Seuil géométrique (ft AMSL) d'une limite publiée au terrain T, avec la correction de pression
// corr = (1013,25 − QNH) × 27 : { ft } ou { unknown: 'qnh' | 'terrain' }.
export function limitThreshold(text, which, terrainFt, corrFt) {
  const limit = parseAirspaceLimit(text);
  if (!limit) return { ft: which === 'lower' ? -Infinity : Infinity };
  if (limit.kind === 'unl') return { ft: Infinity };
  if (limit.kind === 'sfc') return finite(terrainFt) ? { ft: terrainFt } : { ft: -Infinity };
  if (limit.kind === 'agl') return finite(terrainFt) ? { ft: terrainFt + limit.ft } : { unknown: 'terrain' };
  if (limit.kind === 'fl') return finite(corrFt) ? { ft: limit.ft - corrFt } : { unknown: 'qnh' };
  return { ft: limit.ft };
}

// --- Espaces devant ---

// Pour chaque zone à alerte que la trajectoire devant traverse : temps et distance d'entrée,
// à l'altitude et à la vitesse verticale présentes.
// ahead : { samples [{lat, lng, distanceNm}], terrainFt [par échantillon], hits [{features}],
//   extraZones [features] (SUP AIP), insideAt(feature, lat, lng) }
// aircraft : { altFt (géométrique), vsFpm, gsKt, trackDeg }
// pressure : { qnh } ou null ; nowMs pour les SUP AIP du jour ; translate pour la nature des zones ;
// activityOf(feature) : verdict d'activité de la zone à nowMs, ou null.
export function predictZoneEntries(ahead, aircraft, pressure, nowMs, { keyOf = defaultKey, translate = frenchText, activityOf = null } = {}) {
  const samples = Array.isArray(ahead?.samples) ? ahead.samples : [];
  if (samples.length < 1 || !(aircraft?.gsKt > 0) || !finite(aircraft?.trackDeg)) return [];
  const nmPerS = aircraft.gsKt / 3600;
  const timeOf = (nm) => nm / nmPerS;
  const insideAt = ahead.insideAt;
  const origin = { lat: samples[0].lat, lng: lngOf(samples[0]) };
  const pointAt = (nm) => (nm === 0 ? origin : destPoint(origin, aircraft.trackDeg, nm));
  const terrain = Array.isArray(ahead.terrainFt) ? ahead.terrainFt : [];
  const corr = finite(pressure?.qnh) ? (STANDARD_HPA - pressure.qnh) * FT_PER_HPA : null;
  const alt0 = finite(aircraft.altFt) ? aircraft.altFt : null;
  const vsFps = finite(aircraft.vsFpm) ? aircraft.vsFpm / 60 : 0;
  // zones par clé : { feature, inside: [bool par échantillon] }
  const zones = new Map();
  const mark = (feature, i) => {
    const key = keyOf(feature);
    let z = zones.get(key);
    if (!z) {
      z = { key, feature, inside: new Array(samples.length).fill(false) };
      zones.set(key, z);
    }
    z.inside[i] = true;
  };
  const hits = Array.isArray(ahead.hits) ? ahead.hits : [];
  samples.forEach((s, i) => {
    for (const f of hits[i]?.features ?? []) mark(f, i);
    for (const f of ahead.extraZones ?? []) {
      if (typeof insideAt === 'function' && insideAt(f, s.lat, lngOf(s))) mark(f, i);
    }
  });
  const out = [];
  for (const z of zones.values()) {
    const props = z.feature?.properties ?? {};
    const activity = typeof activityOf === 'function' ? activityOf(z.feature) : null;
    const level = zoneAlertLevel(props, nowMs, activity?.verdict ?? null);
    if (!level) continue;
    const base = { nmPerS, timeOf, pointAt, insideAt, terrain, corr, alt0, vsFps };
    const entry = corr === null && alt0 !== null && hasFlightLevel(props) ? bracketedEntry(z, samples, base) : zoneEntry(z, samples, base);
    if (!entry) continue;
    out.push({
      key: z.key, feature: z.feature, level, name: zoneName(props), kind: zoneKindText(props, translate),
      limits: zoneLimitsText(props), frequency: zoneFrequencyValue(props),
      ...(activity ? { activity } : {}),
      ...entry,
    });
  }
  out.sort((a, b) => a.entryS - b.entryS);
  return out;
}

// QNH plausibles quand aucun n'est posé : une limite en niveau de vol ne compte que si le verdict
// (entrée ou non, instant à 5 s près) change entre eux.
export const QNH_BRACKET_HPA = [960, STANDARD_HPA, 1050];
const BRACKET_SAME_S = 5;

const hasFlightLevel = (props) => [props.lowerLimit, props.upperLimit].some((v) => parseAirspaceLimit(v)?.kind === 'fl');

function bracketedEntry(z, samples, base) {
  const entries = QNH_BRACKET_HPA.map((qnh) => zoneEntry(z, samples, { ...base, corr: (STANDARD_HPA - qnh) * FT_PER_HPA }));
  const found = entries.filter(Boolean);
  if (!found.length) return null;
  const same = found.length === entries.length && found.every((e) => Math.abs(e.entryS - found[0].entryS) <= BRACKET_SAME_S && e.inside === found[0].inside);
  if (same) return entries[1];
  const first = found.reduce((a, b) => (b.entryS < a.entryS ? b : a));
  return { ...first, inside: false, unjudged: 'qnh' };
}

const defaultKey = (feature) => {
  const p = feature?.properties ?? {};
  if (p._id !== undefined && p._id !== null && p._id !== '') return String(p._id);
  return [p.supAip ?? '', p.name ?? p.zone ?? '', p.type ?? '', p.class ?? '', p.lowerLimit ?? '', p.upperLimit ?? ''].join('|');
};

function zoneEntry(z, samples, c) {
  const props = z.feature?.properties ?? {};
  const n = samples.length;
  const last = samples[n - 1].distanceNm;
  // limite latérale entre un échantillon dehors et le suivant dedans (ou l'inverse), par dichotomie
  const edge = (outNm, inNm) => {
    if (typeof c.insideAt !== 'function') return inNm;
    let a = outNm;
    let b = inNm;
    for (let k = 0; k < BISECT_STEPS; k += 1) {
      const m = (a + b) / 2;
      const p = c.pointAt(m);
      if (c.insideAt(z.feature, p.lat, p.lng)) b = m;
      else a = m;
    }
    return b;
  };
  const terrainAtNm = (nm) => {
    // terrain de l'échantillon le plus proche
    let best = 0;
    for (let i = 1; i < n; i += 1) if (Math.abs(samples[i].distanceNm - nm) < Math.abs(samples[best].distanceNm - nm)) best = i;
    return c.terrain[best];
  };
  for (let i = 0; i < n; i += 1) {
    if (!z.inside[i] || (i > 0 && z.inside[i - 1])) continue;
    let j = i;
    while (j + 1 < n && z.inside[j + 1]) j += 1;
    const fromNm = i === 0 ? 0 : edge(samples[i - 1].distanceNm, samples[i].distanceNm);
    const toNm = j === n - 1 ? last : edge(samples[j + 1].distanceNm, samples[j].distanceNm);
    const tA = c.timeOf(fromNm);
    const tB = c.timeOf(toNm);
    const found = verticalEntry(props, tA, tB, i, j, samples, c, terrainAtNm);
    if (found) {
      const entryS = found.t;
      return { entryS, entryNm: entryS * c.nmPerS, inside: i === 0 && entryS === 0, unjudged: found.unknown ?? null };
    }
  }
  return null;
}

// Premier instant de [tA, tB] où l'altitude prévue est entre les limites ; les limites qui ne se
// jugent pas (niveau de vol sans QNH, hauteur sans terrain, altitude absente) ne bornent rien et
// le résultat le dit (unknown).
function verticalEntry(props, tA, tB, i, j, samples, c, terrainAtNm) {
  const nmAt = (t) => t * c.nmPerS;
  let unknown = null;
  const bounds = (t) => {
    const T = terrainAtNm(nmAt(t));
    const lo = limitThreshold(props.lowerLimit, 'lower', T, c.corr);
    const hi = limitThreshold(props.upperLimit, 'upper', T, c.corr);
    if (lo.unknown) unknown = unknown ?? lo.unknown;
    if (hi.unknown) unknown = unknown ?? hi.unknown;
    return { lo: lo.unknown ? -Infinity : lo.ft, hi: hi.unknown ? Infinity : hi.ft };
  };
  if (c.alt0 === null) {
    bounds(tA);
    return { t: tA, unknown: 'altitude' };
  }
  const altAt = (t) => c.alt0 + c.vsFps * t;
  const candidates = [tA];
  for (let k = i; k <= j; k += 1) {
    const t = c.timeOf(samples[k].distanceNm);
    if (t > tA && t < tB) candidates.push(t);
  }
  if (c.vsFps !== 0) {
    for (const t of [tA, (tA + tB) / 2]) {
      const { lo, hi } = bounds(t);
      for (const level of [lo, hi]) {
        if (!finite(level)) continue;
        const tc = (level - c.alt0) / c.vsFps;
        if (tc > tA && tc <= tB) candidates.push(tc);
      }
    }
  }
  candidates.sort((a, b) => a - b);
  for (const t of candidates) {
    const { lo, hi } = bounds(t);
    const a = altAt(t);
    if (a >= lo - 1e-6 && a <= hi + 1e-6) return { t, unknown };
  }
  return null;
}
