// Objets d'annotation de la navigation : liste en ordre de création, groupe de la carte (sous le
// groupe des dessins quand il existe), dessin de chaque objet, ajout, suppression, chargement.
// Les gestes sur un objet sont câblés par le gestionnaire (`setAnnotationBinder`).
import { state } from '../state.js';
import { t } from '../i18n.js';
import { createLayerGroup, createMarker, createPolyline, createRectangle } from '../map/MapOverlays.js';
import {
  NAV_NOTE_BADGES, NAV_TYPE_KEYS, fillAlpha, fillToHex, navNoteMainText, normalizeAnnotation, normalizeNavNote,
  sanitizeFontSize, sanitizeStrokeColor,
} from './annotationModel.js';
import { el } from '../utils/dom.js';
import { signalNavDirty } from '../utils/events.js';

const items = [];
let itemCounter = 0;
let group = null;
let groupUnderDrawings = false;
let binder = () => {};
let onRemove = () => {};

// `bind(item)` branche les gestes d'un objet dessiné ; `beforeRemove(item)` (désélection) est
// appelé avant qu'un objet ne quitte la liste.
export function setAnnotationBinder(bind, beforeRemove) {
  binder = typeof bind === 'function' ? bind : () => {};
  onRemove = typeof beforeRemove === 'function' ? beforeRemove : () => {};
}

// Toute modification des annotations marque la navigation modifiée (sauvegarde automatique).
export function annotationsChanged() {
  signalNavDirty(true);
}

export function ensureAnnotationGroup() {
  if (group || !state.map) return group;
  group = createLayerGroup([]);
  if (state.drawingsLayer && typeof state.drawingsLayer.addLayer === 'function') {
    state.drawingsLayer.addLayer(group);
    groupUnderDrawings = true;
  } else {
    group.addTo(state.map);
  }
  return group;
}

export function getAnnotations() {
  return items.map((item) => JSON.parse(JSON.stringify(item.data)));
}

// Marqueur dont le contenu est rempli par la page (texte, propriétés de style) à chaque
// attachement : le contenu survit aux masquages du calque.
function domMarker(position, options, fill) {
  const marker = createMarker(position, options);
  const attach = marker.onAdd.bind(marker);
  marker.onAdd = (view) => {
    attach(view);
    const node = marker.getElement();
    if (node) fill(node);
  };
  return marker;
}

function fillText(node, data) {
  const block = el('div', 'ann-txt', data.text);
  block.style.fontSize = `${sanitizeFontSize(data.fontSize)}px`;
  block.style.color = sanitizeStrokeColor(data.strokeColor);
  node.replaceChildren(block);
}

function fillNav(node, data) {
  const block = el('div', `ann-nav ann-nav-${data.type}`);
  const pin = el('span', 'ann-nav-pin', NAV_NOTE_BADGES[data.type]);
  const body = el('span', 'ann-nav-body');
  body.append(el('span', 'ann-nav-main', navNoteMainText(data)));
  const subtitle = data.note || t(NAV_TYPE_KEYS[data.type] ?? NAV_TYPE_KEYS.frequency);
  if (subtitle) body.append(el('span', 'ann-nav-sub', subtitle));
  block.append(pin, body);
  node.replaceChildren(block);
}

function rectBounds(data) {
  return [[data.sw.lat, data.sw.lng], [data.ne.lat, data.ne.lng]];
}

function buildObject(item) {
  const d = item.data;
  if (d.type === 'text') {
    return domMarker(d, { icon: { className: 'ann-text-marker', html: '', iconSize: [0, 0], iconAnchor: [0, 0] }, zIndexOffset: 300 }, (n) => fillText(n, d));
  }
  if (d.type === 'rect') {
    return createRectangle(rectBounds(d), {
      color: d.strokeColor, weight: d.weight, fillColor: fillToHex(d.fillColor), fillOpacity: fillAlpha(d.fillColor), interactive: true,
    });
  }
  if (d.type === 'arrow') {
    return createPolyline([d.from, d.to], { color: d.strokeColor, weight: d.weight, opacity: 0.9, interactive: true });
  }
  return domMarker(d, { icon: { className: 'ann-nav-marker', html: '', iconSize: [24, 24], iconAnchor: [12, 12] }, zIndexOffset: 340 }, (n) => fillNav(n, d));
}

function drawItem(item) {
  const g = ensureAnnotationGroup();
  if (!g) return;
  item.object = buildObject(item);
  g.addLayer(item.object);
  binder(item);
}

export function repaintAnnotation(item) {
  const d = item.data;
  if (d.type === 'rect') {
    item.object.setBounds(rectBounds(d));
    item.object.setStyle({ color: d.strokeColor, weight: d.weight, fillColor: fillToHex(d.fillColor), fillOpacity: fillAlpha(d.fillColor) });
  } else if (d.type === 'arrow') {
    item.object.setLatLngs([d.from, d.to]);
    item.object.setStyle({ color: d.strokeColor, weight: d.weight });
  } else {
    item.object.setLatLng(d);
    const node = item.object.getElement();
    if (node) (d.type === 'text' ? fillText : fillNav)(node, d);
  }
}

function removeObject(item) {
  if (!item.object) return;
  try {
    item.object.remove();
    group?.removeLayer(item.object);
  } catch {
    // carte en cours de remplacement
  }
  item.object = null;
}

export function addAnnotationItem(data) {
  const item = { id: ++itemCounter, type: data.type, data, object: null };
  items.push(item);
  drawItem(item);
  return item;
}

// Remplace les données d'un objet (note NAV modifiée) et le redessine.
export function replaceAnnotationData(item, data) {
  removeObject(item);
  item.data = data;
  item.type = data.type;
  drawItem(item);
}

export function deleteAnnotationItem(item) {
  onRemove(item);
  removeObject(item);
  const i = items.indexOf(item);
  if (i >= 0) items.splice(i, 1);
  annotationsChanged();
}

// Remplace tous les objets par ceux de la liste (la sélection est levée avant par l'appelant).
export function replaceAllAnnotations(list = []) {
  for (const item of items.splice(0)) removeObject(item);
  for (const record of Array.isArray(list) ? list : []) {
    const data = normalizeAnnotation(record);
    if (data) addAnnotationItem(data);
  }
}

export function addNavAnnotation(position, record = {}) {
  const data = normalizeNavNote(record, position);
  if (!data) return null;
  addAnnotationItem(data);
  annotationsChanged();
  return data;
}

// Sous le groupe des dessins, le groupe suit celui-ci ; sinon il est attaché ou détaché.
export function setAnnotationGroupVisible(visible) {
  if (!group || groupUnderDrawings || !state.map) return;
  if (visible && !state.map.hasLayer(group)) group.addTo(state.map);
  if (!visible && state.map.hasLayer(group)) state.map.removeLayer(group);
}
