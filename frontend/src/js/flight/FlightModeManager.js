// Mode vol : carte mobile suivant l'avion (GPS de l'appareil ou simulateur), enregistrement,
// instruments, Direct To, terrain et espaces devant. Les calculs purs sont dans les modules
// voisins (KalmanTracker, flightMapModel, flightInstrumentsModel, flightAhead).
import { state } from '../state.js';
import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { distNM, trueBearing } from '../utils/geo.js';
import { escapeHtml } from '../utils/html.js';
import { loadOptionalModule, optionalModuleNow } from '../utils/optionalModule.js';
import { closeFlightLockedPanels } from '../ui/PanelManager.js';
import { setUiScaleFlightMode } from '../ui/UiScale.js';
import { CvTracker } from './KalmanTracker.js';
import { SimulationReceiver } from './SimulationReceiver.js';
import { beginTrackRecording, endTrackRecording, recordFlightFix } from '../storage/TrackRecorderManager.js';
import {
  flightAircraftNoseAnchor, flightMapCameraOptions, flightCameraShouldApply, flightVectorGeometry,
  flattenVectorCoordinates, sameVectorCoordinates, smoothDisplayTrack, updateFlightAircraftVisual,
} from './flightMapModel.js';
import {
  buildHeadingTapeModel, flightDestinationMarkerSize, flightDirectorModel, flightDisplayHeading,
  flightWaypointIndexAtContainerPoint, formatFlightDistanceNm, formatFlightHeading, formatFlightWaypoint, selectTowerFrequency,
} from './flightInstrumentsModel.js';
import {
  buildAheadTerrainSamples, distanceAlongFlightRouteNm, flightTerrainHorizonNm, shouldRequestAhead, zoneFrequencyRows,
} from './flightAhead.js';
import { closeDirectToDialog, openDirectToDialog } from './DirectToDialog.js';

export * from './flightMapModel.js';
export * from './flightInstrumentsModel.js';
export {
  flightTerrainHorizonNm, buildAheadTerrainSamples, distanceAlongFlightRouteNm, zoneFrequencyRows,
} from './flightAhead.js';

export const GEO_OPTIONS = Object.freeze({ enableHighAccuracy: true, maximumAge: 0, timeout: 15000 });
export const MESSAGE_MS = 3200;
export const DIRECT_TO_MIN_GS_KT = 40;
export const DIRECT_TO_FALLBACK_GS_KT = 100;
const READOUT_S = 0.2;
const VECTOR_S = 0.12;
const STATIONARY_MPS = 0.3;
const SIM_STALE_S = 5;
const AUTO_RECENTRE_MS = 10000;
const GESTURE_PX = 3;
const DOUBLE_TAP_MS = 420;
const MPS_TO_KT = 1.94384;

export const metersToFeet = (m) => m * 3.28084;

export function directToGroundSpeedKt(gpsKt, plannedKt) {
  if (Number.isFinite(gpsKt) && gpsKt >= DIRECT_TO_MIN_GS_KT) return gpsKt;
  if (Number.isFinite(plannedKt) && plannedKt > 0) return plannedKt;
  return DIRECT_TO_FALLBACK_GS_KT;
}

// Pente sol (degrés) mise à jour par un échantillon d'altitude ; pure.
export function updateGroundSlope(slope, previous, sample, speedMps) {
  if (!previous || !(speedMps >= 2)) return { slope, sample };
  const elapsed = (sample.timeMs - previous.timeMs) / 1000;
  if (!(elapsed > 0 && elapsed <= 20)) return { slope, sample };
  const horizontalFt = Math.max(1, speedMps * elapsed * 3.28084);
  const measured = Math.max(-20, Math.min(20, (Math.atan2(sample.altitudeFt - previous.altitudeFt, horizontalFt) * 180) / Math.PI));
  return { slope: 0.8 * slope + 0.2 * measured, sample };
}

const $ = (id) => document.getElementById(id);
const root = () => document.documentElement;
const nowSec = () => performance.now() / 1000;
const isTouchLayout = () => root().classList.contains('is-mobile');
// Carte MapLibre sous la vue : marqueurs, sources et caméra du vol lui parlent directement.
const glMap = () => state.map?.getMaplibreMap?.() ?? state.map;

const S = {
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
  slope: 0,
  altSample: null,
  follow: true,
  orientation: 'north-up',
  rendered: false,
  lastFrame: 0,
  lastVector: 0,
  lastReadout: 0,
  destIndex: 0,
  directTarget: null,
  directTargetId: null,
  lastGsShown: 0,
  airport: null,
  airportFor: null,
  lookedUp: new Set(),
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

// --- Messages ---

let toastTimer = null;
function showFlightMessage(text) {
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

// --- Bouton ---

function updateButton() {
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

function createButton() {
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

// --- Dialogue de source ---

function openSourceDialog() {
  if (S.sourceDialog) return;
  const dialog = document.createElement('dialog');
  dialog.className = 'flight-source-dialog';
  dialog.setAttribute('aria-labelledby', 'flightSourceTitle');
  const head = document.createElement('div');
  head.id = 'flightSourceTitle';
  head.className = 'p-head';
  head.textContent = t('flight.source.title').toUpperCase();
  dialog.append(head);
  for (const source of ['flight', 'simulation']) {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.source = source;
    b.textContent = t(`flight.source.${source}`);
    b.addEventListener('click', () => {
      closeSourceDialog();
      enterFlightMode(source);
    });
    dialog.append(b);
  }
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.className = 'flight-source-cancel';
  cancel.textContent = t('flight.source.cancel');
  cancel.addEventListener('click', () => closeSourceDialog());
  dialog.append(cancel);
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeSourceDialog();
  });
  document.body.append(dialog);
  S.sourceDialog = dialog;
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
}

function closeSourceDialog() {
  const d = S.sourceDialog;
  if (!d) return;
  S.sourceDialog = null;
  try { if (d.open) d.close(); } catch { /* déjà fermé */ }
  d.remove();
}

// --- Modules voisins chargés à la demande ---

const overlay = () => loadOptionalModule('map/VectorOverlayManager.js');
const profileModule = () => loadOptionalModule('profile/VerticalProfileManager.js');

function callProfile(name, ...args) {
  profileModule()
    .then((m) => { if (typeof m?.[name] === 'function') m[name](...args); })
    .catch((err) => console.warn('[vol] profil vertical', err));
}

function setAirspaceAltitude(ft) {
  overlay()
    .then((m) => { if (typeof m?.setFlightAirspaceAltitude === 'function') m.setFlightAirspaceAltitude(ft); })
    .catch(() => {});
}

// --- Entrée et sortie ---

function resetComputed() {
  S.tracker = new CvTracker();
  S.lastPosition = null;
  S.lastReliableTrack = null;
  S.displayTrack = null;
  S.displayRate = 0;
  S.smoothedAltFt = null;
  S.slope = 0;
  S.altSample = null;
  S.rendered = false;
  S.lastFrame = 0;
  S.lastVector = 0;
  S.lastReadout = 0;
  S.ahead.counter += 1;
  S.ahead.last = null;
  S.zones = [];
}

function enterFlightMode(source = 'flight') {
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

function startSimulator() {
  applySimStatus('waiting');
  const bridge = getBridge();
  if (!bridge) {
    leaveFlightMode();
    showFlightMessage(t('flight.source.nativeOnly'));
    return;
  }
  const receiver = new SimulationReceiver(
    (cmd, args) => bridge.invoke(cmd, args),
    (pos) => processFix(pos, true),
    (status) => applySimStatus(status),
  );
  S.receiver = receiver;
  const previous = S.closing;
  (async () => {
    await previous.catch(() => {});
    if (S.receiver !== receiver) return;
    try {
      await receiver.start();
    } catch (err) {
      if (S.receiver !== receiver) return;
      console.warn('[vol] simulation_start', err);
      leaveFlightMode();
      showFlightMessage(t('flight.source.startError'));
    }
  })();
}

function leaveFlightMode() {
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

// --- Simulateur ---

function applySimStatus(status) {
  if (!S.active || state.flightPositionSource !== 'simulation') return;
  let badge = $('flightSimulationStatus');
  if (!badge) {
    badge = document.createElement('div');
    badge.id = 'flightSimulationStatus';
    badge.className = 'flight-simulation-status';
    badge.setAttribute('role', 'status');
    document.body.append(badge);
  }
  badge.dataset.status = status;
  badge.textContent = t(`flight.source.${status}`);
  if (status === 'lost' && S.simStatus !== 'lost') dropStalePosition();
  S.simStatus = status;
}

function dropStalePosition() {
  resetComputed();
  S.freshUntil = 0;
  setAirspaceAltitude(null);
  callProfile('setVerticalProfileFlightAircraft', null);
  callProfile('setVerticalProfileFlightTerrain', [], []);
  closeDirectToDialog();
  removeAircraft();
  removeVector();
  S.hud?.remove();
  S.hud = null;
  S.tapeSlots = null;
  ensureHud();
}

// --- Position ---

function processFix(pos, fromSimulator) {
  const c = pos?.coords;
  if (!S.active || !S.tracker || !c || !Number.isFinite(c.latitude) || !Number.isFinite(c.longitude)) return;
  if (fromSimulator) S.freshUntil = nowSec() + Math.max(0, SIM_STALE_S - (Number(c.ageMs) || 0) / 1000);
  const gs = Number.isFinite(c.speed) && c.speed >= 0 ? c.speed : 0;
  const heading = Number.isFinite(c.heading) && c.heading >= 0 ? c.heading : null;
  const altFt = Number.isFinite(c.altitude) ? metersToFeet(c.altitude) : null;
  recordFlightFix({
    tMs: Number.isFinite(pos.timestamp) ? pos.timestamp : Date.now(),
    lat: c.latitude, lon: c.longitude, altFt, gsKt: (gs * 3600) / 1852, trackDeg: heading,
  });
  if (altFt !== null) {
    S.smoothedAltFt = S.smoothedAltFt === null ? altFt : 0.75 * S.smoothedAltFt + 0.25 * altFt;
    const sample = { altitudeFt: altFt, timeMs: Number.isFinite(pos.timestamp) ? pos.timestamp : performance.now() };
    const next = updateGroundSlope(S.slope, S.altSample, sample, gs);
    S.slope = next.slope;
    S.altSample = next.sample;
  }
  setAirspaceAltitude(S.smoothedAltFt);
  S.tracker.onGps({
    lat: c.latitude, lon: c.longitude,
    accM: Number.isFinite(c.accuracy) && c.accuracy > 0 ? c.accuracy : 10.0,
    speed: gs, speedAccM: 2.0, headingDeg: heading ?? -1, headingAccDeg: 10.0,
    hasVel: gs > 0.5 && heading !== null, tSec: nowSec(),
  });
}

function onGeolocationError(err) {
  if (err?.code === 1) {
    showFlightMessage('Autorisation de localisation refusée');
    leaveFlightMode();
  } else {
    showFlightMessage('Position GPS indisponible');
  }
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

// --- Symbole, vecteur, caméra ---

const VECTOR_SOURCE = 'skarvel-flight-vector';
const VECTOR_LAYERS = ['skarvel-flight-vector-casing', 'skarvel-flight-vector-line', 'skarvel-flight-vector-dots'];

function createAircraft() {
  const map = glMap();
  const Marker = globalThis.maplibregl?.Marker;
  if (!map || !Marker || !S.lastPosition) return;
  installVector();
  const [ax, ay] = flightAircraftNoseAnchor(44);
  const el = document.createElement('div');
  el.className = 'flight-plane';
  el.style.width = '44px';
  el.style.height = '44px';
  el.style.touchAction = 'manipulation';
  const rot = document.createElement('div');
  rot.className = 'flight-plane-rot';
  rot.style.setProperty('--flight-plane-nose-y', `${ay}px`);
  rot.innerHTML = '<svg viewBox="0 0 96 96" width="44" height="44" aria-hidden="true"><path d="M48 9 79 82 48 68 17 82Z" fill="#00e5ff" stroke="#000" stroke-width="8" stroke-linejoin="round"/></svg>';
  el.append(rot);
  let lastUp = 0;
  el.addEventListener('pointerup', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const now = performance.now();
    if (now - lastUp < DOUBLE_TAP_MS) {
      lastUp = 0;
      toggleOrientation();
    } else {
      lastUp = now;
    }
  });
  el.addEventListener('click', (e) => e.stopPropagation());
  S.marker = new Marker({ element: el, offset: [22 - ax, 22 - ay] }).setLngLat([S.lastPosition.lng, S.lastPosition.lat]).addTo(map);
  S.marker.setOpacity?.('0');
  S.markerRot = rot;
}

function removeAircraft() {
  S.marker?.remove();
  S.marker = null;
  S.markerRot = null;
}

function installVector(data) {
  const map = glMap();
  if (!map) return;
  if (!S.vector.onStyle) {
    S.vector.onStyle = () => { if (S.active) { S.vector.installed = false; installVector(); } };
    map.on('style.load', S.vector.onStyle);
  }
  try {
    const fc = data ?? { type: 'FeatureCollection', features: [] };
    const src = map.getSource(VECTOR_SOURCE);
    if (src) src.setData(fc);
    else map.addSource(VECTOR_SOURCE, { type: 'geojson', data: fc });
    const line = ['==', ['geometry-type'], 'LineString'];
    const layout = { 'line-cap': 'round', 'line-join': 'round' };
    if (!map.getLayer(VECTOR_LAYERS[0])) map.addLayer({ id: VECTOR_LAYERS[0], type: 'line', source: VECTOR_SOURCE, filter: line, layout, paint: { 'line-color': '#000', 'line-width': 6, 'line-opacity': 0.85 } });
    if (!map.getLayer(VECTOR_LAYERS[1])) map.addLayer({ id: VECTOR_LAYERS[1], type: 'line', source: VECTOR_SOURCE, filter: line, layout, paint: { 'line-color': '#00e5ff', 'line-width': 3, 'line-opacity': 0.95 } });
    if (!map.getLayer(VECTOR_LAYERS[2])) {
      map.addLayer({
        id: VECTOR_LAYERS[2], type: 'circle', source: VECTOR_SOURCE, filter: ['==', ['geometry-type'], 'Point'],
        paint: { 'circle-radius': 3.5, 'circle-color': '#00e5ff', 'circle-opacity': 0.95, 'circle-stroke-color': '#000', 'circle-stroke-width': 1.5, 'circle-stroke-opacity': 0.9 },
      });
    }
    S.vector.installed = true;
  } catch {
    S.vector.installed = false;
  }
}

function updateVector(fc) {
  const coords = flattenVectorCoordinates(fc);
  if (S.vector.installed && sameVectorCoordinates(coords, S.vector.coords)) return;
  S.vector.coords = coords;
  installVector(fc);
}

function removeVector() {
  const map = glMap();
  if (map && S.vector.onStyle) map.off('style.load', S.vector.onStyle);
  S.vector.onStyle = null;
  if (map) {
    for (const id of [...VECTOR_LAYERS].reverse()) {
      try { if (map.getLayer(id)) map.removeLayer(id); } catch { /* style en rechargement */ }
    }
    try { if (map.getSource(VECTOR_SOURCE)) map.removeSource(VECTOR_SOURCE); } catch { /* idem */ }
  }
  S.vector.installed = false;
  S.vector.coords = null;
}

const radialMenuOpen = () => {
  const radial = optionalModuleNow('ui/RadialMenu.js');
  return Boolean(typeof radial?.isRadialMenuOpen === 'function' && radial.isRadialMenuOpen());
};

function applyCamera(track) {
  const map = glMap();
  if (!map || !S.lastPosition || S.gestures.user || S.gestures.map.size || radialMenuOpen()) return;
  const canvas = map.getContainer?.();
  const width = canvas?.clientWidth;
  const height = canvas?.clientHeight;
  const options = flightMapCameraOptions(width, height, track, S.orientation, S.follow, S.lastPosition);
  const prev = S.camera.get(map);
  if (flightCameraShouldApply(prev, options, (ll) => map.project(ll))) {
    map.easeTo(options);
    S.camera.set(map, options);
  }
  canvas?.classList.toggle('flight-track-up', S.orientation === 'track-up');
}

function recentre() {
  if (!S.lastPosition) return;
  applyCamera(S.displayTrack ?? S.lastReliableTrack ?? 0);
}

function resetOrientation() {
  const map = glMap();
  if (!map) return;
  try {
    map.stop();
    map.jumpTo({ center: map.getCenter(), bearing: 0, pitch: 0 });
  } catch { /* carte en cours de destruction */ }
  S.camera = new WeakMap();
  map.getContainer?.()?.classList.remove('flight-track-up');
}

function toggleOrientation() {
  S.orientation = S.orientation === 'north-up' ? 'track-up' : 'north-up';
  S.rendered = false;
  if (S.orientation === 'track-up') {
    recentre();
  } else {
    resetOrientation();
    recentre();
  }
  showFlightMessage(S.orientation === 'track-up' ? 'TRACK-UP' : 'NORTH-UP');
}

// --- Gestes ---

function forgetCamera() {
  S.camera = new WeakMap();
}

function clearGestures() {
  const g = S.gestures;
  g.map.clear();
  g.pointers.clear();
  g.origin = null;
  g.user = false;
  clearTimeout(g.release);
  clearTimeout(g.recentre);
  g.release = null;
  g.recentre = null;
  forgetCamera();
}

function beginUserGesture() {
  if (!S.active) return;
  const g = S.gestures;
  forgetCamera();
  clearTimeout(g.release);
  g.release = null;
  g.user = true;
  clearTimeout(g.recentre);
  g.recentre = null;
  if (S.follow) setFollowing(false);
}

function endUserGesture(delay = 420) {
  const g = S.gestures;
  clearTimeout(g.release);
  g.release = setTimeout(() => {
    g.release = null;
    if (g.pointers.size) return;
    g.user = false;
    forgetCamera();
    if (S.active && !S.follow && !g.map.size) {
      clearTimeout(g.recentre);
      g.recentre = setTimeout(() => {
        g.recentre = null;
        if (!S.active || S.follow) return;
        clearGestures();
        setFollowing(true);
        recentre();
      }, AUTO_RECENTRE_MS);
    }
  }, delay);
}

function setFollowing(follow) {
  S.follow = follow;
  forgetCamera();
  if (follow) S.rendered = false;
  updateButton();
}

function installGestureListeners(map) {
  const g = S.gestures;
  for (const [start, end] of [['dragstart', 'dragend'], ['zoomstart', 'zoomend']]) {
    map.on(start, (e) => {
      if (!S.active || !e?.originalEvent) return;
      g.map.add(start);
      beginUserGesture();
    });
    map.on(end, () => {
      g.map.delete(start);
      if (!g.map.size && !g.pointers.size && g.user) endUserGesture(0);
    });
  }
  const container = map.getContainer?.();
  if (!container || container.dataset.flightGestureGuards) return;
  container.dataset.flightGestureGuards = '1';
  const opts = { capture: true, passive: true };
  container.addEventListener('pointerdown', (e) => {
    g.pointers.set(e.pointerId ?? 'mouse', true);
    if (g.pointers.size === 1) g.origin = { x: e.clientX, y: e.clientY };
    else beginUserGesture();
  }, opts);
  container.addEventListener('pointermove', (e) => {
    if (!g.pointers.size || g.user || !g.origin) return;
    if (Math.hypot(e.clientX - g.origin.x, e.clientY - g.origin.y) >= GESTURE_PX) beginUserGesture();
  }, opts);
  const up = (e) => {
    g.pointers.delete(e.pointerId ?? 'mouse');
    if (!g.pointers.size) {
      g.origin = null;
      if (g.user) endUserGesture();
    }
  };
  container.addEventListener('pointerup', up, opts);
  container.addEventListener('pointercancel', up, opts);
  container.addEventListener('wheel', () => {
    beginUserGesture();
    if (!g.pointers.size) endUserGesture(260);
  }, opts);
}

// --- Instruments ---

function ensureHud() {
  if (S.hud || !S.active) return;
  const hud = document.createElement('div');
  hud.id = 'flightHud';
  if (isTouchLayout()) {
    hud.className = 'flight-hud-mobile';
    hud.setAttribute('role', 'status');
    hud.setAttribute('aria-label', 'Données de vol GPS');
    hud.innerHTML = '<div class="flight-heading-tape" role="button" tabindex="0" aria-label="Échelle de cap. Toucher deux fois pour basculer entre cap magnétique et cap vrai">'
      + '<div id="fhHeadingScale" class="flight-heading-scale"></div><div id="fhDirector" class="flight-director">›</div><div class="flight-heading-index"></div>'
      + '<div class="flight-heading-value"><span id="fhTrk">---</span>°<span id="fhHeadingMode">M</span></div></div>'
      + '<div class="flight-hud-cell"><span id="fhGs">--</span><small>KT</small></div>'
      + '<div class="flight-hud-cell"><span id="fhAlt">--</span><small>FT</small></div>'
      + '<div class="flight-destination"><div class="flight-destination-next" role="button" tabindex="0" aria-label="Incrémenter la destination. Double appui requis"></div>'
      + '<div class="flight-destination-readout"><span id="fhDest" role="button" tabindex="0" aria-label="Destination. Toucher deux fois pour ouvrir le Direct To">--</span>'
      + '<span id="fhDestDistance">--</span><small>NM</small><span id="fhDestFrequency" hidden></span></div>'
      + '<div class="flight-destination-previous" role="button" tabindex="0" aria-label="Décrémenter la destination. Double appui requis"></div></div>'
      + '<button type="button" id="fhZoneFrequencies" aria-expanded="true" aria-label="Fréquences des zones traversées"><span>FREQ</span><div id="fhZoneFrequencyList">--</div></button>';
    document.body.append(hud);
    bindTouchHud(hud);
  } else {
    hud.innerHTML = '<span id="fhGs">--</span><small>kt</small><span class="flight-hud-sep">·</span><span id="fhTrk">---</span><small>°</small>';
    document.body.append(hud);
  }
  S.hud = hud;
  S.tapeSlots = null;
  S.tapeBase = null;
  updateDestination();
}

function onDoubleTap(el, action) {
  let last = 0;
  el.addEventListener('pointerup', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const now = performance.now();
    if (now - last < DOUBLE_TAP_MS) {
      last = 0;
      action();
    } else {
      last = now;
    }
  });
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      action();
    }
  });
}

function bindTouchHud(hud) {
  onDoubleTap(hud.querySelector('.flight-heading-tape'), toggleHeadingMode);
  onDoubleTap(hud.querySelector('.flight-destination-next'), () => stepDestination(1));
  onDoubleTap(hud.querySelector('.flight-destination-previous'), () => stepDestination(-1));
  onDoubleTap(hud.querySelector('#fhDest'), openDirectTo);
  hud.querySelector('#fhZoneFrequencies').addEventListener('click', () => {
    S.zonesExpanded = !S.zonesExpanded;
    drawZones();
  });
}

function toggleHeadingMode() {
  if (typeof window.toggleRouteHeadingMode === 'function') {
    window.toggleRouteHeadingMode();
    return;
  }
  loadOptionalModule('route/RouteRenderer.js').then((m) => m?.toggleRouteHeadingMode?.()).catch(() => {});
}

function refreshReadouts(pose) {
  ensureHud();
  const gsKt = Math.round(pose.speed * MPS_TO_KT);
  S.lastGsShown = pose.moving ? gsKt : 0;
  const gsEl = $('fhGs');
  if (gsEl) gsEl.textContent = String(gsKt);
  const heading = flightDisplayHeading(S.displayTrack, S.lastPosition);
  if (pose.moving) S.lastTrackText = formatFlightHeading(heading);
  const trk = $('fhTrk');
  if (trk) trk.textContent = S.lastTrackText;
  if (isTouchLayout()) {
    const alt = $('fhAlt');
    if (alt) alt.textContent = Number.isFinite(S.smoothedAltFt) ? String(Math.round(S.smoothedAltFt / 10) * 10) : '--';
    const mode = $('fhHeadingMode');
    if (mode) mode.textContent = state.routeHeadingMode === 'true' ? 'T' : 'M';
    drawHeadingTape(heading);
    updateDestination();
  }
  callProfile('setVerticalProfileFlightAircraft', {
    distanceNm: distanceAlongFlightRouteNm(S.lastPosition),
    altitudeFt: S.smoothedAltFt,
    slopeDeg: S.slope,
    groundSpeedKt: gsKt,
  });
}

function headingStep(scale) {
  const v = parseFloat(getComputedStyle(scale).getPropertyValue('--heading-step'));
  return Number.isFinite(v) && v > 0 ? v : 34;
}

function drawHeadingTape(heading) {
  const scale = $('fhHeadingScale');
  if (!scale) return;
  const model = buildHeadingTapeModel(heading);
  if (!S.tapeSlots || S.tapeSlots[0]?.parentNode !== scale) {
    S.tapeSlots = model.ticks.map((tick) => {
      const slot = document.createElement('div');
      slot.className = 'flight-heading-tick';
      slot.style.setProperty('--tick-index', String(tick.index));
      const label = document.createElement('span');
      slot.append(label);
      scale.append(slot);
      return slot;
    });
    S.tapeBase = null;
  }
  const baseChanged = S.tapeBase !== model.base;
  if (baseChanged) {
    model.ticks.forEach((tick, i) => {
      S.tapeSlots[i].classList.toggle('major', tick.major);
      S.tapeSlots[i].firstChild.textContent = tick.label;
    });
    S.tapeBase = model.base;
    scale.style.transition = 'none';
    requestAnimationFrame(() => { scale.style.transition = ''; });
  }
  scale.style.transform = `translateX(${(-model.residual * headingStep(scale)) / 5}px)`;
}

// --- Destination et Direct To ---

function currentDestination() {
  if (S.directTarget) return S.directTarget;
  const pts = state.routePoints;
  if (!pts.length) return null;
  S.destIndex = Math.max(0, Math.min(pts.length - 1, S.destIndex));
  return pts[S.destIndex];
}

function updateDestination() {
  const identEl = $('fhDest');
  const dest = identEl ? currentDestination() : null;
  if (!dest) {
    removeDestinationMarker();
    if (identEl) {
      identEl.textContent = '--';
      $('fhDestDistance').textContent = '--';
      $('fhDestFrequency').hidden = true;
    }
    drawDirector(null);
    return;
  }
  identEl.textContent = formatFlightWaypoint(dest, S.directTarget ? 0 : S.destIndex);
  identEl.classList.toggle('direct', Boolean(S.directTarget));
  const d = S.lastPosition ? distNM(S.lastPosition, dest) : NaN;
  $('fhDestDistance').textContent = formatFlightDistanceNm(d);
  resolveAirport(dest);
  drawDestinationMarker(dest);
  writeTowerFrequency();
  drawDirector(dest);
}

function resolveAirport(dest) {
  if (S.airportFor === dest) return;
  S.airportFor = dest;
  S.airport = dest.airport ?? null;
  if (S.airport || dest.notAirport) return;
  overlay().then(async (m) => {
    if (typeof m?.findNearestAirportFeature !== 'function') return;
    const feature = await m.findNearestAirportFeature(dest, 1.5);
    if (S.airportFor !== dest || !feature) return;
    S.airport = feature;
    dest.airport = feature;
    if (!dest.name) {
      const p = feature.properties ?? {};
      dest.name = p.icaoCode || p.icao || p.name || '';
    }
    updateDestination();
  }).catch(() => {});
}

function writeTowerFrequency() {
  const el = $('fhDestFrequency');
  if (!el) return;
  const freq = S.airport ? selectTowerFrequency(S.airport) : '';
  el.textContent = freq ? `TWR ${freq}` : '';
  el.hidden = !freq;
}

function drawDirector(dest) {
  const el = $('fhDirector');
  if (!el) return;
  if (!dest || !S.lastPosition || !Number.isFinite(S.displayTrack)) {
    el.classList.remove('visible', 'saturated', 'left', 'right');
    return;
  }
  const current = flightDisplayHeading(S.displayTrack, S.lastPosition);
  const target = flightDisplayHeading(trueBearing(S.lastPosition, dest), S.lastPosition);
  const scale = $('fhHeadingScale');
  const m = flightDirectorModel(current, target, window.innerWidth, scale ? headingStep(scale) : 34);
  el.classList.toggle('visible', m.visible);
  el.classList.toggle('saturated', m.saturated);
  el.classList.toggle('left', m.saturated && m.direction === -1);
  el.classList.toggle('right', m.saturated && m.direction === 1);
  el.style.setProperty('--director-offset', `${m.offsetPx}px`);
}

function drawDestinationMarker(dest) {
  const map = glMap();
  const Marker = globalThis.maplibregl?.Marker;
  if (!map || !Marker || !S.active) return;
  const pts = state.routePoints;
  const arrival = !S.directTarget && pts.length >= 2 && S.destIndex === pts.length - 1;
  const size = flightDestinationMarkerSize(map.getZoom?.(), arrival);
  if (!S.destMarker) {
    const el = document.createElement('div');
    el.className = 'flight-destination-map-marker';
    el.style.pointerEvents = 'none';
    el.style.zIndex = '-20';
    el.append(document.createElement('div'));
    S.destMarker = new Marker({ element: el }).setLngLat([dest.lng, dest.lat]).addTo(map);
  }
  const el = S.destMarker.getElement();
  el.style.width = `${size}px`;
  el.style.height = `${size}px`;
  S.destMarker.setLngLat([dest.lng, dest.lat]);
}

function removeDestinationMarker() {
  S.destMarker?.remove();
  S.destMarker = null;
}

function redrawRouteQuietly() {
  loadOptionalModule('route/RouteRenderer.js')
    .then((m) => m?.redrawRoute?.({ notifyProfile: false }))
    .catch((err) => console.warn('Direct To : redessin de la route impossible', err));
}

function endDirectTo() {
  const wasActive = Boolean(S.directTarget || state.flightDirectTo);
  S.directTarget = null;
  S.directTargetId = null;
  state.flightDirectTo = null;
  if (wasActive) redrawRouteQuietly();
  return wasActive;
}

function stepDestination(step) {
  const pts = state.routePoints;
  if (!pts.length) return;
  const ended = endDirectTo();
  S.airportFor = null;
  const next = Math.max(0, Math.min(pts.length - 1, S.destIndex + step));
  if (next === S.destIndex && !ended) return;
  S.destIndex = next;
  updateDestination();
}

function plannedGroundSpeedKt() {
  return loadOptionalModule('storage/AircraftManager.js')
    .then((m) => Number(m?.getSelectedAircraftProfile?.()?.groundSpeedKt))
    .catch(() => NaN);
}

async function activateCandidate(c) {
  if (!S.active || !S.lastPosition) return;
  const airfield = c.key === 'apt';
  const target = {
    lat: c.lat, lng: c.lng,
    name: airfield ? (c.name || c.ident) : (c.ident || c.name),
    icao: airfield ? c.ident : '',
  };
  if (airfield) target.airport = c.feature;
  else target.notAirport = true;
  S.directTarget = target;
  S.directTargetId = c.id;
  S.airport = airfield ? c.feature : null;
  S.airportFor = null;
  const from = { ...S.lastPosition };
  const planned = await plannedGroundSpeedKt();
  state.flightDirectTo = { from, to: target, groundSpeedKt: directToGroundSpeedKt(S.lastGsShown, planned) };
  updateDestination();
  redrawRouteQuietly();
}

function openDirectTo() {
  if (!S.lastPosition) {
    showFlightMessage(t('flight.direct.waitingGps'));
    return;
  }
  const pos = S.lastPosition;
  openDirectToDialog({
    position: pos,
    loadDatasets: async () => {
      const m = await overlay();
      const get = (k) => (typeof m?.getDataset === 'function' ? m.getDataset(k) : null);
      const [apt, nav, rpp] = await Promise.all([get('apt'), get('nav'), get('rpp')]);
      return { apt, nav, rpp };
    },
    activeTargetId: S.directTargetId,
    activeLabel: S.directTarget ? formatFlightWaypoint(S.directTarget, 0) : null,
    hasRoute: state.routePoints.length > 0,
    formatDistance: formatFlightDistanceNm,
    formatBearing: (deg) => `${formatFlightHeading(flightDisplayHeading(deg, pos))}°${state.routeHeadingMode === 'true' ? 'T' : 'M'}`,
    onSelect: (c) => { activateCandidate(c).catch((err) => console.warn('[vol] Direct To', err)); },
    onResume: () => {
      endDirectTo();
      S.airport = null;
      S.airportFor = null;
      updateDestination();
    },
  });
}

// --- Terrain et espaces devant ---

function updateTerrainAhead(pose, now) {
  const horizon = flightTerrainHorizonNm(pose.speed);
  const position = S.lastPosition;
  if (!shouldRequestAhead(S.ahead.last, now, position, S.displayTrack, horizon)) return;
  S.ahead.last = { time: now, position, track: S.displayTrack, horizon };
  S.ahead.counter += 1;
  const id = S.ahead.counter;
  const samples = buildAheadTerrainSamples(position, S.displayTrack, horizon);
  if (!samples.length || !isTouchLayout()) return;
  const elevations = loadOptionalModule('terrain/TerrariumElevation.js').then((m) => m.fetchTerrariumElevations(samples));
  const hits = overlay()
    .then((m) => (typeof m?.getAirspaceFeaturesForProfileSamples === 'function' ? m.getAirspaceFeaturesForProfileSamples(samples) : []))
    .catch(() => []);
  Promise.all([elevations, hits, profileModule()]).then(([alts, airspaceHits, profile]) => {
    if (!S.active || id !== S.ahead.counter) return;
    const stations = samples.map((s, i) => ({ ...s, altitudeFt: alts?.[i] })).filter((s) => Number.isFinite(s.altitudeFt));
    const sections = typeof profile?.buildAirspaceSections === 'function' ? profile.buildAirspaceSections(stations, airspaceHits ?? []) : [];
    S.zones = zoneFrequencyRows(sections, S.smoothedAltFt);
    drawZones();
    if (typeof profile?.setVerticalProfileFlightTerrain === 'function') profile.setVerticalProfileFlightTerrain(stations, sections);
  }).catch((err) => {
    if (!S.active || id !== S.ahead.counter) return;
    console.warn('Fréquences des zones indisponibles:', err);
    S.zones = [];
    drawZones();
  });
}

function drawZones() {
  const btn = $('fhZoneFrequencies');
  const list = $('fhZoneFrequencyList');
  if (!btn || !list) return;
  btn.setAttribute('aria-expanded', String(S.zonesExpanded));
  btn.classList.toggle('collapsed', !S.zonesExpanded);
  list.innerHTML = S.zones.length
    ? S.zones.map((z) => `<div class="flight-zone-frequency"><small>${escapeHtml(z.label)}</small> <b>${escapeHtml(z.value)}</b></div>`).join('')
    : '--';
}

// --- Initialisation ---

let initialised = false;

export function initFlightMode() {
  const map = state.map;
  if (!map || initialised) return;
  initialised = true;
  createButton();
  updateButton();
  installGestureListeners(map);
  map.getContainer?.()?.addEventListener('dblclick', (e) => {
    if (!S.active || !state.routePoints.length) return;
    if (selectWaypointAt(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, { capture: true });
  // deux relâchers tactiles ou stylet sur le même point tournant en 420 ms
  let lastTap = null;
  map.getContainer?.()?.addEventListener('pointerup', (e) => {
    if (!S.active || e.pointerType === 'mouse' || !state.routePoints.length) return;
    if (e.target instanceof Element && e.target.closest('.flight-plane')) return;
    const index = waypointIndexAt(e);
    const now = performance.now();
    if (index >= 0 && lastTap && lastTap.index === index && now - lastTap.time < DOUBLE_TAP_MS) {
      lastTap = null;
      e.preventDefault();
      e.stopImmediatePropagation();
      selectWaypoint(index);
    } else {
      lastTap = index >= 0 ? { index, time: now } : null;
    }
  }, { capture: true });
  document.addEventListener('skarvel:webgl-context-lost', () => { if (S.active) showFlightMessage('Rendu carte perdu — restauration…'); });
  document.addEventListener('skarvel:webgl-context-restored', () => { if (S.active) showFlightMessage('Rendu carte restauré'); });
  document.addEventListener('skarvel:language-changed', () => updateButton());
}

function waypointIndexAt(e) {
  const map = state.map;
  const rect = map.getContainer().getBoundingClientRect();
  const point = { x: e.clientX - rect.left, y: e.clientY - rect.top };
  const screen = state.routePoints.map((p) => map.project([p.lng, p.lat]));
  return flightWaypointIndexAtContainerPoint(point, screen, map.getZoom());
}

function selectWaypoint(index) {
  endDirectTo();
  S.airportFor = null;
  S.airport = null;
  S.destIndex = index;
  updateDestination();
}

function selectWaypointAt(e) {
  const index = waypointIndexAt(e);
  if (index < 0) return false;
  selectWaypoint(index);
  return true;
}

// Points d'entrée des bancs d'essai : lecture de l'état interne.
export function flightModeDebugState() {
  return {
    active: S.active, follow: S.follow, orientation: S.orientation, simStatus: S.simStatus,
    watchId: S.watchId, lastPosition: S.lastPosition, smoothedAltFt: S.smoothedAltFt,
    destIndex: S.destIndex, directTargetId: S.directTargetId, trackerInitialized: Boolean(S.tracker?.initialized),
  };
}
