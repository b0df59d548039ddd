// Liaison entre un document de navigation et la route de l'état partagé : sérialisation de la
// route affichée, application d'un document à l'état et à la carte, remise à zéro, crochets de
// la page (marque « non enregistré », profil vertical). Aucun état propre : tout est dans `state`.
import { state } from '../../state.js';
import { getMagneticDeclination } from '../../utils/geo.js';
import { isPlainObject } from '../../utils/object.js';
import { showAppAlert } from '../../ui/AppAlert.js';
import { closePanel } from '../../ui/PanelManager.js';
import { getAnnotations, loadAnnotations } from '../../ui/AnnotationManager.js';
import { selectAircraftProfileById, aircraftProfileById, selectedAircraftId } from '../../storage/AircraftManager.js';
import {
  latLngOrNull, loadedHdgPositions, loadedPoints, plannedDepartureMs, serializeRoute, storedVerticalPlan,
} from './navDocument.js';
import { setTickInterval } from '../RouteManager.js';
import { redrawRoute } from '../RouteRenderer.js';
import { routeNeighbours } from '../RouteNeighbours.js';
import { signalNavDirty, signalRouteChanged } from '../../utils/events.js';

export const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

// Alerte du pilote ; sans page, la ligne de console suffit.
export function alertUser(message) {
  if (typeof document === 'undefined') console.warn(message);
  else showAppAlert(message);
}

export const errorText = (err) => (err && typeof err.message === 'string' ? err.message : String(err));

// Ordre de tri d'un document (0 quand ce n'est pas un nombre fini).
export const finiteSortOrder = (doc) => (typeof doc?.sortOrder === 'number' && Number.isFinite(doc.sortOrder) ? doc.sortOrder : 0);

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

// La route affichée, telle qu'un document l'enregistre.
export function serializeCurrentRoute() {
  const { center, zoom } = mapView();
  return serializeRoute(state, {
    aircraftId: selectedAircraftId(),
    center,
    zoom,
    annotations: getAnnotations(),
    airspaceCards: airspaceCards(),
  });
}

export function navDirty(flag) {
  signalNavDirty(flag);
}

function notifyProfileReset() {
  signalRouteChanged({ resetView: true });
}

export function closeSavePanel() {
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
export function resetRouteContext(points = [], { airfields = false, alternate = null } = {}) {
  const vp = isPlainObject(state.verticalPlan) ? state.verticalPlan : {};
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

export function declinationAt(point) {
  try {
    const decl = getMagneticDeclination(point.lat, point.lng);
    return Number.isFinite(decl) ? decl : 0;
  } catch {
    return 0;
  }
}

function showView(doc) {
  const center = latLngOrNull(doc.center);
  const zoom = doc.zoom;
  if (!center || !(typeof zoom === 'number' && Number.isFinite(zoom)) || !state.map) return;
  state.map.setView(center, zoom, { animate: false });
  const declInput = byId('decl');
  if (declInput) declInput.value = declinationAt(center).toFixed(1);
  const src = byId('declSrc');
  if (src) {
    if ('value' in src) src.value = '°';
    else src.textContent = '°';
  }
}

// Applique un document à l'état partagé et à la carte (étapes du chargement hors magasin).
export function applyNavToRoute(doc, { keepView = false } = {}) {
  state.currentNavId = doc.id;
  state.currentNavName = doc.name;
  state.selectedRoutePointIndex = null;
  // L'avion d'abord : ses réglages viennent avant ceux de la navigation, qui l'emportent.
  if (typeof doc.aircraftId === 'string' && doc.aircraftId && aircraftProfileById(doc.aircraftId)) {
    selectAircraftProfileById(doc.aircraftId, { refresh: false });
  }
  state.routePoints = loadedPoints(doc.points);
  state.hdgPositions = loadedHdgPositions(doc.hdgPositions);
  const vp = storedVerticalPlan(doc.verticalPlan);
  const current = isPlainObject(state.verticalPlan) ? state.verticalPlan : {};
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
}
