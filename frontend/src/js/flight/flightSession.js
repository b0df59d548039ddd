// Entrée et sortie du mode vol, bouton d'en-tête et boucle de rendu qui anime les autres pièces.
import { t } from '../i18n.js';
import { state } from '../state.js';
import { beginTrackRecording, endTrackRecording } from '../storage/TrackRecorderManager.js';
import { closeFlightLockedPanels } from '../ui/PanelManager.js';
import { setUiScaleFlightMode } from '../ui/UiScale.js';
import { closeDirectToDialog } from './DirectToDialog.js';
import { beginFlightAlerts, endFlightAlerts } from './flightAlerts.js';
import { wallNowSec } from './flightClock.js';
import { ensureFlightButton, renderFlightButton } from './flightButton.js';
import { endDirectTo, removeDestinationMarker } from './flightDestination.js';
import { ensureHud, refreshReadouts, updateTerrainAhead } from './flightHud.js';
import { flightVectorGeometry, smoothDisplayTrack, updateFlightAircraftVisual } from './flightMapModel.js';
import {
  applyCamera, clearGestures, createAircraft, recentre, removeAircraft, removeVector, resetOrientation,
  setFollowing, updateVector,
} from './flightMapView.js';
import {
  applySimStatus, closeSourceDialog, onGeolocationError, openSourceDialog, processFix, resetComputed,
  startSimulator,
} from './flightSource.js';
import {
  $, GEO_OPTIONS, READOUT_S, S, STATIONARY_MPS, VECTOR_S, callProfile, isTouchLayout, nowSec, root,
  sessionHooks, setAirspaceAltitude, showFlightMessage,
} from './flightState.js';

// --- Bouton ---

export function updateButton() {
  renderFlightButton($('flightBtn'), { active: S.active, follow: S.follow });
  root().classList.toggle('mobile-flight-active', S.active);
  const mobile = $('mobileFlightBtn');
  if (mobile) {
    mobile.classList.toggle('active', S.active);
    mobile.setAttribute('aria-pressed', String(S.active));
  }
  setUiScaleFlightMode(S.active);
}

// Le bouton (posé au démarrage, ou créé ici) reçoit une fois son action.
export function createButton() {
  const btn = ensureFlightButton();
  if (btn.dataset.flightWired) return;
  btn.dataset.flightWired = '1';
  btn.addEventListener('click', () => toggleFlightMode());
}

const announceChange = () => document.dispatchEvent(new CustomEvent('skarvel:flight-mode-changed', { detail: { active: S.active } }));

// --- Entrée et sortie ---

export function enterFlightMode(source = 'flight') {
  if (S.active) return;
  if (source === 'flight' && !globalThis.navigator?.geolocation) {
    showFlightMessage('GPS indisponible sur cet appareil');
    return;
  }
  S.active = true;
  state.flightPositionSource = source;
  S.follow = true;
  S.orientation = 'north-up';
  clearGestures();
  resetComputed();
  S.simStatus = null;
  S.freshUntil = 0;
  S.zonesExpanded = true;
  S.lastGsShown = 0;
  S.lastTrackText = '---';
  S.destIndex = state.routePoints.length > 1 ? 1 : 0;
  S.directTarget = null;
  S.directTargetId = null;
  S.airport = null;
  S.airportFor = null;
  state.flightDirectTo = null;
  beginTrackRecording(source);
  updateButton();
  announceChange();
  closeFlightLockedPanels();
  ensureHud();
  beginFlightAlerts();
  if (isTouchLayout()) {
    callProfile('setVerticalProfileFlightMode', true);
    callProfile('setVerticalProfileFlightAircraft', null);
  }
  if (source === 'simulation') {
    startSimulator();
  } else {
    S.watchId = navigator.geolocation.watchPosition(
      (pos) => { if (state.flightPositionSource === 'flight') processFix(pos, false); },
      (err) => onGeolocationError(err),
      GEO_OPTIONS,
    );
  }
  if (S.active) S.frame = requestAnimationFrame(renderFrame);
}

export function leaveFlightMode() {
  if (!S.active) return;
  S.active = false;
  state.flightPositionSource = null;
  endTrackRecording().catch((err) => console.warn('[vols] clôture', err));
  if (S.receiver) {
    const receiver = S.receiver;
    S.receiver = null;
    S.closing = S.closing.catch(() => {}).then(() => receiver.stop()).catch((err) => {
      console.warn('[vol] simulation_stop', err);
      showFlightMessage(t('flight.source.stopError'));
    });
  }
  S.simStatus = null;
  S.freshUntil = 0;
  $('flightSimulationStatus')?.remove();
  setAirspaceAltitude(null);
  clearGestures();
  if (S.watchId !== null) navigator.geolocation?.clearWatch(S.watchId);
  S.watchId = null;
  if (S.frame !== null) cancelAnimationFrame(S.frame);
  S.frame = null;
  S.tracker = null;
  removeAircraft();
  removeDestinationMarker();
  removeVector();
  S.hud?.remove();
  S.hud = null;
  S.tapeSlots = null;
  endFlightAlerts();
  callProfile('setVerticalProfileFlightAircraft', null);
  callProfile('setVerticalProfileFlightMode', false);
  closeDirectToDialog();
  endDirectTo();
  resetOrientation();
  S.ahead.counter += 1;
  updateButton();
  announceChange();
}

export function isFlightModeActive() {
  return S.active;
}

export function toggleFlightMode() {
  if (!S.active) {
    openSourceDialog();
  } else if (S.follow) {
    leaveFlightMode();
  } else {
    clearGestures();
    setFollowing(true);
    recentre();
  }
}

export function setFlightModeActive(active, source) {
  if (active) {
    if (source === 'flight' || source === 'simulation') enterFlightMode(source);
    else if (!S.active) openSourceDialog();
  } else {
    closeSourceDialog();
    leaveFlightMode();
  }
  return S.active;
}

// --- Boucle de rendu ---

function renderFrame() {
  if (!S.active) return;
  S.frame = requestAnimationFrame(renderFrame);
  const now = nowSec();
  // flux muet : compté en temps réel, comme l'âge des positions du récepteur
  if (state.flightPositionSource === 'simulation' && S.freshUntil > 0 && wallNowSec() > S.freshUntil) applySimStatus('lost');
  if (!S.tracker?.initialized) return;
  const dt = S.lastFrame ? now - S.lastFrame : 0;
  S.lastFrame = now;
  const pose = S.tracker.project(now);
  S.lastPosition = { lat: pose.lat, lng: pose.lon };
  const target = pose.moving ? pose.trackDeg : (S.lastReliableTrack ?? S.displayTrack ?? 0);
  const smoothed = smoothDisplayTrack(S.displayTrack ?? target, target, dt, S.displayRate);
  S.displayTrack = smoothed.value;
  S.displayRate = smoothed.velocity;
  if (pose.moving) S.lastReliableTrack = S.displayTrack;
  if (now - S.lastReadout >= READOUT_S) {
    S.lastReadout = now;
    refreshReadouts(pose);
  }
  if (!S.marker) createAircraft();
  const moving = pose.speed > STATIONARY_MPS;
  if (moving || !S.rendered) {
    S.marker?.setLngLat([S.lastPosition.lng, S.lastPosition.lat]);
    if (S.marker) updateFlightAircraftVisual(S.marker, S.markerRot, S.displayTrack, S.orientation);
    if (now - S.lastVector >= VECTOR_S) {
      S.lastVector = now;
      updateVector(flightVectorGeometry(S.lastPosition, pose, S.displayTrack));
    }
    S.rendered = true;
  }
  applyCamera(S.displayTrack);
  if (pose.moving) updateTerrainAhead(pose, now);
}

// Entrée, sortie et bouton, appelés par les sources de position et la vue de carte.
Object.assign(sessionHooks, { updateButton, enterFlightMode, leaveFlightMode });
