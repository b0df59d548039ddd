// Fonctions globales de la page : le seul module qui les pose ou les lit. Elles sont l'interface
// des actions déclarées du balisage, des outils de développement et des bancs d'essai ; les
// modules du programme ne s'appellent jamais par elles, mais par leurs imports ou par les
// événements « skarvel:… » (utils/events.js). Chaque événement est relié ici au module qui le
// traite, au moment du démarrage où la fonction globale qui porte le même appel est posée :
// avant, il se perd, comme un appel à une fonction pas encore posée.
// `m` : les espaces de noms des modules de l'application (app/appModules.js) ; une fonction qui
// manque n'est pas posée (son absence est journalisée une fois par le chargeur).
import { moduleFunction as fn } from './appModules.js';
import {
  NAV_DIRTY_EVENT, OVERLAY_PANEL_EVENT, ROUTE_CHANGED_EVENT, ROUTE_REDRAW_EVENT, onEvent,
} from '../utils/events.js';

// Dans la page, l'objet global est la fenêtre.
const page = globalThis;

// L'objet qui porte les fonctions globales : les actions déclarées y cherchent les leurs, les
// relais des modules du premier usage s'y posent.
export function windowFunctions() {
  return page;
}

function publish(table) {
  for (const [ns, names] of table) {
    for (const entry of names) {
      const [name, exported] = Array.isArray(entry) ? entry : [entry, entry];
      const f = fn(ns, exported);
      if (f) page[name] = f;
    }
  }
}

// Un écouteur dont l'échec est journalisé sans gêner l'émetteur.
function route(event, handler) {
  onEvent(event, (e) => {
    try {
      handler(e);
    } catch (err) {
      console.warn('[app] événement', event, err);
    }
  });
}

// Relais des modules du premier usage posés (app/onDemand) : la route changée va au crochet du
// profil, qui charge le profil dès que la route a deux points.
export function installRouteChangedHook() {
  route(ROUTE_CHANGED_EVENT, (e) => {
    const hook = page._verticalProfileRouteChanged;
    if (typeof hook === 'function') hook(e.detail ?? {});
  });
}

// Étape 6 : les fonctions des calques, dès le panneau des données prêt.
export function overlayFunctions(m) {
  return [[m.vectorOverlay, ['toggleOverlayPanel', 'toggleOverlayLayer', 'toggleAirspaceInspectorMode']]];
}

export function installOverlayFunctions(m) {
  publish(overlayFunctions(m));
  const toggle = fn(m.vectorOverlay, 'toggleOverlayPanel');
  if (!toggle) return;
  route(OVERLAY_PANEL_EVENT, (e) => {
    e.preventDefault();
    toggle();
  });
}

// Étape 14 : le formulaire de nouvelle navigation, pour l'édition de la route et les actions.
export const FLIGHT_PLAN_FORM = Object.freeze([
  ['_promptNewFlightPlan', 'promptNewFlightPlan', 'prompt'],
  ['_cancelNewFlightPlan', 'cancelNewFlightPlan', 'cancel'],
  ['_confirmNewFlightPlan', 'confirmNewFlightPlan', 'confirm'],
]);

export function installFlightPlanForm(m) {
  const form = {};
  for (const [globalName, name, role] of FLIGHT_PLAN_FORM) {
    const f = fn(m.storage, name);
    if (!f) continue;
    page[globalName] = f;
    form[role] = f;
  }
  fn(m.route, 'provideFlightPlanForm')?.(form);
}

// Étape 15 : le signal de navigation modifiée.
export function installNavDirty(navDirty) {
  page._navDirty = navDirty;
  route(NAV_DIRTY_EVENT, (e) => navDirty(e.detail?.dirty));
}

// Étape 18 : les fonctions des actions déclarées et des modules.
export function windowFunctionTable(m) {
  return [
    [m.route, ['toggleDraw', 'toggleRouteSnap', 'undoPoint', 'clearRoute', 'promptNewRoute', 'cancelNewRoute', 'confirmNewRoute', 'setTickInterval']],
    [m.routeRenderer, ['redrawRoute', 'toggleRouteHeadingMode']],
    [m.vac, ['toggleVacAutoDisplay']],
    [m.verticalProfile, ['toggleVerticalProfile', 'refreshVerticalProfile']],
    [m.flightMode, ['toggleFlightMode']],
    [m.meteogram, ['toggleMeteogramPickMode']],
    [m.storage, ['loadNav', 'deleteNav', 'startRename', 'exportActiveNav', 'importNavs']],
    [m.annotations, ['getAnnotations', 'loadAnnotations']],
    [m.print, ['openPrintDialog', 'closePrintDialog', 'enterPrintPlacementMode']],
    [m.kneeboard, ['openKneeboardDialog']],
    [m.userWaypoints, [['toggleUserWaypoints', 'toggleUserWaypointsVisible']]],
    ...overlayFunctions(m),
  ];
}

// `panels` : { togglePanel, openHelpViewer } de la couche de l'interface.
export function installWindowFunctions(m, { togglePanel, openHelpViewer }) {
  publish(windowFunctionTable(m));
  // Le choix d'un fond passe par la vue météo, qui la quitte d'abord quand elle est active ;
  // sans elle, directement par le changement de fond.
  const selectMapSource = fn(m.weatherView, 'selectMapSource') ?? fn(m.map, 'setMapSource');
  if (selectMapSource) page.setMapSource = selectMapSource;
  page.togglePanel = togglePanel;
  page.openHelpViewer = () => openHelpViewer();
  const pending = fn(m.route, 'segmentInsertPending');
  const setPending = fn(m.route, 'setSegmentInsertPending');
  if (pending && setPending) {
    Object.defineProperty(page, '_segmentInsert', { get: pending, set: setPending, configurable: true, enumerable: true });
  }
  const redrawRoute = fn(m.routeRenderer, 'redrawRoute');
  if (redrawRoute) route(ROUTE_REDRAW_EVENT, (e) => redrawRoute(e.detail ?? undefined));
}

// Un module du premier usage vient d'être initialisé.
export function onDemandModuleReady(key, ns) {
  // La vue météo chargée : le choix du fond passe désormais par elle.
  if (key === 'weatherView') {
    const select = fn(ns, 'selectMapSource');
    if (select && page.setMapSource) page.setMapSource = select;
  }
  if (key === 'verticalProfile') {
    publish([[ns, [
      ['_verticalProfileWeatherSettingsChanged', 'verticalProfileWeatherSettingsChanged'],
      ['_verticalProfileWeatherRequested', 'verticalProfileWeatherRequested'],
      ['_verticalProfileWeatherSync', 'verticalProfileWeatherSync'],
    ]]]);
  }
}
