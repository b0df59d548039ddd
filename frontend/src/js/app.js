// Point de câblage de l'application : stockage, carte et modules initialisés dans un ordre fixe,
// préférences et dernière navigation restaurées, synchronisation lancée en arrière-plan, menu
// développeur, fonctions globales appelées par les actions déclarées de la page (app/windowApi).
// L'ordre est le contrat entre modules : un module initialisé plus tard peut compter sur tout ce
// qui l'a été avant lui. Les modules des autres domaines sont chargés à la demande (app/appModules) :
// un module absent ou qui ne se charge pas est journalisé et sauté, le démarrage continue.
import { state } from './state.js';
import { t } from './i18n.js';
import { loadPrefs } from './storage/PrefsManager.js';
import { isPlainObject } from './utils/object.js';
import { initDeclarativeActions } from './ui/DeclarativeActions.js';
import { initTooltipRelease } from './ui/TooltipRelease.js';
import { togglePanel } from './ui/PanelManager.js';
import { openHelpViewer } from './ui/HelpViewer.js';
import { initSettingsMenu } from './ui/SettingsMenu.js';
import { initSettingsPanel } from './ui/SettingsManager.js';
import { registerAccountSettingsSection } from './account/AccountSettingsSection.js';
import { initMobileUi } from './ui/MobileUiManager.js';
import {
  APP_MODULES, ON_DEMAND_MODULES, STARTUP_MODULE_KEYS, callModule as call, loadAllAppModules, loadAppModule,
  moduleFunction as fn, setupAppModuleOnFirstLoad,
} from './app/appModules.js';
import { installOnDemandModules } from './app/onDemand.js';
import {
  installFlightPlanForm, installNavDirty, installOverlayFunctions, installRouteChangedHook, installWindowFunctions,
  onDemandModuleReady, windowFunctions,
} from './app/windowApi.js';
import { restorePreferences } from './app/restorePreferences.js';
import { preferredMapSource, startsWithoutBasemap } from './app/restoreRules.js';
import { NEIGHBOURS, loadNeighbour } from './map/neighbours.js';
import { provideAirportPanelServices } from './map/airportPanelServices.js';
import { followMapCentre, writeReferenceDeclination } from './app/referenceDeclination.js';
import { initDevMenu } from './app/devMenu.js';
import { installUpwardServices, providePdfSaverTo } from './app/upwardServices.js';

export { APP_MODULES };
export const MAP_WAIT_MS = 8000;
// Attente bornée de la première image du fond avant l'initialisation des autres modules.
export const FIRST_FRAME_WAIT_MS = 8000;
const NAV_LIST_RENDER_DELAY_MS = 10;

const yieldToBrowser = () => new Promise((resolve) => setTimeout(resolve, 0));

// Promesse attendue au plus `ms` millisecondes ; ses erreurs sont ignorées.
function boundedWait(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(resolve, ms); });
  return Promise.race([Promise.resolve(promise).catch(() => {}), timeout]).finally(() => clearTimeout(timer));
}

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Signal de navigation modifiée

function navDirty(flag) {
  const mark = $('nav-dirty-mark');
  if (mark) mark.hidden = !flag;
  if (flag) {
    loadAppModule('storage')
      .then((storage) => call(storage, 'scheduleAutosave'))
      .catch((err) => console.error('[autosave] planification', err));
  }
}

// ---------------------------------------------------------------------------
// Démarrage de l'application (phase « app »)

async function startApplication(prefs, mapDrawn) {
  const m = await loadAllAppModules();
  // Modules du premier usage : relais posés avant toute action ; une fois chargé, un module
  // rejoint `m` (le choix du fond passe alors par la vue météo quand elle est chargée).
  installOnDemandModules(ON_DEMAND_MODULES, {
    load: loadAppModule,
    onFirstLoad: setupAppModuleOnFirstLoad,
    win: windowFunctions(),
    afterSetup: (key, ns) => {
      m[key] = ns;
      onDemandModuleReady(key, ns);
    },
  });
  installRouteChangedHook();

  // 1 et 2. Carte (créée au plus tôt par bootApp, sa première image attendue), puis groupes de
  // couches permanents.
  await mapDrawn;
  call(m.map, 'initMap');
  const createLayerGroup = fn(m.overlays, 'createLayerGroup');
  if (state.map && createLayerGroup) {
    state.drawingsLayer = createLayerGroup([]).addTo(state.map);
    state.routeContainerLayer = createLayerGroup([]).addTo(state.map);
    for (const field of ['routeLayer', 'waypointLayer', 'labelLayer', 'tickLayer', 'verticalPlanLayer']) {
      state[field] = createLayerGroup([]).addTo(state.routeContainerLayer);
    }
  }
  await yieldToBrowser();

  // 4. Interactions de la carte.
  call(m.route, 'initRouteEvents');
  call(m.ruler, 'initRuler');
  call(m.annotations, 'initAnnotations');
  call(m.vectorOverlay, 'initOverlay');
  call(m.roleTabs, 'initAirfieldRoleTabs');
  call(m.search, 'initSearch');
  call(m.vac, 'initAirfieldVac');
  await yieldToBrowser();

  // 6. Données, mises à jour, paramètres.
  const reloadOverlays = fn(m.vectorOverlay, 'reloadGeojsonData');
  call(m.dataPanel, 'initGeojsonDataPanel', { reloadOverlays: reloadOverlays ?? undefined });
  call(m.dataNotifier, 'initDataUpdateNotifier');
  installOverlayFunctions(m);
  call(m.appUpdates, 'initAppUpdates', {
    flushNavigation: () => Promise.resolve(call(m.storage, 'flushAutosave', { refreshList: false })),
  });
  initSettingsMenu();
  registerAccountSettingsSection();
  initSettingsPanel();

  // 7. Avions, bouton du mode vol ; le menu contextuel avant toute attente (le météogramme
  // s'installe au premier usage).
  await call(m.aircraftStore, 'initAircraftProfiles');
  call(m.aircraftPanel, 'initAircraftPanel');
  call(m.flightButton, 'initFlightButton');
  call(m.contextMenu, 'initMapContextMenu');

  // 8. Points personnels.
  await call(m.userWaypoints, 'initUserWaypoints');

  // 9. Vols enregistrés, en arrière-plan.
  call(m.flightTrackLayer, 'initFlightTrackLayer');
  (async () => {
    await call(m.flightTracks, 'initFlightTracks');
    await call(m.trackRecorder, 'recoverInterruptedTrack');
  })().catch((err) => console.warn('[vols] initialisation', err));

  // 10. Rendu prêt : la route (peut-être restaurée entre-temps) est redessinée.
  const ready = m.vectorRenderer?.whenReady;
  if (ready !== undefined) {
    Promise.resolve()
      .then(() => (typeof ready === 'function' ? ready() : ready))
      .catch(() => {})
      .then(() => {
        if (state.routePoints.length) call(m.routeRenderer, 'redrawRoute');
      })
      .catch((err) => console.warn('[startup] rendu prêt', err));
  }

  // 11. Préférences.
  await restorePreferences(prefs, m);

  // 12. Déclinaison de référence, contrôle du mode de cap, suivi du centre de la carte.
  writeReferenceDeclination();
  call(m.routeRenderer, 'refreshRouteHeadingModeControl');
  followMapCentre();

  // 13. Changement de langue.
  document.addEventListener('skarvel:language-changed', () => {
    call(m.routeRenderer, 'refreshRouteHeadingModeControl');
    call(m.userWaypoints, 'refreshUserWaypointsControl');
    call(m.storage, 'renderNavList');
    if (state.routePoints.length) {
      call(m.routeRenderer, 'redrawRoute', { notifyProfile: false });
    } else {
      const stats = $('routeStats');
      if (stats) stats.textContent = t('route.stats.empty');
    }
  });

  // 14. Panneau des plans de vol, dernière navigation, profil vertical sans enregistrement.
  call(m.storage, 'initFlightPlanPanel');
  call(m.storage, 'initNavFileDrop');
  installFlightPlanForm(m);
  await call(m.storage, 'loadLastNav');
  // Profil chargé au premier usage : ouvert au démarrage seulement si le pilote l'avait laissé ouvert.
  if (prefs.verticalProfileOpen === true || m.verticalProfile) {
    loadAppModule('verticalProfile')
      .then((ns) => call(ns, 'setVerticalProfileOpen', prefs.verticalProfileOpen === true, { persist: false }))
      .catch((err) => console.warn('[startup] profil vertical', err));
  }

  // 15 et 16. Signal de modification ; liste rafraîchie à l'ouverture du panneau.
  installNavDirty(navDirty);
  $('saveBtn')?.addEventListener('click', () => {
    setTimeout(() => {
      try {
        call(m.storage, 'renderNavList');
      } catch (err) {
        console.warn('[startup] liste des navigations', err);
      }
    }, NAV_LIST_RENDER_DELAY_MS);
  });

  // 17. Menu développeur, sans jamais retarder la carte.
  initDevMenu().catch((err) => console.warn('[dev] menu développeur', err));

  // 18. Fonctions globales.
  installWindowFunctions(m, { togglePanel, openHelpViewer });
}

// Attente bornée du premier rendu des calques : un fond qui n'arrive pas (hors ligne, source
// indisponible) ne bloque jamais le démarrage.
async function waitForMap() {
  const renderer = await loadAppModule('vectorRenderer');
  const ready = renderer?.whenReady;
  const readiness = Promise.resolve()
    .then(() => (typeof ready === 'function' ? ready() : ready))
    .catch(() => {});
  let timer;
  await Promise.race([readiness, new Promise((resolve) => { timer = setTimeout(resolve, MAP_WAIT_MS); })]);
  clearTimeout(timer);
}

export async function bootApp(progress) {
  const runPhase = (key, task) =>
    progress && typeof progress.run === 'function' ? progress.run(key, task) : task().catch((err) => {
      console.error(`[startup] phase "${key}" en échec`, err);
      return null;
    });

  installUpwardServices();
  initDeclarativeActions(document, windowFunctions());
  // Fiche d'un terrain : sa carte VAC s'ouvre dans la visionneuse, chargée au premier usage.
  provideAirportPanelServices({
    openVac: (code, name) => import('./ui/VacViewer.js').then((viewer) => providePdfSaverTo(viewer).openVacViewer(code, name)),
  });
  initTooltipRelease();
  initMobileUi();
  // La carte d'abord : son module et son premier fond n'attendent pas les autres modules, qui se
  // chargent en parallèle derrière elle.
  const saved = loadPrefs();
  const prefsAtStart = isPlainObject(saved) ? saved : {};
  const mapModules = Promise.all([loadAppModule('map'), loadNeighbour(NEIGHBOURS.oaci)]);
  const mapStarted = mapModules
    .then(([map]) => call(map, 'startMap', startsWithoutBasemap() ? null : preferredMapSource(prefsAtStart.mapSource)))
    .catch((err) => console.error('[startup] création de la carte', err));
  // Les couches, panneaux et données des autres modules s'installent une fois la première image
  // du fond dessinée (attente bornée) : rien ne leur dispute le fil principal ni les tuiles.
  const mapDrawn = mapStarted
    .then(() => mapModules)
    .then(([map]) => boundedWait(call(map, 'firstMapFrame'), FIRST_FRAME_WAIT_MS))
    .catch(() => {});
  mapModules.finally(() => {
    for (const key of STARTUP_MODULE_KEYS) loadAppModule(key);
  });

  await runPhase('storage', async () => {
    const storage = await loadAppModule('storage');
    return call(storage, 'initStorage');
  });
  await runPhase('app', () => {
    const prefs = loadPrefs();
    return startApplication(isPlainObject(prefs) ? prefs : {}, mapDrawn);
  });
  await runPhase('map', waitForMap);
}
