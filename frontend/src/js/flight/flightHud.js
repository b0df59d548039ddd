// Instruments du mode vol : bandeau (vitesse sol, route, altitude, échelle de cap), fréquences
// des zones traversées devant l'avion et terrain devant transmis au profil vertical.
import { state } from '../state.js';
import { escapeHtml } from '../utils/html.js';
import { loadOptionalModule, optionalModuleNow } from '../utils/optionalModule.js';
import {
  buildAheadReliefLine, buildAheadTerrainSamples, distanceAlongFlightRouteNm, flightTerrainHorizonNm,
  intervalMaxima, shouldRequestAhead, zoneFrequencyRows,
} from './flightAhead.js';
import { airportElevationFt, evaluateFlightAlerts } from './flightAlerts.js';
import { openDirectTo, stepDestination, updateDestination } from './flightDestination.js';
import {
  buildHeadingTapeModel, flightDisplayHeading, formatFlightHeading,
} from './flightInstrumentsModel.js';
import {
  $, DOUBLE_TAP_MS, MPS_TO_KT, S, callProfile, headingStep, isTouchLayout, overlay, profileModule,
} from './flightState.js';

// --- Instruments ---

export function ensureHud() {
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
    hud.innerHTML = '<span id="fhGs">--</span><small>kt</small><span class="flight-hud-sep">·</span><span id="fhTrk">---</span><small>°</small>'
      + '<span class="flight-hud-sep">·</span><span id="fhAlt">--</span><small>ft</small>';
    document.body.append(hud);
  }
  S.hud = hud;
  S.tapeSlots = null;
  S.tapeBase = null;
  updateDestination();
}

export function onDoubleTap(el, action) {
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
  const renderer = optionalModuleNow('route/RouteRenderer.js');
  if (renderer) {
    renderer.toggleRouteHeadingMode?.();
    return;
  }
  loadOptionalModule('route/RouteRenderer.js').then((m) => m?.toggleRouteHeadingMode?.()).catch(() => {});
}

export function refreshReadouts(pose) {
  ensureHud();
  const gsKt = Math.round(pose.speed * MPS_TO_KT);
  S.lastGsShown = pose.moving ? gsKt : 0;
  const gsEl = $('fhGs');
  if (gsEl) gsEl.textContent = String(gsKt);
  const heading = flightDisplayHeading(S.displayTrack, S.lastPosition);
  if (pose.moving) S.lastTrackText = formatFlightHeading(heading);
  const trk = $('fhTrk');
  if (trk) trk.textContent = S.lastTrackText;
  const alt = $('fhAlt');
  if (alt) alt.textContent = Number.isFinite(S.smoothedAltFt) ? String(Math.round(S.smoothedAltFt / 10) * 10) : '--';
  if (isTouchLayout()) {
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

// --- Terrain et espaces devant ---

const SLOW_KT = 40;

export function updateTerrainAhead(pose, now) {
  const horizon = flightTerrainHorizonNm(pose.speed);
  const position = S.lastPosition;
  if (!shouldRequestAhead(S.ahead.last, now, position, S.displayTrack, horizon)) return;
  S.ahead.last = { time: now, position, track: S.displayTrack, horizon };
  S.ahead.counter += 1;
  const id = S.ahead.counter;
  const samples = buildAheadTerrainSamples(position, S.displayTrack, horizon);
  if (!samples.length) return;
  // Requêtes faites dans les deux mises en page : les alertes en ont besoin partout ; le profil
  // et la liste des fréquences ne se montrent qu'en tactile. Le relief est lu au pas de sa maille
  // le long de la trajectoire ; chaque échantillon reçoit le plus haut relief de son intervalle.
  const touch = isTouchLayout();
  const line = buildAheadReliefLine(position, S.displayTrack, horizon);
  const relief = loadOptionalModule('terrain/TerrariumElevation.js')
    .then((m) => m.fetchTerrariumElevations(line))
    .then((alts) => {
      const lineFt = line.map((_, i) => (Number.isFinite(alts?.[i]) ? alts[i] : null));
      return { lineFt, samplesFt: intervalMaxima(samples, line, lineFt) };
    });
  const hits = overlay()
    .then((m) => (typeof m?.getAirspaceFeaturesForProfileSamples === 'function' ? m.getAirspaceFeaturesForProfileSamples(samples) : []))
    .catch(() => []);
  const current = () => S.active && id === S.ahead.counter;
  // références du sol de l'enregistreur : relief sous l'avion (la surface sur l'eau) et, lent,
  // l'altitude du terrain le plus proche à 2 NM
  relief.then((r) => {
    if (current() && Number.isFinite(r.lineFt[0])) S.groundFt = Math.max(0, r.lineFt[0]);
  }).catch(() => {});
  if (pose.speed * MPS_TO_KT < SLOW_KT) {
    overlay()
      .then((m) => (typeof m?.findNearestAirportFeature === 'function' ? m.findNearestAirportFeature(position, 2) : null))
      .then((f) => { if (current()) S.airfieldFt = airportElevationFt(f); })
      .catch(() => {});
  } else {
    S.airfieldFt = null;
  }
  // alertes : sans relief, les espaces restent jugés (hauteurs sol non évaluables)
  Promise.all([relief.catch(() => null), hits]).then(([r, airspaceHits]) => {
    if (!current()) return;
    return evaluateFlightAlerts({
      samples, terrainFt: r ? r.samplesFt : null, hits: airspaceHits ?? [], speedMps: pose.speed, requestedAtS: now,
      relief: r ? { samples: line, terrainFt: r.lineFt } : null,
    });
  }).catch((err) => console.warn('[vol] alertes', err));
  if (!touch) return;
  Promise.all([relief, hits, profileModule()]).then(([r, airspaceHits, profile]) => {
    if (!current()) return;
    const stations = samples.map((s, i) => ({ ...s, altitudeFt: r.samplesFt[i] })).filter((s) => Number.isFinite(s.altitudeFt));
    const sections = typeof profile?.buildAirspaceSections === 'function' ? profile.buildAirspaceSections(stations, airspaceHits ?? []) : [];
    S.zones = zoneFrequencyRows(sections, S.smoothedAltFt);
    drawZones();
    if (typeof profile?.setVerticalProfileFlightTerrain === 'function') profile.setVerticalProfileFlightTerrain(stations, sections);
  }).catch((err) => {
    if (!current()) return;
    console.warn('Fréquences des zones indisponibles:', err);
    S.zones = [];
    drawZones();
  });
}

export function drawZones() {
  const btn = $('fhZoneFrequencies');
  const list = $('fhZoneFrequencyList');
  if (!btn || !list) return;
  btn.setAttribute('aria-expanded', String(S.zonesExpanded));
  btn.classList.toggle('collapsed', !S.zonesExpanded);
  list.innerHTML = S.zones.length
    ? S.zones.map((z) => `<div class="flight-zone-frequency"><small>${escapeHtml(z.label)}</small> <b>${escapeHtml(z.value)}</b></div>`).join('')
    : '--';
}
