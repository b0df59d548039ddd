// Cycle de chargement du profil de la route : clé de requête, chargement du terrain par branche,
// rafraîchissement différé après une modification de la route, graphique vide et message.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { optionalFunction } from '../utils/optionalModule.js';
import { fetchTerrariumElevations } from '../terrain/TerrariumElevation.js';
import { verticalProfileRoutePoints, buildProfileSamples, loadProfileTerrain, PROFILE_STEP_NM } from './ProfileRouteSampling.js';
import { verticalPlanKey } from './VerticalPlan.js';
import { buildAirspaceSections } from './ProfileAirspaces.js';
import { anchorProfileTextOrigin } from './ProfileChart.js';
import { removeHoverMarker } from './ProfileInteraction.js';
import { drawMapMarkers, publishTerrainStretches, refreshButtons, renderProfile } from './ProfileRendering.js';
import { clearWeather, requestWeather, syncWeather } from './ProfileWeatherView.js';
import {
  REFRESH_DELAY_MS, S, VECTOR_OVERLAY_MODULE, els, f1, groundSpeedKt, metrics, plan, profileHooks, routeStatusText,
  routeLengthNm, selectedAircraft, setStatus, setText, writeRateInputs,
} from './profileContext.js';

export function setChartMessage(message) {
  const { area } = metrics();
  if (els.grid) {
    els.grid.innerHTML = `<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.bottom)}" x2="${f1(area.right)}" y2="${f1(area.bottom)}"></line>`
      + `<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.top)}" x2="${f1(area.left)}" y2="${f1(area.bottom)}"></line>`
      + `<text class="vp-message" x="${f1((area.left + area.right) / 2)}" y="${f1((area.top + area.bottom) / 2)}" text-anchor="middle">${escapeHtml(message)}</text>`;
    anchorProfileTextOrigin(els.grid);
  }
}

export function clearLayers() {
  for (const el of [els.weather, els.airspaces, els.weatherLabels, els.warnings, els.markers, els.waypoints, els.constraints, els.flightAircraft]) {
    if (el) el.innerHTML = '';
  }
  for (const el of [els.fill, els.line, els.water, els.planned, els.alternate, els.plannedHit]) el?.setAttribute('d', '');
  S.handles = [];
  S.markerHits = [];
}

export function showEmptyChart(message = t('profile.empty.points')) {
  S.loading = false;
  setStatus(message);
  setText(els.distance, '--');
  setText(els.samples, '-- pts');
  setText(els.maxAlt, t('profile.summary.terrain', { altitude: '--' }));
  setText(els.clearance, t('profile.summary.margin', { altitude: '--' }));
  setText(els.clearanceAt, '');
  els.clearance?.classList.remove('bad');
  clearWeather();
  clearLayers();
  setChartMessage(message);
  removeHoverMarker();
  S.profile = null;
  S.legCache = new Map();
  S.view = null;
  S.sections = [];
  S.hits = [];
  S.plan = null;
  S.altPlan = null;
  S.terrainStretches = [];
  publishTerrainStretches(null);
  refreshButtons();
}

function requestKey(points) {
  const coords = points.map((p) => `${Number(p.lat).toFixed(5)},${Number(p.lng).toFixed(5)}`);
  const gs = groundSpeedKt();
  return [2, verticalPlanKey(plan(), gs, selectedAircraft(), routeLengthNm()), ...coords].join('|');
}

export async function fetchAirspaceHits(stations) {
  const fn = await optionalFunction(VECTOR_OVERLAY_MODULE, 'getAirspaceFeaturesForProfileSamples');
  if (!fn) return stations.map((s) => ({ distanceNm: s.distanceNm, features: [] }));
  return fn(stations);
}

export async function refreshVerticalProfile(force = false, { resetView = false, refreshAirspaces = false } = {}) {
  if (!S.open || !S.initialized) return;
  if (S.flight.active) {
    profileHooks.refreshFlightProfile();
    return;
  }
  if (S.track.active) {
    profileHooks.refreshTrackProfile();
    return;
  }
  plan();
  writeRateInputs();
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  if (route.length < 2) {
    S.loading = false;
    S.weatherPending = false;
    S.lastKey = null;
    S.legCache = new Map();
    showEmptyChart(t('profile.empty.points'));
    return;
  }
  const seq = ++S.seq;
  const points = verticalProfileRoutePoints(route, state.alternateAirport);
  const key = requestKey(points);
  if (!force && key === S.lastKey && S.profile) return;
  S.lastKey = key;
  const stations = buildProfileSamples(points, PROFILE_STEP_NM);
  S.loading = true;
  setStatus(t('profile.loading.route', { count: stations.length }));
  setChartMessage(t('profile.loading.route', { count: stations.length }));
  setText(els.distance, `${Math.round(routeLengthNm(points))} NM`);
  setText(els.samples, `${stations.length} pts`);
  try {
    const result = await loadProfileTerrain({
      points,
      stepNm: PROFILE_STEP_NM,
      cache: S.legCache,
      reuse: !force,
      refreshAirspaces,
      fetchElevations: (list) => fetchTerrariumElevations(list),
      fetchAirspaces: fetchAirspaceHits,
      onProgress: (n) => {
        if (seq === S.seq) setChartMessage(t('profile.loading.terrain', { count: n }));
      },
    });
    if (seq !== S.seq) return;
    S.loading = false;
    S.legCache = result.cache;
    if (result.profile.length < 2) {
      S.weatherPending = false;
      showEmptyChart(t('profile.empty.noAltitude'));
      return;
    }
    S.hits = result.airspaceHits;
    S.sections = buildAirspaceSections(result.profile, result.airspaceHits);
    renderProfile(result.profile, { resetView: force || resetView });
    setStatus(routeStatusText());
    if (S.weatherPending) {
      S.weatherPending = false;
      S.weatherHidden = false;
      requestWeather(true);
    } else {
      syncWeather();
    }
  } catch (err) {
    if (seq !== S.seq) return;
    S.loading = false;
    S.weatherPending = false;
    console.warn('Profil vertical Terrarium', err);
    showEmptyChart(String(err?.message ?? err));
  }
}

// Après une modification de la route, panneau ouvert : rafraîchissement différé.
export function deferredRefresh(options = {}) {
  S.lastKey = null;
  S.loading = (state.routePoints?.length ?? 0) >= 2;
  clearWeather();
  S.plan = null;
  S.altPlan = null;
  clearTimeout(S.refreshTimer);
  S.refreshTimer = setTimeout(() => {
    S.refreshTimer = null;
    refreshVerticalProfile(options.force === true, options);
  }, REFRESH_DELAY_MS);
}

export function routeChanged(options = {}) {
  plan();
  writeRateInputs();
  if (S.open) deferredRefresh(options);
  else refreshButtons();
  drawMapMarkers();
}

Object.assign(profileHooks, { deferredRefresh, showEmptyChart });
