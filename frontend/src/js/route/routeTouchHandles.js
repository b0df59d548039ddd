// Mobile : une poignée tactile invisible par point. Un appui la sélectionne (anneau et bouton de
// suppression) ; un glisser de plus de 4 px déplace le point, une géométrie par image au plus.
import { state } from '../state.js';
import { createMarker } from '../map/MapOverlays.js';
import { isProtectedIndex, movePoint } from './routeModel.js';
import { isMobileUi, mobileWaypointDragPoint, routeEditInteractionsEnabled } from './RouteEditMode.js';
import { markRouteChanged, snapRoutePosition } from './routeEditing.js';
import { requestRouteRedraw } from './routeRedrawHook.js';
import { hideDecorations, redrawDragGeometry } from './routeDragGeometry.js';
import { MOBILE_HANDLE_PX, handles, holder, selectWaypoint, transient } from './routeTransients.js';

const DRAG_START_PX = 4;

export function createTouchHandles(points) {
  if (!state.map || !isMobileUi() || !routeEditInteractionsEnabled() || typeof document === 'undefined') return;
  const view = state.map;
  points.forEach((point, index) => {
    const marker = createMarker(point, {
      icon: { className: 'route-waypoint-touch-handle', html: '', iconSize: [MOBILE_HANDLE_PX, MOBILE_HANDLE_PX] },
      opacity: 0,
    });
    marker.addTo(holder(state.waypointLayer));
    handles.touch.push(marker);
    const el = marker.getElement();
    if (!el) return;
    el.addEventListener('pointerdown', (ev) => {
      ev.stopPropagation();
      const start = { x: ev.clientX, y: ev.clientY };
      const origin = view.latLngToContainerPoint(state.routePoints[index]);
      const startedAt = performance.now();
      const draggable = !isProtectedIndex(state, index);
      let dragging = false;
      let frameRequest = null;
      const move = (mv) => {
        if (!draggable) return;
        const current = { x: mv.clientX, y: mv.clientY };
        if (!dragging) {
          if (Math.hypot(current.x - start.x, current.y - start.y) < DRAG_START_PX) return;
          dragging = true;
          view.dragging.disable();
          selectWaypoint(index, { withDelete: false });
          hideDecorations();
        }
        const p = mobileWaypointDragPoint({ origin, pointerStart: start, pointerCurrent: current, elapsedMs: performance.now() - startedAt });
        if (!movePoint(state, index, snapRoutePosition(view.containerPointToLatLng(p)))) return;
        marker.setLatLng(state.routePoints[index]);
        transient.selectionRing?.setLatLng(state.routePoints[index]);
        if (frameRequest === null) {
          frameRequest = requestAnimationFrame(() => {
            frameRequest = null;
            redrawDragGeometry(index);
          });
        }
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        if (frameRequest !== null) cancelAnimationFrame(frameRequest);
        if (dragging) {
          view.dragging.enable();
          requestRouteRedraw();
          markRouteChanged();
        } else {
          selectWaypoint(index, { withDelete: true });
        }
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    });
  });
}
