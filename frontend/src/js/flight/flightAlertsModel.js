// Alertes du vol, partie pure : espaces aériens et relief sur la trajectoire devant (échantillons
// du terrain devant), altitude de référence (GPS ou pression depuis un QNH), puis l'état des
// alertes (levées, rappel à 1 min, « dans la zone », rejet, acquittement). Horloge injectée ;
// ni DOM, ni réseau. Les limites verticales passent par le seul lecteur map/airspaceLimits.
// Les textes passent par une fonction de traduction (t de la page), le français du dictionnaire
// par défaut.
import { fr as FLIGHT_FR } from '../i18n/flight.js';
import { parseAirspaceLimit } from '../map/airspaceLimits.js';
import { destPoint, distNM, trueBearing } from '../utils/geo.js';

export const STANDARD_HPA = 1013.25;
export const FT_PER_HPA = 27;
export const ALERT_AHEAD_S = 180;
export const ALERT_FINAL_S = 60;
export const TERRAIN_CAUTION_FT = 500;
export const TERRAIN_CAUTION_S = 120;
export const TERRAIN_WARNING_FT = 300;
export const TERRAIN_WARNING_S = 60;
export const CIRCUIT_RADIUS_NM = 2;
export const CIRCUIT_HEIGHT_FT = 1000;
export const ON_GROUND_KT = 30;
// Une alerte de relief tenue reste tant que sa crête est devant, à moins de 1 NM de la route.
export const TERRAIN_HOLD_CROSS_NM = 1;
// Sortie de zone reconnue après 10 s hors d'elle (une position qui hésite sur la limite ne
// relève pas l'alerte à chaque mise à jour) ; mémoire d'une zone oubliée après 60 s sans elle.
export const LEAVE_CONFIRM_MS = 10000;
export const FORGET_MS = 60000;
export const DEAD_RECKONING_MS = 12000;
const FT_PER_NM = 6076.12;
const BISECT_STEPS = 14;

const finite = Number.isFinite;
const upper = (v) => (v === null || v === undefined ? '' : String(v)).trim().toUpperCase();
const lngOf = (p) => p?.lng ?? p?.lon;
const frenchText = (key, params = {}) => (FLIGHT_FR[key] ?? key).replace(/\{(\w+)\}/g, (w, n) => (n in params ? String(params[n]) : w));

// --- Altitude de référence ---

export function pressureAltitudeFt(altitudeFt, qnhHpa) {
  if (!finite(altitudeFt) || !finite(qnhHpa)) return null;
  return altitudeFt + (STANDARD_HPA - qnhHpa) * FT_PER_HPA;
}

// Vitesse verticale (ft/min) de la pente sol (degrés) et de la vitesse sol (kt).
export function verticalSpeedFpm(groundSpeedKt, slopeDeg) {
  if (!finite(groundSpeedKt) || !finite(slopeDeg)) return 0;
  return ((groundSpeedKt * FT_PER_NM) / 60) * Math.tan((slopeDeg * Math.PI) / 180);
}

// QNH d'un METAR brut (hPa) : groupe Qnnnn, sinon Annnn (pouces de mercure) ; null sinon.
export function metarQnhHpa(raw) {
  const tokens = String(raw ?? '').toUpperCase().split(/\s+/);
  const end = tokens.indexOf('RMK');
  for (const tk of end >= 0 ? tokens.slice(0, end) : tokens) {
    let m = /^Q(\d{4})$/.exec(tk);
    if (m) return Number(m[1]);
    m = /^A(\d{4})$/.exec(tk);
    if (m) return Math.round((Number(m[1]) / 100) * 33.8639 * 10) / 10;
  }
  return null;
}

// Référence du METAR le plus proche ayant un QNH : stations [{icao, lat, lng, raw, timeMs}].
export function nearestMetarQnh(position, stations) {
  let best = null;
  for (const s of Array.isArray(stations) ? stations : []) {
    const qnh = metarQnhHpa(s?.raw);
    if (!finite(qnh) || !finite(s?.lat) || !finite(lngOf(s))) continue;
    const d = distNM({ lat: position.lat, lng: lngOf(position) }, { lat: s.lat, lng: lngOf(s) });
    if (!best || d < best.distanceNm) best = { qnh, station: s.icao, timeMs: finite(s.timeMs) ? s.timeMs : null, distanceNm: d };
  }
  return best;
}

export function formatMinSec(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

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
  if (raw === null || raw === undefined || String(raw).trim() === '') return '';
  const n = Number(String(raw).trim());
  return finite(n) ? n.toFixed(3).replace('.', ',') : String(raw).trim();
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

// --- Relief devant ---

// Premier point de la trajectoire devant où la marge sous l'avion tombe sous 500 ft dans les
// 2 min (« caution ») ou sous 300 ft dans la minute (« warning ») ; null sinon, au sol, dans le
// tour de piste du départ ou de la destination (points dans les 2 NM et sous 1 000 ft au-dessus
// du terrain), ou sans terrain. La ligne devant est lue au pas du relief (crêtes étroites
// comprises). Le résultat porte la crête (le point de moindre marge de la montée du relief où
// tombe l'alerte, avec sa position) et, pour une prudence, l'alarme qui suivra (next), pour que
// l'estime entre deux réponses la lève à l'heure.
// aircraft : { altFt, vsFpm, gsKt, lat, lng } ; circuits : [{lat, lng, elevationFt}].
export function predictTerrainConflict(ahead, aircraft, circuits = []) {
  const samples = Array.isArray(ahead?.samples) ? ahead.samples : [];
  const terrain = Array.isArray(ahead?.terrainFt) ? ahead.terrainFt : [];
  if (!samples.length || !finite(aircraft?.altFt) || !(aircraft?.gsKt >= ON_GROUND_KT)) return null;
  const nmPerS = aircraft.gsKt / 3600;
  const vsFps = finite(aircraft.vsFpm) ? aircraft.vsFpm / 60 : 0;
  const inCircuit = (p, alt) => circuits.some((a) => {
    if (!a || !finite(a.lat) || !finite(lngOf(a))) return false;
    const elev = finite(a.elevationFt) ? a.elevationFt : null;
    if (elev === null) return false;
    return distNM({ lat: p.lat, lng: lngOf(p) }, { lat: a.lat, lng: lngOf(a) }) <= CIRCUIT_RADIUS_NM && alt < elev + CIRCUIT_HEIGHT_FT;
  });
  if (inCircuit(samples[0], aircraft.altFt)) return null;
  // marge de chaque point (null hors jeu : sans terrain, dans un tour de piste)
  const hits = samples.map((s, i) => {
    const T = terrain[i];
    if (!finite(T)) return null;
    const t = s.distanceNm / nmPerS;
    const alt = aircraft.altFt + vsFps * t;
    if (inCircuit(s, alt)) return null;
    return { distanceNm: s.distanceNm, timeS: t, terrainFt: T, marginFt: alt - T, altFt: alt };
  });
  const first = (limit) => hits.findIndex((h) => h && h.marginFt < limit);
  // crête : le point de moindre marge du relief qui monte à moins de 500 ft de l'avion, et la
  // distance où ce relief redescend (endNm), au-delà de laquelle l'alerte n'est plus tenue
  const crestFrom = (i) => {
    let best = i;
    let end = i;
    for (let j = i + 1; j < hits.length && hits[j] && hits[j].marginFt < TERRAIN_CAUTION_FT; j += 1) {
      if (hits[j].marginFt < hits[best].marginFt) best = j;
      end = j;
    }
    return { ...hits[best], lat: samples[best].lat, lng: lngOf(samples[best]), endNm: hits[end].distanceNm };
  };
  const iw = first(TERRAIN_WARNING_FT);
  const ic = first(TERRAIN_CAUTION_FT);
  if (iw >= 0 && hits[iw].timeS <= TERRAIN_WARNING_S) return { level: 'warning', ...hits[iw], crest: crestFrom(iw), next: null };
  if (ic >= 0 && hits[ic].timeS <= TERRAIN_CAUTION_S) {
    const next = iw >= 0 ? { level: 'warning', ...hits[iw], crest: crestFrom(iw), next: null } : null;
    return { level: 'caution', ...hits[ic], crest: crestFrom(ic), next };
  }
  return null;
}

// Alerte de relief tenue quand une réponse ne la redit pas (relief indisponible, crête entre
// deux lectures) : tant que sa crête est devant l'avion, à moins de 1 NM de sa route, et que
// l'altitude prévue à son passage reste sous 500 ft de marge (alarme sous 300 ft) ; null sinon
// (crête passée, avion dégagé ou détourné, au sol).
export function holdTerrainConflict(held, aircraft) {
  const c = held?.crest;
  if (!c || !finite(c.lat) || !finite(lngOf(c)) || !finite(c.terrainFt)) return null;
  if (!aircraft || !finite(aircraft.lat) || !finite(lngOf(aircraft)) || !finite(aircraft.trackDeg)) return null;
  if (!finite(aircraft.altFt) || !(aircraft.gsKt >= ON_GROUND_KT)) return null;
  const from = { lat: aircraft.lat, lng: lngOf(aircraft) };
  const to = { lat: c.lat, lng: lngOf(c) };
  const d = distNM(from, to);
  const delta = ((trueBearing(from, to) - aircraft.trackDeg) * Math.PI) / 180;
  const crestAlong = d * Math.cos(delta);
  const beyond = finite(c.endNm) && finite(c.distanceNm) ? Math.max(0, c.endNm - c.distanceNm) : 0;
  if (!(crestAlong + beyond >= 0) || Math.abs(d * Math.sin(delta)) > TERRAIN_HOLD_CROSS_NM) return null;
  // crête passée mais relief encore haut : jugé sous l'avion, à l'altitude de la crête
  const along = Math.max(0, crestAlong);
  const timeS = along / (aircraft.gsKt / 3600);
  const altFt = aircraft.altFt + (finite(aircraft.vsFpm) ? aircraft.vsFpm / 60 : 0) * timeS;
  const marginFt = altFt - c.terrainFt;
  if (!(marginFt < TERRAIN_CAUTION_FT)) return null;
  const level = marginFt < TERRAIN_WARNING_FT && (timeS <= TERRAIN_WARNING_S || held.level === 'warning') ? 'warning' : 'caution';
  const hit = { distanceNm: along, timeS, terrainFt: c.terrainFt, marginFt, altFt };
  return { ...held, level, ...hit, crest: { ...c, ...hit, endNm: along + beyond }, next: null, held: true };
}

// Prévisions faites depuis la position de la requête, rendues `elapsedS` plus tard : l'avion a
// avancé d'autant sur la même route ; une entrée passée devient « dedans ».
export function shiftPredictions(zones, terrain, elapsedS, gsKt) {
  const e = finite(elapsedS) && elapsedS > 0 ? elapsedS : 0;
  const nm = finite(gsKt) ? (e * gsKt) / 3600 : 0;
  const z = (zones ?? []).map((x) => {
    const entryS = Math.max(0, x.entryS - e);
    return { ...x, entryS, entryNm: Math.max(0, x.entryNm - nm), inside: x.inside || (entryS === 0 && !x.unjudged) };
  });
  return { zones: z, terrain: shiftTerrain(terrain, e, nm) };
}

// Relief avancé de e secondes (nm parcourus) : la prudence devient alarme quand la sienne entre
// dans la minute ; la crête passée, plus d'alerte.
function shiftTerrain(terrain, e, nm) {
  if (!terrain) return null;
  let t = terrain;
  if (t.level === 'caution' && t.next && t.next.timeS - e <= TERRAIN_WARNING_S) t = t.next;
  const move = (x) => ({ ...x, timeS: Math.max(0, x.timeS - e), distanceNm: Math.max(0, x.distanceNm - nm) });
  const endNm = t.crest ? (finite(t.crest.endNm) ? t.crest.endNm : t.crest.distanceNm) : null;
  if (finite(endNm) && endNm - nm < 0) return null;
  const crest = t.crest ? { ...t.crest, ...move(t.crest), endNm: endNm - nm } : t.crest;
  return { ...move(t), crest, next: t.next ? move(t.next) : null };
}

// --- État des alertes ---

const RANK = { info: 0, caution: 1, warning: 2 };

// Même relief : crêtes connues à moins de 1 NM l'une de l'autre.
const sameCrest = (a, b) => finite(a?.lat) && finite(lngOf(a)) && finite(b?.lat) && finite(lngOf(b))
  && distNM({ lat: a.lat, lng: lngOf(a) }, { lat: b.lat, lng: lngOf(b) }) <= TERRAIN_HOLD_CROSS_NM;

// Alertes d'un vol. update() reçoit à chaque réponse du terrain devant les zones prévues et le
// conflit de relief, et rend les alertes visibles et celles levées à cette mise à jour.
export class FlightAlerts {
  constructor({ clock = () => Date.now() } = {}) {
    this.clock = clock;
    this.reset();
  }

  reset() {
    this.zones = new Map();
    this.terrain = { raised: null, dismissed: false, lastSeen: 0, held: null };
    this.current = { zones: [], terrain: null };
    this.base = null;
    this.seq = 0;
  }

  zoneMemory(key) {
    let m = this.zones.get(key);
    if (!m) {
      m = { stages: new Set(), dismissed: new Set(), ack: null, wasInside: false, outsideSince: null, lastSeen: 0 };
      this.zones.set(key, m);
    }
    return m;
  }

  // Flux perdu ou position absente : plus rien n'est vrai de ce qui était montré. Comme pour les
  // zones, le relief garde sa mémoire (levée, rejet) avec sa crête : le même relief revu après la
  // perte n'est ni relevé ni remontré s'il avait été rejeté ; un autre relief l'est.
  clear() {
    this.base = null;
    this.current = { zones: [], terrain: null };
    const T = this.terrain;
    if (T.raised) T.lostCrest = T.held?.crest ?? T.lostCrest ?? null;
    T.held = null;
  }

  // Nouvelle prévision (réponse du terrain devant) ; gsKt sert à l'estime entre deux réponses.
  // aircraft (position, route, altitude, vitesses) sert à tenir l'alerte de relief jusqu'à sa crête.
  update({ zones = [], terrain: predicted = null, gsKt = 0, aircraft = null } = {}) {
    const now = this.clock();
    let terrain = predicted;
    if (!terrain && this.terrain.held && this.terrain.raised) terrain = holdTerrainConflict(this.terrain.held, aircraft);
    this.terrain.held = terrain?.crest ? terrain : null;
    this.base = { zones, terrain, gsKt, at: now };
    return this.apply(zones, terrain, now);
  }

  // Entre deux réponses : la dernière prévision avancée du temps écoulé (au plus 12 s), pour que
  // le rappel à 1 min et l'entrée tombent à l'heure et que les décomptes défilent.
  tick() {
    const now = this.clock();
    const b = this.base;
    if (!b || now - b.at > DEAD_RECKONING_MS) return { raised: [], alerts: this.visible() };
    const shifted = shiftPredictions(b.zones, b.terrain, (now - b.at) / 1000, b.gsKt);
    return this.apply(shifted.zones, shifted.terrain, now);
  }

  apply(zones, terrain, now) {
    const raised = [];
    const seen = new Set();
    for (const z of zones) {
      seen.add(z.key);
      const m = this.zoneMemory(z.key);
      m.lastSeen = now;
      m.last = z;
      if (z.inside) {
        m.wasInside = true;
        m.outsideSince = null;
      } else if (m.wasInside) {
        this.noteOutside(m, z.key, now);
      }
      if (m.ack) continue;
      let stage = null;
      if (z.unjudged && z.entryS <= ALERT_AHEAD_S) stage = 'unjudged';
      else if (z.inside) stage = 'inside';
      else if (z.level === 'warning' && z.entryS <= ALERT_FINAL_S) stage = 'final';
      else if (z.entryS <= ALERT_AHEAD_S) stage = 'ahead';
      if (stage && !m.stages.has(stage)) {
        // le rappel à 1 min suppose l'annonce à 3 min : une entrée vue d'emblée à 40 s n'en lève qu'une
        if (stage === 'final') m.stages.add('ahead');
        m.stages.add(stage);
        raised.push(this.alertOf(z, stage, now));
      }
      m.stage = stage;
    }
    for (const [key, m] of this.zones) {
      if (seen.has(key)) continue;
      m.stage = null;
      if (m.wasInside) this.noteOutside(m, key, now);
      if (now - m.lastSeen >= FORGET_MS && m.ack !== 'flight' && !m.wasInside) this.zones.delete(key);
    }
    // relief
    const T = this.terrain;
    if (terrain && T.raised && T.lostCrest !== undefined) {
      if (!sameCrest(T.lostCrest, terrain.crest)) {
        T.raised = null;
        T.dismissed = false;
      }
      delete T.lostCrest;
    }
    if (terrain) {
      T.lastSeen = now;
      if (!T.raised || RANK[terrain.level] > RANK[T.raised]) {
        T.raised = terrain.level;
        T.dismissed = false;
        raised.push(this.terrainAlertOf(terrain, now));
      }
    } else if (T.raised && now - T.lastSeen >= LEAVE_CONFIRM_MS) {
      T.raised = null;
      T.dismissed = false;
      delete T.lostCrest;
    }
    this.current = { zones, terrain };
    return { raised, alerts: this.visible() };
  }

  noteOutside(m, key, now) {
    if (m.outsideSince === null) m.outsideSince = now;
    if (now - m.outsideSince < LEAVE_CONFIRM_MS) return;
    // sortie : la clairance et les étapes tombent, l'abandon pour le vol reste
    m.wasInside = false;
    m.outsideSince = null;
    m.stages.clear();
    m.dismissed.clear();
    if (m.ack === 'clearance') m.ack = null;
  }

  alertOf(z, stage, now) {
    this.seq += 1;
    return {
      id: `${z.key}#${stage}`, kind: 'airspace', key: z.key, stage, level: stage === 'unjudged' && z.level === 'info' ? 'info' : z.level,
      name: z.name, zoneKind: z.kind, limits: z.limits, frequency: z.frequency, entryS: z.entryS, entryNm: z.entryNm,
      unjudged: z.unjudged ?? null, raisedAt: now,
    };
  }

  terrainAlertOf(t, now) {
    return { id: 'terrain', kind: 'terrain', level: t.level, ...t, raisedAt: now };
  }

  // Alertes montrées, les plus graves d'abord : par zone l'étape en cours non rejetée.
  visible() {
    const out = [];
    for (const z of this.current.zones) {
      const m = this.zones.get(z.key);
      if (!m || m.ack || !m.stage || m.dismissed.has(m.stage)) continue;
      out.push(this.alertOf(z, m.stage, this.clock()));
    }
    const t = this.current.terrain;
    if (t && this.terrain.raised && !this.terrain.dismissed) out.push(this.terrainAlertOf(t, this.clock()));
    out.sort((a, b) => RANK[b.level] - RANK[a.level] || (a.entryS ?? a.timeS ?? 0) - (b.entryS ?? b.timeS ?? 0));
    return out;
  }

  dismiss(id) {
    if (id === 'terrain') {
      this.terrain.dismissed = true;
      return this.visible();
    }
    const [key, stage] = String(id).split('#');
    this.zones.get(key)?.dismissed.add(stage);
    return this.visible();
  }

  // « clearance » : jusqu'à la sortie de la zone ; « flight » : jusqu'à la fin du vol.
  acknowledge(key, mode) {
    this.zoneMemory(key).ack = mode === 'flight' ? 'flight' : 'clearance';
    return this.visible();
  }
}

// --- Place des alertes ---

// Coin haut-gauche de la pile d'alertes (largeur et hauteur données) dans la fenêtre, hors des
// rectangles à laisser libres (avion, commandes du vol) élargis de `gap` : du haut vers le bas,
// au centre d'abord, puis à gauche et à droite. fits faux quand aucune place n'est libre.
export function placeAlertStack(viewport, size, avoid = [], gap = 10) {
  const W = viewport.width;
  const H = viewport.height;
  const w = Math.min(size.width, W - 2 * gap);
  const h = size.height;
  const rects = avoid.map((r) => ({ left: r.left - gap, top: r.top - gap, right: r.right + gap, bottom: r.bottom + gap }));
  const free = (x, y) => rects.every((r) => x + w <= r.left || x >= r.right || y + h <= r.top || y >= r.bottom);
  const xs = [(W - w) / 2, gap, W - w - gap];
  for (let y = gap; y + h <= H - gap; y += 8) {
    for (const x of xs) if (free(x, y)) return { left: Math.round(x), top: Math.round(y), fits: true };
  }
  return { left: Math.round(xs[1]), top: gap, fits: false };
}
