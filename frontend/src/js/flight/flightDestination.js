// Destination du mode vol : point de route visé, directeur de cap, marqueur sur la carte,
// fréquence tour, Direct To et choix d'un point de route par double appui.
import { t } from '../i18n.js';
import { state } from '../state.js';
import { distNM, trueBearing } from '../utils/geo.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { openDirectToDialog } from './DirectToDialog.js';
import {
  WAYPOINT_NAME_LOOKUP_NM, flightDestinationMarkerSize, flightDirectorModel, flightDisplayHeading,
  flightWaypointIndexAtContainerPoint, flightWaypointNeedsName, formatFlightDistanceNm, formatFlightHeading,
  formatFlightWaypoint, routeFeatureName, selectTowerFrequency,
} from './flightInstrumentsModel.js';
import {
  $, DIRECT_TO_FALLBACK_GS_KT, DIRECT_TO_MIN_GS_KT, S, glMap, headingStep, overlay, showFlightMessage,
} from './flightState.js';

export function directToGroundSpeedKt(gpsKt, plannedKt) {
  if (Number.isFinite(gpsKt) && gpsKt >= DIRECT_TO_MIN_GS_KT) return gpsKt;
  if (Number.isFinite(plannedKt) && plannedKt > 0) return plannedKt;
  return DIRECT_TO_FALLBACK_GS_KT;
}

// --- Destination et Direct To ---

function currentDestination() {
  if (S.directTarget) return S.directTarget;
  const pts = state.routePoints;
  if (!pts.length) return null;
  S.destIndex = Math.max(0, Math.min(pts.length - 1, S.destIndex));
  return pts[S.destIndex];
}

export function updateDestination() {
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
  if (!S.directTarget) lookUpWaypointName(dest);
  resolveAirport(dest);
  drawDestinationMarker(dest);
  writeTowerFrequency();
  drawDirector(dest);
}

// Point de route qui ne s'afficherait que par son numéro : le nom de l'élément des couches
// (terrain, balise, point de report, point personnel) tout proche, une seule fois par point.
function lookUpWaypointName(dest) {
  if (S.lookedUp.has(dest) || !flightWaypointNeedsName(dest)) return;
  S.lookedUp.add(dest);
  overlay().then(async (m) => {
    if (typeof m?.findNearestRouteFeature !== 'function') return;
    const hit = await m.findNearestRouteFeature(dest, WAYPOINT_NAME_LOOKUP_NM);
    const name = routeFeatureName(hit?.feature);
    if (!name || !flightWaypointNeedsName(dest)) return;
    dest.name = name;
    if (S.active && currentDestination() === dest) updateDestination();
  }).catch(() => {});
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

export function removeDestinationMarker() {
  S.destMarker?.remove();
  S.destMarker = null;
}

function redrawRouteQuietly() {
  loadOptionalModule('route/RouteRenderer.js')
    .then((m) => m?.redrawRoute?.({ notifyProfile: false }))
    .catch((err) => console.warn('Direct To : redessin de la route impossible', err));
}

export function endDirectTo() {
  // Un choix encore en attente (vitesse prévue) ne sera plus posé.
  S.directSeq += 1;
  const wasActive = Boolean(S.directTarget || state.flightDirectTo);
  S.directTarget = null;
  S.directTargetId = null;
  state.flightDirectTo = null;
  if (wasActive) redrawRouteQuietly();
  return wasActive;
}

export function stepDestination(step) {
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

// Cible choisie dans le dialogue. La vitesse prévue se lit de façon asynchrone : un choix suivi
// d'une sortie du mode vol (ou d'une autre destination) avant la réponse n'est pas posé.
export async function activateCandidate(c) {
  if (!S.active || !S.lastPosition) return false;
  const seq = ++S.directSeq;
  const from = { ...S.lastPosition };
  const planned = await plannedGroundSpeedKt();
  if (!S.active || seq !== S.directSeq) return false;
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
  state.flightDirectTo = { from, to: target, groundSpeedKt: directToGroundSpeedKt(S.lastGsShown, planned) };
  updateDestination();
  redrawRouteQuietly();
  return true;
}

export function openDirectTo() {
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

export function waypointIndexAt(e) {
  const map = state.map;
  const rect = map.getContainer().getBoundingClientRect();
  const point = { x: e.clientX - rect.left, y: e.clientY - rect.top };
  const screen = state.routePoints.map((p) => map.project([p.lng, p.lat]));
  return flightWaypointIndexAtContainerPoint(point, screen, map.getZoom());
}

export function selectWaypoint(index) {
  endDirectTo();
  S.airportFor = null;
  S.airport = null;
  S.destIndex = index;
  updateDestination();
}

export function selectWaypointAt(e) {
  const index = waypointIndexAt(e);
  if (index < 0) return false;
  selectWaypoint(index);
  return true;
}

