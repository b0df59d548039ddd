// Annotations de la navigation : textes, rectangles, droites et notes NAV (fréquence, altitude de
// sécurité, point de report). Barre d'outils, gestes, dessin, sélection avec poignées, barre de
// propriétés et formulaire des notes NAV. Les couleurs et tailles passent validées par les
// propriétés de style ; les textes n'entrent dans la page que comme texte.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { latLng } from '../map/geometry.js';
import { createCircleMarker, createLayerGroup, createMarker, createPolyline, createRectangle } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import {
  DEFAULT_FILL_COLOR, DEFAULT_FONT_SIZE, DEFAULT_STROKE_COLOR, DEFAULT_WEIGHT, FONT_SIZE_RANGE, NAV_LABEL_MAX,
  NAV_NOTE_BADGES, NAV_NOTE_MAX, NAV_NOTE_TYPES, NAV_TYPE_KEYS, NAV_VALUE_KEYS, NAV_VALUE_MAX, annotationPropsTitle, WEIGHT_RANGE, fillAlpha,
  fillOpacityPercent, fillToHex, navNoteMainText, navNoteValue, normalizeAnnotation, normalizeNavNote, rgbaFill,
  sanitizeFontSize, sanitizeStrokeColor, sanitizeWeight,
} from './annotationModel.js';
import { el } from '../utils/dom.js';

export const NAV_ANNOTATIONS_STORAGE_KEY = 'skarvel_nav_annotations';
const MIN_SHAPE_METERS = 10;
const HANDLE_STYLE = { radius: 6, color: '#00e5ff', fillColor: '#00e5ff', fillOpacity: 1, weight: 2, interactive: true };
const NAV_PLACEHOLDERS = { frequency: '124.350', 'safe-altitude': '3200', 'report-point': 'SA' };

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

// ---------------------------------------------------------------------------
// État

const items = [];
let itemCounter = 0;
let group = null;
let groupUnderDrawings = false;
let currentTool = null;
let gestureCleanup = null;
let selected = null;
let handles = [];
let initialised = false;
let toolbar = null;

function changed() {
  if (typeof globalThis._navDirty === 'function') globalThis._navDirty(true);
}

function navToolAllowed() {
  try {
    return globalThis.localStorage?.getItem(NAV_ANNOTATIONS_STORAGE_KEY) !== '0';
  } catch {
    return true;
  }
}

function ensureGroup() {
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

// ---------------------------------------------------------------------------
// Données publiques

export function getAnnotations() {
  return items.map((item) => JSON.parse(JSON.stringify(item.data)));
}

// ---------------------------------------------------------------------------
// Dessin des objets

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

function bindObject(item) {
  const obj = item.object;
  obj.on('click', (e) => {
    stopMapEvent(e);
    if (currentTool === 'del') {
      deleteItem(item);
      return;
    }
    if (!currentTool) select(item);
  });
  obj.on('dblclick', (e) => {
    stopMapEvent(e);
    if (NAV_NOTE_TYPES.includes(item.data.type)) openNavForm(latLng(item.data), item);
  });
  obj.on('mousedown', (e) => {
    if (currentTool || e.originalEvent?.button !== 0) return;
    if (item.data.type === 'arrow') return;
    // Un rectangle s'attrape une fois sélectionné ; un texte ou une note à tout moment.
    if (item.data.type === 'rect' && selected !== item) return;
    startDrag(e, item, 'body');
  });
}

function drawItem(item) {
  const g = ensureGroup();
  if (!g) return;
  item.object = buildObject(item);
  g.addLayer(item.object);
  bindObject(item);
}

function repaint(item) {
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

function addItem(data) {
  const item = { id: ++itemCounter, type: data.type, data, object: null };
  items.push(item);
  drawItem(item);
  return item;
}

function deleteItem(item) {
  if (selected === item) deselect();
  removeObject(item);
  const i = items.indexOf(item);
  if (i >= 0) items.splice(i, 1);
  changed();
}

export function loadAnnotations(list = []) {
  deselect();
  for (const item of items.splice(0)) removeObject(item);
  for (const record of Array.isArray(list) ? list : []) {
    const data = normalizeAnnotation(record);
    if (data) addItem(data);
  }
}

export function addNavAnnotation(position, record = {}) {
  const data = normalizeNavNote(record, position);
  if (!data) return null;
  addItem(data);
  changed();
  return data;
}

export function setAnnotationsVisible(visible) {
  if (!visible) deselect();
  if (!group || groupUnderDrawings || !state.map) return;
  if (visible && !state.map.hasLayer(group)) group.addTo(state.map);
  if (!visible && state.map.hasLayer(group)) state.map.removeLayer(group);
}

// ---------------------------------------------------------------------------
// Glisser (objets et poignées) : une application par image au plus, la dernière à la fin

// Position du pointeur : celle de l'événement de carte, ou celle du clic sur un marqueur.
function pointerLatLng(e) {
  const dom = e.originalEvent;
  const view = state.map;
  if (dom && typeof dom.clientX === 'number' && !e.containerPoint) {
    const box = view.getContainer().getBoundingClientRect();
    return view.containerPointToLatLng({ x: dom.clientX - box.left, y: dom.clientY - box.top });
  }
  return e.latlng ? latLng(e.latlng) : null;
}

function startDrag(e, item, part) {
  const view = state.map;
  const startPoint = view ? pointerLatLng(e) : null;
  if (!startPoint) return;
  stopMapEvent(e);
  view.dragging.disable();
  const origin = JSON.parse(JSON.stringify(item.data));
  let pending = null;
  let frame = null;
  const apply = () => {
    frame = null;
    if (!pending) return;
    moveItemPart(item, part, origin, startPoint, pending);
    pending = null;
  };
  const onMove = (ev) => {
    if (!ev.latlng) return;
    pending = ev.latlng;
    if (frame === null) frame = requestAnimationFrame(apply);
  };
  const onUp = () => {
    view.off('mousemove', onMove);
    view.off('mouseup', onUp);
    if (frame !== null) cancelAnimationFrame(frame);
    apply();
    view.dragging.enable();
    changed();
  };
  view.on('mousemove', onMove);
  view.on('mouseup', onUp);
}

function moveItemPart(item, part, origin, start, to) {
  const d = item.data;
  const dLat = to.lat - start.lat;
  const dLng = to.lng - start.lng;
  if (part === 'body') {
    if (d.type === 'rect') {
      d.sw = { lat: origin.sw.lat + dLat, lng: origin.sw.lng + dLng };
      d.ne = { lat: origin.ne.lat + dLat, lng: origin.ne.lng + dLng };
    } else {
      d.lat = origin.lat + dLat;
      d.lng = origin.lng + dLng;
    }
  } else if (d.type === 'rect') {
    // Coin tiré, coin opposé fixe ; les coins sont remis sud-ouest et nord-est.
    const fixed = {
      nw: { lat: origin.sw.lat, lng: origin.ne.lng },
      ne: { lat: origin.sw.lat, lng: origin.sw.lng },
      se: { lat: origin.ne.lat, lng: origin.sw.lng },
      sw: { lat: origin.ne.lat, lng: origin.ne.lng },
    }[part];
    d.sw = { lat: Math.min(fixed.lat, to.lat), lng: Math.min(fixed.lng, to.lng) };
    d.ne = { lat: Math.max(fixed.lat, to.lat), lng: Math.max(fixed.lng, to.lng) };
  } else if (d.type === 'arrow') {
    d[part] = { lat: to.lat, lng: to.lng };
  }
  repaint(item);
  placeHandles(item);
}

// ---------------------------------------------------------------------------
// Sélection, poignées et barre de propriétés

function handlePositions(d) {
  if (d.type === 'rect') {
    return [
      ['nw', { lat: d.ne.lat, lng: d.sw.lng }], ['ne', d.ne],
      ['se', { lat: d.sw.lat, lng: d.ne.lng }], ['sw', d.sw],
    ];
  }
  if (d.type === 'arrow') return [['from', d.from], ['to', d.to]];
  return [];
}

function placeHandles(item) {
  const positions = handlePositions(item.data);
  if (handles.length !== positions.length) return;
  positions.forEach(([, p], i) => handles[i].setLatLng(p));
}

function clearHandles() {
  for (const h of handles) {
    try {
      h.remove();
    } catch {
      // carte en cours de remplacement
    }
  }
  handles = [];
}

function select(item) {
  if (selected === item) return;
  deselect();
  selected = item;
  const g = ensureGroup();
  for (const [part, p] of handlePositions(item.data)) {
    const h = createCircleMarker(p, HANDLE_STYLE);
    g?.addLayer(h);
    h.on('mousedown', (e) => startDrag(e, item, part));
    handles.push(h);
  }
  showProps(item);
}

function deselect() {
  selected = null;
  clearHandles();
  byId('ann-props')?.remove();
}

function field(labelText, input) {
  const label = el('label', 'ann-props-field');
  label.append(el('span', '', labelText), input);
  return label;
}

function numberInput(value, [min, max], step) {
  const input = el('input');
  input.type = 'number';
  input.min = String(min);
  input.max = String(max);
  input.step = String(step);
  input.value = String(value);
  return input;
}

function showProps(item) {
  if (typeof document === 'undefined') return;
  byId('ann-props')?.remove();
  const d = item.data;
  const bar = el('div', 'ann-props');
  bar.id = 'ann-props';
  bar.append(el('span', 'ann-props-title', annotationPropsTitle(d.type, t)));
  if (NAV_NOTE_TYPES.includes(d.type)) {
    const edit = el('button', 'btn', t('annotation.edit'));
    edit.type = 'button';
    edit.addEventListener('click', () => openNavForm(latLng(d), item));
    bar.append(edit);
  } else {
    const stroke = el('input');
    stroke.type = 'color';
    stroke.value = sanitizeStrokeColor(d.strokeColor);
    stroke.addEventListener('input', () => {
      d.strokeColor = sanitizeStrokeColor(stroke.value);
      repaint(item);
      changed();
    });
    bar.append(field(t('annotation.stroke'), stroke));
  }
  if (d.type === 'rect') {
    const fill = el('input');
    fill.type = 'color';
    fill.value = fillToHex(d.fillColor);
    const alpha = el('input');
    alpha.type = 'range';
    alpha.min = '0';
    alpha.max = '100';
    alpha.value = String(fillOpacityPercent(d.fillColor));
    const update = () => {
      d.fillColor = rgbaFill(fill.value, Number(alpha.value));
      repaint(item);
      changed();
    };
    fill.addEventListener('input', update);
    alpha.addEventListener('input', update);
    bar.append(field(t('annotation.fill'), fill), alpha);
  }
  // Champ numérique borné : la valeur saisie est nettoyée, réécrite, puis appliquée.
  const numericProp = (key, range, step, sanitize, labelKey) => {
    const input = numberInput(d[key], range, step);
    input.addEventListener('change', () => {
      d[key] = sanitize(input.value);
      input.value = String(d[key]);
      repaint(item);
      changed();
    });
    bar.append(field(t(labelKey), input));
  };
  if (d.type === 'text') numericProp('fontSize', FONT_SIZE_RANGE, 1, sanitizeFontSize, 'annotation.size');
  if (d.type === 'rect' || d.type === 'arrow') {
    numericProp('weight', WEIGHT_RANGE, 0.5, sanitizeWeight, 'annotation.weight');
  }
  const del = el('button', 'btn', t('annotation.delete'));
  del.type = 'button';
  del.addEventListener('click', () => deleteItem(item));
  const close = el('button', 'btn', t('prompt.close'));
  close.type = 'button';
  close.addEventListener('click', () => deselect());
  bar.append(del, close);
  document.body.append(bar);
}

// ---------------------------------------------------------------------------
// Formulaire des notes NAV

function openNavForm(position, item = null) {
  if (typeof document === 'undefined') return;
  byId('ann-nav-form')?.remove();
  const data = item?.data ?? null;
  const overlay = el('div', 'ann-nav-form');
  overlay.id = 'ann-nav-form';
  const form = el('form', 'ann-nav-form-box');
  form.append(el('div', 'p-head', t(item ? 'annotation.editNav' : 'annotation.newNav')));
  const type = el('select');
  for (const key of NAV_NOTE_TYPES) {
    const option = el('option', '', t(NAV_TYPE_KEYS[key]));
    option.value = key;
    type.append(option);
  }
  type.value = data?.type ?? 'frequency';
  const label = el('input');
  label.maxLength = NAV_LABEL_MAX;
  label.value = data?.label ?? '';
  const value = el('input');
  value.maxLength = NAV_VALUE_MAX;
  value.value = data ? navNoteValue(data) : '';
  const valueLabel = el('span', '');
  const note = el('input');
  note.maxLength = NAV_NOTE_MAX;
  note.value = data?.note ?? '';
  const syncType = () => {
    valueLabel.textContent = t(NAV_VALUE_KEYS[type.value] ?? NAV_VALUE_KEYS.frequency);
    value.placeholder = NAV_PLACEHOLDERS[type.value];
  };
  type.addEventListener('change', syncType);
  syncType();
  const valueField = el('label', 'ann-props-field');
  valueField.append(valueLabel, value);
  const cancel = el('button', 'btn', t('annotation.cancel'));
  cancel.type = 'button';
  const save = el('button', 'btn is-primary', t(item ? 'annotation.update' : 'annotation.add'));
  save.type = 'submit';
  const actions = el('div', 'ann-nav-form-actions');
  actions.append(cancel, save);
  form.append(field(t('annotation.type'), type), field(t('annotation.label'), label), valueField, field(t('annotation.note'), note), actions);
  overlay.append(form);
  document.body.append(overlay);
  label.focus();
  const close = () => {
    overlay.remove();
    endToolAfterUse('nav');
  };
  cancel.addEventListener('click', close);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!label.value.trim() && !value.value.trim()) {
      label.focus();
      return;
    }
    const next = normalizeNavNote({ type: type.value, label: label.value, value: value.value, note: note.value }, position);
    if (!next) return;
    if (item) {
      removeObject(item);
      item.data = next;
      item.type = next.type;
      drawItem(item);
      selected = null;
      select(item);
    } else {
      addItem(next);
    }
    changed();
    close();
  });
}

// ---------------------------------------------------------------------------
// Outils et gestes

const distanceMeters = (a, b) => latLng(a).distanceTo(b);

function cancelGesture() {
  if (gestureCleanup) gestureCleanup();
  gestureCleanup = null;
  const canvas = state.map?.getCanvas?.();
  if (canvas) canvas.style.removeProperty('cursor');
}

function refreshToolButtons() {
  if (!toolbar) return;
  for (const btn of toolbar.querySelectorAll('.ann-btn')) btn.classList.toggle('active', btn.dataset.tool === currentTool);
}

// Un objet créé, ou un formulaire annulé : l'outil est choisi de nouveau, ce qui l'éteint.
function endToolAfterUse(tool) {
  if (currentTool === tool) chooseTool(tool);
}

export function chooseTool(tool) {
  cancelGesture();
  deselect();
  currentTool = currentTool === tool ? null : tool;
  refreshToolButtons();
  if (!currentTool) return;
  openToolbar(true);
  const canvas = state.map?.getCanvas?.();
  if (canvas) canvas.style.setProperty('cursor', currentTool === 'del' ? 'not-allowed' : 'crosshair');
  armGesture(currentTool);
}

function onceOnMap(type, fn) {
  const view = state.map;
  const handler = (e) => {
    if (e.originalEvent?.button !== undefined && e.originalEvent.button !== 0) return;
    fn(e);
  };
  view.on(type, handler);
  return () => view.off(type, handler);
}

function armGesture(tool) {
  const view = state.map;
  if (!view) return;
  if (tool === 'text') {
    gestureCleanup = onceOnMap('click', (e) => {
      stopMapEvent(e);
      cancelGesture();
      openTextField(e.latlng, e.originalEvent);
    });
  } else if (tool === 'nav') {
    gestureCleanup = onceOnMap('click', (e) => {
      stopMapEvent(e);
      cancelGesture();
      openNavForm(e.latlng);
    });
  } else if (tool === 'rect') {
    armRectangle(view);
  } else if (tool === 'arrow') {
    armLine(view);
  }
}

function openTextField(position, dom) {
  const input = el('input', 'ann-text-input');
  input.type = 'text';
  input.placeholder = t('annotation.placeholderText');
  input.style.position = 'fixed';
  input.style.left = `${Math.round(dom?.clientX ?? 0)}px`;
  input.style.top = `${Math.round((dom?.clientY ?? 0) - 32)}px`;
  document.body.append(input);
  input.focus();
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    const text = input.value.trim();
    input.remove();
    if (keep && text) {
      addItem({ type: 'text', lat: position.lat, lng: position.lng, text, strokeColor: DEFAULT_STROKE_COLOR, fontSize: DEFAULT_FONT_SIZE });
      changed();
    }
    endToolAfterUse('text');
  };
  input.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    if (ev.key === 'Enter') finish(true);
    else if (ev.key === 'Escape') finish(false);
  });
  input.addEventListener('blur', () => finish(true));
}

// Aperçu qui suit le pointeur depuis un point de départ, redessiné au plus une fois par image.
function pointerPreview(view, redraw) {
  const g = { start: null, preview: null, pending: null, frame: null };
  const draw = () => {
    g.frame = null;
    if (g.preview && g.pending) redraw(g.preview, g.start, g.pending);
  };
  const onMove = (e) => {
    if (!g.start || !e.latlng) return;
    g.pending = e.latlng;
    if (g.frame === null) g.frame = requestAnimationFrame(draw);
  };
  view.on('mousemove', onMove);
  g.dispose = () => {
    view.off('mousemove', onMove);
    if (g.frame !== null) cancelAnimationFrame(g.frame);
    if (g.preview) g.preview.remove();
    g.preview = null;
  };
  return g;
}

function armRectangle(view) {
  const g = pointerPreview(view, (preview, start, end) =>
    preview.setBounds([[start.lat, start.lng], [end.lat, end.lng]]));
  function onDown(e) {
    if (g.start || e.originalEvent?.button !== 0 || !e.latlng) return;
    stopMapEvent(e);
    const start = latLng(e.latlng);
    g.start = start;
    view.dragging.disable();
    g.preview = createRectangle([[start.lat, start.lng], [start.lat, start.lng]], {
      color: DEFAULT_STROKE_COLOR, weight: DEFAULT_WEIGHT, fillColor: fillToHex(DEFAULT_FILL_COLOR), fillOpacity: fillAlpha(DEFAULT_FILL_COLOR),
    }).addTo(view);
  }
  function onUp(e) {
    if (!g.start) return;
    stopMapEvent(e);
    const first = g.start;
    const end = e.latlng ?? g.pending ?? first;
    cancelGesture();
    if (distanceMeters(first, end) > MIN_SHAPE_METERS) {
      addItem({
        type: 'rect',
        sw: { lat: Math.min(first.lat, end.lat), lng: Math.min(first.lng, end.lng) },
        ne: { lat: Math.max(first.lat, end.lat), lng: Math.max(first.lng, end.lng) },
        strokeColor: DEFAULT_STROKE_COLOR, fillColor: DEFAULT_FILL_COLOR, weight: DEFAULT_WEIGHT,
      });
      changed();
    }
    endToolAfterUse('rect');
  }
  view.on('mousedown', onDown);
  view.on('mouseup', onUp);
  gestureCleanup = () => {
    view.off('mousedown', onDown);
    view.off('mouseup', onUp);
    g.dispose();
    view.dragging.enable();
  };
}

function armLine(view) {
  const g = pointerPreview(view, (preview, start, end) => preview.setLatLngs([start, end]));
  const onClick = (e) => {
    if (!e.latlng) return;
    stopMapEvent(e);
    if (!g.start) {
      g.start = latLng(e.latlng);
      g.preview = createPolyline([g.start, g.start], { color: DEFAULT_STROKE_COLOR, weight: DEFAULT_WEIGHT, opacity: 0.5, dashArray: '6,4' }).addTo(view);
      return;
    }
    const first = g.start;
    const end = latLng(e.latlng);
    cancelGesture();
    if (distanceMeters(first, end) > MIN_SHAPE_METERS) {
      addItem({ type: 'arrow', from: { lat: first.lat, lng: first.lng }, to: { lat: end.lat, lng: end.lng }, strokeColor: DEFAULT_STROKE_COLOR, weight: DEFAULT_WEIGHT });
      changed();
    }
    endToolAfterUse('arrow');
  };
  view.on('click', onClick);
  gestureCleanup = () => {
    view.off('click', onClick);
    g.dispose();
  };
}

// ---------------------------------------------------------------------------
// Barre d'outils

const TOOLS = [
  ['text', 'ann-text', 'T', 'annotation.text'],
  ['rect', 'ann-rect', '▭', 'annotation.rectangle'],
  ['arrow', 'ann-arrow', '╱', 'annotation.line'],
  ['nav', 'ann-nav', 'NAV', 'annotation.navNote'],
  ['del', 'ann-del', '🗑', 'annotation.delete'],
];

function refreshTitles() {
  if (!toolbar) return;
  for (const [tool, , , key] of TOOLS) {
    const btn = toolbar.querySelector(`[data-tool="${tool}"]`);
    if (btn) {
      btn.title = t(key);
      btn.setAttribute('aria-label', t(key));
    }
  }
}

function openToolbar(open) {
  if (!toolbar) return;
  toolbar.classList.toggle('ann-tb-hidden', !open);
  const btn = byId('annotationToolsBtn');
  if (btn) {
    btn.classList.toggle('active', open);
    btn.setAttribute('aria-pressed', open ? 'true' : 'false');
  }
  if (!open && currentTool) chooseTool(currentTool);
}

function buildToolbar() {
  toolbar = el('div', 'ann-tb ann-tb-hidden');
  toolbar.id = 'ann-tb';
  for (const [tool, id, glyph] of TOOLS) {
    if (tool === 'nav' && !navToolAllowed()) continue;
    if (tool === 'del') toolbar.append(el('span', 'ann-sep'));
    const btn = el('button', 'ann-btn', glyph);
    btn.type = 'button';
    btn.id = id;
    btn.dataset.tool = tool;
    btn.addEventListener('click', () => chooseTool(tool));
    toolbar.append(btn);
  }
  document.body.append(toolbar);
  refreshTitles();
  byId('annotationToolsBtn')?.addEventListener('click', () => openToolbar(toolbar.classList.contains('ann-tb-hidden')));
}

export function initAnnotations() {
  if (initialised || typeof document === 'undefined') return;
  initialised = true;
  ensureGroup();
  buildToolbar();
  document.addEventListener('keydown', (ev) => {
    const inInput = ev.target?.tagName === 'INPUT' || ev.target?.tagName === 'TEXTAREA';
    if (ev.key === 'Escape' && !inInput) {
      if (currentTool) chooseTool(currentTool);
      deselect();
    } else if (ev.key === 'Delete' && selected && !inInput) {
      ev.preventDefault();
      deleteItem(selected);
    }
  });
  document.addEventListener('skarvel:language-changed', refreshTitles);
  state.map?.on('click', (e) => {
    if (!currentTool && selected && !e.originalEvent?.defaultPrevented) deselect();
  });
}
