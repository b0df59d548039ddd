// Cartouches des aérodromes, balises et points de report, à la manière de la carte OACI
// 1:500 000 : dessin sur canevas, placement des balises sans chevauchement, publication.
import { state } from '../state.js';
import { buildAirportLabelData, passesAptFilters, isControlledAirport, BLUE } from './OaciTheme.js';
import { createLabelCanvas, measureTextWidth, labelImageName } from './LabelCanvas.js';
import { createBoxCollisionIndex } from './AirspaceLabels.js';
import { getOverlayTuningSizeValue, isOverlayZoomVisible } from './OverlayZoomTuning.js';
import { latLonToPixel, distNM } from '../utils/geo.js';
import * as Overlay from './VectorOverlayManager.js';
import { invalidateLabels, paddedViewFeatures } from './overlayLabels.js';
import { frequencyTrimmed } from '../utils/frequencyText.js';

// Face étroite livrée avec le programme (Noto Sans Condensed, fonts-noto-extra), la même sur
// chaque machine, à l'écran et sur papier.
export const LABEL_FAMILY_NAME = 'Noto Sans Condensed';
const FAMILY = `'${LABEL_FAMILY_NAME}', sans-serif`;
const LABEL_FACES = ['700 14px', '600 14px', '700 11px'].map((f) => `${f} '${LABEL_FAMILY_NAME}'`);

// Chargement des faces des étiquettes (sur toile, une face non chargée retomberait en silence sur
// une autre) ; tant qu'elles manquent, les noms d'images changent pour qu'un redessin suivant
// refasse les images avec la bonne face.
export const labelFontsReady = typeof document !== 'undefined' && document.fonts?.load
  ? Promise.all(LABEL_FACES.map((f) => document.fonts.load(f))).catch(() => null)
  : Promise.resolve(null);
labelFontsReady.then(() => {
  try {
    invalidateLabels();
  } catch {
    // couches pas encore prêtes : leur premier dessin aura la bonne face
  }
});
const fontsToken = () => {
  try {
    return typeof document !== 'undefined' && document.fonts?.check && !LABEL_FACES.every((f) => document.fonts.check(f)) ? '~' : '';
  } catch {
    return '';
  }
};
export const APT_CODE_FONT = `700 14px ${FAMILY}`;
export const APT_NAME_FONT = `700 14px ${FAMILY}`;
export const APT_META_FONT = `700 11px ${FAMILY}`;
export const APT_NAME_MAXW = 150;
export const APT_LABEL_OFFSET = Object.freeze([26, -28]);
export const NAV_NAME_FONT = `700 12px ${FAMILY}`;
export const NAV_BOX_FONT_DEFAULT = `700 13px ${FAMILY}`;
export const NAV_BOX_FONT_NDB = `700 14px ${FAMILY}`;
export const RPP_FONT = `600 14px ${FAMILY}`;
export const RPP_LABEL_OFFSET = Object.freeze([18, -8]);
export const MILITARY_COLOR = '#901806';
const SEP = '\u0001';

const str = (v) => (v === undefined || v === null ? '' : String(v));

// --- Aérodromes ---

export function wrapName(name, maxWidth, measure) {
  const lines = [];
  let line = '';
  for (const word of name.split(/\s+/).filter(Boolean)) {
    const next = line ? `${line} ${word}` : word;
    if (line && measure(next) > maxWidth) {
      lines.push(line);
      line = word;
    } else {
      line = next;
    }
  }
  if (line) lines.push(line);
  return lines;
}

export function aptContentKey(data) {
  const texts = [data.code, data.name, data.elev, data.freq, data.rwyHm].map(str);
  if (texts.every((x) => !x)) return null;
  return [...texts, data.isMilitary ? 'M' : ''].join(SEP);
}

// Mise en page (css px) d'un cartouche d'aérodrome, sans dessin.
export function aptCardLayout(data, measure = measureTextWidth) {
  const code = str(data?.code).toUpperCase();
  const lines = wrapName(str(data?.name).toUpperCase(), APT_NAME_MAXW, (s) => measure(s, APT_NAME_FONT));
  const meta = [data?.elev, data?.freq, data?.rwyHm].map(str).filter(Boolean);
  if (!code && !lines.length && !meta.length) return null;
  const metaW = meta.reduce((w, m, i) => w + measure(m, APT_META_FONT) + (i ? 10 : 0), 0);
  const width = Math.max(code ? measure(code, APT_CODE_FONT) : 0, ...lines.map((l) => measure(l, APT_NAME_FONT)), metaW) + 4;
  const height = 4 + (code ? 13 : 0) + 13 * lines.length + (meta.length ? 15 : 0);
  return { code, lines, meta, width, height, color: data?.isMilitary ? MILITARY_COLOR : BLUE };
}

export function buildAptCanvas(data) {
  const l = aptCardLayout(data);
  if (!l) return null;
  const canvas = createLabelCanvas(l.width, l.height);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = l.color;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  let y = 2;
  if (l.code) {
    ctx.font = APT_CODE_FONT;
    ctx.fillText(l.code, 2, y);
    y += 13;
  }
  ctx.font = APT_NAME_FONT;
  for (const line of l.lines) {
    ctx.fillText(line, 2, y);
    y += 13;
  }
  if (l.meta.length) {
    y += 4;
    ctx.font = APT_META_FONT;
    let x = 2;
    for (const m of l.meta) {
      ctx.fillText(m, x, y);
      x += measureTextWidth(m, APT_META_FONT) + 10;
    }
  }
  return canvas;
}

// --- Balises ---

export function navBoxedText(kind, ident, freq) {
  if (kind === 'vor-dme' || kind === 'dme' || kind === 'vor-tacan') return `(D) ${ident}${freq ? ` ${freq}` : ''}`;
  if (kind === 'tacan') return `(D) ${ident}${freq ? ` (${freq})` : ''}`;
  return `${ident}${freq ? ` ${freq}` : ''}`;
}

const navCache = new WeakMap();

export function buildNavCardData(p) {
  const props = p ?? {};
  const kind = props._nav_kind || 'nav';
  const name = str(props.name).trim();
  const showName = ['vor', 'vor-dme', 'vor-tacan'].includes(kind) && Boolean(name);
  const ident = (str(props.identifier).trim() || name).toUpperCase();
  const freq = Array.isArray(props.frequencies) ? props.frequencies[0] : props.frequency;
  return { kind, showName, nameText: showName ? name.toUpperCase() : '', boxed: navBoxedText(kind, ident, frequencyTrimmed(freq)) };
}

export function navCardUnscaledSize(card, measure = measureTextWidth) {
  const nameW = card.showName ? 18 + measure(card.nameText, NAV_NAME_FONT) : 0;
  const boxW = measure(card.boxed, NAV_BOX_FONT_DEFAULT) + 20;
  return { width: Math.max(nameW, boxW), height: 24 + (card.showName ? 14 : 0) };
}

function navCardFor(feature) {
  let entry = navCache.get(feature);
  if (!entry) {
    const card = buildNavCardData(feature.properties);
    entry = { card, size: navCardUnscaledSize(card) };
    navCache.set(feature, entry);
  }
  return entry;
}

export function buildNavCanvas(card, color = BLUE) {
  const size = navCardUnscaledSize(card);
  const canvas = createLabelCanvas(Math.max(2, size.width), Math.max(2, size.height));
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = color;
  ctx.strokeStyle = color;
  ctx.textBaseline = 'top';
  if (card.showName) {
    ctx.font = NAV_NAME_FONT;
    ctx.fillText(card.nameText, 18, 0);
  }
  const top = card.showName ? 14 : 0;
  ctx.lineWidth = 2;
  ctx.strokeRect(1, top + 1, size.width - 2, 22);
  const ndb = card.kind === 'ndb';
  const font = ndb ? NAV_BOX_FONT_NDB : NAV_BOX_FONT_DEFAULT;
  const fontSize = ndb ? 14 : 13;
  ctx.font = font;
  const w = measureTextWidth(card.boxed, font);
  ctx.fillText(card.boxed, Math.max(0, (size.width - w) / 2), top + Math.max(0, (24 - fontSize) / 2));
  return canvas;
}

export function navCandidateOffsets(kind, W, H) {
  const ndb = kind === 'ndb';
  const east = [26, ndb ? -40 : -18];
  const se = [26, 4];
  const ne = [26, -H - 8];
  const west = [-(W + 26), -18];
  const nw = [-(W + 26), -H - 8];
  return ndb ? [east, ne, se, west] : [east, se, ne, west, nw];
}

// Placement des cartouches de balises : premier candidat libre, sinon l'est.
export function placeNavCards(items, { scale, occupied = [] }) {
  const index = createBoxCollisionIndex(4);
  for (const b of occupied) index.add(b);
  return items.map(({ p, card, size }) => {
    const candidates = navCandidateOffsets(card.kind, size.width, size.height);
    const boxOf = (o) => ({ x: p.x + o[0] * scale, y: p.y + o[1] * scale, w: size.width * scale, h: size.height * scale });
    let chosen = candidates.find((o) => !index.collides(boxOf(o))) ?? candidates[0];
    index.add(boxOf(chosen));
    return chosen;
  });
}

// --- Points de report ---

export function buildRppCanvas(name) {
  const canvas = createLabelCanvas(measureTextWidth(name, RPP_FONT) + 4, 16);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = BLUE;
  ctx.textBaseline = 'top';
  ctx.font = RPP_FONT;
  ctx.fillText(name, 2, 1);
  return canvas;
}

// --- Constructions ---

// Rang d'une étiquette à l'écran (ordre de pose, les suivantes cèdent la place) : points et
// terrains de la route, puis aérodromes contrôlés, puis le reste.
export function labelPriority(f, { controlled = false, route = state.routePoints } = {}) {
  const [lng, lat] = f.geometry.coordinates;
  const onRoute = Array.isArray(route) && route.some((p) => Number.isFinite(p?.lat) && distNM(p, { lat, lng }) <= 0.8);
  return onRoute ? 0 : controlled ? 1 : 2;
}

const anchor = (f, img, off) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [f.geometry.coordinates[0], f.geometry.coordinates[1]] }, properties: { _img: img, _off: off } });
const hasPoint = (f) => Array.isArray(f?.geometry?.coordinates) && f.geometry.coordinates.length >= 2;

function publish(renderer, ns, entries, features) {
  renderer.updateLabelImages(ns, entries, { prune: false });
  renderer.setSourceData(`${ns}-labels`, { type: 'FeatureCollection', features });
  renderer.pruneLabelImages(ns);
}

export function buildAptLabelCards(features, renderer) {
  const entries = new Map();
  const out = [];
  for (const f of features) {
    if (!hasPoint(f) || !passesAptFilters(f)) continue;
    const data = buildAirportLabelData(f.properties);
    const key = aptContentKey(data);
    if (!key) continue;
    const name = labelImageName('apt', key + fontsToken());
    if (!entries.has(name)) entries.set(name, () => buildAptCanvas(data));
    const a = anchor(f, name, [...APT_LABEL_OFFSET]);
    a.properties._lblPri = labelPriority(f, { controlled: isControlledAirport(f.properties) });
    // Même zoom d'apparition que le pictogramme : pas d'étiquette sans son terrain.
    if (Number.isFinite(f.properties?._apt_z)) a.properties._apt_z = f.properties._apt_z;
    out.push(a);
  }
  publish(renderer, 'apt', [...entries], out);
}

export function buildNavLabelCards(features, renderer) {
  const zoom = state.map?.getZoom?.() ?? 0;
  const tuning = renderer.getOverlayZoomTuning?.() ?? {};
  const scale = getOverlayTuningSizeValue(tuning, 'nav_label', zoom);
  const occupied = [];
  const apt = Overlay.getLoadedDataset('apt');
  if (apt && Overlay.isOverlayEnabled('apt') && isOverlayZoomVisible(tuning, 'apt_label', zoom)) {
    const a = getOverlayTuningSizeValue(tuning, 'apt_label', zoom);
    for (const f of paddedViewFeatures(apt)) {
      if (!hasPoint(f) || !passesAptFilters(f)) continue;
      const p = latLonToPixel(f.geometry.coordinates[1], f.geometry.coordinates[0], zoom);
      occupied.push({ x: p.x + 26 * a, y: p.y - 28 * a, w: 160 * a, h: 42 * a });
    }
  }
  const items = features.filter(hasPoint).map((f) => ({ f, p: latLonToPixel(f.geometry.coordinates[1], f.geometry.coordinates[0], zoom), ...navCardFor(f) }));
  const offsets = placeNavCards(items, { scale, occupied });
  const entries = new Map();
  const out = items.map((it, i) => {
    const c = it.card;
    const name = labelImageName('nav', [c.kind, c.showName ? '1' : '0', c.nameText, c.boxed, BLUE].join(SEP) + fontsToken());
    if (!entries.has(name)) entries.set(name, () => buildNavCanvas(c, BLUE));
    const a = anchor(it.f, name, offsets[i]);
    a.properties._lblPri = labelPriority(it.f);
    return a;
  });
  publish(renderer, 'nav', [...entries], out);
}

export function buildRppLabelCards(features, renderer) {
  const entries = new Map();
  const out = [];
  for (const f of features) {
    const name = str(f?.properties?.name);
    if (!hasPoint(f) || !name) continue;
    const img = labelImageName('rpp', name + fontsToken());
    if (!entries.has(img)) entries.set(img, () => buildRppCanvas(name));
    const a = anchor(f, img, [...RPP_LABEL_OFFSET]);
    a.properties._lblPri = labelPriority(f);
    out.push(a);
  }
  publish(renderer, 'rpp', [...entries], out);
}

// Point d'entrée de la reconstruction des étiquettes du gestionnaire des couches.
export function buildPointLabelCards(key, features, renderer) {
  if (key === 'apt') buildAptLabelCards(features, renderer);
  else if (key === 'nav') buildNavLabelCards(features, renderer);
  else if (key === 'rpp') buildRppLabelCards(features, renderer);
}
