// Entrée et sortie du mode vol, bouton d'en-tête et boucle de rendu qui anime les autres pièces.
import { t } from '../i18n.js';
import { state } from '../state.js';
import { beginTrackRecording, endTrackRecording } from '../storage/TrackRecorderManager.js';
import { closeFlightLockedPanels } from '../ui/PanelManager.js';
import { setUiScaleFlightMode } from '../ui/UiScale.js';
import { closeDirectToDialog } from './DirectToDialog.js';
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
  const btn = $('flightBtn');
  const key = !S.active ? 'flight.button.title' : (S.follow ? 'flight.button.activeTitle' : 'flight.button.recenterTitle');
  if (btn) {
    btn.classList.toggle('flight-active', S.active);
    btn.classList.toggle('flight-nofollow', S.active && !S.follow);
    btn.setAttribute('aria-pressed', String(S.active));
    btn.title = t(key);
    btn.setAttribute('aria-label', t(key));
  }
  root().classList.toggle('mobile-flight-active', S.active);
  const mobile = $('mobileFlightBtn');
  if (mobile) {
    mobile.classList.toggle('active', S.active);
    mobile.setAttribute('aria-pressed', String(S.active));
  }
  setUiScaleFlightMode(S.active);
}

export function createButton() {
  if ($('flightBtn')) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = 'flightBtn';
  btn.className = 'icon-btn flight-mode-btn';
  btn.innerHTML = '<svg class="flight-icon-plane" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><path d="M12 2l3 8 7 3-7 2-3 7-3-7-7-2 7-3z" fill="currentColor"/></svg>'
    + '<svg class="flight-icon-locate" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><circle cx="12" cy="12" r="7" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="12" cy="12" r="2" fill="currentColor"/></svg>';
  btn.addEventListener('click', () => toggleFlightMode());
  (document.querySelector('.header-tools') ?? document.body).append(btn);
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
  if (state.flightPositionSource === 'simulation' && S.freshUntil > 0 && now > S.freshUntil) applySimStatus('lost');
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
