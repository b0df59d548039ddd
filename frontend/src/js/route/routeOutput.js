// Sortie du dessin de la route : le rendu GL des couches aéronautiques quand il existe, sinon les
// couches de la route posées par ce module ; les écritures faites avant le choix sont rejouées.
import { state } from '../state.js';
import { loadRouteNeighbours, routeNeighbours } from './RouteNeighbours.js';
import { createRouteGlLayers } from './RouteGlLayers.js';

export const ROUTE_SOURCES = Object.freeze(['route-line', 'route-alt-line', 'route-wp', 'route-hit', 'route-ticks', 'route-hdg', 'route-tick-lbl']);

const sink = {
  target: null,
  deciding: false,
  data: new Map(),
  images: [],
  scales: null,
  hitWidth: 15,
};

// Images avant les sources : les caps et les minutes sont mis en page avec leurs images.
function replay(target) {
  target.updateRouteImages(sink.images);
  for (const [name, collection] of sink.data) target.setSourceData(name, collection);
  if (sink.scales) target.setRouteSymbolScales(sink.scales);
  target.setRouteHitLineWidth(sink.hitWidth);
  target.setRouteVisibility(state.routeVisible !== false);
}

export function ensureRouteRenderer() {
  if (sink.target || sink.deciding || !state.map) return;
  sink.deciding = true;
  loadRouteNeighbours().then(() => {
    sink.target = routeNeighbours.renderer ?? (state.map ? createRouteGlLayers(state.map) : null);
    sink.deciding = false;
    if (sink.target) replay(sink.target);
  });
}

export const routeOutput = {
  setSourceData(name, collection) {
    sink.data.set(name, collection);
    sink.target?.setSourceData(name, collection);
  },
  updateRouteImages(entries) {
    sink.images = entries;
    sink.target?.updateRouteImages(entries);
  },
  setRouteSymbolScales(scales) {
    sink.scales = scales;
    sink.target?.setRouteSymbolScales(scales);
  },
  setRouteHitLineWidth(width) {
    sink.hitWidth = width;
    sink.target?.setRouteHitLineWidth(width);
  },
  setRouteVisibility(visible) {
    sink.target?.setRouteVisibility(visible !== false);
  },
};

// Visibilité des couches de la route (interrupteur « Afficher les routes »).
export function setRouteLayersVisible(visible) {
  routeOutput.setRouteVisibility(visible);
}

if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:route-visibility', (ev) => setRouteLayersVisible(ev.detail?.visible));
}
