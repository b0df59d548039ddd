// Magasin des navigations : liste en mémoire, navigation courante et son enregistrement
// automatique, panneau « PLANS DE VOL » (création, bibliothèque, renommage, suppression),
// export et import des fichiers de navigation. Lit et écrit par le client de base de données,
// ou la clé locale « skarvel_navs » en mode navigateur.
import { state } from '../state.js';
import { getDateLocale, t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { getMagneticDeclination } from '../utils/geo.js';
import { showAppAlert } from '../ui/AppAlert.js';
import { closePanel } from '../ui/PanelManager.js';
import { attachAirfieldPicker, hasUnpickedText, pickedAirfield, setPickedAirfield } from '../ui/AirfieldPicker.js';
import { getAnnotations, loadAnnotations } from '../ui/AnnotationManager.js';
import { nearestAirfield } from '../map/SearchManager.js';
import { loadPrefs, savePrefs } from './PrefsManager.js';
import { dbDeleteNavigation, dbGetNavigations, dbPutNavigation, dbPutNavigations, hasNativeDb } from './DbClient.js';
import {
  aircraftProfileById, aircraftSummaryById, selectAircraftProfileById, selectedAircraftId, selectedAircraftPerformance,
} from './AircraftManager.js';
import { navigationPerformance } from '../aircraft/AircraftPerformance.js';
import {
  buildNavDocument, exportFileName, foldText, formatNavDuration, lastNavIndex, latLngOrNull, loadedHdgPositions,
  loadedPoints, navDateMs, navDistanceNm, newNavId, nextTopSortOrder, plannedDepartureMs, repairNavList,
  routeContentText, sameNameIgnoringCase, serializeRoute, storedVerticalPlan, validRoutePoints,
} from './navDocument.js';
import { exportNavContent, parseNavFileText, planNavImport } from './NavFiles.js';
import { initialRoutePoints } from '../route/NewRouteAirfields.js';
import { setTickInterval } from '../route/RouteManager.js';
import { redrawRoute } from '../route/RouteRenderer.js';
import { createRouteTiming } from '../route/RouteTiming.js';
import { renderActiveRouteSummary } from '../route/ActiveRoutePanel.js';
import { routeNeighbours } from '../route/RouteNeighbours.js';
import { el } from '../utils/dom.js';
import { two } from '../utils/format.js';

export { validRoutePoints };

export const NAVS_STORAGE_KEY = 'skarvel_navs';
export const AUTOSAVE_DELAY_MS = 1000;
const ROW_LOAD_DELAY_MS = 220;
const FIT_MAX_ZOOM = 11;
const DEFAULT_PROFILE_HEIGHT_PX = 258;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
// Alerte du pilote ; sans page, la ligne de console suffit.
function alertUser(message) {
  if (typeof document === 'undefined') console.warn(message);
  else showAppAlert(message);
}
const errorText = (err) => (err && typeof err.message === 'string' ? err.message : String(err));

// ---------------------------------------------------------------------------
// État du module

let navs = [];
let initialised = false;
let autosaveTimer = null;
let shownDate = null;
let shownContent = null;

// ---------------------------------------------------------------------------
// Stockage

function readLocalList() {
  let list = [];
  try {
    const raw = globalThis.localStorage?.getItem(NAVS_STORAGE_KEY);
    const parsed = raw ? JSON.parse(raw) : [];
    list = Array.isArray(parsed) ? parsed.filter(isObject) : [];
  } catch {
    list = [];
  }
  return list;
}

// Lève quand le stockage local refuse (plein, indisponible).
function writeLocalList(list) {
  if (!globalThis.localStorage) throw new Error('stockage local indisponible');
  globalThis.localStorage.setItem(NAVS_STORAGE_KEY, JSON.stringify(list));
}

// La liste : en mode navigateur relue à chaque accès (et réécrite quand des id ont été inventés) ;
// en mode natif le cache, ou la copie locale avant le démarrage du magasin.
function currentList() {
  if (!hasNativeDb() || !initialised) {
    const list = readLocalList();
    if (repairNavList(list) > 0 && !hasNativeDb()) {
      try {
        writeLocalList(list);
      } catch (err) {
        console.warn('[navigations] écriture locale impossible:', err);
      }
    }
    navs = list;
  }
  return navs;
}

export function listNavs() {
  return currentList().slice();
}

// Écrit un document (natif) ou la liste entière (navigateur).
async function storeOne(doc, list) {
  if (hasNativeDb()) await dbPutNavigation(doc);
  else writeLocalList(list);
}

// ---------------------------------------------------------------------------
// Route en cours ↔ document

function mapView() {
  const view = state.map;
  if (!view) return { center: null, zoom: null };
  try {
    return { center: view.getCenter(), zoom: view.getZoom() };
  } catch {
    return { center: null, zoom: null };
  }
}

function airspaceCards() {
  const read = routeNeighbours.getAirspacePressCardData;
  try {
    return typeof read === 'function' ? read() ?? [] : [];
  } catch {
    return [];
  }
}

function serializeCurrentRoute() {
  const { center, zoom } = mapView();
  return serializeRoute(state, {
    aircraftId: selectedAircraftId(),
    center,
    zoom,
    annotations: getAnnotations(),
    airspaceCards: airspaceCards(),
  });
}

function recordShown(doc) {
  shownDate = doc?.date ?? null;
  shownContent = routeContentText(serializeCurrentRoute());
}

function navDirty(flag) {
  if (typeof globalThis._navDirty === 'function') globalThis._navDirty(flag);
}

function notifyProfileReset() {
  if (typeof globalThis._verticalProfileRouteChanged === 'function') {
    try {
      globalThis._verticalProfileRouteChanged({ resetView: true });
    } catch (err) {
      console.warn('[navigations] profil vertical:', err);
    }
  }
}

function rememberLast(doc) {
  if (!doc || typeof doc.name !== 'string' || !doc.name) return;
  savePrefs({ lastNavId: doc.id, lastNavName: doc.name, lastNavDate: doc.date ?? null })
    .catch((err) => console.warn('[navigations] préférences de la dernière navigation:', err));
}

function closeSavePanel() {
  if (typeof document === 'undefined') return;
  closePanel('savePanel');
  byId('saveBtn')?.classList.remove('active');
}

function loadAirspaceCards(list) {
  const load = routeNeighbours.loadAirspacePressCards;
  if (typeof load !== 'function') return;
  try {
    Promise.resolve(load(list)).catch((err) => console.warn('Cartouches airspace non restaurés:', err));
  } catch (err) {
    console.warn('Cartouches airspace non restaurés:', err);
  }
}

// Contexte de route remis à zéro (nouvelle navigation, navigation courante supprimée).
function resetRouteContext(points = [], { airfields = false, alternate = null } = {}) {
  const vp = isObject(state.verticalPlan) ? state.verticalPlan : {};
  state.routePoints = points;
  state.selectedRoutePointIndex = null;
  state.hdgPositions = {};
  state.departureIsAirport = airfields && points.length >= 1;
  state.arrivalIsAirport = airfields && points.length >= 2;
  state.alternateAirport = alternate ? latLngOrNull(alternate) : null;
  state.alternateHdgPosition = null;
  state.plannedDepartureAt = null;
  state.useForecastWind = false;
  state.routeWindSamples = null;
  state.verticalPlan = {
    climbRateFpm: vp.climbRateFpm || 500,
    descentRateFpm: vp.descentRateFpm || 500,
    constraints: [],
    alternateConstraint: null,
  };
  loadAnnotations([]);
  loadAirspaceCards([]);
  redrawRoute();
  notifyProfileReset();
}

// ---------------------------------------------------------------------------
// Enregistrement automatique

export function hasPendingChange() {
  if (autosaveTimer !== null) return true;
  if (state.currentNavId == null) return false;
  return routeContentText(serializeCurrentRoute()) !== shownContent;
}

// Écrit la navigation courante entière. Le contenu montré n'est enregistré qu'après une écriture
// réussie : un échec laisse le changement en attente, il sera réécrit au prochain essai.
async function writeCurrentNav({ refreshList = true } = {}) {
  const list = currentList();
  const index = list.findIndex((d) => d.id === state.currentNavId);
  if (index < 0) {
    state.currentNavId = null;
    state.currentNavName = null;
    return false;
  }
  const previous = list[index];
  const route = serializeCurrentRoute();
  const doc = buildNavDocument({
    id: previous.id,
    name: previous.name,
    date: new Date().toISOString(),
    sortOrder: typeof previous.sortOrder === 'number' && Number.isFinite(previous.sortOrder) ? previous.sortOrder : 0,
  }, route);
  list[index] = doc;
  try {
    await storeOne(doc, list);
  } catch (err) {
    if (list[index] === doc) list[index] = previous;
    throw err;
  }
  shownDate = doc.date;
  shownContent = routeContentText(route);
  rememberLast(doc);
  if (refreshList) renderNavList();
  navDirty(false);
  return true;
}

export function cancelAutosave() {
  if (autosaveTimer !== null) clearTimeout(autosaveTimer);
  autosaveTimer = null;
}

export function scheduleAutosave() {
  if (state.currentNavId == null) return;
  cancelAutosave();
  autosaveTimer = setTimeout(() => {
    autosaveTimer = null;
    writeCurrentNav().catch((err) => console.warn('[autosave] échec:', err));
  }, AUTOSAVE_DELAY_MS);
}

// Écrit le changement en attente, et seulement s'il y en a un : réécrire une navigation
// inchangée lui donnerait une date neuve qui gagnerait à tort la synchronisation.
export async function flushAutosave({ refreshList = true } = {}) {
  const pending = hasPendingChange();
  cancelAutosave();
  if (!pending) return false;
  return writeCurrentNav({ refreshList });
}

// Vidage avant une opération qui change la liste sans toucher à la route affichée (renommage,
// suppression d'une autre navigation, import) : un échec est journalisé, le changement reste en
// attente et sera réécrit. Répond si le vidage a réussi.
async function flushBeforeChange(options) {
  try {
    await flushAutosave(options);
    return true;
  } catch (err) {
    console.warn('[autosave] échec:', err);
    return false;
  }
}

// ---------------------------------------------------------------------------
// Démarrage et rechargement

export async function initStorage() {
  const local = readLocalList();
  repairNavList(local);
  if (hasNativeDb()) {
    const answer = await dbGetNavigations();
    if (hasNativeDb()) {
      initialised = true;
      const fromDb = Array.isArray(answer) ? answer.filter(isObject) : [];
      if (fromDb.length > 0) {
        repairNavList(fromDb);
        navs = fromDb;
      } else {
        navs = local;
        // Migration unique depuis le mode navigateur.
        if (local.length > 0) await dbPutNavigations(local);
      }
      return listNavs();
    }
  }
  initialised = true;
  navs = currentList();
  return listNavs();
}

export async function reloadNavsFromDb() {
  if (!hasNativeDb()) return null;
  const answer = await dbGetNavigations();
  if (!Array.isArray(answer)) return null;
  const list = answer.filter(isObject);
  repairNavList(list);
  navs = list;
  const index = list.findIndex((d) => d.id === state.currentNavId);
  if (index >= 0 && !hasPendingChange()) {
    const doc = list[index];
    if (doc.date !== shownDate || doc.name !== state.currentNavName) {
      await loadNav(index, { closePanel: false, saveCurrent: false, force: true, keepView: true });
    }
  }
  renderNavList();
  return listNavs();
}

// ---------------------------------------------------------------------------
// Chargement

function showView(doc) {
  const center = latLngOrNull(doc.center);
  const zoom = doc.zoom;
  if (!center || !(typeof zoom === 'number' && Number.isFinite(zoom)) || !state.map) return;
  state.map.setView(center, zoom, { animate: false });
  let decl = 0;
  try {
    decl = getMagneticDeclination(center.lat, center.lng);
  } catch {
    decl = 0;
  }
  const declInput = byId('decl');
  if (declInput) declInput.value = (Number.isFinite(decl) ? decl : 0).toFixed(1);
  const src = byId('declSrc');
  if (src) {
    if ('value' in src) src.value = '°';
    else src.textContent = '°';
  }
}

export async function loadNav(index, { closePanel: close = true, saveCurrent = true, force = false, keepView = false } = {}) {
  const list = currentList();
  const doc = list[index];
  if (!isObject(doc)) return false;
  if (doc.id === state.currentNavId && !force) {
    state.currentNavName = doc.name;
    if (close) closeSavePanel();
    return true;
  }
  // Quitter la navigation remplacerait la route affichée : un changement qui n'a pas pu être
  // écrit arrête le changement de navigation, pour ne rien perdre.
  if (saveCurrent) {
    try {
      await flushAutosave();
    } catch (err) {
      console.warn('[autosave] échec:', err);
      alertUser(t('save.unavailable', { error: errorText(err) }));
      return false;
    }
  }
  state.currentNavId = doc.id;
  state.currentNavName = doc.name;
  state.selectedRoutePointIndex = null;
  shownDate = doc.date ?? null;
  // L'avion d'abord : ses réglages viennent avant ceux de la navigation, qui l'emportent.
  if (typeof doc.aircraftId === 'string' && doc.aircraftId && aircraftProfileById(doc.aircraftId)) {
    selectAircraftProfileById(doc.aircraftId, { refresh: false });
  }
  state.routePoints = loadedPoints(doc.points);
  state.hdgPositions = loadedHdgPositions(doc.hdgPositions);
  const vp = storedVerticalPlan(doc.verticalPlan);
  const current = isObject(state.verticalPlan) ? state.verticalPlan : {};
  state.verticalPlan = {
    climbRateFpm: current.climbRateFpm || 500,
    descentRateFpm: current.descentRateFpm || 500,
    constraints: vp.constraints,
    alternateConstraint: vp.alternateConstraint,
  };
  state.departureIsAirport = doc.departureIsAirport === true;
  state.arrivalIsAirport = doc.arrivalIsAirport === true;
  state.alternateAirport = latLngOrNull(doc.alternateAirport);
  state.alternateHdgPosition = latLngOrNull(doc.alternateHdgPosition);
  state.plannedDepartureAt = plannedDepartureMs(doc.plannedDepartureAt);
  state.useForecastWind = doc.useForecastWind === true;
  state.routeWindSamples = null;
  setTickInterval(Number(doc.tickInterval) || 1, { markDirty: false });
  if (!keepView) showView(doc);
  loadAnnotations(Array.isArray(doc.annotations) ? doc.annotations : []);
  loadAirspaceCards(Array.isArray(doc.airspaceCards) ? doc.airspaceCards : []);
  redrawRoute();
  notifyProfileReset();
  rememberLast(doc);
  navDirty(false);
  recordShown(doc);
  renderNavList();
  if (close) closeSavePanel();
  return true;
}

export async function loadLastNav() {
  const index = lastNavIndex(currentList(), loadPrefs());
  if (index < 0) return false;
  return loadNav(index, { closePanel: false, saveCurrent: false });
}

// ---------------------------------------------------------------------------
// Création

const formField = (id) => byId(id);
const PICKERS = [
  ['newRouteDeparture', 'newRouteDepartureResults'],
  ['newRouteArrival', 'newRouteArrivalResults'],
  ['newRouteAlternate', 'newRouteAlternateResults'],
];

function formError(key, field, params) {
  const el = byId('newRouteError');
  if (el) el.textContent = t(key, params);
  field?.focus?.();
  return false;
}

export function promptNewFlightPlan(options = {}) {
  const panel = byId('savePanel');
  panel?.classList.add('open');
  byId('saveBtn')?.classList.add('active');
  byId('newRouteConfirm')?.removeAttribute('hidden');
  for (const [id] of PICKERS) setPickedAirfield(formField(id), null);
  const role = options.initialPointRole;
  if (options.initialPoint && (role === 'departure' || role === 'arrival')) {
    const airfield = nearestAirfield(options.initialPoint);
    if (airfield) setPickedAirfield(formField(role === 'departure' ? 'newRouteDeparture' : 'newRouteArrival'), airfield);
  }
  const error = byId('newRouteError');
  if (error) error.textContent = '';
  const name = formField('newRouteName');
  if (name) {
    name.value = '';
    requestAnimationFrame(() => name.focus());
  }
  return true;
}

export function cancelNewFlightPlan() {
  byId('newRouteConfirm')?.setAttribute('hidden', '');
  const error = byId('newRouteError');
  if (error) error.textContent = '';
  return false;
}

function profileHeightPx() {
  if (typeof document === 'undefined' || !document.body.classList.contains('profile-open')) return 0;
  const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--profile-height'));
  return Number.isFinite(raw) ? raw : DEFAULT_PROFILE_HEIGHT_PX;
}

function fitToRoute(points, alternate) {
  const view = state.map;
  if (!view || points.length === 0) return;
  const all = alternate ? [...points, alternate] : points;
  const lngs = all.map((p) => p.lng);
  const lats = all.map((p) => p.lat);
  const bounds = [[Math.min(...lngs), Math.min(...lats)], [Math.max(...lngs), Math.max(...lats)]];
  const map = view.getMaplibreMap();
  const padding = { top: 90, left: 60, right: 60, bottom: 60 + profileHeightPx() };
  try {
    map.fitBounds(bounds, { padding, maxZoom: FIT_MAX_ZOOM, animate: false });
  } catch {
    try {
      map.fitBounds(bounds, { padding: 20, maxZoom: FIT_MAX_ZOOM, animate: false });
    } catch (err) {
      console.warn('[navigations] cadrage de la route:', err);
    }
  }
}

export async function confirmNewFlightPlan() {
  const nameField = formField('newRouteName');
  const name = String(nameField?.value ?? '').trim();
  if (!name) return formError('save.name.required', nameField);
  if (currentList().some((d) => typeof d.name === 'string' && sameNameIgnoringCase(d.name, name))) {
    formError('save.name.duplicate', nameField);
    nameField?.select?.();
    return false;
  }
  const depField = formField('newRouteDeparture');
  const arrField = formField('newRouteArrival');
  const altField = formField('newRouteAlternate');
  const departure = pickedAirfield(depField);
  if (!departure) return formError('route.new.departure.required', depField);
  const arrival = pickedAirfield(arrField);
  if (!arrival) return formError('route.new.arrival.required', arrField);
  if (hasUnpickedText(altField)) return formError('route.new.alternate.invalid', altField);
  const alternate = pickedAirfield(altField);

  const previousId = state.currentNavId;
  try {
    // Un changement non écrit de la navigation courante arrête la création (message du formulaire) :
    // la remise à zéro de la route l'effacerait.
    await flushAutosave();
    let decl = 0;
    try {
      decl = getMagneticDeclination(departure.lat, departure.lng);
    } catch {
      decl = 0;
    }
    const points = initialRoutePoints(departure, arrival, Number.isFinite(decl) ? decl : 0);
    resetRouteContext(points, { airfields: true, alternate });
    fitToRoute(points, state.alternateAirport);
    const list = currentList();
    const doc = buildNavDocument({ id: newNavId(), name, date: new Date().toISOString(), sortOrder: nextTopSortOrder(list) }, serializeCurrentRoute());
    list.unshift(doc);
    try {
      await storeOne(doc, list);
    } catch (err) {
      const i = list.indexOf(doc);
      if (i >= 0) list.splice(i, 1);
      // La route affichée n'appartient plus à la navigation précédente : rien ne doit l'y écrire.
      if (state.currentNavId === previousId) {
        state.currentNavId = null;
        state.currentNavName = null;
      }
      throw err;
    }
    state.currentNavId = doc.id;
    state.currentNavName = doc.name;
    shownDate = doc.date;
    shownContent = routeContentText(serializeCurrentRoute());
    rememberLast(doc);
    cancelNewFlightPlan();
    renderNavList();
    navDirty(false);
    closeSavePanel();
    return true;
  } catch (err) {
    const el = byId('newRouteError');
    if (el) el.textContent = t('save.unavailable', { error: errorText(err) });
    return false;
  }
}

export function initFlightPlanPanel() {
  const name = formField('newRouteName');
  name?.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      confirmNewFlightPlan();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      cancelNewFlightPlan();
    }
  });
  for (const [fieldId, listId] of PICKERS) {
    attachAirfieldPicker(formField(fieldId), byId(listId), { onSubmit: () => confirmNewFlightPlan(), onCancel: () => cancelNewFlightPlan() });
  }
}

// ---------------------------------------------------------------------------
// Liste des navigations


function dateParts(doc) {
  const ms = navDateMs(doc);
  if (!ms) return { date: '', time: '' };
  const d = new Date(ms);
  return { date: d.toLocaleDateString(getDateLocale()), time: `${two(d.getHours())}:${two(d.getMinutes())}` };
}

function legacyAircraft(doc) {
  const a = doc.aircraft;
  return isObject(a) && ((typeof a.name === 'string' && a.name) || Number(a.groundSpeedKt) > 0) ? a : null;
}

function navAircraftName(doc) {
  const summary = typeof doc.aircraftId === 'string' ? aircraftSummaryById(doc.aircraftId) : null;
  if (summary) return summary.name;
  const legacy = legacyAircraft(doc);
  return legacy && typeof legacy.name === 'string' ? legacy.name : '';
}

// Durée affichée : le calcul intégré de l'avion de la navigation, sinon distance ÷ vitesse.
function navMinutes(doc, distanceNm) {
  const aircraft = (typeof doc.aircraftId === 'string' && aircraftProfileById(doc.aircraftId)) || legacyAircraft(doc);
  if (aircraft) {
    const perf = navigationPerformance(aircraft);
    const vp = storedVerticalPlan(doc.verticalPlan);
    const timing = createRouteTiming({
      aircraft,
      routePoints: validRoutePoints(doc.points),
      verticalPlan: { climbRateFpm: perf.climbRateFpm, descentRateFpm: perf.descentRateFpm, ...vp },
      useForecastWind: false,
      windSamples: null,
    });
    return timing.segment(0, distanceNm).segMin;
  }
  const summary = typeof doc.aircraftId === 'string' ? aircraftSummaryById(doc.aircraftId) : null;
  const speed = summary?.groundSpeedKt > 0 ? summary.groundSpeedKt : selectedAircraftPerformance().groundSpeedKt;
  return speed > 0 ? (distanceNm / speed) * 60 : 0;
}

let pendingRowLoad = null;
let dialogWired = false;

function wireLibraryDialog() {
  const dialog = byId('navLibraryDialog');
  const filter = byId('navLibraryFilter');
  if (!dialog || !filter) return;
  const title = byId('navLibraryTitle');
  if (title) title.textContent = t('save.open.label');
  filter.placeholder = t('save.summary.filter');
  filter.setAttribute('aria-label', t('save.summary.filter'));
  const close = byId('closeNavLibrary');
  if (close) close.setAttribute('aria-label', t('save.summary.close'));
  if (dialogWired) return;
  dialogWired = true;
  byId('openNavLibrary')?.addEventListener('click', () => {
    if (typeof dialog.showModal === 'function' && !dialog.open) dialog.showModal();
    else dialog.setAttribute('open', '');
    filter.focus();
  });
  close?.addEventListener('click', () => {
    if (typeof dialog.close === 'function') dialog.close();
    else dialog.removeAttribute('open');
  });
  filter.addEventListener('input', () => renderNavList());
}

function closeLibrary() {
  const dialog = byId('navLibraryDialog');
  if (dialog?.open && typeof dialog.close === 'function') dialog.close();
}

function navRow(doc, index, isCurrent) {
  const row = el('div', isCurrent ? 'nav-row active' : 'nav-row');
  const item = el('div', 'nav-item');
  const left = el('div', 'nav-item-left');
  const name = el('div', 'nav-item-name', String(doc.name ?? ''));
  name.id = `nav-name-${index}`;
  name.title = t('save.rename.hint');
  const { date, time } = dateParts(doc);
  const aircraft = navAircraftName(doc);
  const when = `${date} ${time}`.trim();
  left.append(name, el('div', 'nav-item-sub', aircraft ? `${aircraft} · ${when}` : when));
  const right = el('div', 'nav-item-right');
  const distanceNm = navDistanceNm(doc.points);
  const dist = el('div', 'nav-item-dist', String(Math.round(distanceNm)));
  dist.append(el('em', '', ' NM'));
  const meta = el('div', 'nav-item-meta', `${formatNavDuration(navMinutes(doc, distanceNm))} · ${validRoutePoints(doc.points).length} ${t('save.meta.wpt')}`);
  right.append(dist, meta);
  item.append(left, right);
  const del = el('button', 'nav-item-del', '✕');
  del.type = 'button';
  del.title = t('save.delete.title');
  del.setAttribute('aria-label', t('save.delete.aria', { name: String(doc.name ?? '') }));
  del.addEventListener('click', (ev) => {
    ev.stopPropagation();
    askDelete(row, doc, index);
  });
  row.append(item, del);
  if (!isCurrent) {
    row.addEventListener('click', () => {
      if (pendingRowLoad !== null) return;
      pendingRowLoad = setTimeout(() => {
        pendingRowLoad = null;
        loadNav(index)
          .then((ok) => { if (ok) closeLibrary(); })
          .catch((err) => alertUser(t('save.unavailable', { error: errorText(err) })));
      }, ROW_LOAD_DELAY_MS);
    });
  }
  name.addEventListener('dblclick', (ev) => {
    ev.stopPropagation();
    if (pendingRowLoad !== null) clearTimeout(pendingRowLoad);
    pendingRowLoad = null;
    startRename(index);
  });
  return row;
}

function askDelete(row, doc, index) {
  row.classList.add('confirming-delete');
  const group = el('div', 'nav-delete-confirm');
  group.setAttribute('role', 'group');
  const text = el('span', 'nav-delete-confirm-text', t('save.delete.confirm', { name: String(doc.name ?? '') }));
  const confirm = el('button', 'btn nav-delete-confirm-btn', t('save.delete.action'));
  confirm.type = 'button';
  const cancel = el('button', 'btn', t('save.delete.cancel'));
  cancel.type = 'button';
  group.append(text, confirm, cancel);
  for (const b of [confirm, cancel]) b.addEventListener('click', (ev) => ev.stopPropagation());
  cancel.addEventListener('click', () => renderNavList());
  confirm.addEventListener('click', () => {
    confirm.disabled = true;
    cancel.disabled = true;
    deleteNav(index, { confirmed: true }).then((ok) => {
      if (!ok) renderNavList();
    });
  });
  row.replaceChildren(group);
  confirm.focus();
}

export function renderNavList() {
  renderActiveRouteSummary();
  if (typeof document === 'undefined') return;
  const listEl = byId('navList');
  const activeEl = byId('activeNav');
  if (!listEl || !activeEl) return;
  wireLibraryDialog();
  const list = currentList();
  const current = list.findIndex((d) => d.id === state.currentNavId);
  activeEl.replaceChildren(current >= 0 ? navRow(list[current], current, true) : el('div', 'nav-active-empty', t('save.active.empty')));
  const others = list
    .map((doc, index) => ({ doc, index }))
    .filter(({ index }) => index !== current)
    .sort((a, b) => (navDateMs(b.doc) || -Infinity) - (navDateMs(a.doc) || -Infinity));
  const count = byId('openNavCount');
  if (count) count.textContent = String(others.length);
  const exportBtn = byId('exportActiveNavBtn');
  if (exportBtn) exportBtn.disabled = current < 0;
  const query = foldText(byId('navLibraryFilter')?.value ?? '').trim();
  const shown = query
    ? others.filter(({ doc }) => {
      const { date } = dateParts(doc);
      return foldText([doc.name ?? '', navAircraftName(doc), date].join(' ')).includes(query);
    })
    : others;
  if (shown.length === 0) {
    listEl.replaceChildren(el('div', 'nav-list-empty', t(list.length > 0 ? 'save.open.empty' : 'save.empty')));
    return;
  }
  listEl.replaceChildren(...shown.map(({ doc, index }) => navRow(doc, index, false)));
}

// ---------------------------------------------------------------------------
// Renommage et suppression

export function startRename(index) {
  const nameEl = byId(`nav-name-${index}`);
  if (!nameEl || nameEl.querySelector('input')) return;
  const doc = currentList()[index];
  if (!doc) return;
  const input = el('input', 'nav-rename-input');
  input.type = 'text';
  input.value = String(doc.name ?? '');
  nameEl.replaceChildren(input);
  input.focus();
  input.select();
  let done = false;
  const commit = async () => {
    if (done) return;
    done = true;
    const value = input.value.trim();
    try {
      if (value && value !== doc.name) {
        await flushBeforeChange({ refreshList: false });
        const list = currentList();
        const target = list.find((d) => d.id === doc.id);
        if (target) {
          const previousName = target.name;
          target.name = value;
          if (target.id === state.currentNavId) state.currentNavName = value;
          try {
            await storeOne(target, list);
          } catch (err) {
            target.name = previousName;
            if (target.id === state.currentNavId) state.currentNavName = previousName;
            throw err;
          }
          if (target.id === state.currentNavId) rememberLast(target);
        }
      }
    } catch (err) {
      alertUser(t('save.renameError', { error: errorText(err) }));
    }
    renderNavList();
  };
  input.addEventListener('click', (ev) => ev.stopPropagation());
  input.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    if (ev.key === 'Enter') {
      ev.preventDefault();
      commit();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      done = true;
      renderNavList();
    }
  });
  input.addEventListener('blur', () => commit());
}

export async function deleteNav(index, { confirmed = false } = {}) {
  if (confirmed !== true) return false;
  const list = currentList();
  const doc = list[index];
  if (!isObject(doc)) return false;
  const wasCurrent = doc.id === state.currentNavId;
  if (wasCurrent) cancelAutosave();
  else await flushBeforeChange();
  const live = currentList();
  const at = live.findIndex((d) => d.id === doc.id);
  if (at < 0) return false;
  live.splice(at, 1);
  try {
    if (hasNativeDb()) await dbDeleteNavigation(doc.id);
    else writeLocalList(live);
  } catch (err) {
    live.splice(at, 0, doc);
    alertUser(t('save.deleteError', { error: errorText(err) }));
    renderNavList();
    return false;
  }
  if (wasCurrent) {
    state.currentNavId = null;
    state.currentNavName = null;
    shownDate = null;
    shownContent = null;
    resetRouteContext([]);
    savePrefs({ lastNavId: null, lastNavName: null, lastNavDate: null })
      .catch((err) => console.warn('[navigations] préférences de la dernière navigation:', err));
    navDirty(false);
  }
  renderNavList();
  return true;
}

// ---------------------------------------------------------------------------
// Fichiers de navigation

function download(content, fileName) {
  const blob = new Blob([content], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// Document exporté : la navigation courante telle que le pilote la voit ; quand son dernier
// changement n'a pas pu être écrit, il est construit depuis la route affichée.
function exportedDocument() {
  const stored = currentList().find((d) => d.id === state.currentNavId);
  if (!stored || !hasPendingChange()) return stored ?? null;
  return buildNavDocument({
    id: stored.id,
    name: stored.name,
    date: new Date().toISOString(),
    sortOrder: typeof stored.sortOrder === 'number' && Number.isFinite(stored.sortOrder) ? stored.sortOrder : 0,
  }, serializeCurrentRoute());
}

export async function exportActiveNav() {
  await flushBeforeChange();
  const doc = exportedDocument();
  if (!doc) return false;
  try {
    const content = await exportNavContent(doc);
    const defaultName = exportFileName(doc.name);
    const api = getBridge();
    if (api) await api.invoke('save_json', { defaultName, content });
    else download(content, defaultName);
    return true;
  } catch (err) {
    console.warn('[navigations] export impossible:', err);
    alertUser(t('save.unavailable', { error: errorText(err) }));
    return false;
  }
}

// N'écrit que les navigations ajoutées (une écriture chacune) : réécrire la liste entière
// donnerait une date neuve à toutes et pourrait effacer une navigation tirée entre-temps. Une
// écriture refusée arrête l'import ; la liste en mémoire garde exactement ce qui a été écrit.
async function storeImported(added) {
  const list = currentList();
  if (!hasNativeDb()) {
    list.push(...added);
    try {
      writeLocalList(list);
    } catch (err) {
      list.splice(list.length - added.length, added.length);
      throw err;
    }
    return;
  }
  for (const doc of added) {
    await dbPutNavigation(doc);
    if (!navs.some((d) => d.id === doc.id)) navs.push(doc);
  }
}

export async function importNavs(input) {
  const file = input?.files?.[0];
  if (!file) return false;
  let entries;
  try {
    let text;
    try {
      text = await file.text();
    } finally {
      input.value = '';
    }
    entries = await parseNavFileText(text);
  } catch (err) {
    console.warn('[navigations] fichier refusé:', err);
    alertUser(t('save.importInvalid'));
    return false;
  }
  await flushBeforeChange();
  const added = planNavImport(currentList(), entries);
  try {
    if (added.length > 0) await storeImported(added);
  } catch (err) {
    console.warn('[navigations] import interrompu:', err);
    alertUser(t('save.importInvalid'));
    renderNavList();
    return false;
  }
  renderNavList();
  return true;
}
