// Modules des sous-systèmes voisins (couches aéronautiques, données installées, route, météo,
// points personnels…), chargés à la demande : la carte fonctionne sans eux, et un module qui
// manque ou ne se charge pas n'est signalé qu'une fois. Chemins relatifs à src/js/.

const loaded = new Map();
const pending = new Map();

function load(path) {
  if (loaded.has(path)) return Promise.resolve(loaded.get(path));
  if (pending.has(path)) return pending.get(path);
  const promise = import(new URL(`../${path}`, import.meta.url).href).then(
    (mod) => {
      loaded.set(path, mod);
      pending.delete(path);
      return mod;
    },
    (err) => {
      console.info('[carte] module absent ou illisible :', path, err?.message ?? err);
      loaded.set(path, null);
      pending.delete(path);
      return null;
    },
  );
  pending.set(path, promise);
  return promise;
}

// Module voisin ou null.
export function loadNeighbour(path) {
  return load(path);
}

// Module déjà chargé (ou null), pour les décisions synchrones d'un gestionnaire d'événement ;
// lance le chargement s'il n'a pas eu lieu.
export function neighbourNow(path) {
  if (loaded.has(path)) return loaded.get(path);
  load(path);
  return null;
}

// Fonction exportée d'un module voisin, ou null.
export async function neighbourFn(path, name) {
  const mod = await load(path);
  const fn = mod ? mod[name] : undefined;
  return typeof fn === 'function' ? fn : null;
}

// Remplace un module voisin (essais, ou module qui s'annonce lui-même).
export function registerNeighbour(path, mod) {
  loaded.set(path, mod);
  pending.delete(path);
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
