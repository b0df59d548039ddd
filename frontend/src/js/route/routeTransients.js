// Éléments passagers de la route, jetés à chaque dessin : anneau de survol et de sélection,
// bouton de suppression mobile, écouteur clavier de suppression, curseur d'insertion sur une
// branche, glisser en cours, poignées des cases de cap et des points.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { createMarker } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { ROUTE_SELECTION_COLOR, focusRingMetrics } from './routeStyle.js';
import { deletePoint, isProtectedIndex, isValidPointIndex } from './routeModel.js';
import { markRouteChanged } from './routeEditing.js';
import { requestRouteRedraw } from './routeRedrawHook.js';

export const MOBILE_HANDLE_PX = 44;
const FOCUS_Z_INDEX = 700;
const INSERT_CURSOR = 'url("data:image/svg+xml,'
  + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="28" height="28"><g stroke="#22f4ff" stroke-width="2" fill="none">'
  + '<path d="M14 2v8M14 18v8M2 14h8M18 14h8"/><path d="M22 1v6M19 4h6"/></g></svg>')
  + '") 14 14, crosshair';

export const transient = {
  hoverRing: null,
  hoverIndex: null,
  selectionRing: null,
  deleteMarker: null,
  keyListener: null,
  legHovered: false,
  legCursor: false,
  drag: null,
};

// Poignées posées par le dernier dessin.
export const handles = { heading: [], touch: [] };

export function holder(group) {
  return group ?? state.map;
}

export function removeMarker(marker) {
  if (!marker) return;
  try {
    marker.remove();
  } catch {
    // carte en cours de remplacement
  }
}

function ringMarker(point, selected) {
  const zoom = state.map?.getZoom?.() ?? 11;
  const m = focusRingMetrics(zoom);
  const html = `<div class="route-waypoint-focus-ring" style="width:${m.size}px;height:${m.size}px;border:${m.border}px solid ${ROUTE_SELECTION_COLOR};`
    + `border-radius:50%;box-sizing:border-box;background:rgba(34,244,255,${selected ? 0.28 : 0.24});box-shadow:0 0 8px rgba(0,229,255,0.88)"></div>`;
  return createMarker(point, {
    icon: { className: 'route-waypoint-focus-marker', html, iconSize: [m.size, m.size] },
    interactive: false,
    zIndexOffset: FOCUS_Z_INDEX,
  });
}

function dropKeyListener() {
  if (transient.keyListener) document.removeEventListener('keydown', transient.keyListener);
  transient.keyListener = null;
}

export function hideHover() {
  removeMarker(transient.hoverRing);
  transient.hoverRing = null;
  transient.hoverIndex = null;
  dropKeyListener();
}

export function setLegCursor(on) {
  const canvas = state.map?.getCanvas?.();
  if (!canvas) return;
  if (on) canvas.style.setProperty('cursor', INSERT_CURSOR);
  else if (transient.legCursor) canvas.style.removeProperty('cursor');
  transient.legCursor = on;
}

function dropSelectionMarkers() {
  removeMarker(transient.selectionRing);
  removeMarker(transient.deleteMarker);
  transient.selectionRing = null;
  transient.deleteMarker = null;
}

export function clearWaypointSelection() {
  state.selectedRoutePointIndex = null;
  dropSelectionMarkers();
}

// Début d'un dessin : survol, sélection affichée et curseur d'insertion jetés.
export function dropTransients() {
  hideHover();
  dropSelectionMarkers();
  setLegCursor(false);
  transient.legHovered = false;
}

// Suppression d'un point (clavier, bouton mobile) : mêmes règles partout.
function deleteWaypointAt(index) {
  if (!deletePoint(state, index)) return false;
  hideHover();
  requestRouteRedraw();
  markRouteChanged();
  return true;
}

export function showHover(index) {
  if (transient.hoverIndex === index && transient.hoverRing) return;
  hideHover();
  const point = state.routePoints[index];
  if (!point) return;
  transient.hoverIndex = index;
  transient.hoverRing = ringMarker(point, false).addTo(holder(state.waypointLayer));
  if (isProtectedIndex(state, index)) return;
  transient.keyListener = (ev) => {
    if (ev.key !== 'Delete' && ev.key !== 'Backspace') return;
    const target = ev.target;
    if (target && typeof target.closest === 'function' && target.closest('input, textarea, select, [contenteditable="true"]')) return;
    ev.preventDefault();
    deleteWaypointAt(index);
  };
  document.addEventListener('keydown', transient.keyListener);
}

// Sélection mobile d'un point : anneau, et bouton de suppression quand le point peut partir.
export function selectWaypoint(index, { withDelete }) {
  dropSelectionMarkers();
  const point = state.routePoints[index];
  if (!point || !state.map) return;
  state.selectedRoutePointIndex = index;
  transient.selectionRing = ringMarker(point, true).addTo(holder(state.waypointLayer));
  if (!withDelete || isProtectedIndex(state, index)) return;
  const label = escapeHtml(t('route.waypoint.delete'));
  const html = `<button type="button" class="route-waypoint-delete-button" aria-label="${label}" title="${label}">`
    + '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13"/></svg></button>';
  // Centre du bouton à 34 px à droite et 46 px au-dessus du point.
  const marker = createMarker(point, {
    icon: { className: 'route-waypoint-delete-marker', html, iconSize: [MOBILE_HANDLE_PX, MOBILE_HANDLE_PX], iconAnchor: [22 - 34, 22 + 46] },
  });
  marker.on('click', (e) => {
    stopMapEvent(e);
    const i = state.selectedRoutePointIndex;
    if (Number.isInteger(i) && isValidPointIndex(state, i) && !isProtectedIndex(state, i)) deleteWaypointAt(i);
    clearWaypointSelection();
  });
  marker.addTo(holder(state.waypointLayer));
  transient.deleteMarker = marker;
}

// Poignées et marqueurs du dessin précédent, groupes de poignées vidés.
export function clearHandleGroups() {
  for (const field of ['routeLayer', 'waypointLayer', 'labelLayer', 'tickLayer']) state[field]?.clearLayers?.();
  for (const marker of [...handles.heading, ...handles.touch]) removeMarker(marker);
  handles.heading = [];
  handles.touch = [];
}
