// Annotations d'une navigation, sans page ni carte : conversions et validation des couleurs,
// bornes des tailles, normalisation des enregistrements lus d'un document (textes, rectangles,
// droites, notes NAV). Une couleur ou une taille illisible prend sa valeur par défaut : rien de ce
// qu'apporte un document n'atteint la page autrement que comme valeur de style validée ou texte.

export const DEFAULT_STROKE_COLOR = '#ff00ff';
export const DEFAULT_FILL_COLOR = 'rgba(255,0,255,0.07)';
const DEFAULT_FILL_OPACITY_PERCENT = 7;
export const DEFAULT_FONT_SIZE = 14;
export const DEFAULT_WEIGHT = 5;
export const FONT_SIZE_RANGE = Object.freeze([8, 72]);
export const WEIGHT_RANGE = Object.freeze([0.5, 12]);
export const NAV_LABEL_MAX = 40;
export const NAV_VALUE_MAX = 24;
export const NAV_NOTE_MAX = 120;

export const NAV_NOTE_TYPES = Object.freeze(['frequency', 'safe-altitude', 'report-point']);
const NAV_VALUE_FIELD = Object.freeze({ frequency: 'frequency', 'safe-altitude': 'altitudeFt', 'report-point': 'code' });
export const NAV_NOTE_BADGES = Object.freeze({ frequency: 'COM', 'safe-altitude': 'ALT', 'report-point': 'REP' });
// Clés de traduction : nom du type (aussi sous-titre sans note) et libellé de la valeur.
export const NAV_TYPE_KEYS = Object.freeze({ frequency: 'annotation.frequency', 'safe-altitude': 'annotation.safeAltitude', 'report-point': 'annotation.reportPoint' });
export const NAV_VALUE_KEYS = Object.freeze({ frequency: 'annotation.frequency', 'safe-altitude': 'annotation.altitude', 'report-point': 'annotation.code' });

// Titre de la barre de propriétés : « TEXTE », « RECT », « FLÈCHE », « NOTE NAV ».
export function annotationPropsTitle(type, translate) {
  if (type === 'rect') return 'RECT';
  if (type === 'arrow') return translate('annotation.arrow');
  return translate(type === 'text' ? 'annotation.text' : 'annotation.navNote').toUpperCase();
}

const HEX6_RE = /^#([0-9a-f]{6})$/i;
const HEX3_RE = /^#([0-9a-f]{3})$/i;
const RGB_RE = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(\d*\.?\d+)\s*)?\)$/i;

const hex2 = (n) => n.toString(16).padStart(2, '0');

// Couleur lue : { r, g, b, a } ou null (hex #rgb ou #rrggbb, rgb() ou rgba() aux composantes 0..255
// et alpha 0..1).
export function parseColor(text) {
  if (typeof text !== 'string') return null;
  const s = text.trim();
  let m = HEX6_RE.exec(s);
  if (m) {
    const v = parseInt(m[1], 16);
    return { r: (v >> 16) & 255, g: (v >> 8) & 255, b: v & 255, a: 1 };
  }
  m = HEX3_RE.exec(s);
  if (m) {
    const [r, g, b] = m[1].split('').map((c) => parseInt(c + c, 16));
    return { r, g, b, a: 1 };
  }
  m = RGB_RE.exec(s);
  if (!m) return null;
  const [r, g, b] = [m[1], m[2], m[3]].map(Number);
  const a = m[4] === undefined ? 1 : Number(m[4]);
  if (r > 255 || g > 255 || b > 255 || !(a >= 0 && a <= 1)) return null;
  return { r, g, b, a };
}

const toHexColor = ({ r, g, b }) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

// Couleur de trait : une couleur lisible ramenée en #rrggbb, sinon la valeur par défaut.
export function sanitizeStrokeColor(value, fallback = DEFAULT_STROKE_COLOR) {
  const c = parseColor(value);
  return c ? toHexColor(c) : fallback;
}

// Remplissage écrit : « rgba(r,g,b,a) » (alpha à deux décimales, sans blancs).
export function rgbaFill(hex, alphaPercent) {
  const c = parseColor(hex) ?? parseColor(DEFAULT_STROKE_COLOR);
  const pct = Number(alphaPercent);
  const alpha = Math.min(100, Math.max(0, Number.isFinite(pct) ? pct : DEFAULT_FILL_OPACITY_PERCENT)) / 100;
  return `rgba(${c.r},${c.g},${c.b},${alpha.toFixed(2)})`;
}

// Remplissage d'un document : « # » à six chiffres gardé, rgb()/rgba() réécrit, sinon défaut.
export function sanitizeFillColor(value) {
  if (typeof value !== 'string') return DEFAULT_FILL_COLOR;
  const s = value.trim();
  if (HEX6_RE.test(s)) return s.toLowerCase();
  const c = parseColor(s);
  if (!c || !s.toLowerCase().startsWith('rgb')) return DEFAULT_FILL_COLOR;
  return `rgba(${c.r},${c.g},${c.b},${c.a.toFixed(2)})`;
}

// Couleur du sélecteur pour un remplissage : « # » tel quel, composantes de rgb()/rgba() en hex,
// sinon #ff00ff.
export function fillToHex(fill) {
  if (typeof fill === 'string' && fill.trim().startsWith('#')) {
    const c = parseColor(fill);
    return c ? toHexColor(c) : DEFAULT_STROKE_COLOR;
  }
  const c = typeof fill === 'string' && /^\s*rgba?\(/i.test(fill) ? parseColor(fill) : null;
  return c ? toHexColor(c) : DEFAULT_STROKE_COLOR;
}

// Opacité du remplissage en % : l'alpha d'un rgba(…), 7 quand il n'y en a pas.
export function fillOpacityPercent(fill) {
  if (typeof fill !== 'string' || !/^\s*rgba\(/i.test(fill)) return DEFAULT_FILL_OPACITY_PERCENT;
  const c = parseColor(fill);
  return c ? Math.round(c.a * 100) : DEFAULT_FILL_OPACITY_PERCENT;
}

// Opacité effective d'un remplissage (0..1) pour le tracé.
export function fillAlpha(fill) {
  const c = parseColor(fill);
  return c ? c.a : DEFAULT_FILL_OPACITY_PERCENT / 100;
}

function clampNumber(value, [min, max], fallback) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

export const sanitizeFontSize = (v) => clampNumber(v, FONT_SIZE_RANGE, DEFAULT_FONT_SIZE);
export const sanitizeWeight = (v) => clampNumber(v, WEIGHT_RANGE, DEFAULT_WEIGHT);

// Position d'un document : latitude −90..90 et longitude −180..180 finies, sinon null.
function sanitizeLatLng(p) {
  if (!p || typeof p !== 'object') return null;
  const lat = Number(p.lat);
  const lng = Number(p.lng);
  if (p.lat === null || p.lng === null || p.lat === '' || p.lng === '') return null;
  if (!Number.isFinite(lat) || !Number.isFinite(lng) || Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  return { lat, lng };
}

const text = (v) => (v === null || v === undefined ? '' : String(v));
const cut = (v, max) => text(v).trim().slice(0, max);

// Note NAV : type connu (sinon fréquence), position, label et note rognés, valeur rangée sous
// frequency, altitudeFt ou code (en majuscules) selon le type. La valeur vient de « value »,
// sinon « frequency », « altitudeFt », « code ».
export function normalizeNavNote(record, position) {
  const r = record && typeof record === 'object' ? record : {};
  const pos = sanitizeLatLng(position ?? r);
  if (!pos) return null;
  const type = NAV_NOTE_TYPES.includes(r.type) ? r.type : 'frequency';
  const rawValue = [r.value, r.frequency, r.altitudeFt, r.code].find((v) => v !== undefined && v !== null && text(v) !== '');
  let value = cut(rawValue, NAV_VALUE_MAX);
  if (type === 'report-point') value = value.toUpperCase();
  return { type, lat: pos.lat, lng: pos.lng, label: cut(r.label, NAV_LABEL_MAX), note: cut(r.note, NAV_NOTE_MAX), [NAV_VALUE_FIELD[type]]: value };
}

export const navNoteValue = (data) => text(data?.[NAV_VALUE_FIELD[data?.type]] ?? '');

// Texte principal d'une note NAV (sans échappement : c'est du texte).
export function navNoteMainText(data) {
  const label = text(data?.label).trim();
  const value = navNoteValue(data).trim();
  if (data?.type === 'safe-altitude') return value ? `${label || 'MSA'} ${value} ft` : label || 'MSA';
  return [data?.type === 'report-point' ? value : label, data?.type === 'report-point' ? label : value]
    .filter((part) => part !== '')
    .join(' ');
}

// Enregistrement d'un document → enregistrement normalisé, ou null (type inconnu, position
// illisible, texte vide).
export function normalizeAnnotation(record) {
  if (!record || typeof record !== 'object') return null;
  switch (record.type) {
    case 'text': {
      const pos = sanitizeLatLng(record);
      const value = text(record.text).trim();
      if (!pos || !value) return null;
      return {
        type: 'text', lat: pos.lat, lng: pos.lng, text: value,
        strokeColor: sanitizeStrokeColor(record.strokeColor), fontSize: sanitizeFontSize(record.fontSize),
      };
    }
    case 'rect': {
      const a = sanitizeLatLng(record.sw);
      const b = sanitizeLatLng(record.ne);
      if (!a || !b) return null;
      return {
        type: 'rect',
        sw: { lat: Math.min(a.lat, b.lat), lng: Math.min(a.lng, b.lng) },
        ne: { lat: Math.max(a.lat, b.lat), lng: Math.max(a.lng, b.lng) },
        strokeColor: sanitizeStrokeColor(record.strokeColor),
        fillColor: sanitizeFillColor(record.fillColor ?? DEFAULT_FILL_COLOR),
        weight: sanitizeWeight(record.weight),
      };
    }
    case 'arrow': {
      const from = sanitizeLatLng(record.from);
      const to = sanitizeLatLng(record.to);
      if (!from || !to) return null;
      return { type: 'arrow', from, to, strokeColor: sanitizeStrokeColor(record.strokeColor), weight: sanitizeWeight(record.weight) };
    }
    default:
      return NAV_NOTE_TYPES.includes(record.type) ? normalizeNavNote(record) : null;
  }
}
