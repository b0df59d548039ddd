// État partagé du mode vol (un seul objet S), constantes, messages et modules voisins chargés
// à la demande. Les imports du vol vont dans un seul sens, FlightModeManager en haut, ce module en
// bas ; flightSession pose dans sessionHooks les fonctions qu'appellent les modules qu'il importe.
import { loadOptionalModule } from '../utils/optionalModule.js';
import { state } from '../state.js';
import { flightNowSec } from './flightClock.js';

// Carte MapLibre sous la vue : marqueurs, sources et caméra du vol lui parlent directement.
export const glMap = () => state.map?.getMaplibreMap?.() ?? state.map;

export const GEO_OPTIONS = Object.freeze({ enableHighAccuracy: true, maximumAge: 0, timeout: 15000 });
export const MESSAGE_MS = 3200;
export const DIRECT_TO_MIN_GS_KT = 40;
export const DIRECT_TO_FALLBACK_GS_KT = 100;
export const READOUT_S = 0.2;
export const VECTOR_S = 0.12;
export const STATIONARY_MPS = 0.3;
export const SIM_STALE_S = 5;
export const AUTO_RECENTRE_MS = 10000;
export const GESTURE_PX = 3;
export const DOUBLE_TAP_MS = 420;
export const MPS_TO_KT = 1.94384;

export const $ = (id) => document.getElementById(id);
export const root = () => document.documentElement;
export const nowSec = flightNowSec;
export const isTouchLayout = () => root().classList.contains('is-mobile');

export const S = {
  active: false,
  tracker: null,
  watchId: null,
  frame: null,
  receiver: null,
  closing: Promise.resolve(),
  simStatus: null,
  freshUntil: 0,
  lastPosition: null,
  lastReliableTrack: null,
  displayTrack: null,
  displayRate: 0,
  smoothedAltFt: null,
  fixSpeedMps: null,
  slope: 0,
  altSample: null,
  fixMemory: null,
  groundFt: null,
  airfieldFt: null,
  follow: true,
  orientation: 'north-up',
  rendered: false,
  lastFrame: 0,
  lastVector: 0,
  lastReadout: 0,
  destIndex: 0,
  directTarget: null,
  directTargetId: null,
  directSeq: 0,
  lastGsShown: 0,
  airport: null,
  airportFor: null,
  lookedUp: new WeakSet(),
  marker: null,
  markerRot: null,
  destMarker: null,
  vector: { installed: false, coords: null, onStyle: null },
  camera: new WeakMap(),
  gestures: { map: new Set(), pointers: new Map(), origin: null, user: false, release: null, recentre: null },
  ahead: { counter: 0, last: null },
  zones: [],
  zonesExpanded: true,
  hud: null,
  tapeSlots: null,
  tapeBase: null,
  lastTrackText: '---',
  sourceDialog: null,
};

// Pas de la bande de cap en px (variable CSS « --heading-step » de l'échelle), 34 à défaut.
export function headingStep(scale) {
  const v = parseFloat(getComputedStyle(scale).getPropertyValue('--heading-step'));
  return Number.isFinite(v) && v > 0 ? v : 34;
}

// Fonctions de flightSession appelées par les modules qu'il importe (flightSource, flightMapView) :
// posées au chargement de flightSession, qui les importe tous ; sans lui, rien ne se passe.
export const sessionHooks = {
  updateButton: () => {},
  enterFlightMode: () => {},
  leaveFlightMode: () => {},
};

// --- Messages ---

let toastTimer = null;
export function showFlightMessage(text) {
  let el = $('flightToast');
  if (!el) {
    el = document.createElement('div');
    el.id = 'flightToast';
    el.className = 'flight-toast';
    document.body.append(el);
  }
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), MESSAGE_MS);
}

// --- Modules voisins chargés à la demande ---

export const overlay = () => loadOptionalModule('map/VectorOverlayManager.js');
export const profileModule = () => loadOptionalModule('profile/VerticalProfileManager.js');

export function callProfile(name, ...args) {
  profileModule()
    .then((m) => { if (typeof m?.[name] === 'function') m[name](...args); })
    .catch((err) => console.warn('[vol] profil vertical', err));
}

export function setAirspaceAltitude(ft) {
  overlay()
    .then((m) => { if (typeof m?.setFlightAirspaceAltitude === 'function') m.setFlightAirspaceAltitude(ft); })
    .catch(() => {});
}
