// Poignées des cases de cap : glisser une case la place à la main (une écriture de la source
// par image au plus), double-clic la rend à sa place automatique.
import { state } from '../state.js';
import { LatLng } from '../map/geometry.js';
import { createMarker } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { isMobileUi, routeEditInteractionsEnabled } from './RouteEditMode.js';
import { markRouteChanged } from './routeEditing.js';
import { featureCollection } from './routeFeatures.js';
import { routeOutput } from './routeOutput.js';
import { requestRouteRedraw } from './routeRedrawHook.js';
import { MOBILE_HANDLE_PX, handles, holder } from './routeTransients.js';

// `list` : { key (indice de branche ou « alternate »), position, feature (indice dans headingFeatures) }.
export function createHeadingHandles(list, screenStyle, headingFeatures) {
  if (!state.map || !routeEditInteractionsEnabled() || typeof document === 'undefined') return;
  const mobile = isMobileUi();
  const width = mobile ? Math.max(MOBILE_HANDLE_PX, screenStyle.hdgW) : screenStyle.hdgW;
  const height = mobile ? Math.max(MOBILE_HANDLE_PX, screenStyle.hdgH) : screenStyle.hdgH;
  for (const { key, position, feature } of list) {
    const marker = createMarker(position, {
      icon: { className: 'route-heading-drag-handle', html: '', iconSize: [width, height] },
      draggable: true,
    });
    let frameRequest = null;
    const write = (latlngValue) => {
      const p = new LatLng(latlngValue.lat, latlngValue.lng);
      if (key === 'alternate') state.alternateHdgPosition = p;
      else state.hdgPositions = { ...state.hdgPositions, [key]: p };
      headingFeatures[feature] = { ...headingFeatures[feature], geometry: { type: 'Point', coordinates: [p.lng, p.lat] } };
      if (frameRequest === null) {
        frameRequest = requestAnimationFrame(() => {
          frameRequest = null;
          routeOutput.setSourceData('route-hdg', featureCollection(headingFeatures));
        });
      }
    };
    marker.on('drag', (e) => write(e.latlng));
    marker.on('dragend', (e) => {
      if (frameRequest !== null) cancelAnimationFrame(frameRequest);
      write(e.latlng);
      requestRouteRedraw({ notifyProfile: false });
      markRouteChanged();
    });
    marker.on('dblclick', (e) => {
      stopMapEvent(e);
      if (key === 'alternate') state.alternateHdgPosition = null;
      else {
        const next = { ...state.hdgPositions };
        delete next[key];
        state.hdgPositions = next;
      }
      requestRouteRedraw({ notifyProfile: false });
      markRouteChanged();
    });
    marker.addTo(holder(state.labelLayer));
    handles.heading.push(marker);
  }
}
