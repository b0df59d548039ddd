// Outils de dessin et leurs gestes : texte (un clic ouvre un champ), rectangle (appuyer,
// étirer, relâcher), droite (deux clics), note NAV (un clic ouvre le formulaire), suppression
// (un clic sur un objet). Choisir l'outil déjà choisi l'éteint ; après un objet créé, l'outil
// est choisi de nouveau, donc éteint : un objet par activation.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { latLng } from '../map/geometry.js';
import { createPolyline, createRectangle } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { el } from '../utils/dom.js';
import { DEFAULT_FILL_COLOR, DEFAULT_FONT_SIZE, DEFAULT_STROKE_COLOR, DEFAULT_WEIGHT, fillAlpha, fillToHex } from './annotationModel.js';
import { addAnnotationItem, annotationsChanged } from './annotationItems.js';
import { deselectAnnotation } from './annotationSelection.js';

const MIN_SHAPE_METERS = 10;

let currentTool = null;
let gestureCleanup = null;
let hooks = { onToolChanged: () => {}, openNavFormAt: () => {} };

// `onToolChanged(tool)` : boutons et barre d'outils ; `openNavFormAt(position)` : formulaire NAV.
export function setToolHooks(next) {
  hooks = { ...hooks, ...next };
}

export const currentAnnotationTool = () => currentTool;

const distanceMeters = (a, b) => latLng(a).distanceTo(b);

function cancelGesture() {
  if (gestureCleanup) gestureCleanup();
  gestureCleanup = null;
  const canvas = state.map?.getCanvas?.();
  if (canvas) canvas.style.removeProperty('cursor');
}

// Un objet créé, ou un formulaire annulé : l'outil est choisi de nouveau, ce qui l'éteint.
export function endToolAfterUse(tool) {
  if (currentTool === tool) chooseTool(tool);
}

export function chooseTool(tool) {
  cancelGesture();
  deselectAnnotation();
  currentTool = currentTool === tool ? null : tool;
  hooks.onToolChanged(currentTool);
  if (!currentTool) return;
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
      hooks.openNavFormAt(e.latlng);
    });
  } else if (tool === 'rect') {
    armRectangle(view);
  } else if (tool === 'arrow') {
    armLine(view);
  }
}

// Champ de texte 32 px au-dessus du clic : Entrée ou sortie du champ confirment, Échap annule.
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
      addAnnotationItem({ type: 'text', lat: position.lat, lng: position.lng, text, strokeColor: DEFAULT_STROKE_COLOR, fontSize: DEFAULT_FONT_SIZE });
      annotationsChanged();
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
      addAnnotationItem({
        type: 'rect',
        sw: { lat: Math.min(first.lat, end.lat), lng: Math.min(first.lng, end.lng) },
        ne: { lat: Math.max(first.lat, end.lat), lng: Math.max(first.lng, end.lng) },
        strokeColor: DEFAULT_STROKE_COLOR, fillColor: DEFAULT_FILL_COLOR, weight: DEFAULT_WEIGHT,
      });
      annotationsChanged();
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
      addAnnotationItem({ type: 'arrow', from: { lat: first.lat, lng: first.lng }, to: { lat: end.lat, lng: end.lng }, strokeColor: DEFAULT_STROKE_COLOR, weight: DEFAULT_WEIGHT });
      annotationsChanged();
    }
    endToolAfterUse('arrow');
  };
  view.on('click', onClick);
  gestureCleanup = () => {
    view.off('click', onClick);
    g.dispose();
  };
}
