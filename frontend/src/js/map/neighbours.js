// Modules des sous-systèmes voisins (couches aéronautiques, données installées, route, météo,
// points personnels…), chargés à la demande : la carte fonctionne sans eux, et un module qui
// manque ou ne se charge pas n'est signalé qu'une fois (chargeur commun des modules
// facultatifs). Chemins relatifs à src/js/.

import { loadOptionalModule, optionalFunction, optionalModuleNow, registerOptionalModule } from '../utils/optionalModule.js';

// Module voisin ou null.
export function loadNeighbour(path) {
  return loadOptionalModule(path);
}

// Module déjà chargé (ou null), pour les décisions synchrones d'un gestionnaire d'événement ;
// lance le chargement s'il n'a pas eu lieu.
export function neighbourNow(path) {
  return optionalModuleNow(path);
}

// Fonction exportée d'un module voisin, ou null.
export function neighbourFn(path, name) {
  return optionalFunction(path, name);
}

// Remplace un module voisin (essais, ou module qui s'annonce lui-même).
export function registerNeighbour(path, mod) {
  registerOptionalModule(path, mod);
}

export const NEIGHBOURS = Object.freeze({
  oaci: 'map/ProtomapsOaciManager.js',
  renderer: 'map/VectorGLRenderer.js',
  overlay: 'map/VectorOverlayManager.js',
  airportPanel: 'map/AirportInfoPanel.js',
  route: 'route/RouteManager.js',
  routeRenderer: 'route/RouteRenderer.js',
  waypoints: 'storage/UserWaypointsManager.js',
  weather: 'dev/EcmwfWeatherManager.js',
  weatherView: 'ui/WeatherViewManager.js',
  meteogram: 'ui/MeteogramPanel.js',
  terrain: 'terrain/TerrariumElevation.js',
  panels: 'ui/PanelManager.js',
  radial: 'ui/RadialMenu.js',
});
