// Zones d'un SUP AIP : lit le texte extrait du PDF officiel (tableaux de limites latérales et
// verticales, sortis colonne par colonne) et en tire des polygones WGS84 avec nom et limites.
// Tracé indicatif : une frontière suivie, une mise en page inattendue ou une exclusion ne sont pas
// redessinées, seulement signalées. Module pur : ni réseau, ni stockage, ni carte.
import { destPoint, trueBearing } from '../utils/geo.js';

const ARC_STEP_DEG = 5;
const CIRCLE_POINTS = 72;
const SAME_POINT_DEG = 1e-7;

const round6 = (v) => Math.round(v * 1e6) / 1e6;

function normalizeSupText(text) {
  return String(text ?? '')
    .normalize('NFC')
    .replace(/\u00A0/g, ' ')
    .replace(/[\u2019\u2018`\u00B4\u2032]/g, "'")
    .replace(/[\u2033\u201C\u201D]/g, "''")
    .replace(/\r/g, '');
}

const collapse = (s) => String(s).replace(/\s+/g, ' ').trim();

// ---------------------------------------------------------------------------
// Coordonnées

const NUM = String.raw`\d{1,2}(?:[.,]\d+)?`;
const SEXA_PART = (hemi) =>
  String.raw`(\d{1,3})\s*°\s*(${NUM})\s*'\s*(?:(${NUM})\s*(?:''|"|')\s*)?(${hemi})`;
const COMPACT = String.raw`\b(\d{2})(\d{2})(\d{2}(?:[.,]\d+)?)? ?([NS])\s*[,;/]?\s*(\d{3})(\d{2})(\d{2}(?:[.,]\d+)?)? ?([EW])\b`;
const COORD_SRC = `${SEXA_PART('[NS]')}\\s*[,;/]?\\s*${SEXA_PART('[EW]')}|${COMPACT}`;
const coordRe = () => new RegExp(COORD_SRC, 'g');

const num = (s) => (s === undefined ? 0 : Number(String(s).replace(',', '.')));

function partValue(deg, min, sec, hemi) {
  const d = num(deg);
  const m = num(min);
  const s = num(sec);
  if (m >= 60 || s >= 60) return null;
  const v = d + m / 60 + s / 3600;
  return hemi === 'S' || hemi === 'W' ? -v : v;
}

// Valeur d'une correspondance de COORD_SRC, ou null quand elle est invalide.
function coordOfMatch(m) {
  const g = m[1] !== undefined ? m.slice(1, 9) : m.slice(9, 17);
  const lat = partValue(g[0], g[1], g[2], g[3]);
  const lng = partValue(g[4], g[5], g[6], g[7]);
  if (lat === null || lng === null || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  return { lat, lng };
}

export function parseCoordinate(text) {
  const re = coordRe();
  const m = re.exec(normalizeSupText(text));
  return m ? coordOfMatch(m) : null;
}

// ---------------------------------------------------------------------------
// Arcs et cercles (géodésie sphérique de utils/geo.js)

// Points intermédiaires d'un arc de A vers B autour de C (A et B exclus).
function arcPoints(a, b, center, radiusNm, clockwise) {
  const b1 = trueBearing(center, a);
  const b2 = trueBearing(center, b);
  let sweep = clockwise ? (b2 - b1 + 360) % 360 : -((b1 - b2 + 360) % 360);
  if (Math.abs(sweep) < 1e-6) sweep = clockwise ? 360 : -360;
  const steps = Math.max(2, Math.ceil(Math.abs(sweep) / ARC_STEP_DEG));
  const out = [];
  for (let i = 1; i < steps; i += 1) out.push(destPoint(center, b1 + (sweep * i) / steps, radiusNm));
  return out;
}

function circlePoints(center, radiusNm) {
  const out = [];
  for (let i = 0; i < CIRCLE_POINTS; i += 1) out.push(destPoint(center, (360 * i) / CIRCLE_POINTS, radiusNm));
  return out;
}

const samePoint = (a, b) => Math.abs(a.lat - b.lat) <= SAME_POINT_DEG && Math.abs(a.lng - b.lng) <= SAME_POINT_DEG;

function closedRing(points) {
  const ring = points.map((p) => [round6(p.lng), round6(p.lat)]);
  const first = ring[0];
  const last = ring[ring.length - 1];
  if (first[0] !== last[0] || first[1] !== last[1]) ring.push([first[0], first[1]]);
  return ring;
}

export function circleFeature(center, radiusNm, properties = {}) {
  return {
    type: 'Feature',
    properties: { ...properties },
    geometry: { type: 'Polygon', coordinates: [closedRing(circlePoints(center, radiusNm))] },
  };
}

export function featuresBounds(features) {
  let w = Infinity;
  let s = Infinity;
  let e = -Infinity;
  let n = -Infinity;
  for (const f of Array.isArray(features) ? features : []) {
    if (f?.geometry?.type !== 'Polygon') continue;
    for (const ring of f.geometry.coordinates ?? []) {
      for (const [x, y] of ring) {
        if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
        w = Math.min(w, x);
        e = Math.max(e, x);
        s = Math.min(s, y);
        n = Math.max(n, y);
      }
    }
  }
  return Number.isFinite(w) ? [[w, s], [e, n]] : null;
}

// ---------------------------------------------------------------------------
// Limites verticales

const LEVEL = String.raw`(?:SFC|GND|UNL(?:\s*TD)?|FL\s?\d{2,3}|\d{1,6}\s*(?:ft|m)(?:\s*(?:AMSL|ASFC|AGL|MSL))?)`;
const LEVEL_PAIR_RE = new RegExp(`^(${LEVEL})\\s*[/\u2013\u2014-]\\s*(${LEVEL})`, 'i');

function readLevel(raw) {
  const s = collapse(raw);
  let m = /^(SFC|GND)$/i.exec(s);
  if (m) return { text: m[1].toUpperCase(), ft: 0, ref: 'SFC' };
  if (/^UNL/i.test(s)) return { text: 'UNL', ft: null, ref: 'UNL' };
  m = /^FL\s?(\d{2,3})$/i.exec(s);
  if (m) return { text: `FL ${m[1].padStart(3, '0')}`, ft: Number(m[1]) * 100, ref: 'FL' };
  m = /^(\d{1,6})\s*(ft|m)(?:\s*(AMSL|ASFC|AGL|MSL))?$/i.exec(s);
  if (m) {
    const n = Number(m[1]);
    const unit = m[2].toLowerCase();
    const ref = m[3] ? m[3].toUpperCase() : '';
    return {
      text: [m[1], unit, ref].filter(Boolean).join(' '),
      ft: unit === 'm' ? Math.round(n * 3.28084) : n,
      ref: ref === 'ASFC' || ref === 'AGL' ? 'ASFC' : 'AMSL',
    };
  }
  return { text: s, ft: null, ref: '' };
}

const levelRank = (l) => (l.ref === 'UNL' ? Infinity : l.ft === null ? -1 : l.ft);

// Paire de niveaux en tête d'un bloc vertical : { lower, upper, matched } ou null.
function readVerticalPair(body) {
  const m = LEVEL_PAIR_RE.exec(collapse(body));
  if (!m) return null;
  let a = readLevel(m[1]);
  let b = readLevel(m[2]);
  if (levelRank(a) > levelRank(b)) [a, b] = [b, a];
  return { lower: a, upper: b, matched: m[0] };
}

// ---------------------------------------------------------------------------
// Marqueurs de tableaux et en-têtes

const MARKER_RE = /(LIMITES\s+LAT[ÉE]RALES(?!\s+ET\s+VERTICALES))|(LIMITES\s+VERTICALES)|(Limites\s+lat[ée]rales(?!\s+et\s+verticales)\s*:?)|(Limites\s+verticales\s*:?)/g;
const SECTION_TITLE_SRC = String.raw`LIMITES\s+LAT[ÉE]RALES\s+ET\s+VERTICALES|Limites\s+lat[ée]rales\s+et\s+verticales`;

const PAGE_NOISE = [
  /SUP\s+AIP\s*(?:N°\s*)?\d{1,3}\s*\/\s*\d{2,4}/g,
  /Date\s+de\s+publication\s*:\s*\d{1,2}\s+[A-Za-zÀ-ÿ]{3,4}\.?\s+\d{4}/g,
  /Page\s+\d+\s*\/\s*\d+(?:\s*FR)?/g,
  /\u00A9\s*SIA/g,
  /Internet\s*:\s*(?:https?:\/\/)?(?:www\.)?sia\.aviation-civile\.gouv\.fr\S*/gi,
  new RegExp(SECTION_TITLE_SRC, 'g'),
];

const ZONE_PREFIX_RE = /(^|\s)(ZRT|ZDT|ZIT|ZRS|ZSM|TSA|CBA|RMZ|TMZ|CTR|TMA|CTA|SIV|LTA|ZONE|Zone|SECTEUR|Secteur|PHASE|Phase|LF ?[RDP])(?=\s)/g;

function findMarkers(text) {
  const out = [];
  for (const m of text.matchAll(MARKER_RE)) {
    out.push({ kind: m[1] || m[3] ? 'lateral' : 'vertical', start: m.index, end: m.index + m[0].length });
  }
  out.forEach((mk, i) => {
    mk.body = text.slice(mk.end, i + 1 < out.length ? out[i + 1].start : text.length);
  });
  return out;
}

function groupTables(markers) {
  const tables = [];
  for (const mk of markers) {
    const cur = tables[tables.length - 1];
    if (mk.kind === 'lateral' && (!cur || cur.verticals.length > 0)) {
      tables.push({ markers: [mk], laterals: [mk], verticals: [] });
    } else if (cur) {
      cur.markers.push(mk);
      (mk.kind === 'lateral' ? cur.laterals : cur.verticals).push(mk);
    }
  }
  return tables;
}

function firstTableHeader(raw) {
  const titles = [...raw.matchAll(new RegExp(SECTION_TITLE_SRC, 'g'))];
  if (titles.length) {
    const last = titles[titles.length - 1];
    return raw.slice(last.index + last[0].length);
  }
  const lines = raw.split('\n').map((l) => l.trim()).filter((l) => l !== '');
  return lines.length ? lines[lines.length - 1] : '';
}

function zoneNames(header, n) {
  let stripped = header;
  for (const re of PAGE_NOISE) stripped = stripped.replace(re, ' ');
  const flat = collapse(stripped);
  const starts = [...flat.matchAll(ZONE_PREFIX_RE)].map((m) => m.index + m[1].length);
  if (starts.length === n) {
    return starts.map((s, i) => flat.slice(s, i + 1 < starts.length ? starts[i + 1] : flat.length).trim());
  }
  const lines = stripped.split('\n').map(collapse).filter((l) => l !== '');
  if (n > 0 && lines.length >= n) return lines.slice(lines.length - n);
  if (n === 1 && flat.length <= 80) return [flat];
  return new Array(n).fill('');
}

// Position dans le texte brut après `count` caractères non blancs depuis `from`.
function advanceNonBlank(text, from, count) {
  let i = from;
  let seen = 0;
  while (i < text.length && seen < count) {
    if (!/\s/.test(text[i])) seen += 1;
    i += 1;
  }
  return i;
}

// ---------------------------------------------------------------------------
// Contour d'un bloc de limites latérales

const RADIUS = String.raw`(\d+(?:[.,]\d+)?)\s*(nm|km|m)\b`;
const CENTRE = String.raw`centr[ée]e?\s+sur(?:\s+(?:le\s+)?(?:PSN|point))?[\s:]*$`;
const ARC_RE = new RegExp(String.raw`\barc(?:\s+de\s+cercle)?\s+(anti[\s-]?horaire|horaire)\b.*?${RADIUS}.*?${CENTRE}`, 'i');
const CIRCLE_RE = new RegExp(String.raw`\bcercle\b.*?${RADIUS}.*?${CENTRE}`, 'i');
const BORDER_RE = /fronti[èe]re|parall[èe]le|le\s+long\s+(?:de|du|des)\b/i;
const EXCLUSION_RE = /[àa]\s+l'exclusion\s*(?:de\s+la\s+|de\s+l'|des\s+|du\s+|de\s+)?[\s:;,\u2013\u2014-]*(.*)$/i;

function radiusNm(value, unit) {
  const v = num(value);
  const u = unit.toLowerCase();
  return u === 'km' ? v / 1.852 : u === 'm' ? v / 1852 : v;
}

export function readContour(body) {
  const text = collapse(body);
  const ring = [];
  let arc = null;
  let circle = null;
  let border = false;
  let last = 0;
  for (const m of text.matchAll(coordRe())) {
    const gap = text.slice(last, m.index);
    last = m.index + m[0].length;
    const p = coordOfMatch(m);
    if (!p) continue;
    const a = ARC_RE.exec(gap);
    if (a) {
      arc = { center: p, radiusNm: radiusNm(a[2], a[3]), clockwise: !/anti/i.test(a[1]) };
      continue;
    }
    const c = CIRCLE_RE.exec(gap);
    if (c) {
      circle = { center: p, radiusNm: radiusNm(c[1], c[2]) };
      continue;
    }
    if (BORDER_RE.test(gap)) border = true;
    if (arc && ring.length) ring.push(...arcPoints(ring[ring.length - 1], p, arc.center, arc.radiusNm, arc.clockwise));
    arc = null;
    if (!ring.length || !samePoint(ring[ring.length - 1], p)) ring.push(p);
  }
  if (arc && ring.length > 1) ring.push(...arcPoints(ring[ring.length - 1], ring[0], arc.center, arc.radiusNm, arc.clockwise));
  const tail = text.slice(last);
  if (BORDER_RE.test(tail)) border = true;
  const ex = EXCLUSION_RE.exec(tail);
  const exclusion = ex ? ex[1].trim() : '';
  let points = null;
  let shape = '';
  if (ring.length >= 3) {
    points = ring;
    shape = 'polygon';
  } else if (circle) {
    points = circlePoints(circle.center, circle.radiusNm);
    shape = 'circle';
  }
  return points ? { ring: closedRing(points), shape, border, exclusion } : null;
}

// ---------------------------------------------------------------------------

const metaText = (v) => (v === null || v === undefined ? '' : String(v));

export function parseSupAipZones(text, meta = {}) {
  const features = [];
  const warnings = [];
  const src = normalizeSupText(text);
  const tables = groupTables(findMarkers(src));
  let headerStart = 0;
  tables.forEach((table, ti) => {
    const rawHeader = src.slice(headerStart, table.markers[0].start);
    const header = ti === 0 ? firstTableHeader(rawHeader) : rawHeader;
    const n = table.laterals.length;
    const names = zoneNames(header, n);
    if (names.some((x) => x === '')) warnings.push({ zone: '', code: 'names' });
    const verticals = table.verticals.map((v) => readVerticalPair(v.body));
    table.laterals.forEach((lat, i) => {
      const zone = names[i] ?? '';
      const vertical = verticals.length === n ? verticals[i] : verticals.length === 1 ? verticals[0] : null;
      const contour = readContour(lat.body);
      if (!contour) {
        warnings.push({ zone, code: 'no-geometry' });
        return;
      }
      if (contour.border) warnings.push({ zone, code: 'border' });
      features.push({
        type: 'Feature',
        properties: {
          supAip: metaText(meta?.number),
          zone,
          zoneIndex: features.length,
          title: metaText(meta?.title),
          validFrom: metaText(meta?.validFrom),
          validTo: metaText(meta?.validTo),
          url: metaText(meta?.url),
          lowerLimit: vertical ? vertical.lower.text : '',
          upperLimit: vertical ? vertical.upper.text : '',
          lowerFt: vertical ? vertical.lower.ft : null,
          upperFt: vertical ? vertical.upper.ft : null,
          lowerRef: vertical ? vertical.lower.ref : '',
          upperRef: vertical ? vertical.upper.ref : '',
          exclusion: contour.exclusion,
          shape: contour.shape,
          approximate: contour.border,
        },
        geometry: { type: 'Polygon', coordinates: [contour.ring] },
      });
    });
    const lastVertical = table.verticals[table.verticals.length - 1];
    if (lastVertical) {
      const pair = verticals[verticals.length - 1];
      headerStart = pair
        ? advanceNonBlank(src, lastVertical.end, pair.matched.replace(/\s/g, '').length)
        : lastVertical.end;
    } else {
      headerStart = table.markers[table.markers.length - 1].end;
    }
  });
  return { features, warnings };
}
