// Point de câblage de l'application : stockage, carte et modules initialisés dans un ordre fixe,
// préférences et dernière navigation restaurées, synchronisation lancée en arrière-plan, menu
// développeur, fonctions globales appelées par les actions déclarées de la page.
// L'ordre est le contrat entre modules : un module initialisé plus tard peut compter sur tout ce
// qui l'a été avant lui. Les modules des autres domaines sont chargés à la demande : un module
// absent ou qui ne se charge pas est journalisé et sauté, le démarrage continue.
import { state } from './state.js';
import { t } from './i18n.js';
import { getBridge } from './bridge.js';
import { loadPrefs } from './storage/PrefsManager.js';
import { declinationAt, writeDeclinationFields } from './utils/declination.js';
import { initDeclarativeActions } from './ui/DeclarativeActions.js';
import { closePanel, togglePanel } from './ui/PanelManager.js';
import { openHelpViewer } from './ui/HelpViewer.js';
import { initSettingsMenu } from './ui/SettingsMenu.js';
import { initSettingsPanel } from './ui/SettingsManager.js';
import { initMobileUi } from './ui/MobileUiManager.js';

export const MAP_WAIT_MS = 8000;
export const REFERENCE_POINT = Object.freeze({ lat: 43.2965, lng: 5.3698 });
export const DECL_CENTER_GRID_DEG = 0.05;
export const DEV_MENU_CODE = 'lorvint-qed';
export const DEV_MENU_WINDOW_MS = 6000;
export const APT_FILTER_LOGIC_VERSION = 2;
export const PERSISTED_MAP_SOURCES = Object.freeze(['ign', 'sat', 'aip', 'oaci']);
export const DEFAULT_MAP_SOURCE = 'oaci';
export const FALLBACK_MAP_SOURCE = 'aip';
const NAV_LIST_RENDER_DELAY_MS = 10;
const DIAG_SETTLE_MS = 1200;
const DIAG_MARKER_WAIT_MS = 300;

// Modules des autres domaines, par leur chemin sous src/js/.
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
  issueReporter: './dev/ReportIssueManager.js',
  sync: './account/SyncManager.js',
  syncIndicator: './account/SyncIndicator.js',
  print: './print/PrintManager.js',
  kneeboard: './print/KneeboardManager.js',
});
// Données d'icônes d'aérodrome générées, lues seulement par le diagnostic des icônes.
const AIRPORT_ICON_DATA_MODULE = './map/AirportIconData.js';

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const yieldToBrowser = () => new Promise((resolve) => setTimeout(resolve, 0));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Règles de restauration (sans DOM)

// Fond préféré : une source enregistrable, sinon « oaci » (« weather » n'est jamais repris).
export function preferredMapSource(value) {
  return PERSISTED_MAP_SOURCES.includes(value) ? value : DEFAULT_MAP_SOURCE;
}

// Filtres d'espaces aériens enregistrés à reprendre : un objet avec au moins une valeur vraie ;
// un jeu tout éteint n'est pas restauré.
export function restorableAspFilters(saved) {
  return isPlainObject(saved) && Object.values(saved).some((v) => v === true) ? saved : null;
}

// Filtres d'aérodromes après restauration : l'objet enregistré par-dessus l'état ; écrit par une
// logique antérieure à la version 2, privés et PPR reviennent affichés.
export function restoredAptFilters(saved, logicVersion, current) {
  if (!isPlainObject(saved)) return { ...current };
  const next = { ...current, ...saved };
  if (logicVersion !== APT_FILTER_LOGIC_VERSION) {
    next.private = true;
    next.ppr = true;
  }
  return next;
}

export function restoredRouteVisibility(prefs) {
  const drawingsVisible = prefs?.drawingsVisible !== false;
  const routeVisible = typeof prefs?.routeVisible === 'boolean' ? prefs.routeVisible : drawingsVisible;
  return { drawingsVisible, routeVisible };
}

// Cellule de la grille de 0,05° qui contient le centre : la déclinaison est elle-même
// échantillonnée sur cette grille, un déplacement plus petit ne peut pas la changer.
export function declinationCell(lat, lng) {
  return `${Math.round(lat / DECL_CENTER_GRID_DEG)}|${Math.round(lng / DECL_CENTER_GRID_DEG)}`;
}

// Saisie du code du menu développeur : tampon des 11 derniers caractères, tentative ouverte au
// premier caractère, refusée au-delà de 6 s.
export function createDevCodeMatcher(code = DEV_MENU_CODE, windowMs = DEV_MENU_WINDOW_MS) {
  let buffer = '';
  let startedAt = null;
  return {
    press(key, now) {
      if (startedAt === null || now - startedAt > windowMs) {
        buffer = '';
        startedAt = now;
      }
      buffer = (buffer + String(key).toLowerCase()).slice(-code.length);
      if (buffer === code && now - startedAt <= windowMs) {
        buffer = '';
        startedAt = null;
        return true;
      }
      return false;
    },
    reset() {
      buffer = '';
      startedAt = null;
    },
  };
}

// Touche à écarter : dans une saisie, avec Ctrl, Méta ou Alt, ou nom de plus d'un caractère.
export function isIgnoredDevKey(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return true;
  if (typeof ev.key !== 'string' || ev.key.length !== 1) return true;
  const target = ev.target;
  if (target && typeof target.closest === 'function') {
    if (target.closest('input, textarea, select')) return true;
    if (target.isContentEditable) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Chargement des modules

const loading = new Map();

function loadModule(key) {
  const path = APP_MODULES[key];
  if (!loading.has(key)) {
    loading.set(
      key,
      import(path).catch((err) => {
        console.warn('[startup] module indisponible :', path, String(err?.message ?? err));
        return null;
      }),
    );
  }
  return loading.get(key);
}

async function loadAllModules() {
  const keys = Object.keys(APP_MODULES);
  const namespaces = await Promise.all(keys.map((k) => loadModule(k)));
  return Object.fromEntries(keys.map((k, i) => [k, namespaces[i]]));
}

const missingLogged = new Set();

// La fonction exportée par un module chargé, ou null (absence journalisée une fois).
function fn(ns, name) {
  if (!ns) return null;
  const f = ns[name];
  if (typeof f === 'function') return f;
  if (!missingLogged.has(name)) {
    missingLogged.add(name);
    console.warn('[startup] fonction indisponible :', name);
  }
  return null;
}

function call(ns, name, ...args) {
  const f = fn(ns, name);
  return f ? f(...args) : undefined;
}

// ---------------------------------------------------------------------------
// Signal de navigation modifiée

function navDirty(flag) {
  const mark = $('nav-dirty-mark');
  if (mark) mark.hidden = !flag;
  if (flag) {
    loadModule('storage')
      .then((storage) => call(storage, 'scheduleAutosave'))
      .catch((err) => console.error('[autosave] planification', err));
  }
}

// ---------------------------------------------------------------------------
// Déclinaison de référence

function writeDeclination(lat, lng) {
  writeDeclinationFields(declinationAt(lat, lng));
}

function followMapCentre() {
  const map = state.map;
  if (!map || typeof map.on !== 'function' || typeof map.getCenter !== 'function') return;
  let previousCell = '';
  map.on('moveend', () => {
    const c = map.getCenter();
    if (!c || !Number.isFinite(c.lat) || !Number.isFinite(c.lng)) return;
    const cell = declinationCell(c.lat, c.lng);
    if (cell === previousCell) return;
    previousCell = cell;
    writeDeclination(c.lat, c.lng);
  });
}

// ---------------------------------------------------------------------------
// Menu développeur

export function showDevMenu() {
  const menu = $('devMenu');
  if (!menu) return;
  menu.hidden = false;
  menu.classList.remove('dev-menu-hidden');
  document.documentElement.classList.add('dev-mode');
}

export function hideDevMenu() {
  const menu = $('devMenu');
  if (!menu) return;
  menu.hidden = true;
  menu.classList.add('dev-menu-hidden');
  document.documentElement.classList.remove('dev-mode');
  closePanel('zoomTuningPanel');
  closePanel('issueReportPanel');
  for (const id of ['zoomTuningBtn', 'issueReportBtn']) $(id)?.classList.remove('active');
}

const isDevMenuVisible = () => {
  const menu = $('devMenu');
  return Boolean(menu) && !menu.hidden && !menu.classList.contains('dev-menu-hidden');
};

async function devMenuVisibleByDefault() {
  const api = getBridge();
  if (!api) {
    const host = globalThis.location?.hostname ?? '';
    return host === 'localhost' || host === '127.0.0.1';
  }
  try {
    return (await api.invoke('is_dev_mode')) === true;
  } catch {
    return false;
  }
}

async function initDevMenu() {
  const matcher = createDevCodeMatcher();
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      if (isDevMenuVisible()) {
        hideDevMenu();
        matcher.reset();
      }
      return;
    }
    if (isIgnoredDevKey(ev)) return;
    if (matcher.press(ev.key, performance.now())) showDevMenu();
  });
  if (await devMenuVisibleByDefault()) showDevMenu();
}

// ---------------------------------------------------------------------------
// Diagnostic des icônes d'aérodrome (aide de développement)

export function airportDiagnosticsEnabled() {
  try {
    if (new URLSearchParams(globalThis.location?.search ?? '').get('airportDiag') === '1') return true;
  } catch {
    // requête illisible : on regarde le stockage local
  }
  try {
    return globalThis.localStorage?.getItem('skarvel_airport_diagnostics') === '1';
  } catch {
    return false;
  }
}

function probeImage(name, src) {
  const started = performance.now();
  return new Promise((resolve) => {
    if (typeof src !== 'string' || !src) {
      resolve({ name, ok: false, error: 'icône indisponible' });
      return;
    }
    const img = new Image();
    const done = (ok) => resolve({
      name, ok, naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
      loadMs: Math.round(performance.now() - started),
    });
    img.onload = () => done(true);
    img.onerror = () => done(false);
    img.src = src;
  });
}

async function probeGeojson() {
  try {
    const res = await fetch('data/fr_apt.geojson', { cache: 'no-store' });
    const text = await res.text();
    return { ok: res.ok, status: res.status, length: text.length, head: text.slice(0, 40) };
  } catch (err) {
    return { ok: false, error: String(err?.message ?? err) };
  }
}

async function probeMarker(src) {
  const overlays = await loadModule('overlays');
  const createMarker = fn(overlays, 'createMarker');
  if (!createMarker || !state.map) return { error: 'marker element missing' };
  const center = state.map.getCenter();
  const marker = createMarker(center, {
    icon: { className: 'skarvel-marker diag-apt-marker', iconUrl: src, iconSize: [36, 36], iconAnchor: [18, 18] },
  }).addTo(state.map);
  await sleep(DIAG_MARKER_WAIT_MS);
  const el = typeof marker.getElement === 'function' ? marker.getElement() : null;
  let result;
  if (!el) {
    result = { error: 'marker element missing' };
  } else {
    const img = el.tagName === 'IMG' ? el : el.querySelector('img');
    const cs = getComputedStyle(el);
    const rect = el.getBoundingClientRect();
    result = {
      tag: el.tagName,
      className: el.className,
      width: Math.round(rect.width),
      height: Math.round(rect.height),
      naturalWidth: img?.naturalWidth ?? null,
      naturalHeight: img?.naturalHeight ?? null,
      src: String(img?.getAttribute('src') ?? '').slice(0, 32),
      display: cs.display,
      opacity: cs.opacity,
      visibility: cs.visibility,
      zIndex: cs.zIndex,
      parentClass: el.parentElement?.className ?? '',
    };
  }
  if (typeof marker.remove === 'function') marker.remove();
  return result;
}

async function runAirportBuildDiagnostics(phase) {
  if (!airportDiagnosticsEnabled()) return;
  const api = getBridge();
  if (!api) return;
  const renderer = await loadModule('vectorRenderer');
  const ready = renderer?.whenReady;
  await Promise.resolve(typeof ready === 'function' ? ready() : ready).catch(() => {});
  await sleep(DIAG_SETTLE_MS);
  const icons = await import(AIRPORT_ICON_DATA_MODULE).catch(() => ({}));
  const probes = await Promise.all(
    ['aptPavedCivil', 'aptHeliportCivil', 'aptPrivate'].map((name) => probeImage(name, icons[name])),
  );
  const report = {
    phase,
    timestamp: new Date().toISOString(),
    href: location.href,
    origin: location.origin,
    userAgent: navigator.userAgent,
    probes,
    vector: typeof renderer?.getAptIconDiagnostics === 'function' ? renderer.getAptIconDiagnostics() : null,
    geojsonFetch: await probeGeojson(),
    markerProbe: phase === 'gl-ready' ? await probeMarker(icons.aptPavedCivil) : null,
  };
  try {
    const path = await api.invoke('write_debug_report', {
      name: `skarvel-airport-icons-${phase}.json`,
      content: JSON.stringify(report, null, 2),
    });
    console.info('[diag] airport icons report ->', path);
  } catch (err) {
    console.warn('[diag] airport icons report failed', err);
  }
}

function startAirportDiagnostics(phase) {
  runAirportBuildDiagnostics(phase).catch((err) => console.warn('[diag] airport icons report failed', err));
}

// ---------------------------------------------------------------------------
// Restauration des préférences

function restoreAspFilters(prefs) {
  const saved = restorableAspFilters(prefs.aspFilters);
  if (saved) Object.assign(state.aspFilters, saved);
  for (const box of document.querySelectorAll('#overlayPanel input[data-asp-filter]')) {
    const key = box.getAttribute('data-asp-filter');
    if (saved) {
      if (Object.prototype.hasOwnProperty.call(saved, key)) box.checked = Boolean(saved[key]);
    } else {
      box.checked = Boolean(state.aspFilters[key]);
    }
  }
}

function restoreAptFilters(prefs) {
  if (isPlainObject(prefs.aptFilters)) {
    Object.assign(state.aptFilters, restoredAptFilters(prefs.aptFilters, prefs.aptFilterLogicVersion, state.aptFilters));
  }
  for (const box of document.querySelectorAll('#overlayPanel input[data-apt-filter]')) {
    box.checked = Boolean(state.aptFilters[box.getAttribute('data-apt-filter')]);
  }
}

async function restoreMapSource(prefs, m) {
  const setMapSource = fn(m.map, 'setMapSource');
  if (!setMapSource) return;
  const preferred = preferredMapSource(prefs.mapSource);
  const attempt = async (key) => {
    try {
      return (await setMapSource(key, { openDataPanel: false })) !== false;
    } catch (err) {
      console.warn('[startup] fond de carte', key, err);
      return false;
    }
  };
  const ok = await attempt(preferred);
  // Le fond hors ligne échoue sans données installées : la carte topographique en ligne suit.
  if (!ok && state.mapSource === null && preferred !== FALLBACK_MAP_SOURCE) await attempt(FALLBACK_MAP_SOURCE);
}

function restoreOverlays(prefs, m) {
  if (!Array.isArray(prefs.overlays)) return;
  const toggle = fn(m.vectorOverlay, 'toggleOverlayLayer');
  for (const key of prefs.overlays) {
    const box = document.querySelector(`#overlayPanel input[data-overlay="${CSS.escape(String(key))}"]`);
    if (box) box.checked = true;
    if (toggle) {
      Promise.resolve()
        .then(() => toggle(key, true))
        .catch((err) => console.warn('[startup] calque', key, err));
    }
  }
}

function listenSyncPulled(m) {
  const reload = (ns, name, message) => {
    Promise.resolve()
      .then(() => call(ns, name))
      .catch((err) => console.warn(message, err));
  };
  document.addEventListener('skarvel:sync-pulled', () => {
    reload(m.storage, 'reloadNavsFromDb', '[sync] liste des navigations non rafraîchie:');
    reload(m.aircraftStore, 'reloadAircraftFromDb', '[sync] profils avion non rafraîchis:');
    reload(m.userWaypoints, 'reloadUserWaypointsFromDb', '[sync] points personnels non rafraîchis:');
  });
}

async function restorePreferences(prefs, m) {
  // 1. Visibilités, aimant et VAC automatiques (appliqués sans être réenregistrés), mode de cap.
  const { drawingsVisible, routeVisible } = restoredRouteVisibility(prefs);
  call(m.drawingLayers, 'initDrawingLayerToggle', drawingsVisible, routeVisible);
  call(m.route, 'setRouteSnapEnabled', prefs.routeSnapEnabled !== false, { persist: false });
  call(m.vac, 'setVacAutoDisplay', prefs.vacAutoDisplay !== false, { persist: false });
  if (prefs.routeHeadingMode === 'true' || prefs.routeHeadingMode === 'magnetic') state.routeHeadingMode = prefs.routeHeadingMode;

  // 2. Outils de réglage.
  const stashed = m.tuningStash ? call(m.tuningStash, 'loadOverlayTuningPrefs', prefs) : null;
  const tuned = isPlainObject(stashed) ? stashed : {};
  call(m.overlayTuning, 'initOverlayTuningTool', tuned.overlayZoomTuning, tuned.windBarbAppearance);
  call(m.oaciConsole, 'initOaciRenderConsole');

  // 3. Météo et signalement.
  await call(m.weatherTool, 'initWeatherTool');
  call(m.weatherView, 'initWeatherView');
  call(m.weatherRenderTuning, 'initWeatherRenderTuningTool');
  call(m.issueReporter, 'initIssueReporter');

  // 4 et 5. Synchronisation derrière l'application ; rechargements après un tirage.
  call(m.sync, 'initSync');
  call(m.syncIndicator, 'initSyncIndicator');
  listenSyncPulled(m);

  // 6 et 7. Filtres.
  restoreAspFilters(prefs);
  restoreAptFilters(prefs);

  // 8. Fond de carte, puis 9. calques (non attendus), 10. outil de réglage rafraîchi.
  await restoreMapSource(prefs, m);
  restoreOverlays(prefs, m);
  call(m.overlayTuning, 'refreshOverlayTuningTool');
}

// ---------------------------------------------------------------------------
// Fonctions globales des actions déclarées

function exposeGlobals(m) {
  const table = [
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
    [m.vectorOverlay, ['toggleOverlayPanel', 'toggleOverlayLayer', 'toggleAirspaceInspectorMode']],
  ];
  for (const [ns, names] of table) {
    for (const name of names) {
      const f = fn(ns, name);
      if (f) window[name] = f;
    }
  }
  const toggleUserWaypoints = fn(m.userWaypoints, 'toggleUserWaypointsVisible');
  if (toggleUserWaypoints) window.toggleUserWaypoints = toggleUserWaypoints;
  // Le choix d'un fond passe par la vue météo, qui la quitte d'abord quand elle est active ;
  // sans elle, directement par le changement de fond.
  const selectMapSource = fn(m.weatherView, 'selectMapSource') ?? fn(m.map, 'setMapSource');
  if (selectMapSource) window.setMapSource = selectMapSource;
  window.togglePanel = togglePanel;
  window.openHelpViewer = () => openHelpViewer();
  window.runAirportBuildDiagnostics = runAirportBuildDiagnostics;
}

// ---------------------------------------------------------------------------
// Démarrage de l'application (phase « app »)

async function startApplication(prefs) {
  const m = await loadAllModules();

  // 1 et 2. Carte, puis groupes de couches permanents.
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
  call(m.appUpdates, 'initAppUpdates', {
    flushNavigation: () => Promise.resolve(call(m.storage, 'flushAutosave', { refreshList: false })),
  });
  initSettingsMenu();
  initSettingsPanel();

  // 7. Avions, profil vertical, mode vol, météogramme ; le menu contextuel avant toute attente.
  await call(m.aircraftStore, 'initAircraftProfiles');
  call(m.aircraftPanel, 'initAircraftPanel');
  call(m.verticalProfile, 'initVerticalProfile');
  call(m.flightMode, 'initFlightMode');
  call(m.meteogram, 'initMeteogram');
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
        if (airportDiagnosticsEnabled()) startAirportDiagnostics('gl-ready');
      })
      .catch((err) => console.warn('[startup] rendu prêt', err));
  }

  // 11. Préférences.
  await restorePreferences(prefs, m);

  // 12. Déclinaison de référence, contrôle du mode de cap, suivi du centre de la carte.
  writeDeclination(REFERENCE_POINT.lat, REFERENCE_POINT.lng);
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
  const formHooks = [
    ['_promptNewFlightPlan', 'promptNewFlightPlan'],
    ['_cancelNewFlightPlan', 'cancelNewFlightPlan'],
    ['_confirmNewFlightPlan', 'confirmNewFlightPlan'],
  ];
  for (const [globalName, name] of formHooks) {
    const f = fn(m.storage, name);
    if (f) window[globalName] = f;
  }
  await call(m.storage, 'loadLastNav');
  call(m.verticalProfile, 'setVerticalProfileOpen', prefs.verticalProfileOpen === true, { persist: false });

  // 15 et 16. Signal de modification ; liste rafraîchie à l'ouverture du panneau.
  window._navDirty = navDirty;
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
  exposeGlobals(m);
}

// Attente bornée du premier rendu des calques : un fond qui n'arrive pas (hors ligne, source
// indisponible) ne bloque jamais le démarrage.
async function waitForMap() {
  const renderer = await loadModule('vectorRenderer');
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

  initDeclarativeActions();
  initMobileUi();
  // Tous les modules se chargent en parallèle dès maintenant.
  for (const key of Object.keys(APP_MODULES)) loadModule(key);

  await runPhase('storage', async () => {
    const storage = await loadModule('storage');
    return call(storage, 'initStorage');
  });
  await runPhase('app', () => {
    const prefs = loadPrefs();
    return startApplication(isPlainObject(prefs) ? prefs : {});
  });
  await runPhase('map', waitForMap);
}

if (typeof document !== 'undefined' && airportDiagnosticsEnabled()) startAirportDiagnostics('early');
