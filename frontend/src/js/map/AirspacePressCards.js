// Cartouches d'espaces aériens épinglés sur la carte : restauration depuis la navigation, dessin,
// publication à la source GL, glissement borné à leur espace et fermeture par leur croix.
import { state } from '../state.js';
import { tileResolution } from '../utils/geo.js';
import { overlay as Overlay, suppressInspectorClicks } from './overlayServices.js';
import { airspacesAtPoint, pointInFeature } from './PointQueries.js';
import { airspaceKey, airspaceColor, airspaceTitle } from './AirspaceInspectorContent.js';
import { signalNavDirty } from '../utils/events.js';

export const CARD_WIDTH_NM = 8.75;
export const CARD_CSS_W = 316;
export const CARD_CSS_H = 112;
const CLOSE_X = 264;
const CLOSE_Y = 25;
const CLOSE_HALF = 22;
const QUERY_HALF = 5;
const DRAG_SUPPRESS_MS = 350;
const FONT = "'Share Tech Mono', monospace";

const C = { cards: [], nextId: 1, published: false, drag: null, installed: false, restore: 0 };

const str = (v) => (v === undefined || v === null ? '' : String(v));

// --- Textes ---

export function cardLimitText(v) {
  const s = str(v).trim();
  if (!s) return '?';
  if (s === 'SFC') return s;
  if (/^FL\s*\d+/i.test(s)) return s.replace(/\s+/g, '').toUpperCase();
  return s.replace(/ AMSL$/, '').replace(/ ASFC$/, ' AGL');
}

export function cardTexts(feature) {
  const p = feature?.properties ?? {};
  const badge = (str(p.class) || str(p.type) || 'ASP').slice(0, 3).toUpperCase();
  let frequency = str(p.frequency);
  if (!frequency && Array.isArray(p.frequencies) && p.frequencies.length) {
    const f = p.frequencies.find((x) => x?.primary) ?? p.frequencies[0];
    frequency = [str(f?.name), str(f?.value)].filter(Boolean).join(' ');
  }
  const color = airspaceColor(feature) || 'rgb(36,67,132)';
  return { badge, title: airspaceTitle(feature).toUpperCase(), upper: cardLimitText(p.upperLimit), lower: cardLimitText(p.lowerLimit), frequency, color };
}

// Titre coupé à la largeur : caractères ôtés en fin (au moins un gardé) puis « … ».
export function fitTitle(text, maxWidth, measure) {
  if (measure(text) <= maxWidth) return text;
  let s = text;
  while (s.length > 1 && measure(`${s}…`) > maxWidth) s = s.slice(0, -1);
  return `${s}…`;
}

const withAlpha = (color, a) => {
  const c = str(color);
  if (c.startsWith('rgb(')) return `rgba(${c.slice(4, -1)},${a})`;
  if (/^#[0-9a-f]{6}$/i.test(c)) return `rgba(${parseInt(c.slice(1, 3), 16)},${parseInt(c.slice(3, 5), 16)},${parseInt(c.slice(5, 7), 16)},${a})`;
  return c;
};

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

export function drawAirspaceCardCanvas(feature, stackCount) {
  const pr = Math.max(2, Math.ceil(globalThis.devicePixelRatio || 1));
  const canvas = document.createElement('canvas');
  canvas.width = CARD_CSS_W * pr;
  canvas.height = CARD_CSS_H * pr;
  canvas.__labelPr = pr;
  canvas.__cssW = CARD_CSS_W;
  canvas.__cssH = CARD_CSS_H;
  const ctx = canvas.getContext('2d');
  ctx.scale(pr, pr);
  const tx = cardTexts(feature);
  const shadow = (color, blur, dy) => Object.assign(ctx, { shadowColor: color, shadowBlur: blur, shadowOffsetX: 0, shadowOffsetY: dy });
  const noShadow = () => shadow('rgba(0,0,0,0)', 0, 0);
  shadow('rgba(0,0,0,0.42)', 12, 5);
  ctx.fillStyle = 'rgba(236,244,250,0.3)';
  roundRect(ctx, 38, 12, 240, 88, 8);
  ctx.fill();
  noShadow();
  ctx.strokeStyle = withAlpha(tx.color, 0.55);
  ctx.lineWidth = 1.4;
  roundRect(ctx, 38.5, 12.5, 239, 87, 8);
  ctx.stroke();
  shadow('rgba(0,0,0,0.24)', 8, 3);
  ctx.fillStyle = tx.color;
  roundRect(ctx, 15, 33, 46, 46, 7);
  ctx.fill();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = '#f2f8ff';
  ctx.font = `bold 24px ${FONT}`;
  ctx.fillText(tx.badge, 38, 56);
  shadow('rgba(255,255,255,0.8)', 1, 1);
  ctx.fillStyle = tx.color;
  ctx.font = `bold 20px ${FONT}`;
  ctx.fillText(fitTitle(tx.title, 178, (s) => ctx.measureText(s).width), 158, 34);
  ctx.font = `bold 17px ${FONT}`;
  ctx.fillText(tx.upper, 158, 55);
  ctx.strokeStyle = withAlpha(tx.color, 0.55);
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(100, 62);
  ctx.lineTo(216, 62);
  ctx.stroke();
  ctx.fillText(tx.lower, 158, 76);
  if (tx.frequency) {
    ctx.font = `bold 12px ${FONT}`;
    ctx.fillText(tx.frequency, 158, 94);
  }
  noShadow();
  ctx.font = `bold 15px ${FONT}`;
  ctx.fillStyle = withAlpha(tx.color, 0.72);
  ctx.fillText('×', CLOSE_X, CLOSE_Y);
  if (stackCount > 1) {
    ctx.font = `bold 10px ${FONT}`;
    ctx.fillStyle = withAlpha(tx.color, 0.82);
    ctx.fillText(`+${stackCount - 1}`, 264, 91);
  }
  return canvas;
}

// --- Échelle et publication ---

export function cardIconSize(zoom, lat) {
  const r = tileResolution(zoom, lat);
  return (CARD_WIDTH_NM * 1852 / r) / CARD_CSS_W;
}

const renderer = () => Overlay.cardRenderer();

export function publishAirspacePressCards() {
  const r = renderer();
  if (!C.cards.length) {
    if (C.published) r.setSourceData('airspace-press-card', { type: 'FeatureCollection', features: [] });
    C.published = false;
    return;
  }
  r.setSourceData('airspace-press-card', {
    type: 'FeatureCollection',
    features: C.cards.map((c) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [c.latlng.lng, c.latlng.lat] }, properties: { _img: c.imageName, _id: c.id } })),
  });
  C.published = true;
  rescaleAirspacePressCards();
}

export function rescaleAirspacePressCards() {
  const zoom = state.map?.getZoom?.();
  const last = C.cards[C.cards.length - 1];
  if (!last || !Number.isFinite(zoom)) return;
  renderer().setAirspacePressCardScale?.(zoom, cardIconSize(zoom, last.latlng.lat));
}

function selected(card) {
  return card.features[card.selectedIndex] ?? null;
}

function addCard(latlng, features, selectedIndex) {
  const id = C.nextId++;
  const index = Math.min(Math.max(0, selectedIndex), features.length - 1);
  const card = { id, latlng: { lat: latlng.lat, lng: latlng.lng }, features, imageName: `airspace-press-card-${id}`, selectedIndex: index, selectedKey: airspaceKey(features[index]) };
  C.cards.push(card);
  renderer().updateAirspacePressCardImage(card.imageName, drawAirspaceCardCanvas(selected(card), features.length));
  return card;
}

function removeAll() {
  for (const c of C.cards) renderer().removeAirspacePressCardImage?.(c.imageName);
  C.cards = [];
  publishAirspacePressCards();
}

// Carte d'un enregistrement : clé choisie, sinon identifiant d'entité, sinon la plus petite.
export function selectedIndexFor(record, features) {
  if (record.selectedKey) {
    const i = features.findIndex((f) => airspaceKey(f) === record.selectedKey);
    if (i >= 0) return i;
  }
  if (record.featureId !== undefined && record.featureId !== null && record.featureId !== '') {
    const i = features.findIndex((f) => str(f.properties?._id ?? f.id) === str(record.featureId));
    if (i >= 0) return i;
  }
  return 0;
}

// Une restauration pendant que la carte travaille encore (couches qui se chargent au démarrage ou
// à l'ouverture d'une navigation) peut laisser la source publiée sans cartouche dessiné : elle est
// publiée de nouveau une fois la carte au repos, sauf si une autre restauration a suivi.
function republishWhenIdle(restore) {
  const map = state.map?.getMaplibreMap?.();
  if (typeof map?.once !== 'function') return;
  map.once('idle', () => {
    if (restore === C.restore && C.cards.length) publishAirspacePressCards();
  });
}

export async function loadAirspacePressCards(records = []) {
  const restore = ++C.restore;
  removeAll();
  if (!Array.isArray(records) || !records.length) return;
  let fc;
  try {
    await Promise.resolve(renderer().whenReady?.()).catch(() => {});
    fc = await Overlay.getDataset('asp');
  } catch (err) {
    console.warn('Cartouches airspace non restaurés:', err);
    return;
  }
  // Une autre navigation ouverte pendant l'attente : ses cartouches à elle seuls.
  if (restore !== C.restore) return;
  for (const rec of records) {
    const lat = Number(rec?.lat);
    const lng = Number(rec?.lng);
    if (!Number.isFinite(lat) || !Number.isFinite(lng) || typeof rec.lat !== 'number' || typeof rec.lng !== 'number') continue;
    const features = airspacesAtPoint({ lat, lng }, fc?.features ?? [], { respectFilters: false });
    if (!features.length) continue;
    addCard({ lat, lng }, features, selectedIndexFor(rec, features));
  }
  publishAirspacePressCards();
  if (C.cards.length) republishWhenIdle(restore);
}

export function getAirspacePressCardData() {
  const out = [];
  for (const c of C.cards) {
    const f = selected(c);
    if (!f || !c.latlng || !Number.isFinite(c.latlng.lat) || !Number.isFinite(c.latlng.lng)) continue;
    const p = f.properties ?? {};
    out.push({
      lat: c.latlng.lat, lng: c.latlng.lng, selectedKey: c.selectedKey || airspaceKey(f), featureId: p._id ?? f.id ?? null,
      name: str(p.name), type: str(p.type), class: str(p.class), lowerLimit: str(p.lowerLimit), upperLimit: str(p.upperLimit),
    });
  }
  return out;
}

export function getAirspacePressCardsForPrint() {
  return C.cards.filter((c) => selected(c) && c.latlng).map((c) => ({ latlng: { ...c.latlng }, widthNm: CARD_WIDTH_NM, canvas: drawAirspaceCardCanvas(selected(c), c.features.length) }));
}

// --- Pointeur ---

const markDirty = () => {
  signalNavDirty(true);
};

function pointerContainer(event) {
  const touch = event?.touches?.[0] ?? event?.changedTouches?.[0];
  const src = touch ?? event;
  const rect = state.map.getContainer().getBoundingClientRect();
  return { x: src.clientX - rect.left, y: src.clientY - rect.top };
}

// Croix touchée : tour des cartouches du dessus vers le dessous ; le pointeur ramené en pixels de
// toile par l'échelle du cartouche à sa latitude.
export function closeCrossHit(cards, pointer, project, zoom) {
  if (!Number.isFinite(zoom)) return null;
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const c = cards[i];
    const scale = cardIconSize(zoom, c.latlng.lat);
    if (!(scale > 0) || !Number.isFinite(scale)) continue;
    const p = project(c.latlng);
    const x = (pointer.x - p.x) / scale + 158;
    const y = (pointer.y - p.y) / scale + 56;
    if (Math.abs(x - CLOSE_X) <= CLOSE_HALF && Math.abs(y - CLOSE_Y) <= CLOSE_HALF) return c;
  }
  return null;
}

function closeCrossUnder(event) {
  const view = state.map;
  if (!C.cards.length || !view) return null;
  return closeCrossHit(C.cards, pointerContainer(event), (p) => view.latLngToContainerPoint(p), view.getZoom?.());
}

function cardUnder(event) {
  const map = state.map?.getMaplibreMap?.();
  if (!map?.getLayer?.('airspace-press-card-icon')) return null;
  const p = pointerContainer(event);
  const hits = map.queryRenderedFeatures([[p.x - QUERY_HALF, p.y - QUERY_HALF], [p.x + QUERY_HALF, p.y + QUERY_HALF]], { layers: ['airspace-press-card-icon'] });
  const id = Number(hits?.[0]?.properties?._id);
  return C.cards.find((c) => c.id === id) ?? null;
}

export function isPointerOnAirspaceCard(event) {
  try {
    return Boolean(state.map && C.cards.length && (cardUnder(event) || closeCrossUnder(event)));
  } catch {
    return false;
  }
}

const halt = (e) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

function onPointerDown(event) {
  if (!state.map) return;
  const cross = closeCrossUnder(event);
  if (cross) {
    halt(event);
    renderer().removeAirspacePressCardImage?.(cross.imageName);
    C.cards = C.cards.filter((c) => c !== cross);
    publishAirspacePressCards();
    markDirty();
    return;
  }
  const primary = event.type === 'touchstart' || event.button === 0;
  if (!primary || state.drawingMode) return;
  const card = cardUnder(event);
  if (!card) return;
  halt(event);
  startDrag(card, event);
}

function startDrag(card, event) {
  const view = state.map;
  const cp = view.latLngToContainerPoint(card.latlng);
  const p = pointerContainer(event);
  C.drag = { card, feature: selected(card), grab: { x: p.x - cp.x, y: p.y - cp.y }, moved: false };
  view.getMaplibreMap?.()?.dragPan?.disable();
  document.body.classList.add('airspace-card-dragging');
  for (const type of ['mousemove', 'touchmove']) document.addEventListener(type, onDragMove, { capture: true, passive: false });
  for (const type of ['mouseup', 'touchend', 'touchcancel']) document.addEventListener(type, onDragEnd, { capture: true });
  onDragMove(event);
}

// Position candidate gardée seulement à l'intérieur de l'espace glissé.
export function dragCandidate(feature, candidate) {
  return candidate && pointInFeature(candidate.lng, candidate.lat, feature) ? candidate : null;
}

function onDragMove(event) {
  const d = C.drag;
  if (!d) return;
  halt(event);
  const p = pointerContainer(event);
  const ll = state.map.containerPointToLatLng({ x: p.x - d.grab.x, y: p.y - d.grab.y });
  const next = dragCandidate(d.feature, ll);
  if (!next) return;
  d.card.latlng = { lat: next.lat, lng: next.lng };
  d.moved = true;
  publishAirspacePressCards();
}

function onDragEnd(event) {
  const d = C.drag;
  if (!d) return;
  C.drag = null;
  for (const type of ['mousemove', 'touchmove']) document.removeEventListener(type, onDragMove, { capture: true });
  for (const type of ['mouseup', 'touchend', 'touchcancel']) document.removeEventListener(type, onDragEnd, { capture: true });
  state.map.getMaplibreMap?.()?.dragPan?.enable();
  document.body.classList.remove('airspace-card-dragging');
  if (d.moved) {
    suppressInspectorClicks(DRAG_SUPPRESS_MS);
    markDirty();
  }
  halt(event);
}

export function installAirspaceCardHandlers() {
  if (C.installed || !state.map) return;
  C.installed = true;
  const container = state.map.getContainer();
  container.addEventListener('mousedown', onPointerDown, true);
  container.addEventListener('touchstart', onPointerDown, { capture: true, passive: false });
  state.map.on('moveend zoomend', publishAirspacePressCards);
  state.map.on('zoom', rescaleAirspacePressCards);
}
