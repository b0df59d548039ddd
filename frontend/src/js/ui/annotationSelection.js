// Sélection d'une annotation : poignées (cercles cyan), barre de propriétés, glisser d'un objet
// ou d'une poignée (une application par image au plus, la dernière au relâché).
import { state } from '../state.js';
import { latLng } from '../map/geometry.js';
import { createCircleMarker } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { annotationHandlePositions, applyAnnotationMove } from './annotationGeometry.js';
import { annotationsChanged, ensureAnnotationGroup, repaintAnnotation } from './annotationItems.js';
import { closePropsBar, showPropsBar } from './annotationPropsBar.js';

const HANDLE_STYLE = { radius: 6, color: '#00e5ff', fillColor: '#00e5ff', fillOpacity: 1, weight: 2, interactive: true };

let selected = null;
let handles = [];
let barActions = { onEdit: () => {}, onDelete: () => {} };

// Actions de la barre de propriétés, câblées par le gestionnaire.
export function setSelectionActions({ onEdit, onDelete }) {
  barActions = { onEdit, onDelete };
}

export const selectedAnnotation = () => selected;

function placeHandles(item) {
  const positions = annotationHandlePositions(item.data);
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

// `part` : « body » pour l'objet entier, sinon le nom de la poignée.
export function startAnnotationDrag(e, item, part) {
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
    applyAnnotationMove(item.data, part, origin, startPoint, pending);
    repaintAnnotation(item);
    placeHandles(item);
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
    annotationsChanged();
  };
  view.on('mousemove', onMove);
  view.on('mouseup', onUp);
}

export function deselectAnnotation() {
  selected = null;
  clearHandles();
  closePropsBar();
}

export function selectAnnotation(item, { force = false } = {}) {
  if (selected === item && !force) return;
  deselectAnnotation();
  selected = item;
  const g = ensureAnnotationGroup();
  for (const [part, p] of annotationHandlePositions(item.data)) {
    const h = createCircleMarker(p, HANDLE_STYLE);
    g?.addLayer(h);
    h.on('mousedown', (e) => startAnnotationDrag(e, item, part));
    handles.push(h);
  }
  showPropsBar(item, { ...barActions, onClose: deselectAnnotation });
}
