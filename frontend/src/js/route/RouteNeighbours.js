// Services des sous-systèmes voisins dont la route se sert : profil vertical (plan et vent le long
// de la route), couches aéronautiques (aimant, rendu GL, réglages de zoom) et météo. Ils sont
// chargés à la demande : tant qu'un module manque, la route fonctionne sans lui (pas de plan
// vertical : croisière à l'altitude par défaut ; pas de météo : temps sans vent ; pas d'aimant :
// position inchangée).
import { loadNeighbour } from '../map/neighbours.js';

// Fonctions connues, par nom ; null tant que le module qui les porte n'est pas chargé.
export const routeNeighbours = {
  buildVerticalPlanProfile: null,
  interpolatedWindComponentKt: null,
  interpolatedWindVectorKt: null,
  verticalProfileRoutePoints: null,
  snapRouteWaypointLatLng: null,
  getAirspacePressCardData: null,
  loadAirspacePressCards: null,
  getOverlayTuningSizeValue: null,
  loadWeatherManifest: null,
  loadRouteWeatherProfile: null,
  renderer: null,
};

// Module (chemin sous src/js/) → fonctions reprises ; le rendu GL est gardé entier.
const SOURCES = [
  ['profile/VerticalPlan.js', ['buildVerticalPlanProfile']],
  ['profile/ProfileRouteSampling.js', ['verticalProfileRoutePoints']],
  ['profile/ProfileWeather.js', ['interpolatedWindComponentKt', 'interpolatedWindVectorKt']],
  ['map/VectorOverlayManager.js', ['snapRouteWaypointLatLng', 'getAirspacePressCardData', 'loadAirspacePressCards']],
  ['map/OverlayZoomTuning.js', ['getOverlayTuningSizeValue']],
  ['weather/SkarvelWeatherClient.js', ['loadWeatherManifest']],
  ['profile/WeatherProfile.js', ['loadRouteWeatherProfile']],
];

const RENDERER_PATH = 'map/VectorGLRenderer.js';
const RENDERER_FUNCTIONS = Object.freeze([
  'setSourceData', 'updateRouteImages', 'setRouteSymbolScales', 'setRouteHitLineWidth', 'setRouteVisibility',
]);

let loading = null;

function adopt(module, names) {
  if (!module) return;
  for (const name of names) {
    if (typeof module[name] === 'function' && typeof routeNeighbours[name] !== 'function') {
      routeNeighbours[name] = module[name];
    }
  }
}

const isRouteRenderer = (m) => Boolean(m) && RENDERER_FUNCTIONS.every((n) => typeof m[n] === 'function');

// Charge une fois les modules voisins présents dans cette version ; ne rejette jamais.
export function loadRouteNeighbours() {
  if (loading) return loading;
  const jobs = SOURCES.map(([path, names]) => loadNeighbour(path).then((m) => adopt(m, names), () => {}));
  jobs.push(
    loadNeighbour(RENDERER_PATH).then((m) => {
      if (!routeNeighbours.renderer && isRouteRenderer(m)) routeNeighbours.renderer = m;
    }, () => {}),
  );
  loading = Promise.all(jobs).then(() => routeNeighbours);
  return loading;
}

// Installe des services donnés (rendu de repli, bancs d'essai) ; seules les fonctions comptent.
export function provideRouteNeighbours(services) {
  if (!services || typeof services !== 'object') return;
  for (const [name, value] of Object.entries(services)) {
    if (!(name in routeNeighbours)) continue;
    if (name === 'renderer') routeNeighbours.renderer = value && typeof value === 'object' ? value : null;
    else routeNeighbours[name] = typeof value === 'function' ? value : null;
  }
}
