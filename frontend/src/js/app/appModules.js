// Modules des autres domaines que l'application initialise, par leur chemin sous src/js/. Ils
// passent par le chargeur des modules facultatifs : un module absent est journalisé et sauté, le
// démarrage continue ; une fonction attendue qui manque l'est aussi, une fois.
import { state } from '../state.js';
import { loadOptionalModule, setupOnFirstLoad } from '../utils/optionalModule.js';

export const APP_MODULES = Object.freeze({
  storage: './storage/StorageManager.js',
  map: './map/MapManager.js',
  overlays: './map/MapOverlays.js',
  route: './route/RouteManager.js',
  routeRenderer: './route/RouteRenderer.js',
  ruler: './ui/RulerManager.js',
  annotations: './ui/AnnotationManager.js',
  drawingLayers: './ui/DrawingLayerManager.js',
  vectorOverlay: './map/VectorOverlayManager.js',
  vectorRenderer: './map/VectorGLRenderer.js',
  roleTabs: './map/AirfieldRoleTabs.js',
  search: './map/SearchManager.js',
  vac: './map/AirfieldVacManager.js',
  dataPanel: './data/GeojsonDataManager.js',
  dataNotifier: './data/DataUpdateNotifier.js',
  appUpdates: './ui/AppUpdateManager.js',
  aircraftStore: './storage/AircraftManager.js',
  aircraftPanel: './aircraft/AircraftPanel.js',
  verticalProfile: './profile/VerticalProfileManager.js',
  flightButton: './flight/flightButton.js',
  flightMode: './flight/FlightModeManager.js',
  meteogram: './ui/MeteogramPanel.js',
  contextMenu: './map/MapContextMenu.js',
  userWaypoints: './storage/UserWaypointsManager.js',
  flightTrackLayer: './map/FlightTrackLayer.js',
  flightTracks: './storage/FlightTracksManager.js',
  trackRecorder: './storage/TrackRecorderManager.js',
  tuningStash: './dev/TuningDefaultsStash.js',
  overlayTuning: './dev/OverlayTuningManager.js',
  oaciConsole: './dev/OaciRenderTuningManager.js',
  weatherTool: './dev/EcmwfWeatherManager.js',
  weatherView: './ui/WeatherViewManager.js',
  weatherRenderTuning: './dev/WeatherRenderTuningManager.js',
  issueActivity: './dev/issueActivity.js',
  issueReporter: './dev/ReportIssueManager.js',
  sync: './account/SyncManager.js',
  syncIndicator: './account/SyncIndicator.js',
  print: './print/PrintManager.js',
  kneeboard: './print/KneeboardManager.js',
});

// Modules chargés et initialisés au premier usage, jamais au démarrage (app/onDemand) :
// initialisation, fonctions globales relayées, boutons dont le premier clic les charge.
export const ON_DEMAND_MODULES = Object.freeze({
  // Le profil dessine les repères du plan sur la carte, panneau fermé : il se charge dès qu'une
  // route d'au moins deux points le prévient (ou à l'ouverture du panneau) ; sans route, rien à
  // dessiner. La route calcule son plan vertical par les fichiers du profil qui le portent.
  verticalProfile: {
    setup: 'initVerticalProfile',
    globals: ['toggleVerticalProfile', 'refreshVerticalProfile', ['_verticalProfileRouteChanged', 'verticalProfileRouteChanged']],
    buttons: ['profileBtn'],
    loadWhen: { _verticalProfileRouteChanged: () => (state.routePoints?.length ?? 0) >= 2 },
  },
  weatherView: { setup: 'initWeatherView', buttons: ['weatherViewBtn'] },
  print: { globals: ['openPrintDialog', 'closePrintDialog', 'enterPrintPlacementMode'] },
  kneeboard: { globals: ['openKneeboardDialog'] },
  // Son bouton d'en-tête est posé au démarrage (flightButton).
  flightMode: { setup: 'initFlightMode', globals: ['toggleFlightMode'], buttons: ['flightBtn'] },
  meteogram: { setup: 'initMeteogram', globals: ['toggleMeteogramPickMode'], buttons: ['meteogramPickBtn'] },
  // Le relevé des actions et des erreurs qu'il porte est tenu dès le démarrage (issueActivity).
  issueReporter: { setup: 'initIssueReporter', buttons: ['issueReportBtn'] },
});

export function loadAppModule(key) {
  return loadOptionalModule(APP_MODULES[key]);
}

// L'initialisation d'un module de la table attachée à son premier chargement.
export function setupAppModuleOnFirstLoad(key, fn) {
  setupOnFirstLoad(APP_MODULES[key], fn);
}

// Modules chargés au démarrage (tous sauf ceux du premier usage).
export const STARTUP_MODULE_KEYS = Object.freeze(Object.keys(APP_MODULES).filter((k) => !(k in ON_DEMAND_MODULES)));

// Les modules du démarrage, en parallèle : clé → espace de noms (null quand absent).
export async function loadAllAppModules() {
  const keys = STARTUP_MODULE_KEYS;
  const namespaces = await Promise.all(keys.map((k) => loadAppModule(k)));
  return Object.fromEntries(keys.map((k, i) => [k, namespaces[i]]));
}

const missingLogged = new Set();

// La fonction exportée par un module chargé, ou null (absence journalisée une fois).
export function moduleFunction(ns, name) {
  if (!ns) return null;
  const f = ns[name];
  if (typeof f === 'function') return f;
  if (!missingLogged.has(name)) {
    missingLogged.add(name);
    console.warn('[startup] fonction indisponible :', name);
  }
  return null;
}

export function callModule(ns, name, ...args) {
  const f = moduleFunction(ns, name);
  return f ? f(...args) : undefined;
}
