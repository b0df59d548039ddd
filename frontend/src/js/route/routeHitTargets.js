// Cibles de détection de la route, installées une fois : Ctrl + clic sur une branche y insère un
// point ; survol d'un point (anneau, suppression au clavier) et glisser d'un point à la souris.
import { state } from '../state.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { ROUTE_HIT_LINE_LAYER, ROUTE_HIT_WP_LAYER } from './RouteGlLayers.js';
import { insertIntoLeg, integerIndex, isProtectedIndex, isValidPointIndex, movePoint } from './routeModel.js';
import { isMobileUi, routeEditInteractionsEnabled } from './RouteEditMode.js';
import { markRouteChanged, snapRoutePosition } from './routeEditing.js';
import { requestRouteRedraw } from './routeRedrawHook.js';
import { hideDecorations, redrawDragGeometry } from './routeDragGeometry.js';
import { clearWaypointSelection, hideHover, setLegCursor, showHover, transient } from './routeTransients.js';
import { setSegmentInsertPending } from './segmentInsert.js';

let installed = false;

const featureIndex = (e, key) => integerIndex(e?.features?.[0]?.properties?.[key]);

function onLegPress(e) {
  const dom = e.originalEvent;
  if (!routeEditInteractionsEnabled() || !dom?.ctrlKey) return;
  const seg = featureIndex(e, '_seg');
  if (seg === null || seg < 0 || seg >= state.routePoints.length - 1) return;
  setSegmentInsertPending(true);
  stopMapEvent(e);
  clearWaypointSelection();
  if (!insertIntoLeg(state, seg, snapRoutePosition(e.latlng))) return;
  requestRouteRedraw();
  markRouteChanged();
}

// Glisser d'un point à la souris : une géométrie par image au plus, le dessin complet au relâché.
function onWaypointPress(e) {
  const dom = e.originalEvent;
  if (!dom || dom.button !== 0 || !routeEditInteractionsEnabled() || state.drawingMode) return;
  const index = featureIndex(e, '_i');
  if (!isValidPointIndex(state, index) || isProtectedIndex(state, index)) return;
  const view = state.map;
  stopMapEvent(e);
  view.dragging.disable();
  hideDecorations();
  const drag = { index, moved: false, frame: null, ended: false };
  transient.drag = drag;
  const onMove = (ev) => {
    if (!ev.latlng || !movePoint(state, index, snapRoutePosition(ev.latlng))) return;
    drag.moved = true;
    transient.hoverRing?.setLatLng(state.routePoints[index]);
    if (drag.frame === null) {
      drag.frame = requestAnimationFrame(() => {
        drag.frame = null;
        redrawDragGeometry(index);
      });
    }
  };
  const end = () => {
    if (drag.ended) return;
    drag.ended = true;
    view.off('mousemove', onMove);
    view.off('mouseup', end);
    window.removeEventListener('mouseup', end, true);
    window.removeEventListener('blur', end);
    if (drag.frame !== null) cancelAnimationFrame(drag.frame);
    drag.frame = null;
    transient.drag = null;
    view.dragging.enable();
    requestRouteRedraw();
    if (drag.moved) markRouteChanged();
  };
  view.on('mousemove', onMove);
  view.on('mouseup', end);
  window.addEventListener('mouseup', end, true);
  window.addEventListener('blur', end);
}

export function installRouteHitTargets() {
  const view = state.map;
  if (installed || !view || typeof view.createHitTarget !== 'function') return;
  installed = true;
  const legs = view.createHitTarget(ROUTE_HIT_LINE_LAYER);
  legs.on('mousedown', onLegPress);
  legs.on('mousemove', (e) => {
    transient.legHovered = true;
    setLegCursor(Boolean(e.originalEvent?.ctrlKey) && routeEditInteractionsEnabled());
  });
  legs.on('mouseout', () => {
    transient.legHovered = false;
    setLegCursor(false);
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Control' && transient.legHovered && routeEditInteractionsEnabled()) setLegCursor(true);
  });
  document.addEventListener('keyup', (ev) => {
    if (ev.key === 'Control' && transient.legHovered) setLegCursor(false);
  });
  if (isMobileUi()) return;
  const waypoints = view.createHitTarget(ROUTE_HIT_WP_LAYER);
  waypoints.on('mousemove', (e) => {
    if (transient.drag || !routeEditInteractionsEnabled() || state.drawingMode) return;
    const index = featureIndex(e, '_i');
    if (isValidPointIndex(state, index)) showHover(index);
  });
  waypoints.on('mouseout', () => {
    if (!transient.drag) hideHover();
  });
  waypoints.on('mousedown', onWaypointPress);
}
