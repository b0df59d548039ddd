// Géométrie pendant un glisser de point et après un zoom : seules les lignes et les cercles sont
// réécrits, les deux branches du point recalculées (cache des branches reconstruit quand il
// manque, que leur nombre ou le zoom a changé).
import { state } from '../state.js';
import { isLatLngRecord } from './routeModel.js';
import { activeDirectTo, routeIsInactive } from './routeDirectTo.js';
import {
  altLineFeatures, directLine, emptyCollection, featureCollection, legLine, routeViewContext, terrainStretchFeatures, waypointFeatures,
} from './routeFeatures.js';
import { routeOutput } from './routeOutput.js';
import { handles, removeMarker } from './routeTransients.js';

const legCache = { legs: null, zoom: null };

export function resetDragGeometry() {
  legCache.legs = null;
}

// Début d'un glisser : caps et repères vidés une fois, poignées de cap retirées.
export function hideDecorations() {
  for (const name of ['route-hdg', 'route-ticks', 'route-tick-lbl']) routeOutput.setSourceData(name, emptyCollection());
  for (const marker of handles.heading) removeMarker(marker);
  handles.heading = [];
}

export function redrawDragGeometry(index) {
  const points = state.routePoints;
  const { zoom, lat } = routeViewContext();
  const inactive = routeIsInactive();
  const legCount = Math.max(0, points.length - 1);
  if (!legCache.legs || legCache.legs.length !== legCount || legCache.zoom !== zoom) {
    legCache.legs = [];
    for (let i = 0; i < legCount; i++) legCache.legs.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
    legCache.zoom = zoom;
  } else {
    for (const i of [index - 1, index]) {
      if (i >= 0 && i < legCount) legCache.legs[i] = legLine(points[i], points[i + 1], zoom, lat, inactive);
    }
  }
  const direct = activeDirectTo();
  routeOutput.setSourceData('route-line', featureCollection(direct ? [...legCache.legs, directLine(direct, zoom, lat)] : legCache.legs));
  routeOutput.setSourceData('route-wp', featureCollection(waypointFeatures(points, inactive, direct)));
  if (index === points.length - 1 && state.alternateAirport) {
    routeOutput.setSourceData('route-alt-line', featureCollection(altLineFeatures(points, zoom, lat, inactive)));
  }
}

// Sur zoomend : les branches sont rognées de nouveau pour le nouveau zoom.
export function refreshRouteZoomGeometry() {
  const points = state.routePoints.filter(isLatLngRecord);
  const direct = activeDirectTo();
  if (!points.length && !direct) return;
  const { zoom, lat } = routeViewContext();
  const inactive = routeIsInactive();
  const legs = [];
  for (let i = 0; i + 1 < points.length; i++) legs.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
  if (direct) legs.push(directLine(direct, zoom, lat));
  if (!inactive) legs.push(...terrainStretchFeatures(points));
  routeOutput.setSourceData('route-line', featureCollection(legs));
}
