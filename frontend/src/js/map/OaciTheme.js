// Thème OACI des couches aéronautiques : normalisation des entités openAIP (espaces aériens,
// aérodromes), styles d'impression des espaces, classement des aérodromes, contenu des
// étiquettes, cartouche empilé des espaces et catégories de filtre. Sans état propre : seul le
// filtre des aérodromes de l'état partagé est lu.
import { state } from '../state.js';
import { tileResolution } from '../utils/geo.js';
import { frequencyMinOneDecimal } from '../utils/frequencyText.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';

export const RED = '#b32614';
export const BLUE = 'rgb(36,67,132)';
export const BLACK = '#000';
export const CLASS_D_COLOR = '#00008b';
export const AWY_COLOR = '#555';
export const DEFAULT_COLOR = '#aaaaaa';
export const STACK_BLUE = '#1040b0';

const ICAO_CLASSES = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'SUA'];
const TYPE_NAMES = [
  'OTHER', 'RESTRICTED', 'DANGER', 'PROHIBITED', 'CTR', 'TMZ', 'RMZ', 'TMA', 'TRA', 'TSA',
  'FIR', 'UIR', 'ADIZ', 'ATZ', 'MATZ', 'AWY', 'MTR', 'ALERT', 'WARNING', 'PROTECTED',
  'HTZ', 'GLIDER', 'TRP', 'TIZ', 'TIA', 'MTA', 'CTA', 'ACC', 'SPORT', 'LAOTR',
  'MILTMZ', 'SRZ', 'OTHER', 'SIV', 'LTA',
];
const DATUM_SUFFIX = { 0: 'ASFC', 1: 'AMSL' };
const UNIT_FL = 6;
const UNIT_METRES = 0;

export const M_TO_FT = 3.28084;

export function icaoClassLetter(code) {
  return Number.isInteger(code) && code >= 0 && code < ICAO_CLASSES.length ? ICAO_CLASSES[code] : '';
}

export function airspaceTypeName(code) {
  const n = Number(code);
  return Number.isInteger(n) && n >= 0 && n < TYPE_NAMES.length ? TYPE_NAMES[n] : 'OTHER';
}

// Texte d'une limite openAIP. Les limites en mètres gardent leur unité (« 1000 M AMSL ») :
// les lire en pieds placerait l'espace trois fois trop bas.
export function limitText(limit) {
  if (!limit || typeof limit !== 'object') return '';
  const value = limit.value;
  if (Number(limit.unit) === UNIT_FL) return `FL ${String(value).padStart(3, '0')}`;
  const datum = Number(limit.referenceDatum);
  if (Number(value) === 0 && datum === 0) return 'SFC';
  const metres = limit.unit !== undefined && limit.unit !== null && Number(limit.unit) === UNIT_METRES;
  const base = metres ? `${value} M` : String(value);
  const suffix = DATUM_SUFFIX[datum];
  return suffix ? `${base} ${suffix}` : base;
}

function primaryFrequency(list) {
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.find((f) => f && f.primary === true) ?? list[0] ?? null;
}

export function normalizeAirspace(feature) {
  const src = feature?.properties ?? {};
  const freq = primaryFrequency(src.frequencies);
  return {
    ...feature,
    properties: {
      ...src,
      class: icaoClassLetter(src.icaoClass),
      type: airspaceTypeName(src.type),
      lowerLimit: limitText(src.lowerLimit),
      upperLimit: limitText(src.upperLimit),
      lowerLimitUnit: '',
      lowerLimitRef: '',
      upperLimitUnit: '',
      upperLimitRef: '',
      frequency: freq ? freq.value ?? null : null,
    },
  };
}

export function normalizeAirport(feature) {
  const src = feature?.properties ?? {};
  const freq = primaryFrequency(src.frequencies);
  const elev = src.elevation && typeof src.elevation === 'object' ? src.elevation : null;
  const elevation = elev ? elev.value ?? null : null;
  return {
    ...feature,
    properties: {
      ...src,
      icao: src.icaoCode || '',
      elevation,
      elevationUnit: elevation === null ? '' : Number(elev.unit) === 1 ? 'ft' : 'm',
      frequency: freq ? freq.value ?? null : null,
      frequencyName: freq ? freq.name || '' : '',
      controlled: Boolean(src.icaoCode),
    },
  };
}

// Lignes du tableau de style, essayées dans l'ordre.
const STYLE_ROWS = [
  [{ types: ['PROHIBITED'] }, { color: RED, weight: 2.45, fillColor: RED, fillOpacity: 0.45, dashArray: null, lineCap: 'butt' }],
  [{ types: ['RESTRICTED'] }, { color: RED, weight: 2.1, fillColor: RED, fillOpacity: 0, dashArray: null, lineCap: 'butt' }],
  [{ types: ['TRA', 'TSA'] }, { color: RED, weight: 2, fillColor: RED, fillOpacity: 0, dashArray: '6,4', lineCap: 'butt' }],
  [{ types: ['DANGER'] }, { color: RED, weight: 2, fillColor: RED, fillOpacity: 0, lineCap: 'butt' }],
  [{ types: ['ALERT', 'WARNING'] }, { color: RED, weight: 2, fillColor: RED, fillOpacity: 0.1, lineCap: 'butt' }],
  [{ types: ['CTR', 'ATZ', 'MATZ'] }, { color: BLUE, weight: 1.5, fillColor: BLUE, fillOpacity: 0.2, dashArray: null, lineCap: 'butt' }],
  [{ types: ['TMA', 'CTA'] }, { color: BLUE, weight: 1.5, fillColor: BLUE, fillOpacity: 0, dashArray: null, lineCap: 'butt' }],
  [{ types: ['TMZ', 'RMZ'] }, { color: BLUE, weight: 1.5, fillColor: BLUE, fillOpacity: 0.02, dashArray: '2,6', lineCap: 'square' }],
  [{ types: ['FIR', 'UIR', 'ACC'] }, { color: BLACK, weight: 1.2, fillOpacity: 0, dashArray: '16,6', lineCap: 'butt' }],
  [{ types: ['AWY'] }, { color: AWY_COLOR, weight: 1, fillOpacity: 0, dashArray: '10,6' }],
  [{ types: ['ADIZ'] }, { color: RED, weight: 1.5, fillOpacity: 0, dashArray: '8,5' }],
  [{ classes: ['A', 'B'] }, { color: RED, weight: 2.8, fillColor: RED, fillOpacity: 0.06 }],
  [{ classes: ['C'] }, { color: BLUE, weight: 2.2, fillColor: BLUE, fillOpacity: 0.05 }],
  [{ classes: ['D'] }, { color: CLASS_D_COLOR, weight: 2.5, fillOpacity: 0, dashArray: '6,3', lineCap: 'butt' }],
  [{ classes: ['E'] }, { color: BLUE, weight: 1, fillOpacity: 0, dashArray: '10,5' }],
  [{ classes: ['F'] }, { color: BLUE, weight: 0.8, fillOpacity: 0, dashArray: '4,6' }],
];
const STYLE_DEFAULT = { color: DEFAULT_COLOR, weight: 0.6, fillOpacity: 0 };

export function styleAirspace(feature) {
  const p = feature?.properties ?? {};
  const type = String(p.type ?? '').toUpperCase();
  const cls = String(p.class ?? '').toUpperCase();
  for (const [cond, style] of STYLE_ROWS) {
    if (cond.types?.includes(type) || cond.classes?.includes(cls)) return { ...style };
  }
  return { ...STYLE_DEFAULT };
}

const MILITARY_NAME = /\bBA ?\d|\bMIL\b/i;

function mainRunway(runways) {
  if (!Array.isArray(runways) || runways.length === 0) return null;
  return runways.find((r) => r && r.mainRunway === true) ?? runways[0] ?? null;
}

export function airportUsage(props) {
  const type = Number(props?.type);
  if (type === 3) return 'mixed';
  if (type === 0 || type === 5 || type === 8 || MILITARY_NAME.test(String(props?.name ?? ''))) return 'military';
  return 'civil';
}

export function airportSurface(props) {
  const type = Number(props?.type);
  if (type === 7 || type === 4) return 'heliport';
  if (type === 10) return 'seaplane';
  if (type === 6) return 'ulm';
  if (type === 1 && props?.private === true) return 'private';
  const rwy = mainRunway(props?.runways);
  const comp = rwy?.surface?.composition;
  return Array.isArray(comp) && comp.some((c) => Number(c) === 2) ? 'unpaved' : 'paved';
}

export function classifyAirport(props) {
  const rwy = mainRunway(props?.runways);
  const heading = Number(rwy?.trueHeading);
  return {
    usage: airportUsage(props),
    surface: airportSurface(props),
    isIFR: String(props?.icao ?? '').length === 4,
    runwayHeading: rwy && rwy.trueHeading !== null && rwy.trueHeading !== undefined && Number.isFinite(heading) ? heading : null,
  };
}

const RADIO_WORDS = /\b(TOWER|AFIS|A\/A|INFO|RADIO|APP|APPROCHE|APCH|APPROACH|GND|GROUND|ATIS|FIS)(?![A-Z0-9])/i;

function labelName(props) {
  const radio = String(props?.frequencyName ?? '');
  const m = RADIO_WORDS.exec(radio);
  let name = (m ? radio.slice(0, m.index) : radio).trim();
  if (!name) name = String(props?.name ?? '').trim();
  return name.toUpperCase();
}

function labelElevation(props) {
  const elev = props?.elevation;
  if (elev === null || elev === undefined) return '';
  const raw = typeof elev === 'object' ? elev.value : elev;
  let unit = props?.elevationUnit;
  if (!unit) unit = typeof elev === 'object' && Number(elev.unit) === 1 ? 'ft' : 'm';
  if (raw === null || raw === undefined || raw === '') return '';
  const v = Number(raw);
  if (!Number.isFinite(v)) return '';
  return String(Math.round(unit === 'ft' ? v : v * M_TO_FT));
}

function longestRunwayHm(runways) {
  let best = 0;
  for (const r of Array.isArray(runways) ? runways : []) {
    const len = Number(r?.dimension?.length?.value);
    if (Number.isFinite(len) && len > best) best = len;
  }
  return best > 0 ? String(Math.floor(best / 100)) : '';
}

// Aérodrome contrôlé : aéroport international ou IFR, ou tour (fréquence de type 14) ; ses
// étiquettes passent avant celles des autres terrains.
export function isControlledAirport(props) {
  const p = props ?? {};
  if ([3, 9].includes(Number(p.type))) return true;
  return Array.isArray(p.frequencies) && p.frequencies.some((f) => Number(f?.type) === 14);
}

export function buildAirportLabelData(props) {
  const p = props ?? {};
  return {
    code: p.icao || p.altIdentifier || p.iataCode || '',
    name: labelName(p),
    elev: labelElevation(p),
    freq: frequencyMinOneDecimal(p.frequency),
    rwyHm: longestRunwayHm(p.runways),
    isMilitary: classifyAirport(p).usage === 'military',
  };
}

function outerRing(geometry) {
  if (!geometry) return null;
  if (geometry.type === 'Polygon') return geometry.coordinates?.[0] ?? null;
  if (geometry.type === 'MultiPolygon') return geometry.coordinates?.[0]?.[0] ?? null;
  return null;
}

export function geoCenter(geometry) {
  const ring = outerRing(geometry);
  if (!ring || ring.length === 0) return null;
  let lat = 0;
  let lng = 0;
  for (const [x, y] of ring) {
    lng += x;
    lat += y;
  }
  return [lat / ring.length, lng / ring.length];
}

export function aspLabelWidthPx(zoom, latitude) {
  const r = tileResolution(zoom, latitude);
  return ((4 * 1852) / r) * (158.75 / 126.76);
}

// Limite en pieds pour le tri des piles (le plus haut d'abord).
export function limitSortFeet(text) {
  if (!String(text ?? '').trim()) return -Infinity;
  const limit = parseAirspaceLimit(text);
  return limit ? limit.ft : 0;
}

export function groupAirspaceStacks(features) {
  const groups = new Map();
  for (const f of features ?? []) {
    if (!f || !f.geometry) continue;
    const key = JSON.stringify(f.geometry.coordinates);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push(f);
  }
  return [...groups.values()].map((g) =>
    g
      .map((f, i) => ({ f, i, v: limitSortFeet(f.properties?.upperLimit) }))
      .sort((a, b) => (b.v === a.v ? a.i - b.i : b.v > a.v ? 1 : -1))
      .map((x) => x.f),
  );
}

const REGULATED = new Set(['RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA']);
const RD = new Set(['RESTRICTED', 'DANGER']);

function stackName(name, rd) {
  const n = String(name ?? '').replace('FRANCE ', '');
  if (rd) {
    const m = /^LF-([RD]\d+\S*)/.exec(n);
    if (m) return m[1];
  }
  return n;
}

// Limite du cartouche : les pieds arrondis à la centaine ; les mètres tels que publiés (arrondir
// 450 M en 500 M relèverait un plancher de 164 ft).
export function roundStackAltitude(text) {
  const t = String(text ?? '');
  if (!t || t === 'SFC' || t.startsWith('FL')) return t;
  const m = /^(\d+)(.*)$/s.exec(t);
  if (!m) return t;
  if (/^\s*M\b/.test(m[2])) return t;
  return `${Math.round(Number(m[1]) / 100) * 100}${m[2]}`;
}

// Contenu et géométrie du cartouche (sans dessin), pour le canevas et les essais.
export function aspLabelLayout(stackIn) {
  const stack = Array.isArray(stackIn) ? stackIn : [stackIn];
  const n = stack.length;
  const type = String(stack[0]?.type ?? '').toUpperCase();
  const regulated = REGULATED.has(type);
  const rd = RD.has(type);
  const color = regulated ? RED : STACK_BLUE;
  const names = stack.map((p) => stackName(p?.name, rd));
  const altitudes = [stack[0]?.upperLimit ?? ''];
  for (let i = 0; i + 1 < n; i++) altitudes.push(stack[i]?.lowerLimit ?? '');
  altitudes.push(stack[n - 1]?.lowerLimit ?? '');
  const freqs = [];
  if (!rd) {
    for (const p of stack) {
      const f = p?.frequency;
      if (f !== null && f !== undefined && f !== '' && !freqs.includes(f)) freqs.push(f);
    }
  }
  const nameY = names.map((_, i) => 33.48 + 12 * i);
  const lastName = nameY[n - 1];
  const altY = altitudes.map((_, i) => lastName + 26.65 + 23.28 * i);
  const sepY = stack.map((_, i) => altY[i] + 6.56);
  const lastAlt = altY[altY.length - 1];
  const slots = Math.max(1, freqs.length);
  const freqY = Array.from({ length: slots }, (_, i) => lastAlt + 22.46 + 12 * i);
  const lastSlot = freqY[slots - 1];
  return {
    type, regulated, rd, color, names,
    altitudes: altitudes.map(roundStackAltitude),
    classes: stack.map((p) => String(p?.class ?? '')),
    freqs, nameY, altY, sepY, freqY,
    bracketTop: 30.94,
    bracketBottom: lastSlot - 3.34,
    height: lastSlot + 29.6,
  };
}

export function buildAspLabelCanvas(stack, width = 120, createCanvas = defaultCanvas) {
  const L = aspLabelLayout(stack);
  const w = Math.max(8, Math.round(width));
  const h = Math.round((w * L.height) / 158.75);
  const canvas = createCanvas(w, h);
  const ctx = canvas.getContext('2d');
  const s = w / 158.75;
  ctx.save();
  ctx.scale(s, s);
  ctx.strokeStyle = L.color;
  ctx.fillStyle = L.color;
  if (!L.rd) {
    ctx.lineWidth = 4.9;
    ctx.lineCap = 'butt';
    const top = L.bracketTop;
    const bot = L.bracketBottom;
    for (const pts of [[[33.19, top], [19.98, top], [19.98, bot], [52.7, bot]], [[133.52, top], [146.74, top], [146.74, bot], [114.0, bot]]]) {
      ctx.beginPath();
      ctx.moveTo(...pts[0]);
      for (const p of pts.slice(1)) ctx.lineTo(...p);
      ctx.stroke();
    }
    for (const y of L.sepY) ctx.fillRect(7.96, y - 10.87, 21.64, 23.18);
  }
  ctx.lineWidth = 2.87;
  const x0 = L.rd ? 19.98 : 29.5;
  for (const y of L.sepY) {
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(136.78, y);
    ctx.stroke();
  }
  ctx.shadowColor = 'transparent';
  ctx.shadowBlur = 0;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.font = '600 9.88px Calibri, Arial, sans-serif';
  L.names.forEach((t, i) => ctx.fillText(t, 83, L.nameY[i]));
  ctx.font = '500 16.93px Calibri, Arial, sans-serif';
  L.altitudes.forEach((t, i) => ctx.fillText(t, 88, L.altY[i]));
  ctx.font = '500 9.88px Calibri, Arial, sans-serif';
  L.freqs.forEach((t, i) => ctx.fillText(String(t), 83, L.freqY[i]));
  if (!L.rd) {
    ctx.fillStyle = '#ffffff';
    ctx.font = '600 14px Calibri, Arial, sans-serif';
    ctx.textBaseline = 'middle';
    L.classes.forEach((c, i) => {
      if (c) ctx.fillText(c, 19.78, L.sepY[i] + 0.72);
    });
  }
  ctx.restore();
  return canvas;
}

function defaultCanvas(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

const FILTER_ROWS = [
  ['CTR', ['CTR']], ['ATZ', ['ATZ', 'MATZ']], ['TMA', ['TMA']], ['CTA', ['CTA']],
  ['PROHIBITED', ['PROHIBITED']], ['RESTRICTED', ['RESTRICTED']], ['DANGER', ['DANGER']],
  ['TRA', ['TRA', 'TSA']], ['WARNING', ['WARNING', 'ALERT']], ['TMZ', ['TMZ']], ['RMZ', ['RMZ']],
  ['FIR', ['FIR']], ['UIR', ['UIR', 'ACC']],
];
const FILTER_OF_TYPE = new Map(FILTER_ROWS.flatMap(([id, types]) => types.map((t) => [t, id])));

export function getFilterCategory(feature) {
  const type = String(feature?.properties?.type ?? '').toUpperCase();
  return FILTER_OF_TYPE.get(type) ?? 'other';
}

const APT_CATEGORY_ROWS = [
  ['aerodromes', [2, 3, 5, 9]], ['ulm', [6]], ['helipad', [7]], ['glider', []],
  ['seaplane', [10]], ['military', [0, 1, 8]], ['other', [13]],
];

export function airportFilterCategory(type) {
  const n = Number(type);
  for (const [id, codes] of APT_CATEGORY_ROWS) if (codes.includes(n)) return id;
  return 'other';
}

export function passesAptFilters(feature, filters = state.aptFilters) {
  const p = feature?.properties ?? {};
  const f = filters ?? {};
  if (f[airportFilterCategory(p.type)] === false) return false;
  if (p.private === true && f.private === false) return false;
  if (p.ppr === true && f.ppr === false) return false;
  return true;
}
