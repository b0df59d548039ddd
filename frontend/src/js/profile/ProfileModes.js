// Profil en mode vol (terrain des dix minutes devant l'avion) et en rejeu d'une trace enregistrée
// (relief sous la trace, altitudes enregistrées) : entrées, affichages d'attente et chargements.
import { t } from '../i18n.js';
import { fetchTerrariumElevations } from '../terrain/TerrariumElevation.js';
import { loadProfileTerrain } from './ProfileRouteSampling.js';
import { removeVerticalPlanMapMarkers } from './VerticalPlanMapLayer.js';
import { flightTerrainView, centerViewOnAircraft, normalizeFlightAircraft } from './ProfileFlightTrack.js';
import { emptyTrackReplay, startTrackReplay, loadTrackReplayTerrain } from './ProfileTrackReplay.js';
import { decodeTrackPoints } from '../model/trackCodec.js';
import { chartMapper } from './ProfileChart.js';
import { removeHoverMarker } from './ProfileInteraction.js';
import { clearLayers, fetchAirspaceHits, refreshVerticalProfile, setChartMessage, showEmptyChart } from './ProfileLoadCycle.js';
import {
  cancelScheduledRender, drawAircraft, drawMapMarkers, profileMode, refreshButtons, renderProfile, scheduleRender,
  trackMaxAltText,
} from './ProfileRendering.js';
import { clearWeather } from './ProfileWeatherView.js';
import { S, els, isNum, metrics, plan, profileHooks, setStatus, setText } from './profileContext.js';

const FLIGHT_WAITING = {
  status: 'Acquisition du terrain devant l’avion…',
  distance: '10 min',
  message: 'Terrain des 10 prochaines minutes en cours de chargement',
};

function showWaitingDisplay({ status, distance = '--', margin = t('profile.summary.margin', { altitude: '--' }), message }) {
  setStatus(status);
  setText(els.distance, distance);
  setText(els.samples, '-- pts');
  setText(els.maxAlt, t('profile.summary.terrain', { altitude: '--' }));
  setText(els.clearance, margin);
  setText(els.clearanceAt, '');
  els.clearance?.classList.remove('bad');
  clearLayers();
  setChartMessage(message);
}

function showTrackWaitingDisplay() {
  const message = t('tracks.profile.loading');
  showWaitingDisplay({ status: message, margin: trackMaxAltText(), message });
}

// Changement de mode : les réponses du mode précédent sont abandonnées.
function switchMode() {
  S.seq += 1;
  clearTimeout(S.refreshTimer);
  S.refreshTimer = null;
  cancelScheduledRender();
  S.view = null;
  S.profile = null;
  removeHoverMarker();
  removeVerticalPlanMapMarkers();
  S.plan = null;
  S.altPlan = null;
}

// Retour au profil de la route, rechargé.
function backToRoute() {
  S.mode = profileMode();
  S.loading = false;
  S.profile = null;
  S.sections = [];
  S.hits = [];
  S.lastKey = null;
  refreshButtons();
  if (S.open) refreshVerticalProfile(true, { resetView: true });
  else drawMapMarkers();
}

export function setVerticalProfileFlightMode(active) {
  const on = Boolean(active);
  if (on === S.flight.active) return;
  S.flight = { active: on, profile: [], airspaceSections: [], rendered: false };
  switchMode();
  S.mode = profileMode();
  if (on) {
    refreshButtons();
    if (S.open) showWaitingDisplay(FLIGHT_WAITING);
    return;
  }
  backToRoute();
}

function renderFlightProfile() {
  S.sections = S.flight.airspaceSections;
  renderProfile(S.flight.profile, { flightMode: true, resetView: !S.flight.rendered || !S.view });
  S.flight.rendered = true;
}

export function refreshFlightProfile() {
  if (S.flight.profile.length >= 2) renderFlightProfile();
  else showWaitingDisplay(FLIGHT_WAITING);
}

export function setVerticalProfileFlightTerrain(stations, sections) {
  if (!S.flight.active) return;
  const previous = S.flight.profile;
  const previousTotalNm = previous.length ? previous[previous.length - 1].distanceNm : null;
  S.flight.profile = (Array.isArray(stations) ? stations : []).filter((st) => isNum(st?.distanceNm) && isNum(st?.altitudeFt));
  S.flight.airspaceSections = Array.isArray(sections) ? sections : [];
  if (!S.open) return;
  if (S.flight.profile.length < 2) {
    showWaitingDisplay(FLIGHT_WAITING);
    return;
  }
  const totalNm = S.flight.profile[S.flight.profile.length - 1].distanceNm;
  S.view = flightTerrainView({ view: S.view, previousTotalNm, totalNm, rendered: S.flight.rendered });
  renderFlightProfile();
}

export function setVerticalProfileFlightAircraft(aircraft) {
  S.aircraft = normalizeFlightAircraft(aircraft, S.flight.active);
  if (S.flight.active && S.view) {
    const before = S.view.yMinFt;
    S.view = centerViewOnAircraft(S.view, S.aircraft);
    if (S.open && (S.profile?.length ?? 0) >= 2 && Math.abs(S.view.yMinFt - before) > 0.5) {
      scheduleRender({ viewOnly: true, deferWeatherRaster: true });
      return;
    }
  }
  if (S.open && S.view) drawAircraft(chartMapper(S.view, metrics().area), metrics());
}

export function setVerticalProfileTrack(track) {
  if (!track && !S.track.active) return;
  switchMode();
  if (track) {
    S.track = startTrackReplay(track, decodeTrackPoints(track));
    S.mode = profileMode();
    clearWeather();
    refreshButtons();
    if (S.open) refreshVerticalProfile(false);
    return;
  }
  S.track = emptyTrackReplay();
  els.planned?.classList.remove('vp-track-line');
  backToRoute();
}

export function refreshTrackProfile() {
  const replay = S.track;
  if (replay.profile.length >= 2) {
    S.sections = replay.airspaceSections;
    renderProfile(replay.profile, { trackMode: true, resetView: !replay.rendered || !S.view });
    replay.rendered = true;
  } else if (!replay.loading) {
    loadTrackProfile();
  } else {
    showTrackWaitingDisplay();
  }
}

async function loadTrackProfile() {
  const replay = S.track;
  if (replay.polyline.length < 2) {
    showEmptyChart(t('tracks.profile.empty'));
    return;
  }
  const loading = loadTrackReplayTerrain(replay, {
    currentReplay: () => S.track,
    loadTerrain: loadProfileTerrain,
    fetchElevations: (list) => fetchTerrariumElevations(list),
    fetchAirspaces: fetchAirspaceHits,
  });
  showTrackWaitingDisplay();
  const answer = await loading;
  if (answer.status === 'ready') {
    if (S.open) refreshVerticalProfile(false);
  } else if (answer.status === 'error') {
    console.warn('Profil vertical trace', answer.error);
    showEmptyChart(String(answer.error?.message ?? answer.error));
  }
}

Object.assign(profileHooks, { refreshFlightProfile, refreshTrackProfile });
