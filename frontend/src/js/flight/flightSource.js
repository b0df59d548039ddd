// Sources de position du mode vol : choix GPS ou simulateur, réception des positions, état du
// simulateur (badge, perte du flux) et altitude lissée.
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';
import { state } from '../state.js';
import { recordFlightFix } from '../storage/TrackRecorderManager.js';
import { closeDirectToDialog } from './DirectToDialog.js';
import { CvTracker } from './KalmanTracker.js';
import { judgeFix, nextSmoothedAltitudeFt, plausibleAltitudeFt, plausibleSpeedMps } from './fixPlausibility.js';
import { SimulationReceiver } from './SimulationReceiver.js';
import { clearFlightAlerts } from './flightAlerts.js';
import { flightNow, flightSetTimeout, wallNowSec } from './flightClock.js';
import { ensureHud } from './flightHud.js';
import { removeAircraft, removeVector } from './flightMapView.js';
import {
  $, S, SIM_STALE_S, callProfile, nowSec, sessionHooks, setAirspaceAltitude, showFlightMessage,
} from './flightState.js';

export const metersToFeet = (m) => m * 3.28084;

// Pente sol (degrés) mise à jour par un échantillon d'altitude ; pure.
export function updateGroundSlope(slope, previous, sample, speedMps) {
  if (!previous || !(speedMps >= 2)) return { slope, sample };
  const elapsed = (sample.timeMs - previous.timeMs) / 1000;
  if (!(elapsed > 0 && elapsed <= 20)) return { slope, sample };
  const horizontalFt = Math.max(1, speedMps * elapsed * 3.28084);
  const measured = Math.max(-20, Math.min(20, (Math.atan2(sample.altitudeFt - previous.altitudeFt, horizontalFt) * 180) / Math.PI));
  return { slope: 0.8 * slope + 0.2 * measured, sample };
}

// --- Dialogue de source ---

export function openSourceDialog() {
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
      sessionHooks.enterFlightMode(source);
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

export function closeSourceDialog() {
  const d = S.sourceDialog;
  if (!d) return;
  S.sourceDialog = null;
  try { if (d.open) d.close(); } catch { /* déjà fermé */ }
  d.remove();
}

// --- Valeurs calculées ---

export function resetComputed() {
  S.tracker = new CvTracker();
  S.lastPosition = null;
  S.lastReliableTrack = null;
  S.displayTrack = null;
  S.displayRate = 0;
  S.smoothedAltFt = null;
  S.fixSpeedMps = null;
  S.slope = 0;
  S.altSample = null;
  S.fixMemory = null;
  S.groundFt = null;
  S.airfieldFt = null;
  S.rendered = false;
  S.lastFrame = 0;
  S.lastVector = 0;
  S.lastReadout = 0;
  S.ahead.counter += 1;
  S.ahead.last = null;
  S.zones = [];
}

// --- Simulateur ---

export function startSimulator() {
  applySimStatus('waiting');
  const bridge = getBridge();
  if (!bridge) {
    sessionHooks.leaveFlightMode();
    showFlightMessage(t('flight.source.nativeOnly'));
    return;
  }
  const receiver = new SimulationReceiver(
    (cmd, args) => bridge.invoke(cmd, args),
    (pos) => processFix(pos, true),
    (status) => applySimStatus(status),
    { setTimer: flightSetTimeout, now: flightNow },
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
      sessionHooks.leaveFlightMode();
      showFlightMessage(t('flight.source.startError'));
    }
  })();
}

export function applySimStatus(status) {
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
  clearFlightAlerts();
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

// Saut confirmé (simulateur replacé) : ce qui était calculé pour l'ancien lieu tombe, les
// alertes et le terrain devant repartent de la nouvelle position.
function relocate() {
  const memory = S.fixMemory;
  resetComputed();
  S.fixMemory = memory;
  clearFlightAlerts();
  callProfile('setVerticalProfileFlightTerrain', [], []);
}

export function processFix(pos, fromSimulator) {
  const c = pos?.coords;
  if (!S.active || !S.tracker || !c || !Number.isFinite(c.latitude) || !Number.isFinite(c.longitude)) return;
  if (Math.abs(c.latitude) > 90 || Math.abs(c.longitude) > 180) return;
  if (fromSimulator) S.freshUntil = wallNowSec() + Math.max(0, SIM_STALE_S - (Number(c.ageMs) || 0) / 1000);
  // vitesse et altitude qu'aucun avion n'a : écartées (vitesse nulle, altitude absente)
  const gs = plausibleSpeedMps(c.speed) ?? 0;
  const heading = Number.isFinite(c.heading) && c.heading >= 0 ? c.heading : null;
  const altFt = plausibleAltitudeFt(Number.isFinite(c.altitude) ? metersToFeet(c.altitude) : null);
  const tMs = Number.isFinite(pos.timestamp) ? pos.timestamp : flightNow();
  const verdict = judgeFix(S.fixMemory, { tMs, lat: c.latitude, lon: c.longitude, altFt });
  S.fixMemory = verdict.memory;
  if (verdict.action === 'drop') return;
  if (verdict.action === 'relocate') relocate();
  S.fixSpeedMps = gs;
  recordFlightFix({
    tMs, lat: c.latitude, lon: c.longitude, altFt, gsKt: (gs * 3600) / 1852, trackDeg: heading,
    groundFt: S.groundFt, airfieldFt: S.airfieldFt,
  });
  if (altFt !== null) {
    S.smoothedAltFt = nextSmoothedAltitudeFt(S.smoothedAltFt, altFt);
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

export function onGeolocationError(err) {
  if (err?.code === 1) {
    showFlightMessage('Autorisation de localisation refusée');
    sessionHooks.leaveFlightMode();
  } else {
    showFlightMessage('Position GPS indisponible');
  }
}
