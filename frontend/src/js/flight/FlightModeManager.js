// Mode vol : carte mobile suivant l'avion (GPS de l'appareil ou simulateur), enregistrement,
// instruments, Direct To, terrain et espaces devant. Ce module branche les pièces voisines :
// flightSession (entrée, sortie, boucle de rendu), flightSource (sources de position),
// flightMapView (symbole, vecteur, caméra, gestes), flightHud (instruments, terrain devant),
// flightDestination (destination, Direct To). Les calculs purs sont dans KalmanTracker,
// flightMapModel, flightInstrumentsModel et flightAhead.
import { state } from '../state.js';
import { selectWaypoint, selectWaypointAt, waypointIndexAt } from './flightDestination.js';
import { installGestureListeners } from './flightMapView.js';
import { createButton, updateButton } from './flightSession.js';
import { DOUBLE_TAP_MS, S, showFlightMessage } from './flightState.js';

export * from './flightMapModel.js';
export * from './flightInstrumentsModel.js';
export {
  flightTerrainHorizonNm, buildAheadTerrainSamples, distanceAlongFlightRouteNm, zoneFrequencyRows,
} from './flightAhead.js';
export { GEO_OPTIONS, MESSAGE_MS, DIRECT_TO_MIN_GS_KT, DIRECT_TO_FALLBACK_GS_KT } from './flightState.js';
export { metersToFeet, updateGroundSlope } from './flightSource.js';
export { directToGroundSpeedKt } from './flightDestination.js';
export { isFlightModeActive, toggleFlightMode, setFlightModeActive } from './flightSession.js';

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

// Points d'entrée des bancs d'essai : lecture de l'état interne.
export function flightModeDebugState() {
  return {
    active: S.active, follow: S.follow, orientation: S.orientation, simStatus: S.simStatus,
    watchId: S.watchId, lastPosition: S.lastPosition, smoothedAltFt: S.smoothedAltFt,
    destIndex: S.destIndex, directTargetId: S.directTargetId, trackerInitialized: Boolean(S.tracker?.initialized),
  };
}
