// Aides d'édition partagées par le dessin, les gestes et le gestionnaire de route : aimant des
// points, signal de navigation modifiée, cases de cap décalées par une insertion ou une
// suppression.
import { state } from '../state.js';
import { latLng } from '../map/geometry.js';
import { routeNeighbours } from './RouteNeighbours.js';
import { hdgAfterDelete, hdgAfterInsert, isLatLngRecord } from './routeModel.js';
import { signalNavDirty } from '../utils/events.js';

export function snapRoutePosition(position) {
  const snap = routeNeighbours.snapRouteWaypointLatLng;
  const base = latLng(position);
  if (typeof snap !== 'function') return base;
  try {
    const snapped = snap(base);
    return snapped && isLatLngRecord(snapped) ? snapped : base;
  } catch (err) {
    console.warn('[route] aimant indisponible:', err);
    return base;
  }
}

export function markRouteChanged() {
  signalNavDirty(true);
}

export function insertHdgForSegment(seg) {
  state.hdgPositions = hdgAfterInsert(state.hdgPositions, seg);
}

export function deleteHdgForWaypoint(index) {
  state.hdgPositions = hdgAfterDelete(state.hdgPositions, index);
}
