// Édition de la route : ajout, retour arrière, effacement, désignation des terrains, intervalle
// des repères, aimant, mode dessin, et câblage clavier et souris (Ctrl maintenu, Ctrl+clic,
// clic en mode dessin verrouillé, appui sur une branche en mode édition mobile).
// Après chaque changement : dessin complet, puis signal de navigation modifiée.
import { state } from '../state.js';
import { savePrefs } from '../storage/PrefsManager.js';
import {
  addPoint, clearRouteContext, designateArrival, designateDeparture, getAirportRolesOf, insertIntoLeg, integerIndex,
  toggleAlternate, undoLastPoint,
} from './routeModel.js';
import {
  clearWaypointSelection, ensureRouteRenderer, markRouteChanged, redrawRoute, snapRoutePosition,
} from './RouteRenderer.js';
import { routeBranchPointCreationEnabled, routePointCreationEnabled } from './RouteEditMode.js';
import { ROUTE_HIT_LINE_LAYER } from './RouteGlLayers.js';
import { segmentInsertPending, setSegmentInsertPending } from './segmentInsert.js';

export { segmentInsertPending, setSegmentInsertPending };

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

function changed() {
  redrawRoute();
  markRouteChanged();
}

// ---------------------------------------------------------------------------
// Formulaire de nouvelle navigation (magasin des navigations)

// Formulaire donné par l'application une fois le panneau des plans de vol installé ; avant,
// la confirmation simple de la page.
let flightPlanForm = {};

export function provideFlightPlanForm({ prompt, cancel, confirm } = {}) {
  flightPlanForm = { prompt, cancel, confirm };
}

export function promptNewRoute(options = {}) {
  if (typeof flightPlanForm.prompt === 'function') return flightPlanForm.prompt(options);
  byId('newRouteConfirm')?.removeAttribute('hidden');
  return false;
}

export function cancelNewRoute() {
  if (typeof flightPlanForm.cancel === 'function') return flightPlanForm.cancel();
  byId('newRouteConfirm')?.setAttribute('hidden', '');
  return false;
}

export function confirmNewRoute() {
  if (typeof flightPlanForm.confirm === 'function') return flightPlanForm.confirm();
  return false;
}

// ---------------------------------------------------------------------------
// Opérations

export function addRoutePoint(position) {
  const snapped = snapRoutePosition(position);
  if (state.currentNavId == null) {
    promptNewRoute({ initialPoint: snapped, initialPointRole: null });
    return false;
  }
  clearWaypointSelection();
  addPoint(state, snapped);
  changed();
  return true;
}

export function undoPoint() {
  if (!state.routePoints.length) return;
  clearWaypointSelection();
  undoLastPoint(state);
  changed();
}

export function clearRoute() {
  clearWaypointSelection();
  clearRouteContext(state);
  changed();
}

export function getAirportRoles(position) {
  return getAirportRolesOf(state, position);
}

function designate(fn, role, position) {
  clearWaypointSelection();
  const result = fn(state, position);
  if (result === 'prompt') {
    promptNewRoute({ initialPoint: position, initialPointRole: role });
    return;
  }
  if (result) changed();
}

export function toggleDepartureAirport(position) {
  designate(designateDeparture, 'departure', position);
}

export function toggleArrivalAirport(position) {
  designate(designateArrival, 'arrival', position);
}

export function toggleAlternateAirport(position) {
  toggleAlternate(state, position);
  changed();
}

export function setTickInterval(minutes, { markDirty = true } = {}) {
  const value = Number(minutes);
  state.tickInterval = Number.isFinite(value) && value > 0 ? value : 1;
  for (const n of [1, 2, 5, 10]) byId(`t${n}`)?.classList.toggle('active', n === state.tickInterval);
  const current = byId('tickCurrent');
  if (current) current.textContent = `${state.tickInterval}'`;
  const select = byId('aircraftTickInterval');
  if (select && select.value !== String(state.tickInterval)) select.value = String(state.tickInterval);
  redrawRoute();
  if (markDirty) markRouteChanged();
}

export function setRouteSnapEnabled(enabled, { persist = true } = {}) {
  state.routeSnapEnabled = enabled !== false;
  const btn = byId('snapBtn');
  if (btn) {
    btn.classList.toggle('active', state.routeSnapEnabled);
    btn.setAttribute('aria-pressed', state.routeSnapEnabled ? 'true' : 'false');
  }
  if (persist) savePrefs({ routeSnapEnabled: state.routeSnapEnabled }).catch((err) => console.warn('[route] préférence de l’aimant:', err));
}

export function toggleRouteSnap() {
  setRouteSnapEnabled(!state.routeSnapEnabled);
}

function setDrawingClasses(on, lock) {
  const btn = byId('drawBtn');
  if (btn) {
    btn.classList.toggle('active', on);
    if (lock !== undefined) btn.classList.toggle('active-lock', lock);
  }
  byId('map')?.classList.toggle('drawing', on);
}

// Mode dessin verrouillé (bouton) : un clic sans Ctrl crée un point.
export function toggleDraw() {
  const locked = byId('drawBtn')?.classList.contains('active-lock') === true;
  state.drawingMode = !locked;
  setDrawingClasses(!locked, !locked);
}

// ---------------------------------------------------------------------------
// Câblage clavier et souris

let eventsInstalled = false;

const pointPickActive = () => state.weather?.pointPickMode === true;

function onMapMouseUp(ev) {
  if (ev.button !== 0 || pointPickActive() || !ev.ctrlKey || ev.defaultPrevented) return;
  if (segmentInsertPending()) {
    setSegmentInsertPending(false);
    return;
  }
  const view = state.map;
  const box = view.getContainer().getBoundingClientRect();
  addRoutePoint(view.containerPointToLatLng({ x: ev.clientX - box.left, y: ev.clientY - box.top }));
}

// Appui sur une branche (mobile, mode édition) : le pixel exact est interrogé, rien d'autre.
function legUnder(e) {
  const map = state.map.getMaplibreMap();
  try {
    if (!map.getLayer(ROUTE_HIT_LINE_LAYER)) return null;
    const point = e.containerPoint ?? state.map.latLngToContainerPoint(e.latlng);
    const feature = map.queryRenderedFeatures([point.x, point.y], { layers: [ROUTE_HIT_LINE_LAYER] })?.[0];
    const seg = integerIndex(feature?.properties?._seg);
    return seg !== null && seg >= 0 && seg < state.routePoints.length - 1 ? seg : null;
  } catch {
    return null;
  }
}

function onMapClick(e) {
  const dom = e.originalEvent;
  if (!e.latlng || (dom && (dom.defaultPrevented || dom.ctrlKey)) || pointPickActive()) return;
  if (routeBranchPointCreationEnabled()) {
    const seg = legUnder(e);
    if (seg !== null) {
      clearWaypointSelection();
      insertIntoLeg(state, seg, snapRoutePosition(e.latlng));
      state.selectedRoutePointIndex = seg + 1;
      changed();
      return;
    }
    addRoutePoint(e.latlng);
    return;
  }
  if (routePointCreationEnabled()) addRoutePoint(e.latlng);
}

export function initRouteEvents() {
  if (eventsInstalled || typeof document === 'undefined') return;
  eventsInstalled = true;
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Control' || state.drawingMode) return;
    state.drawingMode = true;
    setDrawingClasses(true);
  });
  document.addEventListener('keyup', (ev) => {
    if (ev.key !== 'Control' || byId('drawBtn')?.classList.contains('active-lock')) return;
    state.drawingMode = false;
    setDrawingClasses(false);
  });
  // Ctrl relâché hors de la fenêtre : le mode dessin ne reste pas collé.
  window.addEventListener('blur', () => {
    if (byId('drawBtn')?.classList.contains('active-lock') || !state.drawingMode) return;
    state.drawingMode = false;
    setDrawingClasses(false);
  });
  document.addEventListener('contextmenu', (ev) => {
    if (ev.ctrlKey) ev.preventDefault();
  });
  const view = state.map;
  if (!view) return;
  view.getContainer().addEventListener('mouseup', onMapMouseUp);
  view.on('click', onMapClick);
  ensureRouteRenderer();
  redrawRoute({ notifyProfile: false });
}
